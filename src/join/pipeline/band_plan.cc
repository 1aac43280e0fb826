/*
 * Works out which output rows a band holds and where in its buffer each tile's pixels go.
 * plan_band takes the row count from band_rows, collects the pieces of each row per tile as byte
 * offsets, then sorts the tiles into groups.
 */
#include "join/pipeline/band_plan.h"

#include <algorithm>
#include <map>
#include <utility>

int64_t band_rows(const join_layout& layout, int64_t first, std::size_t row_bytes,
                  std::size_t band_bytes) {
  const int64_t fitting = std::max<int64_t>(1, static_cast<int64_t>(band_bytes / row_bytes));
  if (layout.tiling == tiling_kind::adjacent) {
    // With tile height 100, first 250 and 80 rows fitting, 50 are left in the tile row, so the
    // band gets 50.
    const int64_t left_in_tile_row = layout.tile_height - first % layout.tile_height;
    return std::min(fitting, left_in_tile_row);
  }
  // 10 fitting rows with factor 4 make 2 groups, 8 rows; a budget below one group still takes a
  // whole one, beyond band_bytes.
  const int64_t groups = std::max<int64_t>(1, fitting / layout.factor);
  return std::min(groups * layout.factor, output_height(layout) - first);
}

band_plan plan_band(const join_layout& layout, int64_t first, std::size_t pixel_bytes,
                    std::size_t band_bytes) {
  const std::size_t row_bytes = static_cast<std::size_t>(output_width(layout)) * pixel_bytes;
  band_plan band;
  band.first_row = first;
  band.rows = band_rows(layout, first, row_bytes, band_bytes);

  // One entry per tile that this band takes rows from, its rows in order.
  std::map<std::pair<int32_t, int32_t>, std::size_t> index_of;
  for (int64_t row = first; row < first + band.rows; ++row) {
    const std::size_t row_start = static_cast<std::size_t>(row - first) * row_bytes;
    // emplace keeps an entry already there, so found->second is the tile's index whether or not it
    // was just added.
    for (const row_piece& piece : output_row_pieces(layout, row)) {
      auto [found, added] = index_of.emplace(std::make_pair(piece.tile_row, piece.tile_column),
                                             band.tiles.size());
      if (added) {
        band.tiles.push_back({piece.tile_row, piece.tile_column, {},
                              static_cast<std::size_t>(piece.column_step) * pixel_bytes});
      }
      band.tiles[found->second].first_byte.push_back(
          row_start + static_cast<std::size_t>(piece.first_column) * pixel_bytes);
    }
  }

  std::map<int32_t, std::size_t> group_of;
  for (std::size_t index = 0; index < band.tiles.size(); ++index) {
    const int32_t key = layout.tiling == tiling_kind::stratified ? band.tiles[index].tile_row
                                                                : static_cast<int32_t>(index);
    auto [found, added] = group_of.emplace(key, band.groups.size());
    if (added) band.groups.emplace_back();
    band.groups[found->second].push_back(index);
  }
  return band;
}
