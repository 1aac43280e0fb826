// Every level of the pyramid in one pass over the print's rows. Each level
// keeps only the rows its current row of tiles needs (tile size plus twice
// the overlap) and one row waiting for its pair to make the level below, so
// memory follows the print's width and the tile size, never its height.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One row of a level: width × channels 16-bit samples. Shared, so that the
// jobs that cut and encode a row of tiles keep its rows alive while the
// builder moves on.
using level_row = std::shared_ptr<const std::vector<uint16_t>>;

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

class level_builder {
 public:
  // `ready` is called with each row of tiles as soon as its last row is
  // made, in the order they complete (a lower level's may come between two
  // of a higher one's).
  level_builder(const pyramid_shape& shape, std::function<void(tile_row_band)> ready);

  // The print's next row, top first.
  void push_row(std::vector<uint16_t> row);

  // The top level's number.
  int top() const { return top_; }

 private:
  struct level_state {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rows_made = 0;
    int32_t next_tile_row = 0;
    int32_t first_y = 0;                // the level's row held first
    std::vector<level_row> held;        // from first_y on
    level_row waiting;                  // an even row awaiting its pair
  };

  void push(int level, level_row row);

  pyramid_shape shape_;
  int top_ = 0;
  std::vector<level_state> levels_;  // by level number
  std::function<void(tile_row_band)> ready_;
};
