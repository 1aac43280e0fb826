#include "demo_render/perturbation.h"

#include "demo_render/deep_limits.h"
#include "demo_render/pixel_point.h"

#include <mpfr.h>

namespace {

template <class real>
complex_of<real> from_point(orbit_point z) {
  return {from_double<real>(z.re), from_double<real>(z.im)};
}

// |Z_n + z_n|² > 4, decided exactly enough: by the doubles of the full value
// unless it is within 2^-28 of the circle, else by the sign of the margin
// (reference_orbit.h), where only z_n's own rounding counts.
template <class real>
bool outside_circle(double x, double y, const reference_orbit& orbit, int32_t n,
                    complex_of<real> z) {
  const double squared = (x * x) + (y * y);
  if (std::fabs(squared - 4.0) > 0x1p-28) return squared > 4.0;
  const orbit_point zn = orbit.points[static_cast<std::size_t>(n)];
  const real cross = from_double<real>(2 * zn.re) * z.re + from_double<real>(2 * zn.im) * z.im;
  const real margin = from_extended<real>(orbit.escape_margins[static_cast<std::size_t>(n)]);
  return real{} < (margin + cross) + norm(z);
}

inline bool same_bits(complex_of<double> a, complex_of<double> b) {
  return a.re == b.re && a.im == b.im;
}
inline bool same_bits(complex_of<extended_float> a, complex_of<extended_float> b) {
  return a.re.mantissa == b.re.mantissa && a.re.exponent == b.re.exponent &&
         a.im.mantissa == b.im.mantissa && a.im.exponent == b.im.exponent;
}

// The spacing of the second saved state below: longer than the cycles of
// most inside pixels, short beside the passes they take to settle.
constexpr uint32_t near_spacing = 256;

template <class real>
escape perturbed_escape(const reference_orbit& orbit, const step_tables<real>& tables,
                        complex_of<real> c, double c_re, double c_im, int32_t iterations,
                        perturbation_switches switches) {
  const orbit_point* reference = orbit.points.data();
  const int32_t end = orbit.end();
  complex_of<real> z{real{}, real{}};
  int32_t n = 0;  // index into the reference
  // Past `repeats_from` the reference repeats itself every `cycle` points
  // (reference_orbit.h): an index there goes back by whole cycles, to the
  // same point, so that the pixel's state (z, n) stays within one cycle.
  const int32_t cycle = orbit.cycle_length;
  const int32_t repeats_from = cycle > 0 ? orbit.cycle_start + cycle : end + 1;
  // Brent's cycle finding on the state (z, n): it is kept at each pass
  // numbered a power of two and compared with every pass after. The same
  // state bit for bit means that the pixel's iteration has entered a cycle
  // of its own and would go round it to the end without escaping: a pixel
  // inside a minibrot gets there within a few hundred turns instead of
  // millions. Only the last stretch could go otherwise, where the steps are
  // cut short to end on Iterations, and its roundings stay far from the
  // circle that such a cycle keeps inside.
  //
  // A second state, kept every `near_spacing` passes, finds the short
  // cycles sooner: an inside pixel's cycle is a few dozen passes, while its
  // state takes thousands to settle on it bit for bit, past which Brent's
  // save, a power of two, lies up to twice as far. Either finding is a true
  // repeat, and the first of the two is never later than Brent's alone.
  complex_of<real> saved = z;
  int32_t saved_n = 0;
  uint32_t passes = 0;
  uint32_t next_save = 1;
  complex_of<real> near_saved = z;
  int32_t near_saved_n = 0;
  uint32_t near_passes = 0;
  real z_norm{};  // norm(z), made once a pass for the rebase test and the next search
  for (int32_t k = 0; k < iterations;) {
    const step_entry<real>* step = nullptr;
    int32_t length = 1;
    if (switches.skip_steps && n >= 1) {
      step = tables.longest_step(n, iterations - k, z_norm, length);
    }
    if (step != nullptr) {
      z = (step->a * z) + (step->b * c);
    } else {
      const complex_of<real> zn = from_point<real>(reference[n]);
      const complex_of<real> two_zn{zn.re + zn.re, zn.im + zn.im};
      z = ((two_zn * z) + (z * z)) + c;
    }
    n += length;
    k += length;
    if (n >= repeats_from) n = orbit.cycle_start + (n - orbit.cycle_start) % cycle;
    const complex_of<real> full = from_point<real>(reference[n]) + z;
    const double x = to_double(full.re);
    const double y = to_double(full.im);
    if (outside_circle(x, y, orbit, n, z)) return escape_from(x, y, c_re, c_im, k);
    const real full_norm = norm(full);
    z_norm = norm(z);
    if (n == end || (switches.rebase && full_norm < z_norm)) {
      z = full;
      z_norm = full_norm;
      n = 0;
    }
    if (n == saved_n && same_bits(z, saved)) break;
    if (n == near_saved_n && same_bits(z, near_saved)) break;
    if (++passes == next_save) {
      saved = z;
      saved_n = n;
      passes = 0;
      next_save = next_save < (1u << 30) ? next_save * 2 : next_save;
    }
    if (++near_passes == near_spacing) {
      near_saved = z;
      near_saved_n = n;
      near_passes = 0;
    }
  }
  return {static_cast<uint32_t>(iterations), static_cast<float>(iterations), true};
}

// The largest |c| of any pixel of the view, jitter included, with a margin
// for the rounding of the offsets: the c_max of the steps' radii.
extended_float view_offset_bound(const demo_view& view) {
  const double height = view.ImageHeight;
  const double jitter = jittered(view) ? std::fabs(view.JitterScale) * 2.0 / height : 0.0;
  const double x = 2.0 * view.ImageWidth / height + jitter;
  const double y = 2.0 + jitter;
  const view_matrix& m = view.matrix;
  // |M v| <= |M|_F |v|, and 1e-9 more for the offsets' roundings.
  const double spread = std::sqrt((m.m00 * m.m00) + (m.m01 * m.m01) + (m.m10 * m.m10) +
                                  (m.m11 * m.m11)) *
                        std::hypot(x, y) * (1 + 1e-9);
  MPFR_DECL_INIT(bound, 64);
  mpfr_set_d(bound, spread, MPFR_RNDU);
  mpfr_div(bound, bound, view.Zoom.backend().data(), MPFR_RNDU);
  mpfr_abs(bound, bound, MPFR_RNDU);
  return extended_from_mpfr(bound);
}

}  // namespace

deep_renderer::deep_renderer(const demo_view& view, perturbation_switches switches,
                             job_pool* pool)
    : view_(view),
      switches_(switches),
      extended_(needs_extended_range(view.Zoom)),
      orbit_(compute_reference_orbit(view)) {
  MPFR_DECL_INIT(inverse, 178);
  mpfr_ui_div(inverse, 1, view.Zoom.backend().data(), MPFR_RNDN);
  inverse_zoom_wide_ = extended_from_mpfr(inverse);
  inverse_zoom_ = extended_ ? 0 : mpfr_get_d(inverse, MPFR_RNDN);
  const extended_float c_max = view_offset_bound(view);
  if (extended_) {
    tables_wide_ = build_step_tables<extended_float>(orbit_, c_max, pool);
  } else {
    tables_ = build_step_tables<double>(orbit_, c_max, pool);
  }
}

escape deep_renderer::pixel(int32_t row, int32_t column) const {
  const view_position p = pixel_position(view_, row, column);
  const view_matrix& m = view_.matrix;
  // The offset in view units exactly as point_mapper makes it.
  const double re_offset = (m.m00 * p.x) + (m.m01 * p.y);
  const double im_offset = (m.m10 * p.x) + (m.m11 * p.y);
  if (extended_) {
    const complex_of<extended_float> c{to_extended(re_offset) * inverse_zoom_wide_,
                                       to_extended(im_offset) * inverse_zoom_wide_};
    return perturbed_escape(orbit_, tables_wide_, c, orbit_.centre_re, orbit_.centre_im,
                            view_.Iterations, switches_);
  }
  const complex_of<double> c{re_offset * inverse_zoom_, im_offset * inverse_zoom_};
  return perturbed_escape(orbit_, tables_, c, orbit_.centre_re + c.re, orbit_.centre_im + c.im,
                          view_.Iterations, switches_);
}
