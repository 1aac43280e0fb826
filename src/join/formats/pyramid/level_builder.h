// Every level of the pyramid in one pass over the print's rows. Each level
// keeps only the rows its current row of tiles needs (tile size plus twice
// the overlap) and one row waiting for its pair to make the level below, so
// memory follows the print's width and the tile size, never its height.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

// One row of a level: width × channels 16-bit samples. Shared, so that the
// jobs that cut and encode a row of tiles keep its rows alive while the
// builder moves on.
using level_row = std::shared_ptr<const uint16_t>;

// Row buffers, given back when their last user lets go (on any thread) and
// handed out again: a new buffer for each row would make the system map
// and clear fresh pages all the time, and the holes it leaves behind make
// the process grow with the print's height.
class row_pool : public std::enable_shared_from_this<row_pool> {
 public:
  ~row_pool();
  // A buffer of `samples` samples, not cleared.
  std::shared_ptr<uint16_t> take(std::size_t samples);
  // The samples of every buffer ever made: what the rows cost at most.
  std::size_t samples_made();

 private:
  void give_back(std::size_t samples, uint16_t* buffer);
  std::mutex mutex_;
  std::unordered_map<std::size_t, std::vector<uint16_t*>> free_;
  std::size_t samples_made_ = 0;
};

// The rows of a level that one row of tiles covers, complete.
struct tile_row_band {
  int level = 0;
  int32_t tile_row = 0;
  int32_t first_y = 0;  // the level's row that rows[0] is
  std::vector<level_row> rows;
};

struct pyramid_shape {
  int32_t width = 0;   // the print's
  int32_t height = 0;
  int channels = 0;
  int32_t tile_size = 0;
  int32_t overlap = 0;
  int lowest_level = 0;  // levels below it are not made
};

// Runs job(0) … job(count − 1), in any order, returning when all are done.
using parallel_for = std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)>;

class level_builder {
 public:
  // `ready` is called with each row of tiles as soon as its last row is
  // made, on the builder's thread. The rows of a level below are made from
  // each batch of rows with `run` (in turn, when none is given).
  level_builder(const pyramid_shape& shape, std::function<void(tile_row_band)> ready,
                parallel_for run = {});

  // A buffer for one of the print's rows.
  std::shared_ptr<uint16_t> new_row() { return pool_->take(row_samples(top_)); }

  // The print's next rows, top first.
  void push_rows(std::vector<level_row> rows);

  int top() const { return top_; }

  // The samples of the row buffers made so far, every level's together.
  std::size_t row_samples_made() { return pool_->samples_made(); }

 private:
  struct level_state {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rows_made = 0;
    int32_t next_tile_row = 0;
    int32_t first_y = 0;          // the level's row held first
    std::vector<level_row> held;  // from first_y on
    level_row waiting;            // an even row awaiting its pair
  };

  std::size_t row_samples(int level) const;
  void push(int level, std::vector<level_row> rows);
  void take_row(int level, level_row row);

  pyramid_shape shape_;
  int top_ = 0;
  std::vector<level_state> levels_;  // by level number
  std::function<void(tile_row_band)> ready_;
  parallel_for run_;
  std::shared_ptr<row_pool> pool_ = std::make_shared<row_pool>();
};
