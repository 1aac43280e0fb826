#include "key_value_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string system_reason(int error) { return std::strerror(error); }

// Reads the whole open file. Returns 0, or the errno of the failed read.
int read_all(int fd, std::string& bytes) {
  // The size is only a hint for the first buffer: the file may be a pipe or
  // change while it is read, so reading goes on until read() says the end.
  struct stat status {};
  std::size_t capacity = 64 * 1024;
  if (fstat(fd, &status) == 0 && status.st_size > 0) {
    capacity = static_cast<std::size_t>(status.st_size) + 1;
  }
  bytes.resize(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = read(fd, &bytes[used], bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return 0;
}

// Writes all of `bytes`. Returns 0, or the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

}  // namespace

key_value_list parse_key_values(std::string_view bytes) {
  key_value_list list;
  while (!bytes.empty()) {
    const std::size_t line_feed = bytes.find('\n');
    std::string_view line = bytes.substr(0, line_feed);
    if (line_feed == std::string_view::npos) {
      // The last line has no line end; a CR here is a byte of the value.
      bytes = {};
    } else {
      bytes.remove_prefix(line_feed + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The byte after the colon is the gap, normally a blank, skipped whatever
    // it is. A line ending at its colon has no gap and an empty value.
    const std::size_t value_start = colon + 2;
    list.push_back({std::string(line.substr(0, colon)),
                    value_start < line.size()
                        ? std::string(line.substr(value_start))
                        : std::string()});
  }
  return list;
}

std::string render_key_values(const key_value_list& list) {
  std::size_t size = 0;
  for (const key_value_pair& pair : list) {
    size += pair.key.size() + pair.value.size() + 4;
  }
  std::string bytes;
  bytes.reserve(size);
  for (const key_value_pair& pair : list) {
    bytes += pair.key;
    bytes += ": ";
    bytes += pair.value;
    bytes += "\r\n";
  }
  return bytes;
}

key_value_list read_key_values(const std::string& path) {
  // open(2) and read(2) rather than a stream: a stream opens a directory
  // without complaint and need not set errno.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw document_error("can't read " + path + ": " + system_reason(errno));
  }
  std::string bytes;
  const int error = read_all(fd, bytes);
  // Everything has been read or the read failed; closing cannot lose data.
  close(fd);
  if (error != 0) {
    throw document_error("can't read " + path + ": " + system_reason(error));
  }
  return parse_key_values(bytes);
}

std::string lookup_value(const key_value_list& list, std::string_view key) {
  for (const key_value_pair& pair : list) {
    if (pair.key == key) return pair.value;
  }
  return std::string();
}

std::size_t pair_index(key_value_list& list, std::string_view key) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].key == key) return i;
  }
  list.push_back({std::string(key), std::string()});
  return list.size() - 1;
}

key_value_list& assign_value(key_value_list& list, std::string_view key,
                             std::string_view value) {
  list[pair_index(list, key)].value.assign(value);
  return list;
}

void write_key_values(const std::string& path, const key_value_list& list) {
  const std::string bytes = render_key_values(list);
  // Straight to the path, no temporary name and rename: a run writes many
  // small documents and the rename would cost more than the write.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                      0666);
  if (fd < 0) {
    // Nothing was created or truncated, so whatever stood there stays.
    throw document_error("can't write " + path + ": " + system_reason(errno));
  }
  int error = write_all(fd, bytes);
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    // A truncated document would look like a good one to the renderer.
    unlink(path.c_str());
    throw document_error("can't write " + path + ": " + system_reason(error));
  }
}
