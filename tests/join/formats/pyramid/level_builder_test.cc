// The level builder alone: what it hands out for each row of tiles, and
// that what it holds follows the print's width, not its height.
#include "join/formats/pyramid/level_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace {

struct band_seen {
  int32_t first_y;
  std::size_t rows;
  uint16_t first_sample;  // of the band's first row
};

// Pushes `height` one-channel rows of `width`, row y holding y (so that a
// band's first row says which it is, at the top level), in batches of
// `batch`; returns the bands by (level, tile row).
std::map<std::pair<int, int32_t>, band_seen> build(int32_t width, int32_t height, int32_t tile,
                                                   int32_t overlap, std::size_t batch,
                                                   std::size_t* samples = nullptr) {
  std::map<std::pair<int, int32_t>, band_seen> seen;
  level_builder builder({width, height, 1, tile, overlap, 0}, [&](tile_row_band band) {
    const bool fresh =
        seen.emplace(std::make_pair(band.level, band.tile_row),
                     band_seen{band.first_y, band.rows.size(), band.rows.front().get()[0]})
            .second;
    EXPECT_TRUE(fresh) << "level " << band.level << " tile row " << band.tile_row;
  });
  for (int32_t y = 0; y < height;) {
    std::vector<level_row> rows;
    for (std::size_t i = 0; i < batch && y < height; ++i, ++y) {
      std::shared_ptr<uint16_t> row = builder.new_row();
      for (int32_t x = 0; x < width; ++x) row.get()[x] = static_cast<uint16_t>(y);
      rows.push_back(row);
    }
    builder.push_rows(std::move(rows));
  }
  if (samples != nullptr) *samples = builder.row_samples_made();
  return seen;
}

// Every row of tiles of every level comes once, with the rows its tiles
// cover, whatever the batches the print's rows come in.
TEST(LevelBuilder, EveryRowOfTilesOnceWithItsRows) {
  for (const std::size_t batch : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    SCOPED_TRACE(batch);
    // 7 × 45: levels of height 45, 23, 12, 6, 3, 2, 1 (top level 6).
    const auto seen = build(7, 45, 8, 2, batch);
    const std::map<int, int32_t> heights = {{6, 45}, {5, 23}, {4, 12}, {3, 6},
                                            {2, 3},  {1, 2},  {0, 1}};
    std::size_t expected_bands = 0;
    for (const auto& [level, height] : heights) {
      for (int32_t row = 0; row * 8 < height; ++row) {
        ++expected_bands;
        const auto found = seen.find({level, row});
        ASSERT_NE(seen.end(), found) << "level " << level << " tile row " << row;
        const int32_t first = row * 8 - (row > 0 ? 2 : 0);
        const int32_t end = std::min(height, (row + 1) * 8 + 2);
        EXPECT_EQ(first, found->second.first_y) << level << "/" << row;
        EXPECT_EQ(static_cast<std::size_t>(end - first), found->second.rows) << level << "/" << row;
        if (level == 6) {
          EXPECT_EQ(first, found->second.first_sample) << row;
        }
      }
    }
    EXPECT_EQ(expected_bands, seen.size());
  }
}

// A print four times as tall takes no more memory for its rows but the
// few rows of its two more levels, each one pixel wide: the builder keeps a
// few rows per level, and lets go of the rows of tiles it hands out.
TEST(LevelBuilder, RowsHeldFollowWidthNotHeight) {
  std::size_t short_print = 0;
  std::size_t tall_print = 0;
  build(300, 1000, 16, 1, 64, &short_print);
  build(300, 4000, 16, 1, 64, &tall_print);
  EXPECT_GT(short_print, 0u);
  EXPECT_LE(tall_print, short_print + 2 * (64 + 18));
  // About a batch and a row of tiles (tile size plus twice the overlap)
  // per level, each level half as wide as the one above: some four such
  // rows of the print's width, far below its 4000 rows.
  EXPECT_LT(tall_print, 300u * 4 * (64 + 18));
}

}  // namespace
