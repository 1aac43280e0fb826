// The serial floor of a deep render, timed alone on one core: the
// reference orbit iterated in MPFR at the view's centre, the one part of a
// perturbation render that no thread can share. The tables of bilinear
// steps are timed apart, as what making the renderer (orbit and tables)
// takes beyond the orbit.
//
//   wztile_deep_orbit settings.wzs location.wzr
//
// Prints "ORBIT_SECONDS ORBIT_POINTS TABLE_SECONDS HELD_BYTES BITS" on
// standard output: HELD_BYTES is what the renderer counts a deep render
// holding whatever the image's size (orbit, tables, reference numbers).
#include "demo_render/deep_limits.h"
#include "demo_render/demo_view.h"
#include "demo_render/perturbation.h"
#include "demo_render/reference_orbit.h"

#include <chrono>
#include <cstdio>
#include <exception>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wztile_deep_orbit settings.wzs location.wzr\n");
    return 1;
  }
  try {
    const demo_view view = read_demo_view(argv[1], argv[2]);
    auto start = std::chrono::steady_clock::now();
    const reference_orbit orbit = compute_reference_orbit(view);
    const double orbit_seconds = seconds_since(start);
    start = std::chrono::steady_clock::now();
    const deep_renderer renderer(view);
    const double table_seconds = seconds_since(start) - orbit_seconds;
    const uint64_t held = deep_memory_bytes(view.Iterations, needs_extended_range(view.Zoom),
                                            reference_bits(view));
    std::printf("%.6g %d %.6g %llu %lu\n", orbit_seconds, orbit.end() + 1, table_seconds,
                static_cast<unsigned long long>(held), reference_bits(view));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wztile_deep_orbit: %s\n", e.what());
    return 1;
  }
  return 0;
}
