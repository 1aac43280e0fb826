// PNG tiles whose every sample is a function of where the convention puts
// it in the final image, so that any joined output (PNG, TIFF) can be
// checked sample by sample against that function alone.
#pragma once

#include "join_runs.h"
#include "png_test_images.h"

#include <cstdint>
#include <filesystem>
#include <string>

// What a sample of the final image is, by its place there: rows, columns
// and channels all change it, so any misplaced or swapped sample shows.
uint16_t final_sample(int64_t row, int64_t column, int channel, int bit_depth);

struct png_kind {
  int color_type;
  int bit_depth;
};

extern const png_kind grey8;
extern const png_kind grey16;
extern const png_kind grey_alpha8;
extern const png_kind grey_alpha16;
extern const png_kind rgb8;
extern const png_kind rgb16;
extern const png_kind rgba8;
extern const png_kind rgba16;

// Tile (r, c) of an n × n run of w × h tiles.
test_png tile_image(tiles t, int n, int w, int h, int r, int c, png_kind kind,
                    bool interlaced = false);

// Every tile of the run, BASE-RRRR-CCCC.png in `dir`.
void make_tiles(const std::filesystem::path& dir, tiles t, int n, int w, int h, png_kind kind,
                bool interlaced = false, const std::string& base = "view");
