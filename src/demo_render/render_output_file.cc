#include "demo_render/render_output_file.h"

#include "demo_render/demo_view.h"
#include "document/unfinished_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::string directory_part(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

[[noreturn]] void fail(const std::string& output, const std::string& what, int error) {
  throw demo_render_error(output + ": " + what + ": " + std::strerror(error));
}

// The signals that remove the unfinished file, held back while the file is
// created and its name published, so that none falls between the two.
class signals_held {
 public:
  signals_held() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal_number);
    pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~signals_held() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

}  // namespace

render_output_file::render_output_file(const std::string& output_path)
    : output_path_(output_path) {
  const std::string directory = directory_part(output_path);
  const std::string::size_type slash = output_path.rfind('/');
  const std::string name = slash == std::string::npos ? output_path : output_path.substr(slash + 1);
  temporary_path_ = (directory == "/" ? "" : directory) + "/." + name + ".XXXXXX";
  std::vector<char> path(temporary_path_.begin(), temporary_path_.end());
  path.push_back('\0');
  {
    signals_held held;
    fd_ = mkostemp(path.data(), O_CLOEXEC);
    if (fd_ >= 0) {
      temporary_path_ = path.data();
      publish_unfinished_file(temporary_path_.c_str());
    }
  }
  if (fd_ < 0) fail(output_path, "can't create a file in " + directory, errno);
  // mkstemp makes the file private; the output is an ordinary new file,
  // 0666 less the umask. The umask can only be read by setting it, which is
  // safe here: the output is made before any other thread starts.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
}

render_output_file::~render_output_file() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) {
    unlink(temporary_path_.c_str());
    clear_unfinished_file();
  }
}

void render_output_file::commit() {
  if (fsync(fd_) != 0) fail(output_path_, "can't write", errno);
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) fail(output_path_, "can't write", errno);
  if (rename(temporary_path_.c_str(), output_path_.c_str()) != 0) {
    fail(output_path_, "can't replace it", errno);
  }
  committed_ = true;
  clear_unfinished_file();
  // The rename itself is on disk once the directory is.
  const int directory = open(directory_part(output_path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
}
