#include "demo_render/step_tables.h"

#include "demo_render/deep_limits.h"

#include <algorithm>
#include <cstring>
#include <functional>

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
step_entry<real> single_step(const reference_orbit& orbit, std::size_t n, real& radius) {
  const orbit_point z = orbit.points[n];
  const orbit_point next = orbit.points[n + 1];
  const double two_z = 2 * std::hypot(z.re, z.im);
  const bool near_escape = std::hypot(next.re, next.im) * (1 + 3 * step_epsilon) > 2;
  const real zero{};
  radius = near_escape ? zero : from_double<real>(step_epsilon * two_z);
  return {{from_double<real>(2 * z.re), from_double<real>(2 * z.im)}, {from_double<real>(1), zero}};
}

// Step x then step y, of radii x_radius and y_radius; `radius` is the
// composed step's.
template <class real>
step_entry<real> composed(const step_entry<real>& x, real x_radius, const step_entry<real>& y,
                          real y_radius, real c_max, real& radius) {
  const real ax = magnitude(x.a);
  const real bx = magnitude(x.b);
  radius = real{};
  if (ax > real{}) radius = smaller(x_radius, non_negative((y_radius - bx * c_max) / ax));
  return {y.a * x.a, (y.a * x.b) + y.b};
}

// The neighbours of a finite value >= 0 (> 0 going down), the only ones
// squared_bound steps through; for a double, its bits' neighbours.
inline double bits_plus(double value, int64_t step) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits += static_cast<uint64_t>(step);
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
inline double next_up(double value) { return bits_plus(value, 1); }
inline double next_down(double value) { return bits_plus(value, -1); }
inline extended_float next_up(extended_float value) {
  return normalized(std::nextafter(value.mantissa, INFINITY), value.exponent);
}
inline extended_float next_down(extended_float value) {
  return normalized(std::nextafter(value.mantissa, -INFINITY), value.exponent);
}

// fill(begin, end) for parts of [0, count), on the pool's threads when
// there is one and the count is worth sharing. Each entry depends only on
// the level below, so the tables are the same however they are shared.
void in_parts(job_pool* pool, std::size_t count,
              const std::function<void(std::size_t, std::size_t)>& fill) {
  constexpr std::size_t part = std::size_t{1} << 14;
  if (pool == nullptr || count <= part) {
    fill(0, count);
    return;
  }
  pool->run((count + part - 1) / part,
            [&](std::size_t i) { fill(i * part, std::min(count, (i + 1) * part)); });
}

}  // namespace

template <class real>
real squared_bound(real radius) {
  using std::sqrt;
  const real zero{};
  if (!(zero < radius)) return zero;
  // radius² is within a unit or two of the bound; the steps find it.
  real bound = radius * radius;
  while (sqrt(bound) < radius) bound = next_up(bound);
  for (real below = next_down(bound); zero < below && !(sqrt(below) < radius);
       below = next_down(bound)) {
    bound = below;
  }
  return bound;
}

template double squared_bound<double>(double);
template extended_float squared_bound<extended_float>(extended_float);

static_assert(sizeof(step_entry<double>) + sizeof(double) == step_entry_bytes, "deep_limits.h");
static_assert(sizeof(step_entry<extended_float>) + sizeof(extended_float) ==
                  extended_step_entry_bytes,
              "deep_limits.h");

template <class real>
step_tables<real> build_step_tables(const reference_orbit& orbit, extended_float c_max_wide,
                                    job_pool* pool) {
  const real c_max = from_extended<real>(c_max_wide);
  step_tables<real> tables;
  // Steps from index 1 to index end at most: the last ends on the orbit's
  // last point.
  const std::size_t steps = orbit.end() >= 1 ? static_cast<std::size_t>(orbit.end() - 1) : 0;
  if (steps < 2) return tables;
  // The radii of the level last made, from which the next level's come.
  std::vector<real> radii(steps / 2);
  step_level<real> level;
  level.bound.resize(radii.size() + 1);  // its last a 0
  level.steps.resize(radii.size());
  in_parts(pool, radii.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t e = begin; e < end; ++e) {
      real x_radius, y_radius;
      const step_entry<real> x = single_step<real>(orbit, 1 + 2 * e, x_radius);
      const step_entry<real> y = single_step<real>(orbit, 2 + 2 * e, y_radius);
      level.steps[e] = composed(x, x_radius, y, y_radius, c_max, radii[e]);
      level.bound[e] = squared_bound(radii[e]);
    }
  });
  tables.levels.push_back(std::move(level));
  while (radii.size() >= 2) {
    const std::vector<step_entry<real>>& below = tables.levels.back().steps;
    std::vector<real> above_radii(radii.size() / 2);
    step_level<real> above;
    above.bound.resize(above_radii.size() + 1);
    above.steps.resize(above_radii.size());
    in_parts(pool, above_radii.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t e = begin; e < end; ++e) {
        above.steps[e] = composed(below[2 * e], radii[2 * e], below[2 * e + 1], radii[2 * e + 1],
                                  c_max, above_radii[e]);
        above.bound[e] = squared_bound(above_radii[e]);
      }
    });
    tables.levels.push_back(std::move(above));
    radii = std::move(above_radii);
  }
  return tables;
}

template step_tables<double> build_step_tables<double>(const reference_orbit&, extended_float,
                                                       job_pool*);
template step_tables<extended_float> build_step_tables<extended_float>(const reference_orbit&,
                                                                       extended_float, job_pool*);
