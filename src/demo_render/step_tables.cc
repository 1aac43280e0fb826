#include "demo_render/step_tables.h"

#include "demo_render/deep_limits.h"

#include <algorithm>

namespace {

template <class real>
real non_negative(real value) {
  // NaN, from an A that overflowed a double far along a long stretch, counts
  // as 0 as well: the step is never valid then.
  return value > real{} ? value : real{};
}

template <class real>
real smaller(real a, real b) {
  return b < a ? b : a;
}

// The one-iteration step from index n: A = 2 Z_n, B = 1, radius ε |2 Z_n|,
// or 0 when the step ends where the reference is near the radius-2 circle.
template <class real>
step_entry<real> single_step(const reference_orbit& orbit, std::size_t n) {
  const orbit_point z = orbit.points[n];
  const orbit_point next = orbit.points[n + 1];
  const double two_z = 2 * std::hypot(z.re, z.im);
  const bool near_escape = std::hypot(next.re, next.im) * (1 + 3 * step_epsilon) > 2;
  const real zero{};
  return {{from_double<real>(2 * z.re), from_double<real>(2 * z.im)},
          {from_double<real>(1), zero},
          near_escape ? zero : from_double<real>(step_epsilon * two_z)};
}

template <class real>
step_entry<real> composed(const step_entry<real>& x, const step_entry<real>& y, real c_max) {
  const real ax = magnitude(x.a);
  const real bx = magnitude(x.b);
  real radius = real{};
  if (ax > real{}) radius = smaller(x.radius, non_negative((y.radius - bx * c_max) / ax));
  return {y.a * x.a, (y.a * x.b) + y.b, radius};
}

}  // namespace

static_assert(sizeof(step_entry<double>) == step_entry_bytes, "deep_limits.h");
static_assert(sizeof(step_entry<extended_float>) == extended_step_entry_bytes, "deep_limits.h");

template <class real>
step_tables<real> build_step_tables(const reference_orbit& orbit, extended_float c_max_wide) {
  const real c_max = from_extended<real>(c_max_wide);
  step_tables<real> tables;
  // Steps from index 1 to index end at most: the last ends on the orbit's
  // last point.
  const std::size_t steps = orbit.end() >= 1 ? static_cast<std::size_t>(orbit.end() - 1) : 0;
  if (steps < 2) return tables;
  std::vector<step_entry<real>> level;
  level.reserve(steps / 2);
  for (std::size_t i = 0; i + 1 < steps; i += 2) {
    level.push_back(composed(single_step<real>(orbit, 1 + i), single_step<real>(orbit, 2 + i),
                             c_max));
  }
  tables.levels.push_back(std::move(level));
  while (tables.levels.back().size() >= 2) {
    const std::vector<step_entry<real>>& below = tables.levels.back();
    std::vector<step_entry<real>> above;
    above.reserve(below.size() / 2);
    for (std::size_t i = 0; i + 1 < below.size(); i += 2) {
      above.push_back(composed(below[i], below[i + 1], c_max));
    }
    tables.levels.push_back(std::move(above));
  }
  return tables;
}

template step_tables<double> build_step_tables<double>(const reference_orbit&, extended_float);
template step_tables<extended_float> build_step_tables<extended_float>(const reference_orbit&,
                                                                       extended_float);
