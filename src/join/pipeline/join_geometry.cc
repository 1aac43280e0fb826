/*
 * Maps output rows to tile rows by division and remainder: the quotient by the tile height is the
 * tile row in adjacent tiling, the quotient by the factor is the source row in stratified tiling.
 */
#include "join/pipeline/join_geometry.h"

int64_t output_width(const join_layout& layout) {
  // Widened before multiplying, so that the product is not cut to 32 bits.
  return int64_t{layout.factor} * layout.tile_width;
}

int64_t output_height(const join_layout& layout) {
  return int64_t{layout.factor} * layout.tile_height;
}

std::vector<row_piece> output_row_pieces(const join_layout& layout, int64_t output_row) {
  std::vector<row_piece> pieces;
  pieces.reserve(static_cast<std::size_t>(layout.factor));
  const bool adjacent = layout.tiling == tiling_kind::adjacent;
  // Output row 7 with tile height 4 and factor 3 is row 3 of tile row 1 when adjacent, row 2 of
  // tile row 1 when stratified.
  const int32_t tile_row = static_cast<int32_t>(
      adjacent ? output_row / layout.tile_height : output_row % layout.factor);
  const int32_t source_row = static_cast<int32_t>(
      adjacent ? output_row % layout.tile_height : output_row / layout.factor);
  for (int32_t column = 0; column < layout.factor; ++column) {
    if (adjacent) {
      pieces.push_back({tile_row, column, source_row, int64_t{column} * layout.tile_width, 1});
    } else {
      pieces.push_back({tile_row, column, source_row, column, layout.factor});
    }
  }
  return pieces;
}

tile_row_span open_tile_rows(const join_layout& layout, int64_t output_row) {
  if (layout.tiling == tiling_kind::adjacent) {
    const int32_t row = static_cast<int32_t>(output_row / layout.tile_height);
    return {row, row};
  }
  return {0, layout.factor - 1};
}
