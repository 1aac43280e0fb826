// wztile-join on hostile files and faults: an output that is one of the
// run's inputs, special files among the inputs, odd outputs, no threads, and
// signals part way. Every case runs the built binary and checks its status,
// its whole message, that no temporary file is left and that every file that
// stood before stands as it was: the same bytes, the same mode and owner, a
// link pointing where it pointed.
//
// Run as root, the refusals run the joiner as nobody in a directory handed
// over to nobody, since root may write any file.
#include "join_runs.h"
#include "png_test_images.h"
#include "run_tool.h"
#include "tile_documents.h"

#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// hand_over's ordinary user.
constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

// What stands at one name, as lstat sees it: a link is not followed and a
// named pipe is not opened.
struct entry_state {
  mode_t mode = 0;  // type and permission bits
  uid_t uid = 0;
  gid_t gid = 0;
  std::string content;  // a regular file's bytes, a link's target

  bool operator==(const entry_state& other) const {
    return mode == other.mode && uid == other.uid && gid == other.gid &&
           content == other.content;
  }
};

void PrintTo(const entry_state& e, std::ostream* os) {
  *os << "mode " << std::oct << e.mode << std::dec << ", owner " << e.uid << ":" << e.gid << ", "
      << e.content.size() << " bytes";
  if (S_ISLNK(e.mode)) *os << " -> " << e.content;
}

using directory_state = std::map<std::string, entry_state>;

directory_state state_of(const fs::path& root) {
  directory_state state;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat status {};
    EXPECT_EQ(0, lstat(it->path().c_str(), &status)) << it->path();
    entry_state entry{status.st_mode, status.st_uid, status.st_gid, ""};
    if (S_ISREG(status.st_mode)) entry.content = read_file(it->path());
    if (S_ISLNK(status.st_mode)) entry.content = fs::read_symlink(it->path()).string();
    state[it->path().lexically_relative(root).string()] = entry;
  }
  return state;
}

// Starts wztile-join in `dir` with standard error into `err_path`.
pid_t start_join(const fs::path& dir, const std::vector<std::string>& args,
                 const child_options& options, const fs::path& err_path) {
  std::vector<std::string> all{"wztile-join"};
  all.insert(all.end(), args.begin(), args.end());
  return start_program(join_binary(), dir, all, options, err_path);
}

run_result run_join(const fs::path& dir, const std::vector<std::string>& args,
                    const child_options& options) {
  scratch_directory err_dir;
  const fs::path err_path = err_dir.path() / "stderr";
  const int status = wait_for(start_join(dir, args, options, err_path));
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), "",
          read_file(err_path)};
}

// Tile (r, c) of a run of w × h tiles: every sample says where it lies.
test_png tile_png(int w, int h, int r, int c, int bit_depth = 8) {
  test_png image;
  image.width = w;
  image.height = h;
  image.color_type = PNG_COLOR_TYPE_RGB;
  image.bit_depth = bit_depth;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int ch = 0; ch < 3; ++ch) {
        image.samples.push_back(static_cast<uint16_t>((r * 31 + c * 17 + y * 7 + x * 3 + ch) %
                                                      (bit_depth == 16 ? 65536 : 256)));
      }
    }
  }
  return image;
}

void make_run(const fs::path& dir, int n, int w, int h, int bit_depth = 8) {
  make_documents(dir, w, h, plain_location(), n, tiles::adjacent);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      write_test_png((dir / tile_name("view", r, c, ".png")).string(),
                     tile_png(w, h, r, c, bit_depth), 0);
    }
  }
}

// The joined image of a make_run run, sample by sample.
void expect_joined(const fs::path& path, int n, int w, int h) {
  const test_png out = read_test_png(path.string());
  ASSERT_EQ(n * w, out.width);
  ASSERT_EQ(n * h, out.height);
  std::size_t wrong = 0;
  std::size_t i = 0;
  for (int row = 0; row < n * h; ++row) {
    for (int column = 0; column < n * w; ++column) {
      const test_png tile = tile_png(w, h, row / h, column / w);
      const std::size_t at =
          (static_cast<std::size_t>(row % h) * w + static_cast<std::size_t>(column % w)) * 3;
      for (int ch = 0; ch < 3; ++ch, ++i) wrong += out.samples[i] != tile.samples[at + ch];
    }
  }
  EXPECT_EQ(0u, wrong) << "wrong samples in " << path;
}

// No temporary file of the joiner anywhere under `dir`.
void expect_no_temporary_file(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.size() > 8 && name[0] == '.') << "left behind: " << entry.path();
  }
}

void set_mode(const fs::path& path, mode_t mode) { ASSERT_EQ(0, chmod(path.c_str(), mode)); }

// ---------------------------------------------------------------------------
// Refusals: status 1, the whole message, every file as it was

struct hostile_case {
  std::string name;
  std::function<void(const fs::path&)> arrange;  // after a 3 x 3 run and an earlier view.png
  std::vector<std::string> args;
  std::string message;
};

void PrintTo(const hostile_case& c, std::ostream* os) { *os << c.name; }

class JoinHostile : public ::testing::TestWithParam<hostile_case> {};

// Run as root, the cases that need an ordinary user are skipped with this
// when nobody cannot reach the built joiner.
#define SKIP_UNLESS_AN_ORDINARY_USER_MAY_RUN_THE_JOINER()                         \
  if (!ordinary_user_may_run(join_binary())) {                                    \
    GTEST_SKIP() << "nobody may not run " << join_binary() << " (a private clone)"; \
  }

TEST_P(JoinHostile, RefusesAndChangesNothing) {
  SKIP_UNLESS_AN_ORDINARY_USER_MAY_RUN_THE_JOINER();
  const hostile_case& c = GetParam();
  scratch_directory dir;
  make_run(dir.path(), 3, 3, 2);
  write_file(dir.path() / "view.png", "an earlier output");
  set_mode(dir.path() / "view.png", 0640);
  c.arrange(dir.path());
  hand_over(dir.path());
  const directory_state before = state_of(dir.path());
  // As an ordinary user, for whom a read-only file is read-only.
  child_options options;
  options.ordinary_user = true;
  const run_result result = run_join(dir.path(), c.args, options);
  EXPECT_EQ(1, result.status);
  EXPECT_EQ(c.message, result.err);
  expect_no_temporary_file(dir.path());
  const directory_state after = state_of(dir.path());
  for (const auto& [name, entry] : before) {
    const auto found = after.find(name);
    if (found == after.end()) {
      ADD_FAILURE() << name << " is gone";
    } else {
      EXPECT_EQ(entry, found->second) << name << " changed";
    }
  }
  EXPECT_EQ(before.size(), after.size()) << "files were added";
}

void make_fifo(const fs::path& path) {
  fs::remove(path);
  ASSERT_EQ(0, mkfifo(path.c_str(), 0644)) << path;
}

void make_symlink(const fs::path& target, const fs::path& link) {
  fs::remove(link);
  fs::create_symlink(target, link);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinHostile,
    ::testing::Values(
        // An output that is one of the run's inputs, by name or by identity.
        hostile_case{"location_document_as_output",
                     [](const fs::path& dir) { fs::rename(dir / "view.wzr", dir / "view.png"); },
                     {"view.png", "view.png"},
                     "wztile-join: view.png: is the location document view.png, which the join "
                     "would replace: choose another name\n"},
        hostile_case{"location_document_through_a_symlink",
                     [](const fs::path& dir) { make_symlink("view.wzr", dir / "out.png"); },
                     {"view.wzr", "out.png"},
                     "wztile-join: out.png: is the location document view.wzr, which the join "
                     "would replace: choose another name\n"},
        hostile_case{"tile_document_through_a_hard_link",
                     [](const fs::path& dir) {
                       fs::create_hard_link(dir / "view-0002-0001.wzs", dir / "out.png");
                     },
                     {"view.wzr", "out.png"},
                     "wztile-join: out.png: is the tile file view-0002-0001.wzs, which the join "
                     "would replace: choose another name\n"},
        hostile_case{"tile_image_of_this_run",
                     [](const fs::path&) {},
                     {"view.wzr", "./view-0001-0000.png"},
                     "wztile-join: ./view-0001-0000.png: is named as the image of tile (1, 0), "
                     "which the join must not write: choose another name\n"},
        hostile_case{"tile_image_of_an_earlier_larger_run",
                     [](const fs::path& dir) {
                       write_test_png((dir / "view-0007-0007.png").string(), tile_png(3, 2, 7, 7));
                     },
                     {"view.wzr", "view-0007-0007.png"},
                     "wztile-join: view-0007-0007.png: is named as the image of tile (7, 7), "
                     "which the join must not write: choose another name\n"},
        hostile_case{"tile_image_of_an_earlier_run_through_a_hard_link",
                     [](const fs::path& dir) {
                       write_test_png((dir / "view-0007-0007.png").string(), tile_png(3, 2, 7, 7));
                       fs::create_hard_link(dir / "view-0007-0007.png", dir / "final.png");
                     },
                     {"view.wzr", "final.png"},
                     "wztile-join: final.png: is the tile file view-0007-0007.png, which the "
                     "join would replace: choose another name\n"},
        // Outputs that cannot or must not be replaced, found before the join.
        hostile_case{"read_only_output",
                     [](const fs::path& dir) { set_mode(dir / "view.png", 0444); },
                     {"view.wzr", "view.png"},
                     "wztile-join: view.png: can't replace it: Permission denied\n"},
        hostile_case{"read_only_output_through_a_symlink",
                     [](const fs::path& dir) {
                       set_mode(dir / "view.png", 0444);
                       make_symlink("view.png", dir / "link.png");
                     },
                     {"view.wzr", "link.png"},
                     "wztile-join: link.png: can't replace it: Permission denied\n"},
        hostile_case{"output_is_a_directory",
                     [](const fs::path& dir) {
                       fs::remove(dir / "view.png");
                       fs::create_directory(dir / "view.png");
                     },
                     {"view.wzr", "view.png"},
                     "wztile-join: view.png: can't replace it: Is a directory\n"},
        hostile_case{"output_is_a_named_pipe",
                     [](const fs::path& dir) { make_fifo(dir / "out.png"); },
                     {"view.wzr", "out.png"},
                     "wztile-join: out.png: can't replace it: not a regular file\n"},
        hostile_case{"newline_in_the_output_name",
                     [](const fs::path&) {},
                     {"view.wzr", "new\ndir/view.png"},
                     "wztile-join: new\\ndir/view.png: can't create a file in new\\ndir: No such "
                     "file or directory\n"},
        // Special files among the inputs: refused at once, never read.
        hostile_case{"tile_image_is_a_named_pipe",
                     [](const fs::path& dir) { make_fifo(dir / "view-0001-0000.png"); },
                     {"view.wzr", "view.png"},
                     "wztile-join: 1 of 9 tile images missing or unreadable; render again:\n"
                     "  view-0001-0000.png: not a regular file\n"},
        hostile_case{"tile_image_is_dev_zero",
                     [](const fs::path& dir) {
                       make_symlink("/dev/zero", dir / "view-0002-0002.png");
                     },
                     {"view.wzr", "view.png"},
                     "wztile-join: 1 of 9 tile images missing or unreadable; render again:\n"
                     "  view-0002-0002.png: not a regular file\n"},
        // The same check for OpenEXR tiles (the others are not rendered).
        hostile_case{"exr_tile_image_is_a_named_pipe",
                     [](const fs::path& dir) { make_fifo(dir / "view-0000-0000.exr"); },
                     {"view.wzr", "view.exr"},
                     "wztile-join: 9 of 9 tile images missing or unreadable; render again:\n"
                     "  view-0000-0000.exr: not a regular file\n"
                     "  view-0000-0001.exr: No such file or directory\n"
                     "  view-0000-0002.exr: No such file or directory\n"
                     "  view-0001-0000.exr: No such file or directory\n"
                     "  view-0001-0001.exr: No such file or directory\n"
                     "  view-0001-0002.exr: No such file or directory\n"
                     "  view-0002-0000.exr: No such file or directory\n"
                     "  view-0002-0001.exr: No such file or directory\n"
                     "  view-0002-0002.exr: No such file or directory\n"},
        hostile_case{"tile_document_is_a_named_pipe",
                     [](const fs::path& dir) { make_fifo(dir / "view-0001-0002.wzr"); },
                     {"view.wzr", "view.png"},
                     "wztile-join: can't read view-0001-0002.wzr: not a regular file\n"},
        hostile_case{"tile_document_is_dev_zero",
                     [](const fs::path& dir) {
                       make_symlink("/dev/zero", dir / "view-0000-0000.wzs");
                     },
                     {"view.wzr", "view.png"},
                     "wztile-join: can't read view-0000-0000.wzs: not a regular file\n"},
        hostile_case{"location_document_is_a_named_pipe",
                     [](const fs::path& dir) { make_fifo(dir / "view.wzr"); },
                     {"view.wzr", "view.png"},
                     "wztile-join: can't read view.wzr: not a regular file\n"}),
    [](const ::testing::TestParamInfo<hostile_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Outputs that are replaced as what they were

// The new output keeps the old one's mode whatever the umask, and its owner
// and group where the process may set them (as root).
TEST(JoinOutputFile, KeepsModeAndOwner) {
  scratch_directory dir;
  make_run(dir.path(), 2, 3, 2);
  write_file(dir.path() / "view.png", "an earlier output");
  set_mode(dir.path() / "view.png", 0640);
  child_options options;
  options.umask_bits = 0;
  run_result result = run_join(dir.path(), {"-q", "view.wzr", "view.png"}, options);
  EXPECT_EQ(0, result.status) << result.err;
  struct stat status {};
  ASSERT_EQ(0, stat((dir.path() / "view.png").c_str(), &status));
  EXPECT_EQ(0640u, status.st_mode & 07777);
  expect_joined(dir.path() / "view.png", 2, 3, 2);

  if (geteuid() != 0) GTEST_SKIP() << "changing an owner needs root";
  ASSERT_EQ(0, chown((dir.path() / "view.png").c_str(), nobody, nogroup));
  set_mode(dir.path() / "view.png", 0600);
  result = run_join(dir.path(), {"-q", "view.wzr", "view.png"}, options);
  EXPECT_EQ(0, result.status) << result.err;
  ASSERT_EQ(0, stat((dir.path() / "view.png").c_str(), &status));
  EXPECT_EQ(0600u, status.st_mode & 07777);
  EXPECT_EQ(nobody, status.st_uid);
  EXPECT_EQ(nogroup, status.st_gid);
  expect_no_temporary_file(dir.path());
}

// A symbolic link as output stays a link: the file it points to is replaced,
// from a temporary file beside that file, and a link to a file not yet there
// creates it.
TEST(JoinOutputFile, SymlinkedOutputReplacesItsTarget) {
  scratch_directory dir;
  make_run(dir.path(), 2, 3, 2);
  fs::create_directory(dir.path() / "renders");
  write_file(dir.path() / "renders" / "final.png", "an earlier output");
  set_mode(dir.path() / "renders" / "final.png", 0604);
  fs::create_symlink("renders/final.png", dir.path() / "view.png");
  fs::create_symlink("renders/new.png", dir.path() / "new.png");
  const directory_state before = state_of(dir.path());

  for (const char* output : {"view.png", "new.png"}) {
    const run_result result = run_join(dir.path(), {"-q", "view.wzr", output}, {});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.err);
  }
  const directory_state after = state_of(dir.path());
  for (const auto& [name, entry] : before) {
    if (name != "renders/final.png") {
      EXPECT_EQ(entry, after.at(name)) << name;
    }
  }
  EXPECT_EQ(before.size() + 1, after.size());  // renders/new.png
  EXPECT_EQ(S_IFREG | 0604u, after.at("renders/final.png").mode);
  expect_joined(dir.path() / "renders" / "final.png", 2, 3, 2);
  expect_joined(dir.path() / "renders" / "new.png", 2, 3, 2);
  expect_no_temporary_file(dir.path());
}

// A name of 251 bytes is legal; the temporary name beside it is shortened to
// fit the directory's limit instead of failing the join.
TEST(JoinOutputFile, LongestNamesWork) {
  scratch_directory dir;
  make_run(dir.path(), 2, 3, 2);
  const std::string name = std::string(251 - 4, 'n') + ".png";
  const run_result result = run_join(dir.path(), {"-q", "view.wzr", name}, {});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ("", result.err);
  expect_joined(dir.path() / name, 2, 3, 2);
  expect_no_temporary_file(dir.path());
}

// ---------------------------------------------------------------------------
// Faults part way

// No thread can be started: the join runs on the one it has, says so, and
// writes the same image.
TEST(JoinFaults, NoThreadsMeansOneThread) {
  SKIP_UNLESS_AN_ORDINARY_USER_MAY_RUN_THE_JOINER();
  scratch_directory dir;
  make_run(dir.path(), 3, 3, 2);
  write_file(dir.path() / "view.png", "an earlier output");
  hand_over(dir.path());
  child_options options;
  options.ordinary_user = true;
  options.no_threads = true;
  const run_result result = run_join(dir.path(), {"-j", "100", "view.wzr", "view.png"}, options);
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("wztile-join: note: joining on 1 thread of the 100 asked for (no more could be "
            "started: Resource temporarily unavailable)\n"
            "wztile-join: wrote view.png: 9 x 6 pixels, adjacent tiling, N = 3\n",
            result.err);
  expect_joined(dir.path() / "view.png", 3, 3, 2);
  expect_no_temporary_file(dir.path());
}

// Memory that runs out part way (an address-space limit stands in for a
// full machine): one message naming the output, the temporary file gone and
// the earlier output as it was. The sanitizers reserve far more address space
// than any limit would leave, so the case is for the plain build only.
TEST(JoinFaults, OutOfMemoryNamesTheOutputAndLeavesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit and AddressSanitizer do not mix";
#endif
  scratch_directory dir;
  // A 3000 x 2000 RGB output, 18 MB, whose rows the join holds at once; the
  // program and the reading of the run fit in well under 15 MB.
  make_run(dir.path(), 2, 1500, 1000);
  write_file(dir.path() / "view.png", "an earlier output");
  const directory_state before = state_of(dir.path());
  child_options options;
  options.address_space = rlim_t{20} << 20;
  const run_result result = run_join(dir.path(), {"-q", "-j", "1", "view.wzr", "view.png"}, options);
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("wztile-join: view.png: out of memory\n", result.err);
  EXPECT_EQ(before, state_of(dir.path()));
}

// A join held part way: started on tiles big enough to take a while, frozen
// with SIGSTOP again and again until its temporary file exists, and left
// frozen there. The signal sent then is taken when it goes on.
class held_join {
 public:
  held_join(const fs::path& template_dir, const fs::path& dir, const child_options& options,
            const std::string& output = "view.png")
      : dir_(dir), output_(output) {
    fs::copy(template_dir, dir, fs::copy_options::recursive);
    // A copy made in any order, so one time for all: no image is older than
    // its documents.
    const fs::file_time_type now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(dir)) fs::last_write_time(entry.path(), now);
    before_ = state_of(dir);
    pid_ = start_join(dir, {"-q", "-j", "2", "--level", "9", "view.wzr", output}, options,
                      err_dir_.path() / "stderr");
    for (;;) {
      kill(pid_, SIGSTOP);
      const int status = wait_for(pid_, WUNTRACED);
      if (!WIFSTOPPED(status)) {
        ended_early_ = true;
        return;
      }
      if (temporary_exists()) return;
      kill(pid_, SIGCONT);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  bool ended_early() const { return ended_early_; }

  // Sends the signal, lets the join go on and returns how it ended.
  int signal_and_wait(int signal_number) {
    kill(pid_, signal_number);
    kill(pid_, SIGCONT);
    return wait_for(pid_);
  }

  std::string err() const { return child_messages(err_dir_.path() / "stderr"); }
  const directory_state& before() const { return before_; }

 private:
  bool temporary_exists() const {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().rfind("." + output_ + ".", 0) == 0) return true;
    }
    return false;
  }

  fs::path dir_;
  std::string output_;
  scratch_directory err_dir_;
  directory_state before_;
  pid_t pid_ = -1;
  bool ended_early_ = false;
};

// 2 x 2 tiles of 400 x 300 16-bit RGB, deflated at level 9 on two threads:
// long enough a join to be caught with its temporary file.
const fs::path& slow_run() {
  static scratch_directory dir;
  static const bool made = [] {
    make_run(dir.path(), 2, 400, 300, 16);
    write_file(dir.path() / "view.png", "an earlier output");
    set_mode(dir.path() / "view.png", 0640);
    return true;
  }();
  (void)made;
  return dir.path();
}

// Each signal that ends a process by default: the join dies of it, the
// temporary file goes and the earlier output stays as it was.
TEST(JoinFaults, EveryEndingSignalRemovesTheTemporaryFile) {
  for (int signal_number : ending_signals) {
    SCOPED_TRACE(strsignal(signal_number));
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 20) << "every join ended before it could be caught";
      scratch_directory dir;
      const fs::path work = dir.path() / "run";
      held_join held(slow_run(), work, {});
      if (held.ended_early()) continue;
      const int status = held.signal_and_wait(signal_number);
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
      EXPECT_EQ(signal_number, WTERMSIG(status));
      EXPECT_EQ("", held.err());
      EXPECT_EQ(held.before(), state_of(work));
      break;
    }
  }
}

// A TIFF output's strips are written by the same temporary file: SIGTERM
// part way leaves nothing behind.
TEST(JoinFaults, SignalledTiffJoinRemovesTheTemporaryFile) {
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 20) << "every join ended before it could be caught";
    scratch_directory dir;
    const fs::path work = dir.path() / "run";
    held_join held(slow_run(), work, {}, "view.tif");
    if (held.ended_early()) continue;
    const int status = held.signal_and_wait(SIGTERM);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
    EXPECT_EQ("", held.err());
    EXPECT_EQ(held.before(), state_of(work));
    break;
  }
}

// Started under nohup, the join keeps SIGHUP ignored: a hangup part way
// changes nothing, and the join completes.
TEST(JoinFaults, HangupIgnoredOnEntryStaysIgnored) {
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 20) << "every join ended before it could be caught";
    scratch_directory dir;
    const fs::path work = dir.path() / "run";
    child_options options;
    options.ignored_signal = SIGHUP;
    held_join held(slow_run(), work, options);
    if (held.ended_early()) continue;
    const int status = held.signal_and_wait(SIGHUP);
    ASSERT_TRUE(WIFEXITED(status)) << "the join died of signal " << WTERMSIG(status);
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("", held.err());
    directory_state after = state_of(work);
    directory_state before = held.before();
    EXPECT_EQ(S_IFREG | 0640u, after.at("view.png").mode);
    after.erase("view.png");
    before.erase("view.png");
    EXPECT_EQ(before, after);
    return;
  }
}

}  // namespace
