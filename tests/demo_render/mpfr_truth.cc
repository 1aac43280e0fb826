/*
 * Computes escape counts by iterating each pixel on its own in MPFR. mpfr_escape_counts hands out
 * pixel indices through one atomic counter; for each, mpfr_escape_count takes its precision from
 * truth_bits, maps the pixel to c and steps z with mpfr_square_add. The threads share the view,
 * which they only read, and the result vector, where each pixel has its own slot.
 */
#include "mpfr_truth.h"

#include "demo_render/pixel_point.h"
#include "mpfr_square.h"

#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <thread>

unsigned long truth_bits(const demo_view& view) {
  const mpfr_srcptr zoom = view.Zoom.backend().data();
  // Zero, infinity and NaN have no exponent to read and count as 0. A Zoom of 1e50 has exponent
  // 167, so at least 287 bits.
  const long e = mpfr_regular_p(zoom) ? std::max<long>(mpfr_get_exp(zoom), 0) : 0;
  const auto centre = static_cast<unsigned long>(
      std::max(mpfr_get_prec(view.Re.backend().data()), mpfr_get_prec(view.Im.backend().data())));
  return std::max(centre, static_cast<unsigned long>(e) + 120);
}

uint32_t mpfr_escape_count(const demo_view& view, int32_t row, int32_t column) {
  const auto bits = static_cast<mpfr_prec_t>(truth_bits(view));
  mpfr_t cr, ci, x, y, xx, yy, t;
  mpfr_inits2(bits, cr, ci, x, y, xx, yy, t, static_cast<mpfr_ptr>(nullptr));
  const view_position p = pixel_position(view, row, column);
  const view_matrix& m = view.matrix;
  // c = centre + M (x, y) / Zoom, the offset in doubles as the renderer
  // makes it, the rest at `bits`.
  mpfr_set_d(t, (m.m00 * p.x) + (m.m01 * p.y), MPFR_RNDN);
  // Divided in MPFR because at a Zoom of 1e1000 the quotient would underflow to 0 in a double.
  mpfr_div(t, t, view.Zoom.backend().data(), MPFR_RNDN);
  mpfr_add(cr, view.Re.backend().data(), t, MPFR_RNDN);
  mpfr_set_d(t, (m.m10 * p.x) + (m.m11 * p.y), MPFR_RNDN);
  mpfr_div(t, t, view.Zoom.backend().data(), MPFR_RNDN);
  mpfr_add(ci, view.Im.backend().data(), t, MPFR_RNDN);
  mpfr_set_zero(x, 1);
  mpfr_set_zero(y, 1);
  uint32_t count = static_cast<uint32_t>(view.Iterations);
  for (int32_t k = 1; k <= view.Iterations; ++k) {
    mpfr_square_add(x, y, cr, ci, t);
    mpfr_sqr(xx, x, MPFR_RNDN);
    mpfr_sqr(yy, y, MPFR_RNDN);
    mpfr_add(t, xx, yy, MPFR_RNDN);
    // Strictly greater: c = -2 stays at |z|² = 4 and never escapes.
    if (mpfr_cmp_ui(t, 4) > 0) {
      count = static_cast<uint32_t>(k);
      break;
    }
  }
  mpfr_clears(cr, ci, x, y, xx, yy, t, static_cast<mpfr_ptr>(nullptr));
  return count;
}

std::vector<uint32_t> mpfr_escape_counts(const demo_view& view, unsigned threads) {
  const int64_t pixels = int64_t{view.ImageWidth} * view.ImageHeight;
  std::vector<uint32_t> counts(static_cast<std::size_t>(pixels));
  std::atomic<int64_t> next{0};
  const auto work = [&] {
    for (int64_t i = next++; i < pixels; i = next++) {
      counts[static_cast<std::size_t>(i)] = mpfr_escape_count(
          view, static_cast<int32_t>(i / view.ImageWidth), static_cast<int32_t>(i % view.ImageWidth));
    }
    mpfr_free_cache();  // each thread's own constants
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works too, so 0 threads acts as 1.
  for (unsigned i = 1; i < std::max(threads, 1u); ++i) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  return counts;
}
