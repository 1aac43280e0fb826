// An 8-bit image held whole in memory, as the formats that embed other
// images' files hand them over.
#pragma once

#include <cstdint>
#include <vector>

// 8-bit samples, rows top first, `channels` per pixel: 1 grey, 2 grey and
// alpha, 3 RGB, 4 RGBA.
struct pixel_image {
  int32_t width = 0;
  int32_t height = 0;
  int channels = 0;
  std::vector<uint8_t> samples;
};
