// What --partial puts where an adjacent tile is missing or broken: a
// checkerboard of greys 64 and 192 in 16-pixel squares, counted from the
// tile's top left corner (a 64 square), fully opaque, so that a proof shows
// at a glance which tiles are still to come and where they sit.
#pragma once

#include "join/formats/image_format.h"

#include <cstdint>

// The stand-in's sample of `channel` at tile pixel (y, x), in the row layout
// of join/formats/image_format.h (every sample native-endian):
//   8-bit 64 or 192, 16-bit those × 257, half and float those / 255, uint
//   64 or 192; an alpha channel ("A", or a layer's ".A") the kind's opaque
//   value instead: 255, 65535 or 1.0 (a uint channel is never alpha).
// Writes sample_bytes(channel.kind) bytes at `at`.
void stand_in_sample(const channel_description& channel, int32_t y, int32_t x, unsigned char* at);

// A row source of the checkerboard, shaped as `tile`.
class stand_in_source final : public row_source {
 public:
  explicit stand_in_source(const image_description& tile);
  const image_description& description() const override { return tile_; }
  void read_row(unsigned char* first, std::size_t pixel_stride) override;

 private:
  image_description tile_;
  int32_t next_row_ = 0;
};
