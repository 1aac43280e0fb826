#include "join/output_file.h"

#include "document/unfinished_file.h"
#include "join/join_error.h"
#include "tiling/tile_naming.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace {

[[noreturn]] void fail(const std::string& output, const std::string& what) {
  throw join_error(output + ": " + what + ": " + std::strerror(errno));
}

// The six characters that make the temporary name unique, as mkstemp's
// would be. The name is made here rather than by mkstemp so that it can be
// published, whole, before the file exists: a signal at any moment then
// removes the file or finds none, and never leaves one behind.
std::string unique_suffix(std::random_device& random) {
  static const char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
  std::string suffix(6, ' ');
  for (char& c : suffix) c = letters[pick(random)];
  return suffix;
}

}  // namespace

temporary_output::temporary_output(const std::string& output_path)
    : output_path_(output_path) {
  const path_parts parts = split_path(output_path);
  const std::string& directory = parts.directory;
  const std::string prefix = (directory == "/" ? "" : directory) + "/." + parts.name + ".";
  std::random_device random;
  // As many tries as the C library's mkstemp makes before it gives up.
  for (int attempt = 0; attempt < 238328; ++attempt) {
    temporary_path_ = prefix + unique_suffix(random);
    if (temporary_path_.size() > PATH_MAX) {
      errno = ENAMETOOLONG;
      fail(output_path, "can't create a file in " + directory);
    }
    publish_unfinished_file(temporary_path_.c_str());
    // An output is an ordinary new file: 0666 less the umask.
    fd_ = open(temporary_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) break;
    const int error = errno;
    // The name is another file's, or none was made: not ours to remove.
    clear_unfinished_file();
    errno = error;
    if (error != EEXIST) fail(output_path, "can't create a file in " + directory);
  }
  if (fd_ < 0) fail(output_path, "can't create a file in " + directory);
}

temporary_output::~temporary_output() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) {
    unlink(temporary_path_.c_str());
    clear_unfinished_file();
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
  clear_unfinished_file();
  // The rename itself is on disk once the directory is.
  const int directory =
      open(split_path(output_path_).directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
}
