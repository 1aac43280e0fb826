/*
 * Gathers incoming rows into blocks of factor_ rows and passes one shrunk row per block to the
 * next sink. write_rows completes the block left over from the call before, shrinks whole blocks
 * straight from the caller's buffer and keeps the remainder in held_. finish must come last, as it
 * turns an incomplete block into the final row.
 */
#include "join/shrink_sink.h"

#include "join/shrink_rows.h"

#include <algorithm>
#include <cstring>

shrink_sink::shrink_sink(const image_description& joined, int32_t factor, row_sink& out,
                         job_pool& pool)
    : channels_(joined.channels),
      width_(joined.width),
      factor_(factor),
      row_bytes_(static_cast<std::size_t>(joined.width) * pixel_bytes(joined)),
      shrunk_bytes_(static_cast<std::size_t>(shrunk_size(joined.width, factor)) *
                    pixel_bytes(joined)),
      out_(out),
      pool_(pool),
      held_(static_cast<std::size_t>(factor) * row_bytes_) {}

void shrink_sink::shrink_blocks(const unsigned char* rows, std::size_t blocks) {
  if (blocks == 0) return;
  // Sized before the jobs start, because they write through pointers into it and a later resize
  // could move the storage.
  shrunk_.resize(blocks * shrunk_bytes_);
  const std::size_t block_bytes = static_cast<std::size_t>(factor_) * row_bytes_;
  pool_.run(blocks, [&](std::size_t block) {
    std::vector<const unsigned char*> in(static_cast<std::size_t>(factor_));
    for (std::size_t i = 0; i < in.size(); ++i) {
      in[i] = rows + block * block_bytes + i * row_bytes_;
    }
    // Each block has its own slot in shrunk_, so the jobs need no lock and the rows stand in print
    // order whichever job ends first.
    shrink_rows(channels_, width_, factor_, in.data(), factor_,
                shrunk_.data() + block * shrunk_bytes_);
  });
  out_.write_rows(shrunk_.data(), blocks);
}

void shrink_sink::write_rows(const unsigned char* rows, std::size_t count) {
  const std::size_t factor = static_cast<std::size_t>(factor_);
  // First the block begun by the last call.
  if (held_rows_ > 0) {
    // With factor 4, 3 rows held and 6 arriving, 1 row completes the held block; of the 5 left, 4
    // make a whole block and 1 is held.
    const std::size_t taken = std::min(count, factor - held_rows_);
    std::memcpy(held_.data() + held_rows_ * row_bytes_, rows, taken * row_bytes_);
    held_rows_ += taken;
    rows += taken * row_bytes_;
    count -= taken;
    // A block still short here means that every incoming row was taken.
    if (held_rows_ < factor) return;
    shrink_blocks(held_.data(), 1);
    held_rows_ = 0;
  }
  // Whole blocks straight from the band, the rest held for the next call.
  const std::size_t blocks = count / factor;
  shrink_blocks(rows, blocks);
  const std::size_t rest = count - blocks * factor;
  // held_ is empty at this point, so the rest, fewer than `factor` rows, goes to its front.
  std::memcpy(held_.data(), rows + blocks * factor * row_bytes_, rest * row_bytes_);
  held_rows_ = rest;
}

void shrink_sink::finish() {
  if (held_rows_ > 0) {
    std::vector<const unsigned char*> in(held_rows_);
    for (std::size_t i = 0; i < held_rows_; ++i) in[i] = held_.data() + i * row_bytes_;
    shrunk_.resize(shrunk_bytes_);
    // Passing the held row count makes the mean divide by the rows there are, not by factor_.
    shrink_rows(channels_, width_, factor_, in.data(), static_cast<int32_t>(held_rows_),
                shrunk_.data());
    out_.write_rows(shrunk_.data(), 1);
    held_rows_ = 0;
  }
  out_.finish();
}

uint64_t shrink_sink_bytes(const image_description& joined, int32_t factor, uint64_t band_rows) {
  const uint64_t pixel = pixel_bytes(joined);
  const uint64_t factor_rows = static_cast<uint64_t>(factor);
  const uint64_t held = factor_rows * static_cast<uint64_t>(joined.width) * pixel;
  // An upper bound: for a band of 10 rows and factor 4 it counts 3 + 1 = 4 rows, while write_rows
  // shrinks at most 2 blocks at once.
  const uint64_t shrunk_rows = (band_rows + factor_rows - 1) / factor_rows + 1;
  const uint64_t shrunk =
      shrunk_rows * static_cast<uint64_t>(shrunk_size(joined.width, factor)) * pixel;
  return held + shrunk;
}
