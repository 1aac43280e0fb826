#include "demo_render/deep_limits.h"

#include <mpfr.h>

#include <algorithm>

namespace {

// The binary exponent e of Zoom, 2^(e−1) <= |Zoom| < 2^e; 0 below 1.
long zoom_exponent(const zoom_float& zoom) {
  const mpfr_srcptr z = zoom.backend().data();
  return mpfr_regular_p(z) ? std::max<long>(mpfr_get_exp(z), 0) : 0;
}

// The MPFR numbers the orbit's loop keeps (C twice, Z twice, three
// products), each of reference_orbit_bits.
constexpr uint64_t mpfr_numbers = 7;

}  // namespace

bool needs_extended_range(const zoom_float& zoom) { return zoom_exponent(zoom) > 965; }

unsigned long reference_orbit_bits(const zoom_float& zoom, const coord_float& re,
                                   const coord_float& im) {
  const auto centre = static_cast<unsigned long>(
      std::max(mpfr_get_prec(re.backend().data()), mpfr_get_prec(im.backend().data())));
  return std::max(centre, static_cast<unsigned long>(zoom_exponent(zoom)) + 80);
}

uint64_t deep_memory_bytes(int32_t iterations, bool extended, unsigned long bits) {
  const uint64_t points = static_cast<uint64_t>(std::max(iterations, 0)) + 1;
  const uint64_t entry = extended ? extended_step_entry_bytes : step_entry_bytes;
  // Each term far below 2^63: iterations < 2^31, bits < 2^40.
  return points * (orbit_point_bytes + entry) + mpfr_numbers * (bits / 8 + 64);
}
