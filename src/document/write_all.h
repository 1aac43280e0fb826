// Writing every byte: write() and writev() may put fewer bytes than asked
// (a signal, a pipe, a file near a size limit), and a caller that takes a
// short write for a whole one leaves a cut file.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Writes every byte of the pieces at the descriptor's position, in as few
// calls as the system allows; the pieces are used up as they go. Returns 0,
// or the errno of the failed write (ENOSPC on a full disk).
int write_all(int fd, std::vector<iovec>& pieces);

// The same for one buffer.
int write_all(int fd, const void* bytes, std::size_t size);

// The same at `offset`, the descriptor's position left where it was: for a
// writer that seeks back to fill in a table it could not know at first.
int write_all_at(int fd, const void* bytes, std::size_t size, uint64_t offset);
