// Where a pixel of a render lies in the complex plane: the pixel convention
// that wztile's tile offsets and the joiner's placement of tiles assume.
//
// Pixel (row i, column j) of a W × H render is at
//   x = ((j + 0.5) / W − 0.5) · 4 · W/H,   y = ((i + 0.5) / H − 0.5) · 4
// in view units (the view is 4 units high, row 0 on top, y growing with the
// row), and its point is c = (Re, Im) + M · (x, y) / Zoom with M the view
// matrix. The offset is added to the centre at the centre's precision and
// only the sum is rounded to a double, so a view far from the origin keeps
// its pixel spacing.
#pragma once

#include "demo_render/demo_view.h"

#include <cstdint>

struct view_position {
  double x;
  double y;
};

// u and v in [0, 1), a pure function of (seed, row, column): see the .cc.
struct jitter_sample {
  double u;
  double v;
};
jitter_sample jitter_hash(int32_t seed, int32_t row, int32_t column);

// The pixel's position in view units, moved by (u − ½, v − ½) · JitterScale
// pixels when the view is jittered.
view_position pixel_position(const demo_view& view, int32_t row, int32_t column);

struct plane_point {
  double re;
  double im;
};

// Maps positions to points for one view. Each thread keeps its own: the
// high-precision sums are made in storage reused from pixel to pixel.
class point_mapper {
 public:
  explicit point_mapper(const demo_view& view);
  plane_point point(view_position position);

 private:
  const demo_view& view_;
  coord_float re_;
  coord_float im_;
};
