// Everything the joiner checks before it writes anything: the run from its
// documents, the output's format, and every tile image's existence, size
// and kind. A failed check ends the join with nothing written.
#pragma once

#include "join/formats/image_format.h"
#include "join/join_error.h"
#include "join/pipeline/join_geometry.h"
#include "tiling/tile_run.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Soft limit of open files to set so that `needed` may be open at once,
// given the current soft and hard limits (RLIM_INFINITY for none): the
// current one when it is enough, nothing when even the hard limit is too low.
std::optional<uint64_t> open_file_soft_limit(uint64_t needed, uint64_t soft, uint64_t hard);

// The program's name, first on each of its lines on standard error.
inline constexpr char join_program[] = "wztile-join";

// What the command line asks of one join.
struct join_request {
  std::string location_path;  // parameter.wzr
  std::string output_path;
  unsigned jobs = 1;          // threads that decode and compress (-j)
  sink_options output;        // what is asked of the output's format
  bool quiet = false;         // no progress line, notes or closing line
};

// Plans the join, then writes the output under a temporary name and renames
// it over output_path; prints the notes, warnings and closing line. Throws
// join_error, image_error or the run reader's errors, with nothing written.
void run_join(const join_request& request);
