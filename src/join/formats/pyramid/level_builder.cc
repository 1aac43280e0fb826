#include "join/formats/pyramid/level_builder.h"

#include "join/formats/pyramid/pyramid_geometry.h"
#include "join/formats/pyramid/pyramid_pixels.h"

#include <algorithm>
#include <utility>

level_builder::level_builder(const pyramid_shape& shape,
                             std::function<void(tile_row_band)> ready)
    : shape_(shape), top_(pyramid_top_level(shape.width, shape.height)),
      ready_(std::move(ready)) {
  levels_.resize(static_cast<std::size_t>(top_) + 1);
  for (int level = shape.lowest_level; level <= top_; ++level) {
    const level_size size = pyramid_level_size(shape.width, shape.height, level, top_);
    levels_[static_cast<std::size_t>(level)].width = size.width;
    levels_[static_cast<std::size_t>(level)].height = size.height;
  }
}

void level_builder::push_row(std::vector<uint16_t> row) {
  push(top_, std::make_shared<const std::vector<uint16_t>>(std::move(row)));
}

void level_builder::push(int level, level_row row) {
  level_state& state = levels_[static_cast<std::size_t>(level)];
  const int32_t y = state.rows_made++;
  state.held.push_back(row);

  // Every row of tiles whose last row this was.
  const int32_t tile_rows = tile_count(state.height, shape_.tile_size);
  while (state.next_tile_row < tile_rows) {
    const pixel_span span =
        tile_span(state.next_tile_row, shape_.tile_size, shape_.overlap, state.height);
    if (span.end > state.rows_made) break;
    tile_row_band band;
    band.level = level;
    band.tile_row = state.next_tile_row;
    band.first_y = span.first;
    band.rows.assign(state.held.begin() + (span.first - state.first_y),
                     state.held.begin() + (span.end - state.first_y));
    ++state.next_tile_row;
    // Rows above the next row of tiles' first are no tile's any more.
    const int32_t keep_from =
        state.next_tile_row < tile_rows
            ? tile_span(state.next_tile_row, shape_.tile_size, shape_.overlap, state.height).first
            : state.height;
    const int32_t dropped = std::min<int32_t>(keep_from - state.first_y,
                                              static_cast<int32_t>(state.held.size()));
    state.held.erase(state.held.begin(), state.held.begin() + dropped);
    state.first_y += dropped;
    ready_(std::move(band));
  }

  if (level == shape_.lowest_level) return;
  const bool last = y + 1 == state.height;
  if (!state.waiting && !last) {
    state.waiting = std::move(row);
    return;
  }
  const level_row& upper = state.waiting ? state.waiting : row;
  std::vector<uint16_t> below(static_cast<std::size_t>((state.width + 1) / 2) *
                              static_cast<std::size_t>(shape_.channels));
  halve_rows(upper->data(), row->data(), state.width, shape_.channels, below.data());
  state.waiting.reset();
  push(level - 1, std::make_shared<const std::vector<uint16_t>>(std::move(below)));
}
