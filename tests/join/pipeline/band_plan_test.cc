#include "join/pipeline/band_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Rows per band, worked out by hand: the budget in whole rows (at least one),
// cut at the end of a row of adjacent tiles, in whole groups of N rows (at
// least one group) in stratified tiling, cut at the image's end.
TEST(BandPlan, RowsPerBand) {
  const auto adjacent = tiling_kind::adjacent;
  const auto stratified = tiling_kind::stratified;
  struct {
    join_layout layout;
    int64_t first;
    std::size_t row_bytes;
    std::size_t band_bytes;
    int64_t rows;
  } cases[] = {
      {{adjacent, 3, 4, 10}, 0, 100, 100 * 4, 4},     // the budget
      {{adjacent, 3, 4, 10}, 8, 100, 100 * 4, 2},     // the tile row's end
      {{adjacent, 3, 4, 10}, 10, 100, 100 * 40, 10},  // a whole tile row
      {{adjacent, 3, 4, 10}, 29, 100, 100 * 40, 1},   // the last row
      {{adjacent, 3, 4, 10}, 0, 100, 50, 1},          // less than a row
      {{stratified, 3, 4, 10}, 0, 100, 100 * 7, 6},   // two groups of 3
      {{stratified, 3, 4, 10}, 0, 100, 100 * 2, 3},   // at least one group
      {{stratified, 3, 4, 10}, 27, 100, 100 * 9, 3},  // the image's end
      {{stratified, 1, 4, 10}, 4, 100, 100 * 3, 3},   // N = 1: plain rows
      {{adjacent, 1, 4, 10}, 9, 100, 100 * 3, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rows, band_rows(c.layout, c.first, c.row_bytes, c.band_bytes))
        << (c.layout.tiling == adjacent ? "adjacent" : "stratified") << " from " << c.first;
  }
}

// Which tiles give rows to a band, where each row lands, and how the tiles
// are grouped on threads: by tile row in stratified tiling (its tiles share
// the output's cache lines), one tile a group in adjacent tiling.
TEST(BandPlan, TilesAndGroups) {
  const std::size_t pixel = 2;
  {
    // Adjacent, N = 2, tiles 3 × 2 (output 6 × 4, rows of 12 bytes): rows
    // 2 and 3 come from tiles (1, 0) and (1, 1), side by side.
    const band_plan band = plan_band({tiling_kind::adjacent, 2, 3, 2}, 2, pixel, 1000);
    EXPECT_EQ(2, band.first_row);
    EXPECT_EQ(2, band.rows);
    ASSERT_EQ(2u, band.tiles.size());
    EXPECT_EQ(1, band.tiles[0].tile_row);
    EXPECT_EQ(0, band.tiles[0].tile_column);
    EXPECT_EQ((std::vector<std::size_t>{0, 12}), band.tiles[0].first_byte);
    EXPECT_EQ(pixel, band.tiles[0].pixel_stride);
    EXPECT_EQ(1, band.tiles[1].tile_column);
    EXPECT_EQ((std::vector<std::size_t>{6, 18}), band.tiles[1].first_byte);
    EXPECT_EQ((std::vector<std::vector<std::size_t>>{{0}, {1}}), band.groups);
  }
  {
    // Stratified, N = 2, tiles 3 × 2 (output 6 × 4): rows 0–3 take row 0 of
    // tiles (0, ·), row 0 of tiles (1, ·), then their rows 1; the tiles of
    // one tile row interleave, a pixel apart, N pixels a step.
    const band_plan band = plan_band({tiling_kind::stratified, 2, 3, 2}, 0, pixel, 1000);
    EXPECT_EQ(4, band.rows);
    ASSERT_EQ(4u, band.tiles.size());
    const struct {
      int32_t row, column;
      std::vector<std::size_t> first_byte;
    } expected[] = {
        {0, 0, {0, 24}}, {0, 1, {2, 26}}, {1, 0, {12, 36}}, {1, 1, {14, 38}}};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(expected[i].row, band.tiles[i].tile_row) << i;
      EXPECT_EQ(expected[i].column, band.tiles[i].tile_column) << i;
      EXPECT_EQ(expected[i].first_byte, band.tiles[i].first_byte) << i;
      EXPECT_EQ(2 * pixel, band.tiles[i].pixel_stride) << i;
    }
    EXPECT_EQ((std::vector<std::vector<std::size_t>>{{0, 1}, {2, 3}}), band.groups);
  }
}

}  // namespace
