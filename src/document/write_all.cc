/*
 * Loops over writev and pwrite until every byte is written or a call fails with something other
 * than EINTR. Both write_all overloads go through write_pieces, which advances the caller's iovec
 * entries in place; the positioned variant tracks its own offset.
 */
#include "document/write_all.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

int write_pieces(int fd, iovec* pieces, std::size_t size) {
  std::size_t first = 0;
  while (first < size) {
    // writev refuses more than IOV_MAX pieces, so longer lists go out in batches.
    const int count = static_cast<int>(std::min<std::size_t>(size - first, IOV_MAX));
    ssize_t put = writev(fd, &pieces[first], count);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write leaves the rest, from the middle of some piece on.
    while (first < size && static_cast<std::size_t>(put) >= pieces[first].iov_len) {
      // With pieces of 5 and 10 bytes and 8 written, the first is passed and the second resumes at
      // byte 3 with 7 left. Empty pieces are passed even when put is 0.
      put -= static_cast<ssize_t>(pieces[first].iov_len);
      ++first;
    }
    if (put > 0) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + put;
      pieces[first].iov_len -= static_cast<std::size_t>(put);
    }
  }
  return 0;
}

}  // namespace

int write_all(int fd, std::vector<iovec>& pieces) {
  return write_pieces(fd, pieces.data(), pieces.size());
}

int write_all(int fd, const void* bytes, std::size_t size) {
  // No allocation: this runs inside image libraries' write callbacks.
  iovec piece{const_cast<void*>(bytes), size};
  return write_pieces(fd, &piece, 1);
}

int write_all_at(int fd, const void* bytes, std::size_t size, uint64_t offset) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t put = pwrite(fd, at, size, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    at += put;
    size -= static_cast<std::size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return 0;
}
