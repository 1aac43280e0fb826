// The reference orbit of a deep view: Z_0 = 0, Z_{n+1} = Z_n² + C at the
// view's centre C, iterated in MPFR and kept as doubles, against which
// every pixel iterates only its difference (perturbation.h).
//
// Public functions: reference_bits (the precision rule of deep_limits.h for
// a view) and compute_reference_orbit (the orbit itself).
#pragma once

#include "demo_render/demo_view.h"
#include "demo_render/extended_float.h"

#include <cstdint>
#include <vector>

struct orbit_point {
  double re;
  double im;
};

// The bits Z_n is iterated at (deep_limits.h), for this view's Zoom and
// centre.
unsigned long reference_bits(const demo_view& view);

struct reference_orbit {
  // Z_0 … Z_end, rounded to doubles: |Z_n| <= 2 before the end, so a double
  // holds each to 2^-53 of its size, and the pixels' differences carry the
  // digits that the double drops.
  std::vector<orbit_point> points;
  // |Z_n|² − 4 at the reference's precision, rounded once: whether a
  // pixel's full value Z_n + z_n is outside the radius-2 circle when it is
  // within a double's rounding of it (a view at the antenna's tip, where
  // the orbit stays on the circle) is the sign of
  //   (|Z_n|² − 4) + 2 Re(conj(Z_n) z_n) + |z_n|².
  std::vector<extended_float> escape_margins;
  // The centre rounded to a double, for the few steps after a pixel
  // escapes, where its own digits no longer matter.
  double centre_re = 0;
  double centre_im = 0;
  // The last index: the first n with |Z_n|² > 4, or Iterations.
  int32_t end() const { return static_cast<int32_t>(points.size()) - 1; }
  // A reference inside the set that has settled on its attracting cycle
  // repeats itself, its doubles and margins bit for bit: point n is point
  // n − cycle_length for every n >= cycle_start + cycle_length up to the
  // end. 0 when it does not (or escapes).
  int32_t cycle_start = 0;
  int32_t cycle_length = 0;
};

// REQUIRES: view.Iterations >= 1.
reference_orbit compute_reference_orbit(const demo_view& view);
