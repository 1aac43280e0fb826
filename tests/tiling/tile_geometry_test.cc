#include "tiling/tile_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

const view_matrix identity{1.0, 0.0, 0.0, 1.0};

tile_grid make_grid(tiling_kind tiling, int32_t factor, int32_t width, int32_t height,
                    view_matrix matrix = identity) {
  return tile_grid{factor, width, height, matrix, tiling};
}

// The seeds worked out by hand as N² × JitterSeed + N × row + column modulo
// 2^32, read as two's complement: INT32_MAX with N = 2 is 2^33 − 4 + i,
// which is −4 + i; INT32_MIN with N = 2 is −2^33 + i, which is i.
TEST(TileSeed, ConsecutiveSeedsWrappingAtThirtyTwoBits) {
  struct {
    int32_t jitter_seed;
    int32_t factor;
    std::vector<int32_t> seeds;
  } cases[] = {
      {5, 2, {20, 21, 22, 23}},
      {1, 3, {9, 10, 11, 12, 13, 14, 15, 16, 17}},
      {-1, 2, {-4, -3, -2, -1}},
      {3, 1, {3}},
      {0, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {INT32_MAX, 2, {-4, -3, -2, -1}},
      {INT32_MIN, 2, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> seeds;
    for (int32_t row = 0; row < c.factor; ++row) {
      for (int32_t column = 0; column < c.factor; ++column) {
        seeds.push_back(tile_seed(c.jitter_seed, c.factor, row, column));
      }
    }
    EXPECT_EQ(c.seeds, seeds) << c.jitter_seed << " N=" << c.factor;
  }
  // 65536² wraps to 0 on its own; the last tile is then 65536 × 65535 + 65535.
  EXPECT_EQ(0, tile_seed(7, 65536, 0, 0));
  EXPECT_EQ(-1, tile_seed(7, 65536, 65535, 65535));
  // A non-zero seed whose sum wraps to 0 stays 0: 2^32 / 4 × 4.
  EXPECT_EQ(0, tile_seed(1073741824, 2, 0, 0));
}

// Offsets with the identity matrix, so Re offset = x and Im offset = y, at
// 1920 × 1080. The expected doubles were worked out in IEEE doubles outside
// the tool (Python floats), step by step in the order the offsets are
// defined: t = ((i + 0.5) / N) − 0.5, then × 4, then / H (stratified) or
// × (W / H) (adjacent); printed as the shortest texts that read back exactly.
TEST(TileOffset, CellCentresOfBothTilings) {
  struct {
    tiling_kind tiling;
    int32_t factor;
    std::vector<double> x;
    std::vector<double> y;
  } cases[] = {
      {tiling_kind::stratified, 2,
       {-0.000925925925925926, 0.000925925925925926},
       {-0.000925925925925926, 0.000925925925925926}},
      {tiling_kind::stratified, 3,
       {-0.001234567901234568, 0.0, 0.001234567901234568},
       {-0.001234567901234568, 0.0, 0.001234567901234568}},
      {tiling_kind::adjacent, 2,
       {-1.7777777777777777, 1.7777777777777777}, {-1.0, 1.0}},
      {tiling_kind::adjacent, 3,
       {-2.3703703703703707, 0.0, 2.3703703703703707},
       {-1.3333333333333335, 0.0, 1.3333333333333335}},
  };
  for (const auto& c : cases) {
    const tile_grid grid = make_grid(c.tiling, c.factor, 1920, 1080);
    for (int32_t i = 0; i < c.factor; ++i) {
      tile_offsets column_step = tile_offset(grid, 0, i);
      tile_offsets row_step = tile_offset(grid, i, 0);
      EXPECT_EQ(c.x[i], column_step.re) << "N=" << c.factor << " column " << i;
      EXPECT_EQ(c.y[i], row_step.im) << "N=" << c.factor << " row " << i;
    }
  }
}

TEST(TileOffset, MatrixMixesBothAxes) {
  // A quarter turn: x goes to Im, y to -Re.
  const view_matrix quarter{0.0, -1.0, 1.0, 0.0};
  const tile_grid grid = make_grid(tiling_kind::adjacent, 2, 1920, 1080, quarter);
  tile_offsets offsets = tile_offset(grid, 1, 0);  // x = -16/9, y = 1
  EXPECT_EQ(-1.0, offsets.re);
  EXPECT_EQ(-1.7777777777777777, offsets.im);
}

}  // namespace
