// Buffers kept to be used again rather than freed: buffers of megabytes
// come straight from the kernel, and each fresh one is paid for again in
// page faults, which on one thread left the PNG writer behind libpng's
// (doc/performance.md). They are all of one size, enough for any buffer of
// a strip; a larger need gets a buffer of its own, freed after use. At most
// `kept` wait here; more are freed. Any thread may take and give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class buffer_pool {
 public:
  buffer_pool(std::size_t bytes, std::size_t kept) : bytes_(bytes), kept_(kept) {}

  // A buffer of at least `bytes` bytes, uninitialised.
  std::unique_ptr<uint8_t[]> take(std::size_t bytes);
  // Back from take(bytes).
  void give(std::unique_ptr<uint8_t[]> buffer, std::size_t bytes) noexcept;

 private:
  const std::size_t bytes_;
  const std::size_t kept_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<uint8_t[]>> free_;
};
