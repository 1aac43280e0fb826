// The join's memory worked out from headers: the sizes --memory reads, the
// figures' text, and how the estimate follows the pipeline's buffers.
#include "join/join_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(JoinMemory, SizesAsTheOptionReadsThem) {
  struct size_case {
    std::string text;
    bool valid;
    uint64_t bytes;
  };
  const std::vector<size_case> cases = {
      {"1", true, 1},
      {"4096", true, 4096},
      {"512K", true, 512 << 10},
      {"512k", true, 512 << 10},
      {"300M", true, uint64_t{300} << 20},
      {"300MB", true, uint64_t{300} << 20},
      {"300MiB", true, uint64_t{300} << 20},
      {"1.5G", true, uint64_t{3} << 29},
      {"2T", true, uint64_t{2} << 40},
      {"100B", true, 100},
      {"", false, 0},
      {"0", false, 0},
      {"0.1", false, 0},
      {"G", false, 0},
      {"-1G", false, 0},
      {"1..5G", false, 0},
      {"1X", false, 0},
      {"1GG", false, 0},
      {"1 G", false, 0},
      {"99999999999T", false, 0},
  };
  for (const size_case& c : cases) {
    uint64_t bytes = 0;
    EXPECT_EQ(parse_memory_size(c.text, bytes), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

TEST(JoinMemory, FiguresInBinaryUnits) {
  EXPECT_EQ(memory_text(0), "0 bytes");
  EXPECT_EQ(memory_text(1023), "1023 bytes");
  EXPECT_EQ(memory_text(1024), "1.0 KiB");
  EXPECT_EQ(memory_text(uint64_t{55} << 10), "55 KiB");
  EXPECT_EQ(memory_text(uint64_t{1600037500}), "1.5 GiB");
  EXPECT_EQ(memory_text(uint64_t{12} << 40), "12 TiB");
  EXPECT_EQ(memory_text(UINT64_MAX), "16 EiB");
}

namespace {

join_memory_inputs tiles_of(tiling_kind tiling, int32_t n, int64_t width, int64_t height) {
  join_memory_inputs in;
  in.tiling = tiling;
  in.factor = n;
  in.tile_width = width;
  in.tile_height = height;
  in.pixel_bytes = 3;
  in.threads = 4;
  return in;
}

}  // namespace

TEST(JoinMemory, FollowsTheBuffersOfEachTiling) {
  // Adjacent tiling keeps one row of tiles open; stratified all of them.
  const join_memory adjacent =
      estimate_join_memory(tiles_of(tiling_kind::adjacent, 40, 16, 9));
  const join_memory stratified =
      estimate_join_memory(tiles_of(tiling_kind::stratified, 40, 16, 9));
  EXPECT_EQ(stratified.decoders, 40 * adjacent.decoders);
  EXPECT_GE(stratified.decoders, 1600u * (55 << 10));

  // Adjacent memory follows the width, not the height: a taller output
  // changes the band only within one row of tiles.
  const join_memory short_tiles =
      estimate_join_memory(tiles_of(tiling_kind::adjacent, 4, 32, 20000));
  const join_memory tall_tiles =
      estimate_join_memory(tiles_of(tiling_kind::adjacent, 4, 32, 200000));
  EXPECT_EQ(short_tiles.decoders, tall_tiles.decoders);
  EXPECT_EQ(short_tiles.output, tall_tiles.output);
  // An OpenEXR output keeps about 36 bytes for every output row.
  join_memory_inputs exr_short = tiles_of(tiling_kind::adjacent, 4, 32, 20000);
  exr_short.output_png = false;
  join_memory_inputs exr_tall = exr_short;
  exr_tall.tile_height = 200000;
  EXPECT_EQ(estimate_join_memory(exr_tall).output - estimate_join_memory(exr_short).output,
            36u * 4 * (200000 - 20000));

  // Interlaced tiles are decoded whole, a row of tiles at a time.
  join_memory_inputs interlaced = tiles_of(tiling_kind::adjacent, 3, 1000, 500);
  interlaced.interlaced_in_a_row = 2;
  EXPECT_EQ(estimate_join_memory(interlaced).whole_tiles, 2u * 500 * (3000 + 8));

  // A band holds at least one output row (adjacent) or N (stratified), even
  // when one row is larger than the band's share.
  join_memory_inputs wide = tiles_of(tiling_kind::stratified, 8, 2000000, 100);
  wide.band_bytes = 1 << 20;
  EXPECT_EQ(estimate_join_memory(wide).band, 8u * 8 * 2000000 * 3);
}

TEST(JoinMemory, HugeHeadersSaturateRatherThanWrap) {
  join_memory_inputs in = tiles_of(tiling_kind::stratified, 46340, 0x7fffffff, 0x7fffffff);
  in.pixel_bytes = 16;
  EXPECT_EQ(estimate_join_memory(in).total(), UINT64_MAX);
  in.tiling = tiling_kind::adjacent;
  in.interlaced_in_a_row = 46340;
  EXPECT_EQ(estimate_join_memory(in).total(), UINT64_MAX);
}
