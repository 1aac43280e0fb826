/*
 * Turns the print's rows, pushed in order from the top, into the rows of tiles of each level in
 * one pass. push gives a batch to take_row, which hands out the bands it completes, then halves
 * the batch by pairs and calls itself with the result, one level down, until lowest_level. The two
 * share a level's level_state: rows_made is the only record of which y a row has, so batches must
 * not be skipped or swapped. Row buffers come from row_pool and go back to it through their
 * deleters.
 */
#include "join/formats/pyramid/level_builder.h"

#include "join/formats/pyramid/pyramid_geometry.h"
#include "join/formats/pyramid/pyramid_pixels.h"

#include <algorithm>
#include <utility>

// Every buffer is back in free_ by now: one still in use has a deleter that owns the pool, which
// would keep this from running.
row_pool::~row_pool() {
  for (auto& [samples, buffers] : free_) {
    for (uint16_t* buffer : buffers) delete[] buffer;
  }
}

std::shared_ptr<uint16_t> row_pool::take(std::size_t samples) {
  uint16_t* buffer = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept by exact length, so a buffer is only reused for rows of the same number of samples.
    std::vector<uint16_t*>& buffers = free_[samples];
    if (!buffers.empty()) {
      buffer = buffers.back();
      buffers.pop_back();
    }
  }
  if (buffer == nullptr) {
    // Allocated with the mutex released, so that other threads can take and give back meanwhile.
    buffer = new uint16_t[samples];
    std::lock_guard<std::mutex> lock(mutex_);
    samples_made_ += samples;
  }
  // The last user may be a job that ends after the builder: the buffer
  // keeps the pool alive.
  std::shared_ptr<row_pool> self = shared_from_this();
  return std::shared_ptr<uint16_t>(
      buffer, [self, samples](uint16_t* given) { self->give_back(samples, given); });
}

std::size_t row_pool::samples_made() {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_made_;
}

void row_pool::give_back(std::size_t samples, uint16_t* buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  free_[samples].push_back(buffer);
}

level_builder::level_builder(const pyramid_shape& shape,
                             std::function<void(tile_row_band)> ready, parallel_for run)
    : shape_(shape), top_(pyramid_top_level(shape.width, shape.height)),
      ready_(std::move(ready)), run_(std::move(run)) {
  if (!run_) {
    run_ = [](std::size_t count, const std::function<void(std::size_t)>& job) {
      for (std::size_t i = 0; i < count; ++i) job(i);
    };
  }
  // Indexed by level number from 0; the entries below lowest_level stay zero, since push stops
  // before them.
  levels_.resize(static_cast<std::size_t>(top_) + 1);
  for (int level = shape.lowest_level; level <= top_; ++level) {
    const level_size size = pyramid_level_size(shape.width, shape.height, level, top_);
    levels_[static_cast<std::size_t>(level)].width = size.width;
    levels_[static_cast<std::size_t>(level)].height = size.height;
  }
}

std::size_t level_builder::row_samples(int level) const {
  return static_cast<std::size_t>(levels_[static_cast<std::size_t>(level)].width) *
         static_cast<std::size_t>(shape_.channels);
}

void level_builder::push_rows(std::vector<level_row> rows) { push(top_, std::move(rows)); }

void level_builder::push(int level, std::vector<level_row> rows) {
  // This also ends the descent early: a single row left waiting makes no pair, so the level below
  // gets an empty batch.
  if (rows.empty()) return;
  level_state& state = levels_[static_cast<std::size_t>(level)];
  // Read before take_row counts the batch, as the test for the level's last row needs the batch's
  // start.
  const int32_t first = state.rows_made;
  for (const level_row& row : rows) take_row(level, row);
  if (level == shape_.lowest_level) return;

  // The pairs these rows complete, the last row of an odd height standing
  // in for its missing pair.
  std::vector<std::pair<const uint16_t*, const uint16_t*>> pairs;
  std::size_t next = 0;
  // The waiting row is the upper one of its pair. With one waiting, a batch a, b, c gives
  // (waiting, a) and (b, c); with none, (a, b) and c is left over.
  if (state.waiting) pairs.emplace_back(state.waiting.get(), rows[next++].get());
  for (; next + 1 < rows.size(); next += 2) pairs.emplace_back(rows[next].get(), rows[next + 1].get());
  level_row waiting;
  if (next < rows.size()) {
    // At height 5, a batch of rows 0 to 4 gives (0, 1), (2, 3) and (4, 4), so three rows below.
    const bool last = first + static_cast<int32_t>(rows.size()) == state.height;
    if (last) {
      pairs.emplace_back(rows[next].get(), rows[next].get());
    } else {
      waiting = rows[next];
    }
  }
  std::vector<std::shared_ptr<uint16_t>> below(pairs.size());
  // Taken here, before the jobs start; each job then writes only its own below[i], so their order
  // doesn't matter.
  for (auto& row : below) row = pool_->take(row_samples(level - 1));
  const int32_t width = state.width;
  run_(pairs.size(), [&](std::size_t i) {
    halve_rows(pairs[i].first, pairs[i].second, width, shape_.channels, below[i].get());
  });
  // Only after run_ has returned: pairs holds a bare pointer to the old waiting row, whose buffer
  // this assignment may release to the pool.
  state.waiting = std::move(waiting);
  push(level - 1, std::vector<level_row>(below.begin(), below.end()));
}

void level_builder::take_row(int level, level_row row) {
  level_state& state = levels_[static_cast<std::size_t>(level)];
  ++state.rows_made;
  state.held.push_back(std::move(row));
  // Every row of tiles whose last row this was.
  const int32_t tile_rows = tile_count(state.height, shape_.tile_size);
  // A loop, so that when several spans end at the same row each of them goes out, in order.
  while (state.next_tile_row < tile_rows) {
    const pixel_span span =
        tile_span(state.next_tile_row, shape_.tile_size, shape_.overlap, state.height);
    if (span.end > state.rows_made) break;
    tile_row_band band;
    band.level = level;
    band.tile_row = state.next_tile_row;
    band.first_y = span.first;
    // Copies the shared pointers, so the rows outlive their removal from held below.
    band.rows.assign(state.held.begin() + (span.first - state.first_y),
                     state.held.begin() + (span.end - state.first_y));
    ++state.next_tile_row;
    // Rows above the next row of tiles' first are no tile's any more.
    const int32_t keep_from =
        state.next_tile_row < tile_rows
            ? tile_span(state.next_tile_row, shape_.tile_size, shape_.overlap, state.height).first
            : state.height;
    // Never more than is held, as the next row of tiles may begin at a row not made yet. After the
    // last one keep_from is the height, and held is emptied.
    const int32_t dropped = std::min<int32_t>(keep_from - state.first_y,
                                              static_cast<int32_t>(state.held.size()));
    state.held.erase(state.held.begin(), state.held.begin() + dropped);
    state.first_y += dropped;
    // Called last, when the level's state already stands for the next row of tiles.
    ready_(std::move(band));
  }
}
