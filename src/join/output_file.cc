#include "join/output_file.h"

#include "join/join_plan.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <vector>

namespace {

// What the signal handler may touch: a plain buffer and a flag, set before
// the file exists and cleared after it is gone.
char pending_path[PATH_MAX + 1];
volatile sig_atomic_t pending = 0;

void on_signal(int signal_number) {
  if (pending) unlink(pending_path);
  // Die by the same signal, so that the caller sees how the join ended.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

std::string directory_of(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void fail(const std::string& output, const std::string& what) {
  throw join_error(output + ": " + what + ": " + std::strerror(errno));
}

}  // namespace

void remove_temporary_on_signals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&action.sa_mask, signal_number);
  }
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaction(signal_number, &action, nullptr);
  }
}

temporary_output::temporary_output(const std::string& output_path)
    : output_path_(output_path) {
  const std::string directory = directory_of(output_path);
  temporary_path_ = (directory == "/" ? "" : directory) + "/." + base_name_of(output_path) +
                    ".XXXXXX";
  if (temporary_path_.size() > PATH_MAX) {
    errno = ENAMETOOLONG;
    fail(output_path, "can't create a file in " + directory);
  }
  // The signal handler knows the name before the file exists: a signal in
  // between at worst unlinks nothing.
  std::vector<char> name(temporary_path_.begin(), temporary_path_.end());
  name.push_back('\0');
  // Blocking the signals while the template is filled keeps the handler
  // from reading a half-copied name.
  sigset_t block;
  sigset_t previous;
  sigemptyset(&block);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&block, signal_number);
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  const int saved = errno;
  if (fd_ >= 0) {
    std::memcpy(pending_path, name.data(), name.size());
    pending = 1;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  if (fd_ < 0) fail(output_path, "can't create a file in " + directory);
  temporary_path_.assign(name.data());
  // mkstemp makes the file 0600; an output is an ordinary new file.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd_, 0666 & ~mask) != 0) {
    const int error = errno;
    close(fd_);
    fd_ = -1;
    unlink(temporary_path_.c_str());
    pending = 0;
    errno = error;
    fail(output_path, "can't set the mode of " + temporary_path_);
  }
}

temporary_output::~temporary_output() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) {
    unlink(temporary_path_.c_str());
    pending = 0;
  }
}

void temporary_output::commit() {
  if (fsync(fd_) != 0) fail(output_path_, "can't write");
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) fail(output_path_, "can't write");
  if (rename(temporary_path_.c_str(), output_path_.c_str()) != 0) {
    fail(output_path_, "can't replace it");
  }
  committed_ = true;
  pending = 0;
  // The rename itself is on disk once the directory is.
  const int directory = open(directory_of(output_path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
}
