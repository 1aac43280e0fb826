// The truth the deep renders are compared with: every pixel iterated
// directly in MPFR, z_{k+1} = z_k² + c from z_0 = 0, at a precision of its
// own (truth_bits), with the demo renderer's pixel convention and jitter
// (pixel_position, the view matrix, / Zoom, + the centre). Slow: for small
// views in the tests, and for a sample of pixels in the benchmark, which
// extrapolates it to the whole image.
#pragma once

#include "demo_render/demo_view.h"

#include <cstdint>
#include <vector>

// The bits of every number of the truth: the centre's own, or the Zoom's
// binary exponent plus 120, whichever is more (40 bits more than the
// renderer's reference takes, so that the two do not share a rule).
unsigned long truth_bits(const demo_view& view);

// N of pixel (row, column): the first k >= 1 with |z_k|² > 4 (compared
// exactly at truth_bits), or Iterations.
uint32_t mpfr_escape_count(const demo_view& view, int32_t row, int32_t column);

// N of every pixel, row after row, on `threads` threads (each pixel alone,
// so the result does not depend on them).
std::vector<uint32_t> mpfr_escape_counts(const demo_view& view, unsigned threads);
