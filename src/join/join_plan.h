// Everything the joiner checks before it writes anything: the run from its
// documents, the output's format, and every tile image's existence, size
// and kind. A failed check ends the join with nothing written.
#pragma once

#include "join/image_rows.h"
#include "join/join_geometry.h"
#include "tiling/tile_run.h"

#include <stdexcept>
#include <string>
#include <vector>

// A join that cannot be done. what() is the message without the program's
// name, naming the file first; it may hold a second line (the tiles to
// render again).
struct join_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct join_plan {
  tile_run run;
  const image_format* format = nullptr;
  std::string output_path;
  std::string image_extension;  // the output's own, ".png" or ".PNG"
  join_layout layout{};
  image_description tile;     // tile (0, 0)'s, as every tile's must be
  image_description output;   // N·W × N·H, the tiles' channels and display
  std::vector<std::string> notes;     // ignored documents of other runs
  std::vector<std::string> warnings;  // old images, differing display
};

// Reads the run of `location_path` and checks every tile image for
// `output_path`. Throws join_error, or the run reader's errors.
join_plan plan_join(const std::string& location_path, const std::string& output_path,
                    const image_limits& limits);

// The path of tile (row, column)'s image.
std::string tile_image_path(const join_plan& plan, int32_t row, int32_t column);

// Open files a join needs at once: one row of tiles (adjacent) or all of
// them (stratified), plus a few for the program itself.
std::size_t plan_open_files(const join_plan& plan);
