// The naive way to render a deep view, timed on a sample of its pixels:
// every pixel iterated directly in MPFR, z_{k+1} = z_k² + c, until
// |z_k|² > 4 or the view's Iterations, by the tests' truth renderer
// (tests/demo_render/mpfr_truth.h). The sample is a G × G grid spread
// evenly over the image (the pixels at (g + ½)/G of the width and height),
// and the whole image's time is the sample's mean time a pixel times the
// pixel count, on one core.
//
//   wztile_deep_naive settings.wzs location.wzr G
//
// Prints "SECONDS_PER_PIXEL EXTRAPOLATED_SECONDS MEAN_COUNT BITS" on
// standard output, BITS the truth's precision.
#include "demo_render/demo_view.h"
#include "mpfr_truth.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: wztile_deep_naive settings.wzs location.wzr G\n");
    return 1;
  }
  try {
    const demo_view view = read_demo_view(argv[1], argv[2]);
    const int grid = std::atoi(argv[3]);
    double counts = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int gy = 0; gy < grid; ++gy) {
      for (int gx = 0; gx < grid; ++gx) {
        const auto row = static_cast<int32_t>((gy + 0.5) / grid * view.ImageHeight);
        const auto column = static_cast<int32_t>((gx + 0.5) / grid * view.ImageWidth);
        counts += mpfr_escape_count(view, row, column);
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double samples = static_cast<double>(grid) * grid;
    const double per_pixel = seconds / samples;
    std::printf("%.6g %.6g %.6g %lu\n", per_pixel,
                per_pixel * view.ImageWidth * static_cast<double>(view.ImageHeight),
                counts / samples, truth_bits(view));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wztile_deep_naive: %s\n", e.what());
    return 1;
  }
  return 0;
}
