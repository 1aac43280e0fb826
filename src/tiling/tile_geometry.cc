#include "tiling/tile_geometry.h"

#include <cmath>

namespace {

// Centre of the i-th of N equal parts of [-0.5, 0.5]; exactly 0 for the
// middle index of an odd N.
double part_centre(int32_t index, double parts) {
  return ((index + 0.5) / parts) - 0.5;
}

}  // namespace

view_matrix read_view_matrix(const key_value_list& location) {
  const auto read = [&](const char* key) { return double_value(location, key); };
  return make_view_matrix(1.0, read("RotateAngle") / degrees_per_radian,
                          std::exp2(read("StretchAmount")),
                          read("StretchAngle") / degrees_per_radian);
}

tile_offsets tile_offset(const tile_grid& grid, int32_t row, int32_t column) {
  const double parts = grid.factor;
  const double height = grid.ImageHeight;
  double x;
  double y;
  if (grid.tiling == tiling_kind::stratified) {
    // Sub-pixel positions: an N × N grid over one pixel, which spans 4 / H
    // view units (the view is 4 units high).
    x = (part_centre(column, parts) * 4.0) / height;
    y = (part_centre(row, parts) * 4.0) / height;
  } else {
    // Cell centres of an N × N grid over the whole view, 4A wide and 4 high.
    const double aspect = grid.ImageWidth / height;
    x = (part_centre(column, parts) * 4.0) * aspect;
    y = part_centre(row, parts) * 4.0;
  }
  const view_matrix& m = grid.matrix;
  return {(m.m00 * x) + (m.m01 * y), (m.m10 * x) + (m.m11 * y)};
}

view_point view_units_of(const view_matrix& m, tile_offsets offset) {
  const double determinant = m.m00 * m.m11 - m.m01 * m.m10;
  return {(m.m11 * offset.re - m.m01 * offset.im) / determinant,
          (m.m00 * offset.im - m.m10 * offset.re) / determinant};
}

int32_t tile_seed(int32_t jitter_seed, int32_t factor, int32_t row,
                  int32_t column) {
  if (jitter_seed == 0) return 0;
  // Unsigned arithmetic wraps modulo 2^32 where signed overflow would not.
  const uint32_t n = static_cast<uint32_t>(factor);
  const uint32_t seed = n * n * static_cast<uint32_t>(jitter_seed) +
                        n * static_cast<uint32_t>(row) +
                        static_cast<uint32_t>(column);
  return static_cast<int32_t>(seed);
}
