// Tables of bilinear steps: for a stretch of l iterations of the reference
// orbit from index n, a pixel's difference z_n from the reference goes to
//   z_{n+l} ≈ A · z_n + B · c
// (c the pixel's offset from the centre), close enough while |z_n| is under
// the step's radius. One step of the perturbed iteration,
//   z_{n+1} = 2 Z_n z_n + z_n² + c,
// is such a step with A = 2 Z_n and B = 1 when the square is dropped; two
// steps, x from n and y after it, make one:
//   A = A_y A_x,   B = A_y B_x + B_y.
// The tables hold the steps of 2, 4, 8, … iterations starting at 1, 1 + 2^j,
// 1 + 2·2^j, …, each level made from the one below, so they take about as
// many entries as the orbit has points, and a pixel at any index takes the
// longest step that starts there and is valid.
//
// Radii. Dropping z_n² from one step changes z_{n+1} by |z_n|², which is at
// most the fraction ε of the linear term |2 Z_n z_n| while
//   |z_n| <= ε · |2 Z_n| = r_n.
// ε = 2^−40: a step then errs by under 2^−40 of its size, so that even a
// million approximated steps in a row stay within 1e-6 of the difference,
// far inside what moves an escape count but at the edge of its band, while
// the radius still lets a pixel skip almost the whole orbit while its
// difference is small. For the composed step, x's result A_x z + B_x c must
// lie within y's radius for every pixel: |A_x| |z| + |B_x| |c| <= r_y, with
// |c| at most c_max, the largest offset of any pixel of the view, gives
//   r = min(r_x, max(0, (r_y − |B_x| c_max) / |A_x|)).
// A stretch that passes an index where |Z_k| is near 2 gets radius 0: inside
// a step no escape is tested, so a step ends before the reference's
// neighbourhood could leave the radius-2 disc (|Z_k| (1 + 3ε) > 2). So does
// one through Z_k = 0 (its r_k is 0), where the pixel must rebase. Within a
// valid step |z_k| stays under about 2ε |Z_k|, so the full value is Z_k to
// 2^−39 of its size and no rebasing is missed either.
//
// Precision: the coefficients and radii are made in the tables' own
// arithmetic (doubles, or extended_float) from the orbit's doubles, each
// operation rounded to 2^−53 of its result; over the 20 or so levels that
// adds far less than ε to a radius, and the radii only bound where the
// error of dropping the squares is small, so they need no more.
//
// The tables hold doubles where a double holds the offsets and the radii, and
// extended_float past that (needs_extended_range, deep_limits.h).
//
// The tables keep, instead of each radius r, the least |z|² whose rounded
// square root reaches r (squared_bound), which decides the same without
// the square root a pixel would otherwise take for every search.
//
// Public functions: build_step_tables, the step_tables lookup
// (longest_step) and squared_bound.
#pragma once

#include "demo_render/extended_float.h"
#include "demo_render/reference_orbit.h"
#include "concurrency/job_pool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// ε above.
constexpr double step_epsilon = 0x1p-40;

template <class real>
struct complex_of {
  real re;
  real im;
};

inline double to_double(double value) { return value; }
template <class real>
real from_double(double value);
template <>
inline double from_double<double>(double value) { return value; }
template <>
inline extended_float from_double<extended_float>(double value) { return to_extended(value); }
template <class real>
real from_extended(extended_float value);
template <>
inline double from_extended<double>(extended_float value) { return to_double(value); }
template <>
inline extended_float from_extended<extended_float>(extended_float value) { return value; }

template <class real>
complex_of<real> operator+(complex_of<real> a, complex_of<real> b) {
  return {a.re + b.re, a.im + b.im};
}
template <class real>
complex_of<real> operator*(complex_of<real> a, complex_of<real> b) {
  return {(a.re * b.re) - (a.im * b.im), (a.re * b.im) + (a.im * b.re)};
}
template <class real>
real norm(complex_of<real> a) {
  return (a.re * a.re) + (a.im * a.im);
}
template <class real>
real magnitude(complex_of<real> a) {
  using std::sqrt;
  return sqrt(norm(a));
}

template <class real>
struct step_entry {
  complex_of<real> a;
  complex_of<real> b;
};

template <class real>
struct step_level {
  // Entry i: the step's coefficients, and the least |z|² for which it is
  // not valid (squared_bound): the step is valid for a difference z exactly
  // when norm(z) < bound[i]. The bounds lie apart from the coefficients,
  // which only the step taken needs, so that a search reads a few bytes of
  // each level; they have one entry more, a 0, past the last step.
  std::vector<real> bound;
  std::vector<step_entry<real>> steps;
};

// The least x >= 0 with sqrt(x) >= radius, in real's own rounding: for any
// x, x < squared_bound(radius) exactly when sqrt(x) < radius, since sqrt is
// rounded monotonically. So a step is valid for |z|² below it exactly when
// |z|, rounded, is under the radius, and the search needs no square root.
// 0 (never valid) for a radius that is not positive.
template <class real>
real squared_bound(real radius);

template <class real>
struct step_tables {
  // levels[j − 1]: the steps of 2^j iterations, entry i from 1 + i · 2^j.
  std::vector<step_level<real>> levels;

  // The longest step from reference index `index` (>= 1), of at most
  // `most` iterations, valid for |z|² = z_norm; nullptr when none is (a
  // single step is then iterated in full). `length` is its iterations.
  //
  // A composed step's radius is at most its first half's, which is the
  // entry one level down at the same index: the radii shrink level by
  // level, so the search climbs from the shortest step and stops at the
  // first that is not valid. A pixel whose difference is too large for
  // any step pays one comparison.
  const step_entry<real>* longest_step(int32_t index, int32_t most, real z_norm,
                                       int32_t& length) const {
    const uint32_t from = static_cast<uint32_t>(index - 1);
    // Levels up to the alignment of `from` and to the length `most`
    // (>= 1) allows; a level's bounds end with a 0, where `from` is past
    // its last step.
    int top = std::min(static_cast<int>(levels.size()),
                       31 - __builtin_clz(static_cast<uint32_t>(most)));
    if (from != 0) top = std::min(top, __builtin_ctz(from));
    int found = 0;
    while (found < top &&
           z_norm < levels[static_cast<std::size_t>(found)].bound[from >> (found + 1)]) {
      ++found;
    }
    if (found == 0) return nullptr;
    length = int32_t{1} << found;
    return &levels[static_cast<std::size_t>(found - 1)].steps[from >> found];
  }
};

// The tables of `orbit` for offsets up to c_max, the largest |c| of any
// pixel of the view, made on the threads of `pool` when it is not null
// (the same tables either way).
template <class real>
step_tables<real> build_step_tables(const reference_orbit& orbit, extended_float c_max,
                                    job_pool* pool = nullptr);
