// Everything the joiner checks before it writes anything: the run from its
// documents, the output's format, and every tile image's existence, size
// and kind. A failed check ends the join with nothing written.
#pragma once

#include "join/formats/image_format.h"
#include "join/join_error.h"
#include "join/output_target.h"
#include "join/pipeline/join_geometry.h"
#include "tiling/tile_run.h"

#include <cstdint>
#include <optional>
#include <string>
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
  image_description tile;     // tile (0, 0)'s, as every tile's must be
  image_description output;   // N·W × N·H, the tiles' channels and display
  // Adjacent tiling: the most interlaced tiles in one row of tiles (each is
  // decoded whole while its row is open), and the first of that row.
  int32_t most_interlaced_in_a_row = 0;
  std::string first_interlaced_path;
  std::vector<std::string> notes;     // ignored documents of other runs, ...
  std::vector<join_warning> warnings;  // old images, differing display
};

// Reads the run of `location_path`, checks its tile documents whole and
// every tile image for `output_path`, tiles of `tile_format` (null: those
// the output is joined from, the only ones it takes): first its structure
// (whole, well formed, no more than its data can hold), then its header.
// The tiles that fail either are listed together, one a line with the
// reason. Throws join_error, or the run reader's errors.
// The walk runs on up to `threads` threads (fewer when no more can start).
join_plan plan_join(const std::string& location_path, const std::string& output_path,
                    const image_format* tile_format, const image_limits& limits,
                    unsigned threads = 1);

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

// The program's name, first on each of its lines on standard error.
inline constexpr char join_program[] = "wztile-join";

// What the command line asks of one join.
struct join_request {
  std::string location_path;  // parameter.wzr
  std::string output_path;
  unsigned jobs = 1;          // threads that decode and compress (-j)
  const image_format* tile_format = nullptr;  // --tiles; null: the output's
  sink_options output;        // what is asked of the output's format
  bool quiet = false;         // no progress line, notes or closing line
  uint64_t memory_budget = 0;  // the most the join may take; 0: half the memory
  // --missing: no join, but the tiles still to render listed on standard
  // output, each name ended by a newline or (-0) a NUL.
  bool missing = false;
  bool null_ended = false;
};

// The join's peak memory from the plan's headers, refused with its figures
// when it passes `budget`: a join_error naming the tile (or the output)
// whose buffers weigh most.
void check_join_memory(const join_plan& plan, unsigned threads, uint64_t budget);

// Plans the join, then writes the output under a temporary name and renames
// it over output_path; prints the notes, warnings and closing line. Throws
// join_error, image_error or the run reader's errors, with nothing written.
void run_join(const join_request& request);
