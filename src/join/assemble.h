// The join itself: output rows in bands, each band filled from the tile rows
// that its plan names (pipeline/band_plan.h), then handed to the sink. Sources are opened when
// their tile row is first needed and closed when it is done (adjacent), or
// all kept open (stratified), so memory follows the output's width and the
// open decoders, never the image's height.
#pragma once

#include "join/formats/image_format.h"
#include "concurrency/job_pool.h"
#include "join/join_plan.h"

#include <cstddef>
#include <cstdint>
#include <functional>

struct assemble_options {
  image_limits limits;
  // About so many bytes of output rows are filled at once. Large bands give
  // each decoding job many rows: in stratified tiling each of the N × N
  // decoders then gives a few rows per visit rather than one or two, and
  // jobs that decode for longer win more of the threads back from
  // compression (32 MiB rather than 8: doc/performance.md).
  std::size_t band_bytes = std::size_t{32} << 20;
};

// Called after each band with the number of output rows written so far.
using progress_callback = std::function<void(int64_t rows_done)>;

// Writes every row of plan.output into `sink`, then finishes it, decoding
// each band's tiles on `pool` (the sink may queue its jobs there too).
// Throws image_error (a tile that fails to decode, a failed write) or join_error
// (a tile image changed since it was checked).
void assemble(const join_plan& plan, row_sink& sink, job_pool& pool,
              const assemble_options& options, const progress_callback& progress);
