#include "document/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int open_regular_file(const std::string& path, std::string& reason, struct stat* status) {
  // O_NONBLOCK only so that opening a named pipe returns at once; O_NOCTTY so
  // that a terminal named as a tile never becomes the controlling one.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return -1;
  }
  struct stat own {};
  struct stat& file = status != nullptr ? *status : own;
  if (fstat(fd, &file) != 0) {
    reason = std::strerror(errno);
    close(fd);
    return -1;
  }
  if (!S_ISREG(file.st_mode)) {
    reason = S_ISDIR(file.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    close(fd);
    return -1;
  }
  // Reads of a regular file never wait anyway; blocking again keeps the
  // descriptor like any other for the libraries that read it.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}
