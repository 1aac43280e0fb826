#include "demo_render/pixel_point.h"

#include <mpfr.h>

namespace {

// SplitMix64's finaliser: every bit of the input reaches every bit of the
// output, so neighbouring pixels and neighbouring seeds get unrelated
// samples.
uint64_t mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15u;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

// The top 53 bits as a double in [0, 1).
double unit_interval(uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1p-53; }

}  // namespace

// h = mix(mix(mix(seed) ^ row) ^ column), the seed, row and column read as
// unsigned 32-bit integers; u from h, v from mix(h).
jitter_sample jitter_hash(int32_t seed, int32_t row, int32_t column) {
  const uint64_t h = mix(mix(mix(static_cast<uint32_t>(seed)) ^ static_cast<uint32_t>(row)) ^
                         static_cast<uint32_t>(column));
  return {unit_interval(h), unit_interval(mix(h))};
}

view_position pixel_position(const demo_view& view, int32_t row, int32_t column) {
  const double width = view.ImageWidth;
  const double height = view.ImageHeight;
  // Grouped as wztile groups its adjacent tile offsets: (t × 4) × (W / H).
  const double aspect = width / height;
  view_position position{((((column + 0.5) / width) - 0.5) * 4.0) * aspect,
                         (((row + 0.5) / height) - 0.5) * 4.0};
  if (jittered(view)) {
    const jitter_sample sample = jitter_hash(view.JitterSeed, row, column);
    const double pixel = 4.0 / height;
    position.x += ((sample.u - 0.5) * view.JitterScale) * pixel;
    position.y += ((sample.v - 0.5) * view.JitterScale) * pixel;
  }
  return position;
}

point_mapper::point_mapper(const demo_view& view)
    : view_(view), re_(view.Re), im_(view.Im) {}

plane_point point_mapper::point(view_position position) {
  const view_matrix& m = view_.matrix;
  const double re_offset = (m.m00 * position.x) + (m.m01 * position.y);
  const double im_offset = (m.m10 * position.x) + (m.m11 * position.y);
  assign_offset_coordinate(re_, view_.Re, re_offset, view_.Zoom);
  assign_offset_coordinate(im_, view_.Im, im_offset, view_.Zoom);
  return {mpfr_get_d(re_.backend().data(), MPFR_RNDN),
          mpfr_get_d(im_.backend().data(), MPFR_RNDN)};
}
