// The serial floor of a deep render, timed alone on one core: the
// reference orbit iterated in MPFR at the view's centre, the one part of a
// perturbation render that no thread can share. The tables of bilinear
// steps built from it are timed after it, apart.
//
//   wztile_deep_orbit settings.wzs location.wzr
//
// Prints "ORBIT_SECONDS ORBIT_POINTS TABLE_SECONDS HELD_BYTES BITS" on
// standard output: HELD_BYTES is what the renderer counts a deep render
// holding whatever the image's size (orbit, tables, reference numbers).
#include "demo_render/demo_view.h"
#include "demo_render/reference_orbit.h"
#include "demo_render/step_tables.h"

#include <chrono>
#include <cstdio>
#include <exception>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class real>
std::size_t table_entries(const demo_view& view, const reference_orbit& orbit) {
  const step_tables<real> tables = build_step_tables<real>(orbit, view_offset_bound(view));
  std::size_t entries = 0;
  for (const auto& level : tables.levels) entries += level.size();
  return entries;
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
    const std::size_t entries = needs_extended_range(view)
                                    ? table_entries<extended_float>(view, orbit)
                                    : table_entries<double>(view, orbit);
    const double table_seconds = seconds_since(start);
    std::printf("%.6g %d %.6g %llu %lu\n", orbit_seconds, orbit.end() + 1, table_seconds,
                static_cast<unsigned long long>(deep_memory_bytes(view)), reference_bits(view));
    std::fprintf(stderr, "%zu table entries\n", entries);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wztile_deep_orbit: %s\n", e.what());
    return 1;
  }
  return 0;
}
