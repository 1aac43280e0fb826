// One join from the command line's request: planned (join_plan.h), checked
// against the memory budget, then assembled into the output under a
// temporary name that is renamed over it only when the image is whole.
#pragma once

#include "join/formats/image_format.h"
#include "join/join_plan.h"

#include <cstdint>
#include <string>

// What the command line asks of one join.
struct join_request {
  std::string location_path;  // parameter.wzr
  std::string output_path;
  unsigned jobs = 1;          // threads that decode and compress (-j)
  const image_format* tile_format = nullptr;  // --tiles; null: the output's
  // What is asked of the output's format, and whether it carries the
  // location document (--location, --no-location); the join fills in the document.
  sink_options output;
  bool quiet = false;         // no progress line, notes or closing line
  // --shrink: the output is the mean of each shrink × shrink block of the
  // joined print.
  int32_t shrink = 1;
  // --partial: missing and broken tiles are stood in for, not refused.
  bool partial = false;
  uint64_t memory_budget = 0;  // the most the join may take; 0: half the memory
  // --missing: no join, but the tiles still to render listed on standard
  // output, each name ended by a newline or (-0) a NUL.
  bool missing = false;
  bool null_ended = false;
};

// The join's peak memory from the plan's headers, refused with its figures
// when it passes `budget`: a join_error naming the tile (or the output)
// whose buffers weigh most.
// With `shrink` above 1 the output is that many times smaller and the
// shrink's rows are counted; `options`, what was asked of the output with
// the location document it may carry (options.location), sizes its sink's
// share (a pyramid's tiles) and the document's copies.
void check_join_memory(const join_plan& plan, unsigned threads, uint64_t budget,
                       int32_t shrink, const sink_options& options);

// What the output is: the joined print, or with `shrink` above 1 its
// shrunk_size of each side, the same channels and display.
image_description written_image(const image_description& joined, int32_t shrink);

// The options the output's sink is made with: those asked, and with a
// shrink but no --dpi the tiles' resolution made `shrink` times coarser
// (a shrunk pixel covers shrink × shrink of the tiles'), so that the print
// keeps its size.
sink_options written_options(const sink_options& asked, const image_description& joined,
                             int32_t shrink);

// Plans the join, then writes the output under a temporary name and renames
// it over output_path; prints the notes, warnings and closing line. Throws
// join_error, image_error or the run reader's errors, with nothing written.
void run_join(const join_request& request);
