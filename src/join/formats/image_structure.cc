/*
 * Checks an image's structure by presenting either an opened file or bytes in memory as a
 * byte_reader, which structure_of hands to the format's own walk; an empty result means no problem
 * was reported.
 */
#include "join/formats/image_structure.h"

#include "join/formats/byte_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string structure_of(byte_reader& file, const image_format& format) {
  if (format.structure_problem == nullptr) return {};
  std::string problem = format.structure_problem(file);
  // A read error replaces the walk's own verdict, which may blame the contents for bytes that
  // could not be read.
  if (file.error() != 0) problem = std::strerror(file.error());
  return problem;
}

}  // namespace

std::string image_structure_problem(const std::string& path, const image_format& format) {
  // Without blocking, so that a FIFO is refused rather than waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat status;
  std::string problem;
  // Asked of the descriptor, not the path, so type and size belong to the very file being read.
  if (::fstat(fd, &status) != 0) {
    problem = std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    problem = "a directory, not an image";
  } else if (!S_ISREG(status.st_mode)) {
    problem = "not a regular file";
  } else {
    byte_reader file(fd, static_cast<uint64_t>(status.st_size));
    problem = structure_of(file, format);
  }
  ::close(fd);
  return problem;
}

std::string image_structure_problem(const unsigned char* bytes, std::size_t size,
                                    const image_format& format) {
  byte_reader file(bytes, size);
  return structure_of(file, format);
}
