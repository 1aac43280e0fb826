/*
 * Works out level and tile sizes in 64-bit integers, narrowing only the results, so sums near the
 * 32-bit limit don't overflow.
 */
#include "join/formats/pyramid/pyramid_geometry.h"

#include <algorithm>

int pyramid_top_level(int64_t width, int64_t height) {
  const int64_t longest = std::max(width, height);
  int level = 0;
  while ((int64_t{1} << level) < longest) ++level;
  return level;
}

// Needs level no higher than top, as a negative shift is undefined; 1001 pixels two levels down
// give 1004 / 4 = 251.
level_size pyramid_level_size(int32_t width, int32_t height, int level, int top) {
  const int shift = top - level;
  const int64_t divisor = int64_t{1} << shift;
  return {static_cast<int32_t>((width + divisor - 1) / divisor),
          static_cast<int32_t>((height + divisor - 1) / divisor)};
}

int32_t tile_count(int32_t extent, int32_t tile_size) {
  return static_cast<int32_t>((int64_t{extent} + tile_size - 1) / tile_size);
}

// Tile 1 of size 254, overlap 1, covers [253, 509).
pixel_span tile_span(int32_t index, int32_t tile_size, int32_t overlap, int32_t extent) {
  const int64_t start = int64_t{index} * tile_size - (index > 0 ? overlap : 0);
  const int64_t end = std::min<int64_t>(extent, (int64_t{index} + 1) * tile_size + overlap);
  return {static_cast<int32_t>(start), static_cast<int32_t>(end)};
}
