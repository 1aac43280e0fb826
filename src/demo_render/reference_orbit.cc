#include "demo_render/reference_orbit.h"

#include "demo_render/deep_limits.h"

#include <mpfr.h>

#include <algorithm>
#include <cmath>

namespace {

bool same_point(const reference_orbit& orbit, std::size_t a, std::size_t b) {
  const orbit_point& p = orbit.points[a];
  const orbit_point& q = orbit.points[b];
  const extended_float& m = orbit.escape_margins[a];
  const extended_float& n = orbit.escape_margins[b];
  return p.re == q.re && p.im == q.im && m.mantissa == n.mantissa && m.exponent == n.exponent;
}

// The shortest cycle the orbit's last point closes (up to a quarter of the
// orbit, and 2^20 points), and where the repetition that ends the orbit
// begins; kept when it holds for at least four turns.
void find_cycle(reference_orbit& orbit) {
  const auto end = static_cast<std::size_t>(orbit.end());
  const std::size_t longest = std::min<std::size_t>(end / 4, std::size_t{1} << 20);
  for (std::size_t length = 1; length <= longest; ++length) {
    if (!same_point(orbit, end, end - length)) continue;
    std::size_t from = end;  // point m is point m − length for m >= from
    while (from - length >= 1 && same_point(orbit, from - 1, from - 1 - length)) --from;
    if (end - from >= 4 * length) {
      orbit.cycle_start = static_cast<int32_t>(from - length);
      orbit.cycle_length = static_cast<int32_t>(length);
    }
    return;
  }
}

}  // namespace

unsigned long reference_bits(const demo_view& view) {
  return reference_orbit_bits(view.Zoom, view.Re, view.Im);
}

reference_orbit compute_reference_orbit(const demo_view& view) {
  const auto bits = static_cast<mpfr_prec_t>(reference_bits(view));
  mpfr_t cr, ci, x, y, xx, yy, xy;
  mpfr_inits2(bits, cr, ci, x, y, xx, yy, xy, static_cast<mpfr_ptr>(nullptr));
  mpfr_set(cr, view.Re.backend().data(), MPFR_RNDN);  // exact: bits >= the centre's
  mpfr_set(ci, view.Im.backend().data(), MPFR_RNDN);
  mpfr_set_zero(x, 1);
  mpfr_set_zero(y, 1);

  reference_orbit orbit;
  orbit.centre_re = mpfr_get_d(cr, MPFR_RNDN);
  orbit.centre_im = mpfr_get_d(ci, MPFR_RNDN);
  orbit.points.reserve(static_cast<std::size_t>(view.Iterations) + 1);
  orbit.escape_margins.reserve(static_cast<std::size_t>(view.Iterations) + 1);
  orbit.points.push_back({0, 0});
  orbit.escape_margins.push_back(to_extended(-4));
  for (int32_t n = 1; n <= view.Iterations; ++n) {
    // Z² + C = (x² − y² + Cre) + (2xy + Cim) i, every operation rounded once.
    mpfr_sqr(xx, x, MPFR_RNDN);
    mpfr_sqr(yy, y, MPFR_RNDN);
    mpfr_mul(xy, x, y, MPFR_RNDN);
    mpfr_sub(x, xx, yy, MPFR_RNDN);
    mpfr_add(x, x, cr, MPFR_RNDN);
    mpfr_mul_2ui(xy, xy, 1, MPFR_RNDN);
    mpfr_add(y, xy, ci, MPFR_RNDN);
    const orbit_point z{mpfr_get_d(x, MPFR_RNDN), mpfr_get_d(y, MPFR_RNDN)};
    orbit.points.push_back(z);
    // The margin is made in MPFR only near the circle, where the doubles'
    // |Z|² − 4 would be mostly rounding; elsewhere they give it to 2^−30 of
    // itself, finer than a pixel's own rounding where it is used.
    const double squared = (z.re * z.re) + (z.im * z.im);
    if (std::fabs(squared - 4.0) > 0x1p-20) {
      orbit.escape_margins.push_back(to_extended(squared - 4.0));
    } else {
      mpfr_sqr(xx, x, MPFR_RNDN);
      mpfr_sqr(yy, y, MPFR_RNDN);
      mpfr_add(xx, xx, yy, MPFR_RNDN);
      mpfr_sub_ui(xx, xx, 4, MPFR_RNDN);
      orbit.escape_margins.push_back(extended_from_mpfr(xx));
    }
    // The end only decides where the pixels rebase, so its test needs no
    // more than doubles.
    if (squared > 4) break;
  }
  mpfr_clears(cr, ci, x, y, xx, yy, xy, static_cast<mpfr_ptr>(nullptr));
  find_cycle(orbit);
  orbit.points.shrink_to_fit();
  orbit.escape_margins.shrink_to_fit();
  return orbit;
}
