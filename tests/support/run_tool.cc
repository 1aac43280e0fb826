/*
 * Runs a program as a child process with chosen streams, limits, signals and user, and compares
 * the files it leaves with what a test expects. There are two paths. start_program returns a
 * running child whose stderr goes to a file, to be reaped with wait_for and read with
 * child_messages, while run_program and run_on_terminal collect the output themselves and return
 * after the child has ended. expect_run joins the second path to the file checks: snapshot, run,
 * then expect_files. Setup failures in a child appear as exit status 126, a failed exec as 127.
 */
#include "run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace fs = std::filesystem;

// start_program puts these back to their default action in the child, apart from the one it is
// asked to ignore. An ignored signal stays ignored across exec, so without the reset a test runner
// started with SIGHUP ignored would pass that on.
const std::vector<int> ending_signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,
                                         SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                                         SIGXCPU, SIGVTALRM, SIGPROF};

namespace {

// Plain numbers, so the child can change user after fork without a user database lookup, which is
// not async-signal-safe. hand_over gives files to the same pair.
constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

}  // namespace

// Returns without waiting, so the caller must reap the pid. args becomes the whole argv, so its
// first element is the program's own name. err_path is opened here in the parent, before the
// child's chdir, umask and change of user, and so follows the parent's directory and rights.
pid_t start_program(const std::string& binary, const fs::path& cwd,
                    const std::vector<std::string>& args, const child_options& options,
                    const fs::path& err_path) {
  // Built before fork because allocating memory is not safe in the child. The pointers borrow from
  // args, which outlives the exec.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string dir = cwd.string();
  const bool as_nobody = options.ordinary_user && geteuid() == 0;
  // AddressSanitizer's leak check at exit needs a thread of its own, which
  // no_threads refuses: off for such a child, whose run is checked for
  // leaks by the cases with threads.
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    environment.emplace_back(*variable);
  }
#if defined(__SANITIZE_ADDRESS__)
  if (options.no_threads) {
    const char* const asan = std::getenv("ASAN_OPTIONS");
    const std::string kept = asan != nullptr ? asan : "";
    // The old entry goes first, so that the child sees a single ASAN_OPTIONS. With "a=1" set it
    // becomes "a=1:detect_leaks=0"; with nothing set, "detect_leaks=0".
    environment.erase(std::remove_if(environment.begin(), environment.end(),
                                     [](const std::string& v) {
                                       return v.rfind("ASAN_OPTIONS=", 0) == 0;
                                     }),
                      environment.end());
    environment.push_back("ASAN_OPTIONS=" + kept + (kept.empty() ? "" : ":") +
                          "detect_leaks=0");
  }
#endif
  // Pointers are taken once the list is final: an erase or push_back above could move the strings
  // and leave them dangling.
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (null_fd < 0 || err_fd < 0) throw std::runtime_error("cannot open the child's streams");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const struct rlimit no_core = {0, 0};
    // dup2 clears close-on-exec on the copies, so streams 0 to 2 survive the exec while the
    // descriptors they came from close.
    if (chdir(dir.c_str()) != 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 ||
        dup2(err_fd, 2) < 0 || setrlimit(RLIMIT_CORE, &no_core) != 0) {
      _exit(126);
    }
    for (int s : ending_signals) signal(s, s == options.ignored_signal ? SIG_IGN : SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    // The signal mask is also inherited through exec; a signal blocked in the test runner would
    // otherwise never reach the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    umask(options.umask_bits);
    // The user changes last: once setuid has given up root, setgroups and setgid would be refused.
    if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(nogroup) != 0 || setuid(nobody) != 0)) {
      _exit(126);
    }
    // After the change of user, so that the limit cannot refuse the exec.
    const struct rlimit no_processes = {0, 0};
    // The kernel does not apply this limit to root, so under root it takes effect together with
    // ordinary_user.
    if (options.no_threads && setrlimit(RLIMIT_NPROC, &no_processes) != 0) _exit(126);
    const struct rlimit address_space = {options.address_space, options.address_space};
    if (options.address_space != RLIM_INFINITY && setrlimit(RLIMIT_AS, &address_space) != 0) {
      _exit(126);
    }
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(null_fd);
  close(err_fd);
  return pid;
}

// Under AddressSanitizer, cuts its notice out of the text so that what remains can be compared
// with the program's own messages.
std::string child_messages(const fs::path& err_path) {
  std::string messages = read_file(err_path);
#if defined(__SANITIZE_ADDRESS__)
  // "==PID==WARNING: ASan is ignoring requested __asan_handle_no_return: …",
  // and two lines more, the last naming where to read of it.
  const std::string_view warning = "WARNING: ASan is ignoring requested __asan_handle_no_return";
  const std::string_view last = "For details see ";
  for (std::size_t at; (at = messages.find(warning)) != std::string::npos;) {
    const std::size_t start = messages.rfind('\n', at);
    // Start of the line holding the warning: in "ab\n==7==WARNING…" the newline is at 2, so begin
    // is 3. The cut runs through the newline after the "For details" line, or to the end of the
    // text if either is absent.
    const std::size_t begin = start == std::string::npos ? 0 : start + 1;
    const std::size_t tail = messages.find(last, at);
    const std::size_t end = tail == std::string::npos ? std::string::npos : messages.find('\n', tail);
    messages.erase(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
  }
#endif
  return messages;
}

// Returns the raw wait status, to be decoded with WIFEXITED and its kin. A wait interrupted by a
// signal is retried.
int wait_for(pid_t pid, int flags) {
  int status = 0;
  while (waitpid(pid, &status, flags) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return status;
}

// Tries the access in a forked child, since giving up root cannot be undone in the test process.
// access also fails when a directory on the path cannot be searched. Failure to change user counts
// as no; without root the answer is true, untested.
bool ordinary_user_may_run(const std::string& binary) {
  if (geteuid() != 0) return true;
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(nogroup) != 0 || setuid(nobody) != 0) _exit(2);
    _exit(access(binary.c_str(), X_OK) == 0 ? 0 : 1);
  }
  const int status = wait_for(pid);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Does nothing without root, when the child keeps the test's own user. lchown changes a symbolic
// link itself, not its target, which may lie outside dir.
void hand_over(const fs::path& dir) {
  if (geteuid() != 0) return;
  if (lchown(dir.c_str(), nobody, nogroup) != 0) throw std::runtime_error("lchown failed");
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (lchown(entry.path().c_str(), nobody, nogroup) != 0) {
      throw std::runtime_error("lchown failed: " + entry.path().string());
    }
  }
}

run_result run_wztile(const fs::path& cwd, const std::vector<std::string>& args,
                      rlim_t file_size_limit) {
  return run_program(WZTILE_BINARY, cwd, args, output_sink::captured, file_size_limit);
}

// Puts the child's stderr alone on a pseudo-terminal; stdin and stdout stay those of the test, so
// out is empty. The terminal's default output processing turns "\n" into "\r\n" in err.
run_result run_on_terminal(const std::string& binary, const fs::path& cwd,
                           const std::vector<std::string>& args) {
  int terminal = -1;
  int child_side = -1;
  if (openpty(&terminal, &child_side, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string dir = cwd.string();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || dup2(child_side, STDERR_FILENO) < 0) _exit(126);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held this side open, the read loop below would never see the end.
  close(child_side);
  run_result result{-1, "", ""};
  char buffer[4096];
  // EIO once the child has closed its side.
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) result.err.append(buffer, n);
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Captures stdout and stderr through two pipes read together: draining one to its end first could
// deadlock once the child filled the other. As in start_program, args is the full argv.
run_result run_program(const std::string& binary, const fs::path& cwd,
                       const std::vector<std::string>& args, output_sink sink,
                       rlim_t file_size_limit) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string dir = cwd.string();

  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  // A pipe whose reading end is closed before the child starts: every write
  // to it fails with EPIPE (or SIGPIPE), however early.
  if (sink == output_sink::closed_pipe) close(out_pipe[0]);
  // Writes to /dev/full fail with ENOSPC.
  const int full_fd = sink == output_sink::full_disk
                          ? open("/dev/full", O_WRONLY | O_CLOEXEC)
                          : -1;
  if (sink == output_sink::full_disk && full_fd < 0) {
    throw std::runtime_error("cannot open /dev/full");
  }
  const int child_out = sink == output_sink::full_disk ? full_fd : out_pipe[1];
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (chdir(dir.c_str()) != 0 || null_fd < 0 || dup2(null_fd, 0) < 0 ||
        dup2(child_out, 1) < 0 || dup2(err_pipe[1], 2) < 0) {
      _exit(126);
    }
    if (file_size_limit != RLIM_INFINITY) {
      const struct rlimit limit = {file_size_limit, file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      // Left at its default, which kills: the tool must ignore it itself.
      signal(SIGXFSZ, SIG_DFL);
    }
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  // The reads below reach end of file once no writing end is left open, the parent's included.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (full_fd >= 0) close(full_fd);

  run_result result{-1, "", ""};
  std::string* sinks[2] = {&result.out, &result.err};
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_streams = 2;
  if (sink != output_sink::captured) {
    if (sink == output_sink::full_disk) close(out_pipe[0]);
    // poll skips a negative descriptor and reports zero revents for it, so a closed stream keeps
    // its slot in the array.
    fds[0].fd = -1;
    open_streams = 1;
  }
  while (open_streams > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not just POLLIN: a writer that closes with nothing left to read may
      // raise POLLHUP alone, and the read then returns 0 and closes the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    // The shell's convention: a child killed by SIGKILL, 9, gives 137.
    result.status = 128 + WTERMSIG(wait_status);
  }
  return result;
}

// mkdtemp replaces the X's in place, hence the writable string, and creates the directory with
// mode 0700, so an ordinary user needs hand_over first.
scratch_directory::scratch_directory() {
  std::string name = (fs::temp_directory_path() / "wztile-e2e-XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name;
}

scratch_directory::~scratch_directory() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Maps paths relative to root to contents. The suffix tells kinds apart: an empty directory is
// "a/", an empty file "a", a FIFO "a|". A link to a directory is listed like one but not entered.
file_map snapshot(const fs::path& root) {
  file_map files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).generic_string();
    if (entry.is_directory()) {
      files[name + "/"] = "";
    } else if (entry.is_fifo()) {
      // Opening a FIFO to read it would wait for a writer.
      files[name + "|"] = "";
    } else {
      files[name] = read_file(entry.path());
    }
  }
  return files;
}

// Names are gathered first, so one failure lists them all; differing contents are reported file by
// file.
void expect_files(const fs::path& dir, const file_map& expected) {
  const file_map actual = snapshot(dir);
  std::string missing;
  std::string unexpected;
  for (const auto& [name, bytes] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) {
      missing += " '" + name + "'";
    } else {
      EXPECT_EQ(bytes, found->second) << "contents of " << name;
    }
  }
  for (const auto& entry : actual) {
    if (expected.count(entry.first) == 0) unexpected += " '" + entry.first + "'";
  }
  EXPECT_EQ("", missing) << "files missing after the run";
  EXPECT_EQ("", unexpected) << "files the run should not have left";
}

// written holds the files the run should add or change. They are laid over a snapshot taken
// beforehand, so everything else in dir must come through byte for byte, and stdout must stay
// empty.
void expect_run(const fs::path& dir, const std::vector<std::string>& args,
                int status, const std::string& err, const file_map& written,
                rlim_t file_size_limit) {
  file_map expected = snapshot(dir);
  for (const auto& [name, bytes] : written) expected[name] = bytes;
  const run_result result = run_wztile(dir, args, file_size_limit);
  EXPECT_EQ(status, result.status);
  EXPECT_EQ(err, result.err);
  EXPECT_EQ("", result.out);
  expect_files(dir, expected);
}
