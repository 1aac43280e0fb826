// Where the pixels of the tiles land in the assembled image, as pure
// functions of the tiling, N and the tile size, so that the rules are tested
// alone and any pipeline built around them (threads, bands) only asks.
//
// Under the renderer's convention (pixel row i samples view
// y = ((i + 0.5) / H − 0.5) · 4, growing downward, and column j samples
// x = ((j + 0.5) / W − 0.5) · 4 · W / H):
//   adjacent:   tile (r, c) fills rows r·H … r·H + H − 1 and columns
//               c·W … c·W + W − 1;
//   stratified: output pixel (N·y + r, N·x + c) is pixel (y, x) of tile (r, c),
//               tile (r, c) being shifted by ((c + 0.5) / N − 0.5,
//               (r + 0.5) / N − 0.5) of a pixel.
// With N = 1 both are the one tile.
#pragma once

#include "tiling/tile_geometry.h"

#include <cstdint>
#include <vector>

struct join_layout {
  tiling_kind tiling;
  int32_t factor;       // N
  int32_t tile_width;   // W
  int32_t tile_height;  // H
};

int64_t output_width(const join_layout& layout);   // N·W
int64_t output_height(const join_layout& layout);  // N·H

// One tile row that an output row takes pixels from, and where they land:
// pixel x of row `source_row` of tile (tile_row, tile_column) is output
// column first_column + x × column_step.
struct row_piece {
  int32_t tile_row;
  int32_t tile_column;
  int32_t source_row;
  int64_t first_column;
  int64_t column_step;
};

// The N pieces of output row `output_row`, by tile column; together they
// cover every column once. Adjacent: tile row R / H, its row R mod H, each
// tile's pixels side by side. Stratified: tile row R mod N, its row R / N,
// the tiles' pixels interleaved.
// REQUIRES: 0 <= output_row < output_height(layout).
std::vector<row_piece> output_row_pieces(const join_layout& layout, int64_t output_row);

// The tile rows whose sources output row `output_row` needs open:
// adjacent one tile row (R / H), stratified all N at once (each delivers
// one row per N output rows).
struct tile_row_span {
  int32_t first;
  int32_t last;  // inclusive
};
tile_row_span open_tile_rows(const join_layout& layout, int64_t output_row);
