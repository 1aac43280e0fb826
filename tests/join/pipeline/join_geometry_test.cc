// The placement of tile pixels, checked against the renderer's sampling
// convention itself: every tile pixel must land on the output pixel that
// samples the same point of the view.
#include "join/pipeline/join_geometry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// For failure messages: "stratified N=3 4x2".
std::string describe(const join_layout& l) {
  return std::string(l.tiling == tiling_kind::adjacent ? "adjacent" : "stratified") +
         " N=" + std::to_string(l.factor) + " " + std::to_string(l.tile_width) + "x" +
         std::to_string(l.tile_height);
}

// A pixel index i of n along an axis samples ((i + 0.5) / n − 0.5) × 4 view
// units (times W / H across). These are those positions times n_out / 2,
// n_out being the output's pixel count along the axis, which makes them
// the integers 2i + 1 − n_out for the output.
int64_t output_sample(int64_t index, int64_t output_size) {
  return 2 * index + 1 - output_size;
}

// Adjacent: tile t of N shows the view at N times the zoom around the
// centre of the t-th of N cells.
int64_t adjacent_tile_sample(int64_t tile, int64_t index, int64_t n, int64_t size) {
  return (2 * tile + 1) * size - n * size + (2 * index + 1) - size;
}

// Stratified: tile t of N shows the whole view shifted by
// ((t + 0.5) / N − 0.5) of a pixel.
int64_t stratified_tile_sample(int64_t tile, int64_t index, int64_t n, int64_t size) {
  return (2 * index + 1) * n - n * size + (2 * tile + 1) - n;
}

std::vector<join_layout> layouts() {
  std::vector<join_layout> result;
  for (tiling_kind tiling : {tiling_kind::adjacent, tiling_kind::stratified}) {
    for (int32_t n : {1, 2, 3, 5}) {
      for (auto [w, h] : {std::pair{1, 1}, std::pair{4, 3}, std::pair{2, 5}}) {
        result.push_back({tiling, n, w, h});
      }
    }
  }
  return result;
}

TEST(JoinGeometry, EveryTilePixelLandsWhereItsViewPointIs) {
  for (const join_layout& l : layouts()) {
    const int64_t width = output_width(l);
    const int64_t height = output_height(l);
    ASSERT_EQ(int64_t{l.factor} * l.tile_width, width) << describe(l);
    ASSERT_EQ(int64_t{l.factor} * l.tile_height, height) << describe(l);
    std::set<std::pair<int64_t, int64_t>> covered;
    for (int32_t r = 0; r < l.factor; ++r) {
      for (int32_t c = 0; c < l.factor; ++c) {
        for (int32_t y = 0; y < l.tile_height; ++y) {
          for (int32_t x = 0; x < l.tile_width; ++x) {
            const pixel_position p = output_pixel(l, r, c, y, x);
            const bool adjacent = l.tiling == tiling_kind::adjacent;
            const auto tile_sample = adjacent ? adjacent_tile_sample : stratified_tile_sample;
            EXPECT_EQ(tile_sample(r, y, l.factor, l.tile_height), output_sample(p.row, height))
                << describe(l) << " tile " << r << "," << c << " pixel " << y << "," << x;
            EXPECT_EQ(tile_sample(c, x, l.factor, l.tile_width), output_sample(p.column, width))
                << describe(l) << " tile " << r << "," << c << " pixel " << y << "," << x;
            covered.insert({p.row, p.column});
          }
        }
      }
    }
    // Every output pixel once: as many distinct places as pixels, all inside.
    EXPECT_EQ(static_cast<std::size_t>(width * height), covered.size()) << describe(l);
    EXPECT_GE(covered.begin()->first, 0) << describe(l);
    EXPECT_LT(covered.rbegin()->first, height) << describe(l);
  }
}

// An output row's pieces are exactly the tile pixels that output_pixel puts
// into that row, and the sources they need are open.
TEST(JoinGeometry, RowPiecesAgreeWithPixelPlacement) {
  for (const join_layout& l : layouts()) {
    for (int64_t row = 0; row < output_height(l); ++row) {
      const std::vector<row_piece> pieces = output_row_pieces(l, row);
      ASSERT_EQ(static_cast<std::size_t>(l.factor), pieces.size()) << describe(l);
      std::set<int64_t> columns;
      const tile_row_span open = open_tile_rows(l, row);
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        const row_piece& piece = pieces[i];
        EXPECT_EQ(static_cast<int32_t>(i), piece.tile_column) << describe(l);
        EXPECT_LE(open.first, piece.tile_row) << describe(l) << " row " << row;
        EXPECT_GE(open.last, piece.tile_row) << describe(l) << " row " << row;
        for (int32_t x = 0; x < l.tile_width; ++x) {
          const pixel_position p =
              output_pixel(l, piece.tile_row, piece.tile_column, piece.source_row, x);
          EXPECT_EQ(row, p.row) << describe(l);
          EXPECT_EQ(piece.first_column + x * piece.column_step, p.column) << describe(l);
          columns.insert(p.column);
        }
      }
      EXPECT_EQ(static_cast<std::size_t>(output_width(l)), columns.size()) << describe(l);
    }
  }
}

// A few places written out, so that a reader sees the two patterns.
TEST(JoinGeometry, ExamplesOfBothTilings) {
  const join_layout adjacent{tiling_kind::adjacent, 3, 4, 2};
  const std::vector<row_piece> a = output_row_pieces(adjacent, 5);
  EXPECT_EQ(2, a[1].tile_row);
  EXPECT_EQ(1, a[1].source_row);
  EXPECT_EQ(4, a[1].first_column);
  EXPECT_EQ(1, a[1].column_step);
  EXPECT_EQ(2, open_tile_rows(adjacent, 5).first);
  EXPECT_EQ(2, open_tile_rows(adjacent, 5).last);

  const join_layout stratified{tiling_kind::stratified, 3, 4, 2};
  const std::vector<row_piece> s = output_row_pieces(stratified, 5);
  EXPECT_EQ(2, s[1].tile_row);
  EXPECT_EQ(1, s[1].source_row);
  EXPECT_EQ(1, s[1].first_column);
  EXPECT_EQ(3, s[1].column_step);
  EXPECT_EQ(0, open_tile_rows(stratified, 5).first);
  EXPECT_EQ(2, open_tile_rows(stratified, 5).last);
}

}  // namespace
