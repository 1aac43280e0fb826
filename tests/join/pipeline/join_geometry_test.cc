// The placement of tile pixels, checked against the renderer's sampling
// convention itself (sampling_convention.h): every tile pixel must land on
// the output pixel that samples the same point of the view.
#include "join/pipeline/join_geometry.h"

#include "sampling_convention.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// For failure messages: "stratified N=3 4x2".
std::string describe(const join_layout& l) {
  return std::string(l.tiling == tiling_kind::adjacent ? "adjacent" : "stratified") +
         " N=" + std::to_string(l.factor) + " " + std::to_string(l.tile_width) + "x" +
         std::to_string(l.tile_height);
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

// Every pixel of every row piece lands on the output pixel that samples the
// same point of the view, every output pixel is filled once, and the
// sources a row needs are open.
TEST(JoinGeometry, EveryPieceLandsWhereItsViewPointIs) {
  for (const join_layout& l : layouts()) {
    const int64_t width = output_width(l);
    const int64_t height = output_height(l);
    ASSERT_EQ(int64_t{l.factor} * l.tile_width, width) << describe(l);
    ASSERT_EQ(int64_t{l.factor} * l.tile_height, height) << describe(l);
    const auto tile_sample =
        l.tiling == tiling_kind::adjacent ? adjacent_tile_sample : stratified_tile_sample;
    std::set<std::tuple<int32_t, int32_t, int32_t>> tile_rows_used;  // tile, its row
    std::size_t filled = 0;
    for (int64_t row = 0; row < height; ++row) {
      const std::vector<row_piece> pieces = output_row_pieces(l, row);
      ASSERT_EQ(static_cast<std::size_t>(l.factor), pieces.size()) << describe(l);
      std::set<int64_t> columns;
      const tile_row_span open = open_tile_rows(l, row);
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        const row_piece& piece = pieces[i];
        EXPECT_EQ(static_cast<int32_t>(i), piece.tile_column) << describe(l);
        EXPECT_LE(open.first, piece.tile_row) << describe(l) << " row " << row;
        EXPECT_GE(open.last, piece.tile_row) << describe(l) << " row " << row;
        EXPECT_EQ(tile_sample(piece.tile_row, piece.source_row, l.factor, l.tile_height),
                  output_sample(row, height))
            << describe(l) << " row " << row << " tile column " << i;
        tile_rows_used.insert({piece.tile_row, piece.tile_column, piece.source_row});
        for (int32_t x = 0; x < l.tile_width; ++x) {
          const int64_t column = piece.first_column + x * piece.column_step;
          EXPECT_EQ(tile_sample(piece.tile_column, x, l.factor, l.tile_width),
                    output_sample(column, width))
              << describe(l) << " row " << row << " tile column " << i << " pixel " << x;
          columns.insert(column);
          ++filled;
        }
      }
      // Every column once, all inside.
      EXPECT_EQ(static_cast<std::size_t>(width), columns.size()) << describe(l);
      EXPECT_GE(*columns.begin(), 0) << describe(l);
      EXPECT_LT(*columns.rbegin(), width) << describe(l);
    }
    // Every row of every tile given once.
    EXPECT_EQ(static_cast<std::size_t>(width * height), filled) << describe(l);
    EXPECT_EQ(static_cast<std::size_t>(l.factor) * l.factor * l.tile_height,
              tile_rows_used.size())
        << describe(l);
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
