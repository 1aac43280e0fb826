/*
 * Fills PNG tiles with samples worked out from their place in the joined image. make_tiles names
 * and writes the n × n tiles, tile_image builds each one row by row with a pixel's channels side
 * by side, and final_place turns a tile's pixel into the row and column that final_sample hashes.
 */
#include "final_image.h"

#include "tile_documents.h"

#include <png.h>

// Row 1, column 2, channel 1 gives 4099 + 514 + 1031 + 6 = 5650: kept whole at 16 bits, 128 at 8
// bits. The 8-bit values stay within 0 to 250, and neighbouring channels of a pixel differ by 27
// modulo 251.
uint16_t final_sample(int64_t row, int64_t column, int channel, int bit_depth) {
  const uint64_t v = static_cast<uint64_t>(row * 4099 + column * 257 + channel * 1031 +
                                           row * column * 3);
  return static_cast<uint16_t>(bit_depth == 16 ? v & 0xffff : v % 251);
}

const png_kind grey8{PNG_COLOR_TYPE_GRAY, 8};
const png_kind grey16{PNG_COLOR_TYPE_GRAY, 16};
const png_kind grey_alpha8{PNG_COLOR_TYPE_GRAY_ALPHA, 8};
const png_kind grey_alpha16{PNG_COLOR_TYPE_GRAY_ALPHA, 16};
const png_kind rgb8{PNG_COLOR_TYPE_RGB, 8};
const png_kind rgb16{PNG_COLOR_TYPE_RGB, 16};
const png_kind rgba8{PNG_COLOR_TYPE_RGB_ALPHA, 8};
const png_kind rgba16{PNG_COLOR_TYPE_RGB_ALPHA, 16};

test_png tile_image(tiles t, int n, int w, int h, int r, int c, png_kind kind, bool interlaced) {
  test_png image;
  image.width = w;
  image.height = h;
  image.color_type = kind.color_type;
  image.bit_depth = kind.bit_depth;
  image.interlaced = interlaced;
  const int channels = test_channels(kind.color_type);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto [row, column] = final_place(t, n, w, h, r, c, y, x);
      for (int ch = 0; ch < channels; ++ch) {
        image.samples.push_back(final_sample(row, column, ch, kind.bit_depth));
      }
    }
  }
  return image;
}

void make_tiles(const std::filesystem::path& dir, tiles t, int n, int w, int h, png_kind kind,
                bool interlaced, const std::string& base) {
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      write_test_png((dir / tile_name(base, r, c, ".png")).string(),
                     tile_image(t, n, w, h, r, c, kind, interlaced));
    }
  }
}
