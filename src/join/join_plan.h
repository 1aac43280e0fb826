// Everything the joiner checks before it writes anything: the run from its
// documents, the output's format, and every tile image's existence, size
// and kind. A failed check ends the join with nothing written. The join
// itself runs in join_run.h.
#pragma once

#include "join/formats/image_format.h"
#include "join/join_error.h"
#include "concurrency/job_pool.h"
#include "join/output_target.h"
#include "join/pipeline/join_geometry.h"
#include "tiling/tile_run.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A warning, with the names it lists one a line beneath it.
struct join_warning {
  std::string text;
  std::vector<std::string> lines;
};

struct join_plan {
  tile_run run;
  const image_format* format = nullptr;       // the output's
  const image_format* tile_format = nullptr;  // the tiles'
  std::string output_path;
  output_target target;  // what the output replaces, examined before the run was read
  // The tiles': the output's own when of one format (".png" or ".PNG").
  std::string image_extension;
  join_layout layout{};
  // The model tile's (tile_walk.h's model_tile), as every joined tile's must
  // be: tile (0, 0)'s when all are alike.
  image_description tile;
  image_description output;   // N·W × N·H, the tiles' channels and display
  // Adjacent tiling: the most interlaced tiles in one row of tiles (each is
  // decoded whole while its row is open), and the first of that row.
  int32_t most_interlaced_in_a_row = 0;
  std::string first_interlaced_path;
  // A partial join: whether tile (row, column) is stood in for, at
  // row · N + column (empty when every tile is joined), and how many are.
  std::vector<bool> standing_in;
  int64_t stood_in = 0;
  // The model tile, the others compared with it: of the size and kind the
  // documents and most tiles say, the first such; its samples stand in for
  // a stratified tile.
  std::pair<int32_t, int32_t> first_usable{0, 0};
  std::vector<std::string> notes;     // ignored documents of other runs, ...
  std::vector<join_warning> warnings;  // old images, differing display
};

// Reads the run of `location_path`, checks its tile documents whole and
// every tile image for `output_path`, tiles of `tile_format` (null: those
// the output is joined from, the only ones it takes): first its structure
// (whole, well formed, no more than its data can hold), then its header.
// The tiles that fail either are listed together, one a line with the
// reason. Throws join_error, or the run reader's errors.
// The images are checked on `pool`'s threads. With `partial`, every tile is
// decoded whole, and those that fail or are of another size or kind than
// the model tile are stood in for (a warning lists them) unless none is
// usable: the tiles --missing lists.
join_plan plan_join(const std::string& location_path, const std::string& output_path,
                    const image_format* tile_format, const image_limits& limits,
                    job_pool& pool, bool partial = false);

// Whether a partial join stands in for tile (row, column).
bool stands_in(const join_plan& plan, int32_t row, int32_t column);

// The run of `location_path` with its tile documents checked whole, as the
// join and --missing both refuse them; `notes` gets what is joined anyway
// (documents of another run, keys that do not place the render). Throws the
// run reader's errors.
tile_run read_checked_run(const std::string& location_path, std::vector<std::string>& notes);

// The formats of a join into `output_path`: the output's, by its extension,
// and the tiles' (`tile_format`, or null for the one the output is joined
// from, the only one it takes), with the extension the tile images carry:
// the output's own as it is written there (".png" or ".PNG") when both are
// of one format. Throws join_error for an unknown extension or tiles that
// the output is not joined from.
struct join_formats {
  const image_format* output = nullptr;
  const image_format* tiles = nullptr;
  std::string image_extension;
};
join_formats formats_for(const std::string& output_path, const image_format* tile_format);

// The path of tile (row, column)'s image.
std::string tile_image_path(const join_plan& plan, int32_t row, int32_t column);

// Open files a join needs at once: one row of tiles (adjacent) or all of
// them (stratified), plus a few for the program itself.
std::size_t plan_open_files(const join_plan& plan);

// Soft limit of open files to set so that `needed` may be open at once,
// given the current soft and hard limits (RLIM_INFINITY for none): the
// current one when it is enough, nothing when even the hard limit is too low.
std::optional<uint64_t> open_file_soft_limit(uint64_t needed, uint64_t soft, uint64_t hard);

// "W x H", as every message gives a size.
std::string size_text(int64_t width, int64_t height);
