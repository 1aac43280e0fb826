/*
 * Recycles buffers through a stack under a mutex: the one given back last is taken first.
 */
#include "join/pipeline/buffer_pool.h"

#include <algorithm>

std::unique_ptr<uint8_t[]> buffer_pool::take(std::size_t bytes) {
  if (bytes <= bytes_) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!free_.empty()) {
      std::unique_ptr<uint8_t[]> buffer = std::move(free_.back());
      free_.pop_back();
      return buffer;
    }
  }
  // Rounded up to bytes_, so that give can keep it for any later request up to that size.
  return std::unique_ptr<uint8_t[]>(new uint8_t[std::max(bytes, bytes_)]);
}

void buffer_pool::give(std::unique_ptr<uint8_t[]> buffer, std::size_t bytes) noexcept {
  if (!buffer || bytes > bytes_) return;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() < kept_) free_.push_back(std::move(buffer));
  } catch (...) {  // no room to keep it: it is freed
  }
}
