// Micro-benchmarks of the per-tile numerics at growing precision: making a
// tile centre (offset_coordinate), writing it by a full conversion
// (format_coordinate) and deriving its text from the view centre's
// (format_from_anchor, with make_decimal_anchor as its once-per-run cost).
// The argument is the centre's precision in decimal digits; the "decimals"
// counter is the number of decimals in a tile centre's text.
#include "numeric/decimal_anchor.h"
#include "numeric/number_text.h"
#include "numeric/precise.h"

#include <benchmark/benchmark.h>
#include <mpfr.h>

#include <random>
#include <string>

namespace {

// A view centre of `digits` significant random digits at digits_to_bits(digits)
// bits, and its zoom: about one unit in the centre's last digits per pixel,
// as choose_working_precision would pick for that zoom.
struct deep_view {
  coord_float centre;
  zoom_float zoom;
};

deep_view make_view(long digits) {
  std::mt19937_64 random(static_cast<unsigned long>(digits));
  std::uniform_int_distribution<int> digit(0, 9);
  std::string text = "-1.";
  for (long i = 1; i < digits; ++i) text += static_cast<char>('0' + digit(random));
  deep_view view;
  mpfr_ptr c = view.centre.backend().data();
  mpfr_set_prec(c, static_cast<mpfr_prec_t>(digits_to_bits(static_cast<unsigned long>(digits))));
  mpfr_set_str(c, text.c_str(), 10, MPFR_RNDN);
  view.zoom = parse_zoom("1e" + std::to_string(digits > 17 ? digits - 17 : 0));
  return view;
}

// A stratified tile offset: a fraction of a pixel of a 360-pixel-high view.
constexpr double tile_offset = 0.37 * 4.0 / 360.0;

// Every benchmark reports the same counters: the CSV output takes its columns
// from the first benchmark that runs.
void count_decimals(benchmark::State& state, const deep_view& view) {
  state.counters["decimals"] = static_cast<double>(bits_to_digits(offset_bits(view.centre)) + 3);
  state.SetComplexityN(state.range(0));
}

// Into storage reused from tile to tile, as the tile loop makes its centres.
void BM_offset_coordinate(benchmark::State& state) {
  const deep_view view = make_view(state.range(0));
  coord_float centre;
  for (auto _ : state) {
    assign_offset_coordinate(centre, view.centre, tile_offset, view.zoom);
    benchmark::DoNotOptimize(centre.backend().data());
  }
  count_decimals(state, view);
}

void BM_format_coordinate(benchmark::State& state) {
  const deep_view view = make_view(state.range(0));
  const coord_float centre = offset_coordinate(view.centre, tile_offset, view.zoom);
  std::size_t length = 0;
  for (auto _ : state) {
    std::string text = format_coordinate(centre);
    length = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  if (length == 0) state.SkipWithError("empty text");
  count_decimals(state, view);
}

void BM_make_decimal_anchor(benchmark::State& state) {
  const deep_view view = make_view(state.range(0));
  const unsigned long bits = offset_bits(view.centre);
  for (auto _ : state) {
    decimal_anchor anchor = make_decimal_anchor(view.centre, bits);
    benchmark::DoNotOptimize(anchor.floor_text.data());
  }
  count_decimals(state, view);
}

// The per-tile cost of a tile centre's text, written into storage reused from
// tile to tile as the tile loop does.
void BM_format_from_anchor(benchmark::State& state) {
  const deep_view view = make_view(state.range(0));
  const coord_float centre = offset_coordinate(view.centre, tile_offset, view.zoom);
  const decimal_anchor anchor = make_decimal_anchor(view.centre, offset_bits(view.centre));
  std::string text;
  format_from_anchor(anchor, centre, text);
  // A fast text that is wrong measures nothing.
  if (text != format_coordinate(centre)) {
    state.SkipWithError("text differs from format_coordinate");
    return;
  }
  anchor_workspace work;
  for (auto _ : state) {
    // The whole text each call: nothing of the last call's is kept.
    std::size_t unchanged = 0;
    format_from_anchor(anchor, centre, text, unchanged, work);
    benchmark::DoNotOptimize(text.data());
  }
  count_decimals(state, view);
}

void precisions(benchmark::internal::Benchmark* benchmark) {
  for (long digits : {20L, 1000L, 30000L, 300000L, 1000000L}) benchmark->Arg(digits);
  benchmark->Unit(benchmark::kMicrosecond)->Complexity();
}

}  // namespace

BENCHMARK(BM_offset_coordinate)->Apply(precisions);
BENCHMARK(BM_format_coordinate)->Apply(precisions);
BENCHMARK(BM_make_decimal_anchor)->Apply(precisions);
BENCHMARK(BM_format_from_anchor)->Apply(precisions);

BENCHMARK_MAIN();
