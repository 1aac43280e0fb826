// A web tile's file: 8-bit pixels encoded as JPEG (libjpeg-turbo), PNG
// (libdeflate for the whole zlib stream) or WebP (libwebp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class tile_encoding { jpeg, png, webp };

// 8-bit samples, rows top first, `channels` per pixel: 1 grey, 2 grey and
// alpha, 3 RGB, 4 RGBA.
struct tile_pixels {
  int32_t width = 0;
  int32_t height = 0;
  int channels = 0;
  std::vector<uint8_t> samples;
};

// The tile's file. JPEG takes grey or RGB (no alpha) and is 4:2:0 for
// colour; WebP is lossy, grey given as RGB; both at `quality` (1..100). PNG
// keeps the channels as they are. Throws image_error (without a file's name)
// when the library fails.
std::string encode_tile(const tile_pixels& tile, tile_encoding encoding, int quality);
