// The shrink kernel's speed: bytes of joined rows made into shrunk rows per
// second, on one thread, for the prints it will meet: 8- and 16-bit RGB of a
// 1920-pixel-wide view at N = 3 (5760 samples a row), and the demo
// renderer's OpenEXR channels (half R, G, B, uint N, float NF). Run:
//   build-bench/bench/wztile_shrink_rows_bench
#include "join/shrink_rows.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

void shrink(benchmark::State& state, const std::vector<channel_description>& channels) {
  const int32_t factor = static_cast<int32_t>(state.range(0));
  const int32_t width = 1920 * factor;
  std::size_t pixel = 0;
  for (const channel_description& c : channels) pixel += sample_bytes(c.kind);
  std::mt19937 random(1);
  std::vector<std::vector<unsigned char>> rows(static_cast<std::size_t>(factor));
  std::vector<const unsigned char*> row_pointers;
  for (auto& row : rows) {
    row.resize(pixel * static_cast<std::size_t>(width));
    // Halves and floats of any bits would include NaNs: small integers'
    // bytes keep every sample an ordinary number.
    for (auto& byte : row) byte = static_cast<unsigned char>(random() % 60);
    row_pointers.push_back(row.data());
  }
  std::vector<unsigned char> out(pixel * static_cast<std::size_t>(shrunk_size(width, factor)));
  for (auto _ : state) {
    shrink_rows(channels, width, factor, row_pointers.data(), factor, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * factor * width *
                          static_cast<int64_t>(pixel));
}

void BM_shrink_rgb8(benchmark::State& state) {
  shrink(state, {{"R", sample_kind::uint8}, {"G", sample_kind::uint8}, {"B", sample_kind::uint8}});
}
void BM_shrink_rgb16(benchmark::State& state) {
  shrink(state,
         {{"R", sample_kind::uint16}, {"G", sample_kind::uint16}, {"B", sample_kind::uint16}});
}
void BM_shrink_exr(benchmark::State& state) {
  shrink(state, {{"B", sample_kind::half},
                 {"G", sample_kind::half},
                 {"N", sample_kind::uint32},
                 {"NF", sample_kind::float32},
                 {"R", sample_kind::half}});
}

BENCHMARK(BM_shrink_rgb8)->Arg(3)->Arg(8);
BENCHMARK(BM_shrink_rgb16)->Arg(3)->Arg(8);
BENCHMARK(BM_shrink_exr)->Arg(3)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
