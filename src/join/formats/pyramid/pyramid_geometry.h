// The shape of a web pyramid, as the viewers compute it: how many levels,
// each level's size, and which pixels each tile of a level covers. Pure
// integer arithmetic, so that the writer and its tests agree with the
// viewer to the pixel.
#pragma once

#include <cstdint>

// The top level's number L = ⌈log₂ max(width, height)⌉, 0 for 1 × 1: level L
// is the print, level 0 is one pixel.
int pyramid_top_level(int64_t width, int64_t height);

struct level_size {
  int32_t width;
  int32_t height;
};

// Level `level` of a print of width × height, top level `top`: the print
// divided by 2^(top − level), rounded up.
level_size pyramid_level_size(int32_t width, int32_t height, int level, int top);

// ⌈extent / tile_size⌉: the tiles along a level's side.
int32_t tile_count(int32_t extent, int32_t tile_size);

// Pixels [first, end) of a side `extent` long that tile `index` covers: from
// index·T − O (but 0 for the first tile) to min(extent, (index + 1)·T + O).
struct pixel_span {
  int32_t first;
  int32_t end;
};
pixel_span tile_span(int32_t index, int32_t tile_size, int32_t overlap, int32_t extent);
