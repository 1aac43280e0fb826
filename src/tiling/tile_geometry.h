// The geometry of the two tilings: where each tile's centre lies relative to
// the view centre, and the jitter seed each tile renders with. The tiler uses
// these to write the tiles; the joiner and the preview use them to read a run
// back.
#pragma once

#include "document/key_value_document.h"
#include "numeric/view_transform.h"

#include <cstdint>

// The tiling a run uses.
enum class tiling_kind { adjacent, stratified };

// What the tile offsets depend on: the tiling, the factor N, the input image
// size and the view's rotation and stretch.
struct tile_grid {
  int32_t factor;
  int32_t ImageWidth;
  int32_t ImageHeight;
  view_matrix matrix;
  tiling_kind tiling;
};

// The view matrix of a location document: its RotateAngle and StretchAngle
// (degrees) and StretchAmount (log2 of the stretch), read with atof.
view_matrix read_view_matrix(const key_value_list& location);

// The Re and Im offsets of one tile, in units of 1 / Zoom.
struct tile_offsets {
  double re;
  double im;
};

// Offset of tile (row, column) from the view centre before division by Zoom.
// Stratified: the centres of an N × N grid over one pixel (4 / H view units);
// adjacent: the cell centres of an N × N grid over the view, 4·W/H wide and
// 4 high. Both then go through the view matrix.
tile_offsets tile_offset(const tile_grid& grid, int32_t row, int32_t column);

// A point or a step in view units: x to the right, y downward as the image's
// rows grow, the view 4 units high.
struct view_point {
  double x;
  double y;
};

// The view units that the matrix maps to `offset`: the last step of
// tile_offset, rotation and stretch alike, undone through the inverse
// matrix. The preview uses it to draw tiles and the directions of Re and Im
// in the image's frame; the run reader to find N from tile (0, 0).
view_point view_units_of(const view_matrix& matrix, tile_offsets offset);

// N² × JitterSeed + N × row + column, wrapped to 32 bits; 0 for every tile
// when JitterSeed is 0, so an unjittered view stays unjittered.
int32_t tile_seed(int32_t jitter_seed, int32_t factor, int32_t row,
                  int32_t column);
