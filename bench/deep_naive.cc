// The naive way to render a deep view, timed on a sample of its pixels:
// every pixel iterated directly in MPFR, z_{k+1} = z_k² + c, until
// |z_k|² > 4 or the view's Iterations. The sample is a G × G grid spread
// evenly over the image (pixel centres at ((g + ½)/G) of the width and
// height), each point placed by the demo renderer's own pixel convention,
// and the whole image's time is the sample's mean time a pixel times the
// pixel count, on one core.
//
//   wztile_deep_naive settings.wzs location.wzr G
//
// Prints "SECONDS_PER_PIXEL EXTRAPOLATED_SECONDS MEAN_COUNT BITS" on
// standard output. The precision is the Zoom's binary exponent plus the
// bits of the image height plus 64: the pixel spacing plus room for the
// rounding that the iteration amplifies as much as the pixel's offset.
#include "demo_render/demo_view.h"
#include "demo_render/pixel_point.h"
#include "numeric/precise.h"

#include <mpfr.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

// N of the point centre + offset / zoom, at `bits` bits.
uint32_t direct_count(const demo_view& view, view_position position, long bits) {
  mpfr_t cr, ci, zr, zi, rr, ii, t;
  for (mpfr_ptr v : {cr, ci, zr, zi, rr, ii, t}) mpfr_init2(v, bits);
  const view_matrix& m = view.matrix;
  const auto place = [&](mpfr_ptr out, const coord_float& centre, double offset) {
    mpfr_set_d(t, offset, MPFR_RNDN);
    mpfr_div(t, t, view.Zoom.backend().data(), MPFR_RNDN);
    mpfr_add(out, centre.backend().data(), t, MPFR_RNDN);
  };
  place(cr, view.Re, m.m00 * position.x + m.m01 * position.y);
  place(ci, view.Im, m.m10 * position.x + m.m11 * position.y);
  mpfr_set_ui(zr, 0, MPFR_RNDN);
  mpfr_set_ui(zi, 0, MPFR_RNDN);
  uint32_t count = static_cast<uint32_t>(view.Iterations);
  for (int32_t k = 1; k <= view.Iterations; ++k) {
    mpfr_sqr(rr, zr, MPFR_RNDN);
    mpfr_sqr(ii, zi, MPFR_RNDN);
    mpfr_mul(zi, zi, zr, MPFR_RNDN);
    mpfr_mul_2ui(zi, zi, 1, MPFR_RNDN);
    mpfr_add(zi, zi, ci, MPFR_RNDN);
    mpfr_sub(zr, rr, ii, MPFR_RNDN);
    mpfr_add(zr, zr, cr, MPFR_RNDN);
    mpfr_sqr(rr, zr, MPFR_RNDN);
    mpfr_sqr(ii, zi, MPFR_RNDN);
    mpfr_add(t, rr, ii, MPFR_RNDN);
    if (mpfr_cmp_ui(t, 4) > 0) {
      count = static_cast<uint32_t>(k);
      break;
    }
  }
  for (mpfr_ptr v : {cr, ci, zr, zi, rr, ii, t}) mpfr_clear(v);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: wztile_deep_naive settings.wzs location.wzr G\n");
    return 1;
  }
  try {
    const demo_view view = read_demo_view(argv[1], argv[2]);
    const int grid = std::atoi(argv[3]);
    const long bits = mpfr_get_exp(view.Zoom.backend().data()) +
                      static_cast<long>(std::ceil(std::log2(view.ImageHeight))) + 64;
    double counts = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int gy = 0; gy < grid; ++gy) {
      for (int gx = 0; gx < grid; ++gx) {
        const auto row = static_cast<int32_t>((gy + 0.5) / grid * view.ImageHeight);
        const auto column = static_cast<int32_t>((gx + 0.5) / grid * view.ImageWidth);
        counts += direct_count(view, pixel_position(view, row, column), bits);
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double samples = static_cast<double>(grid) * grid;
    const double per_pixel = seconds / samples;
    std::printf("%.6g %.6g %.6g %ld\n", per_pixel,
                per_pixel * view.ImageWidth * static_cast<double>(view.ImageHeight),
                counts / samples, bits);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wztile_deep_naive: %s\n", e.what());
    return 1;
  }
  return 0;
}
