#include "document/output_file.h"

#include "document/path_parts.h"
#include "document/unfinished_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <system_error>

namespace {

[[noreturn]] void refuse(const std::string& output, const std::string& why) {
  throw output_error(output + ": " + why);
}

// A path read relative to the directory of `from`, as the system reads the
// target of a symbolic link that stands at `from`.
std::string beside(const std::string& from, const std::string& relative) {
  if (relative.empty() || relative[0] == '/' || from.find('/') == std::string::npos) {
    return relative;
  }
  const std::string directory = split_path(from).directory;
  return directory == "/" ? "/" + relative : directory + "/" + relative;
}

// The file that `path` and the chain of symbolic links from it lead to, and
// whether it exists. A name that is not there yet (ENOENT) is a new file;
// any other failure throws, naming `path`.
void follow_links(output_target& target) {
  target.replaced = target.path;
  // As many links as the system itself follows before ELOOP.
  for (int hops = 0;; ++hops) {
    if (lstat(target.replaced.c_str(), &target.status) != 0) {
      if (errno == ENOENT) return;
      refuse(target.path, std::string("can't create it: ") + std::strerror(errno));
    }
    if (!S_ISLNK(target.status.st_mode)) {
      target.exists = true;
      return;
    }
    if (hops == 40) refuse(target.path, std::string("can't create it: ") + std::strerror(ELOOP));
    std::string link(static_cast<std::size_t>(target.status.st_size) + 1, '\0');
    const ssize_t got = readlink(target.replaced.c_str(), &link[0], link.size());
    // A link rewritten meanwhile to a longer target: read again.
    if (got < 0 || static_cast<std::size_t>(got) >= link.size()) {
      if (got < 0) refuse(target.path, std::string("can't create it: ") + std::strerror(errno));
      --hops;
      continue;
    }
    link.resize(static_cast<std::size_t>(got));
    target.replaced = beside(target.replaced, link);
  }
}


[[noreturn]] void fail(const std::string& output, const std::string& what) {
  throw output_error(output + ": " + what + ": " + std::strerror(errno));
}

// The longest file name that `directory` takes.
std::size_t longest_name(const std::string& directory) {
  const long longest = pathconf(directory.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
}

}  // namespace

void keep_mode_and_owner(int fd, const struct stat& old) {
  mode_t mode = old.st_mode & 07777;
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) mode &= ~static_cast<mode_t>(S_ISGID);
  }
  // The file is ours and open; should this fail, it keeps the mode of a new
  // file, which is no reason to stop the join.
  (void)fchmod(fd, mode);
}

std::string unique_suffix() {
  static const char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
  std::string suffix(6, ' ');
  for (char& c : suffix) c = letters[pick(random)];
  return suffix;
}

output_target follow_output_links(const std::string& output_path) {
  output_target target;
  target.path = output_path;
  follow_links(target);
  return target;
}

void check_replaceable(const output_target& target) {
  if (!target.exists) return;
  const std::string& output_path = target.path;
  if (S_ISDIR(target.status.st_mode)) {
    refuse(output_path, std::string("can't replace it: ") + std::strerror(EISDIR));
  }
  if (!S_ISREG(target.status.st_mode)) refuse(output_path, "can't replace it: not a regular file");
  // As cp does: an existing file that may not be opened for writing is not
  // replaced, although the directory would allow the rename. Opening a
  // regular file changes nothing in it.
  const int fd = open(target.replaced.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) refuse(output_path, std::string("can't replace it: ") + std::strerror(errno));
  close(fd);
}

temporary_output::temporary_output(const output_target& target)
    : output_path_(target.path), replaced_path_(target.replaced) {
  const path_parts parts = split_path(replaced_path_);
  const std::string& directory = parts.directory;
  // "." + name + "." + six characters must still be one legal name: a name
  // near the limit is cut (a byte of a UTF-8 character may go; the name is
  // never shown).
  std::string name = parts.name;
  const std::size_t room = longest_name(directory);
  if (room > 8 && name.size() + 8 > room) name.resize(room - 8);
  const std::string prefix = (directory == "/" ? "" : directory) + "/." + name + ".";
  for (int attempt = 0; attempt < temporary_name_tries; ++attempt) {
    temporary_path_ = prefix + unique_suffix();
    if (temporary_path_.size() > PATH_MAX) {
      errno = ENAMETOOLONG;
      fail(output_path_, "can't create a file in " + directory);
    }
    publish_unfinished_file(temporary_path_.c_str());
    // An output is an ordinary new file: 0666 less the umask.
    fd_ = open(temporary_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) break;
    const int error = errno;
    // The name is another file's, or none was made: not ours to remove.
    clear_unfinished_file();
    errno = error;
    if (error != EEXIST) fail(output_path_, "can't create a file in " + directory);
  }
  if (fd_ < 0) fail(output_path_, "can't create a file in " + directory);
  if (target.exists) keep_mode_and_owner(fd_, target.status);
}

temporary_output::~temporary_output() {
  finish_flushing();
  if (fd_ >= 0) close(fd_);
  if (!committed_) {
    unlink(temporary_path_.c_str());
    clear_unfinished_file();
  }
}

int temporary_output::finish_flushing() {
  if (flushing_.valid()) {
    const int error = flushing_.get();
    if (flush_error_ == 0) flush_error_ = error;
  }
  return flush_error_;
}

void temporary_output::write_behind() {
  if (fd_ < 0) return;
  if (flushing_.valid()) {
    if (flushing_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    finish_flushing();
  }
  try {
    flushing_ = std::async(std::launch::async,
                           [fd = fd_] { return fdatasync(fd) == 0 ? 0 : errno; });
  } catch (const std::system_error&) {
    // No thread to spare: commit() flushes it all itself.
  }
}

void temporary_output::commit() {
  if (const int error = finish_flushing()) {
    errno = error;
    fail(output_path_, "can't write");
  }
  if (fsync(fd_) != 0) fail(output_path_, "can't write");
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) fail(output_path_, "can't write");
  if (rename(temporary_path_.c_str(), replaced_path_.c_str()) != 0) {
    fail(output_path_, "can't replace it");
  }
  committed_ = true;
  clear_unfinished_file();
  // The rename itself is on disk once the directory is.
  const int directory =
      open(split_path(replaced_path_).directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
}
