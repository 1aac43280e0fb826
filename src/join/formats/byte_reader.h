// A file's bytes for a format's structure walk, read at any offset from
// memory or from an open file, and the little readers every walk uses.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The walks' word for a file cut short.
constexpr const char* truncated_file = "the file ends early (truncated?)";

// A file's bytes, read at any offset: from memory or from an open file.
class byte_reader {
 public:
  byte_reader(const unsigned char* bytes, std::size_t size) : memory_(bytes), size_(size) {}
  byte_reader(int fd, uint64_t size) : fd_(fd), size_(size) {}

  uint64_t size() const { return size_; }
  // An error of the file system, or 0.
  int error() const { return error_; }

  // Reads `count` bytes at `at`; false when they pass the end or the read
  // fails (error() then tells).
  bool read(uint64_t at, unsigned char* to, std::size_t count) {
    if (at > size_ || count > size_ - at) return false;
    if (memory_ != nullptr) {
      std::memcpy(to, memory_ + at, count);
      return true;
    }
    while (count > 0) {
      const ssize_t got = ::pread(fd_, to, count, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // A file that shrinks while it is read ends early like a cut one.
        if (got < 0) error_ = errno;
        return false;
      }
      to += got;
      at += static_cast<uint64_t>(got);
      count -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  const unsigned char* memory_ = nullptr;
  int fd_ = -1;
  uint64_t size_ = 0;
  int error_ = 0;
};

inline uint32_t big_endian32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline int32_t little_endian32(const unsigned char* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

inline uint64_t little_endian64(const unsigned char* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
  return value;
}
