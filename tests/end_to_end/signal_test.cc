// Runs stopped by a signal part way. The built binary is started on a deep
// view, frozen with SIGSTOP at a chosen moment of its writing, sent the
// signal and let go: it must die of that signal, without the document it was
// writing, and with every other document byte for byte as a complete run of
// the same view writes it.
//
// The moment is found by trying: a stopped process shows its files as they
// stand between two of its system calls, so freezing it again and again
// finds one with the newest document created and not yet written.
#include "tile_documents.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Zoom 1e20000 gives Re and Im of about 20,000 digits, so a location document
// of some 40 kB; 24 × 24 tiles keep a run busy for long enough to be caught
// at many moments.
constexpr int factor = 24;
const char* const deep_zoom = "1e20000";

// Writes the input documents into `dir`.
void write_inputs(const fs::path& dir) {
  write_file(dir / "view.wzs", input_document(plain_settings()));
  write_file(dir / "view.wzr", input_document(with(plain_location(), {{"Zoom", deep_zoom}})));
}

// Every file a complete run leaves, the inputs included: the reference that
// the files of an interrupted run are taken from.
const file_map& complete_run() {
  static const file_map files = [] {
    scratch_directory dir;
    write_inputs(dir.path());
    const run_result result = run_wztile(dir.path(), command({std::to_string(factor)}));
    if (result.status != 0) throw std::runtime_error("the complete run failed: " + result.err);
    return snapshot(dir.path());
  }();
  return files;
}

// The tool started in `dir` on the deep view (start_program), with standard
// error into `err_path` and `ignored` ignored on entry.
pid_t start_run(const fs::path& dir, const fs::path& err_path, int ignored = 0) {
  child_options options;
  options.ignored_signal = ignored;
  return start_program(WZTILE_BINARY, dir, command({std::to_string(factor)}), options, err_path);
}

// The tile documents that stand in `dir`, counted.
std::size_t tiles_present(const fs::path& dir) {
  std::size_t count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("view-", 0) == 0) ++count;
  }
  return count;
}

// Whether the process has `path` open, from the links in /proc/PID/fd.
bool has_open(pid_t pid, const fs::path& path) {
  const fs::path target = fs::canonical(path);
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const fs::directory_entry& fd : fs::directory_iterator(fds)) {
    std::error_code ignored;
    if (fs::read_symlink(fd.path(), ignored) == target) return true;
  }
  return false;
}

// Whether the stopped process stopped in its own code rather than on the way
// back from a system call: /proc/PID/syscall then reads "-1 …".
bool stopped_in_user_code(pid_t pid) {
  return read_file("/proc/" + std::to_string(pid) + "/syscall").rfind("-1 ", 0) == 0;
}

std::string describe(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return std::string("signal ") + strsignal(WTERMSIG(wait_status));
  return "wait status " + std::to_string(wait_status);
}

// What a frozen run shows of its writing.
struct frozen_state {
  std::size_t present = 0;  // tile documents in the directory
  std::string newest;       // the last of them in writing order
  std::uintmax_t size = 0;  // its size
  bool open = false;        // whether the run still has it open
  bool in_user_code = false;  // stopped outside any system call
};

// Freezes the run again and again, a random short while apart, until
// `wanted` holds for what it shows; the run is then left stopped and `state`
// says what it showed. Returns false when the run ends first, which must be
// a complete run.
template <typename predicate>
bool freeze_when(pid_t pid, const fs::path& dir, std::mt19937& random, predicate wanted,
                 frozen_state& state) {
  const std::vector<std::string> order = writing_order("view", factor);
  for (;;) {
    usleep(std::uniform_int_distribution<useconds_t>(0, 300)(random));
    kill(pid, SIGSTOP);
    const int stopped = wait_for(pid, WUNTRACED);
    if (!WIFSTOPPED(stopped)) {
      EXPECT_TRUE(WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0) << describe(stopped);
      return false;
    }
    state.present = tiles_present(dir);
    if (state.present > 0) {
      state.newest = order.at(state.present - 1);
      state.size = fs::file_size(dir / state.newest);
      state.open = has_open(pid, dir / state.newest);
      state.in_user_code = stopped_in_user_code(pid);
      if (wanted(state)) return true;
    }
    kill(pid, SIGCONT);
  }
}

// Where the newest document stands when the signal comes.
enum class moment {
  mid_document,      // created and not yet finished
  between_documents  // finished, the next one not yet created
};

struct interrupt_case {
  std::string name;
  int signal;
  moment when;
};

void PrintTo(const interrupt_case& c, std::ostream* os) { *os << c.name; }

class Interrupted : public ::testing::TestWithParam<interrupt_case> {};

TEST_P(Interrupted, DiesOfTheSignalAndLeavesOnlyCompleteDocuments) {
  const interrupt_case& c = GetParam();
  const file_map& complete = complete_run();
  const std::vector<std::string> order = writing_order("view", factor);
  std::mt19937 random(static_cast<unsigned>(c.signal));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto wanted = [&](const frozen_state& state) {
    // Closed, and not stopped on the way back from that close: past the few
    // instructions after it, the run has let go of the path.
    const bool finished = state.size == complete.at(state.newest).size() && !state.open &&
                          state.in_user_code;
    // Mid-document means shorter than its final size: certainly cut if left.
    return c.when == moment::between_documents ? finished
                                                : state.size < complete.at(state.newest).size();
  };

  // A run that ends before the moment comes is followed by another.
  for (int run = 1;; ++run) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "no moment found in " << run - 1 << " runs";
    scratch_directory dir;
    scratch_directory err_dir;
    write_inputs(dir.path());
    const fs::path err_path = err_dir.path() / "stderr";
    const pid_t pid = start_run(dir.path(), err_path);
    frozen_state state;
    if (!freeze_when(pid, dir.path(), random, wanted, state)) continue;
    kill(pid, c.signal);
    kill(pid, SIGCONT);

    const int ended = wait_for(pid);
    ASSERT_TRUE(WIFSIGNALED(ended)) << describe(ended);
    EXPECT_EQ(c.signal, WTERMSIG(ended)) << describe(ended);
    EXPECT_FALSE(WCOREDUMP(ended));

    // The inputs and the documents finished before the signal, exactly; the
    // one in progress gone.
    file_map expected;
    expected["view.wzs"] = complete.at("view.wzs");
    expected["view.wzr"] = complete.at("view.wzr");
    const std::size_t kept = c.when == moment::mid_document ? state.present - 1 : state.present;
    for (std::size_t i = 0; i < kept; ++i) expected[order[i]] = complete.at(order[i]);
    expect_files(dir.path(), expected);
    EXPECT_EQ(report(tiling::stratified, "view", factor, false, false), read_file(err_path));
    return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted,
    ::testing::Values(interrupt_case{"sigint", SIGINT, moment::mid_document},
                      interrupt_case{"sigterm", SIGTERM, moment::mid_document},
                      interrupt_case{"sighup", SIGHUP, moment::mid_document},
                      interrupt_case{"sigquit", SIGQUIT, moment::mid_document},
                      interrupt_case{"sigpipe", SIGPIPE, moment::mid_document},
                      interrupt_case{"sigalrm", SIGALRM, moment::mid_document},
                      interrupt_case{"sigusr1", SIGUSR1, moment::mid_document},
                      interrupt_case{"sigusr2", SIGUSR2, moment::mid_document},
                      interrupt_case{"sigxcpu", SIGXCPU, moment::mid_document},
                      interrupt_case{"sigvtalrm", SIGVTALRM, moment::mid_document},
                      interrupt_case{"sigprof", SIGPROF, moment::mid_document},
                      // A signal between two documents removes neither.
                      interrupt_case{"sigterm_between_documents", SIGTERM,
                                     moment::between_documents}),
    [](const ::testing::TestParamInfo<interrupt_case>& info) { return info.param.name; });

// Started with SIGHUP ignored, as nohup starts a command: a hangup part
// way changes nothing, and the run completes.
TEST(Interrupted, IgnoredHangupLeavesTheRunComplete) {
  const file_map& complete = complete_run();
  const std::size_t documents = writing_order("view", factor).size();
  std::mt19937 random(1);
  scratch_directory dir;
  scratch_directory err_dir;
  write_inputs(dir.path());
  const fs::path err_path = err_dir.path() / "stderr";
  const pid_t pid = start_run(dir.path(), err_path, SIGHUP);
  frozen_state state;
  ASSERT_TRUE(freeze_when(
      pid, dir.path(), random,
      [&](const frozen_state& s) { return s.present < documents; }, state));
  kill(pid, SIGHUP);
  kill(pid, SIGCONT);
  const int ended = wait_for(pid);
  ASSERT_TRUE(WIFEXITED(ended)) << describe(ended);
  EXPECT_EQ(0, WEXITSTATUS(ended));
  expect_files(dir.path(), complete);
  EXPECT_EQ(report(tiling::stratified, "view", factor, false, false), read_file(err_path));
}

}  // namespace
