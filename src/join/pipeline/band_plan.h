// The output is filled in bands of rows, each band from the tile rows the
// geometry names. A band's plan is a pure function of the layout, the band's
// first row, the pixel size and the band's byte budget, so that the
// assembly only carries it out: open the sources, run the groups, write the
// band.
#pragma once

#include "join/pipeline/join_geometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The rows that one tile gives to one band, in the tile's row order: where
// in the band each row's first pixel goes, and the bytes from one of its
// pixels to the next there.
struct tile_band_rows {
  int32_t tile_row = 0;
  int32_t tile_column = 0;
  std::vector<std::size_t> first_byte;
  std::size_t pixel_stride = 0;
};

struct band_plan {
  int64_t first_row = 0;
  int64_t rows = 0;
  std::vector<tile_band_rows> tiles;
  // Indices into `tiles`; one group runs on one thread, in order. In
  // stratified tiling the N tiles of one tile row interleave their pixels in
  // the same output rows, a few bytes apart: decoded on different threads
  // they would write the same cache lines at once. So one group is a whole
  // tile row there (tiles of different tile rows never share an output row);
  // adjacent tiles fill side-by-side column ranges and are a group each.
  std::vector<std::vector<std::size_t>> groups;
};

// Output rows from `first` up to at most band_bytes of them (at least one),
// never across a row of adjacent tiles and always whole groups of N rows in
// stratified tiling (each tile then gives the same number of rows).
int64_t band_rows(const join_layout& layout, int64_t first, std::size_t row_bytes,
                  std::size_t band_bytes);

// The band that starts at output row `first`.
// REQUIRES: 0 <= first < output_height(layout), pixel_bytes > 0.
band_plan plan_band(const join_layout& layout, int64_t first, std::size_t pixel_bytes,
                    std::size_t band_bytes);
