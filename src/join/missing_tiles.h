// What is still to render before a run can be joined: the tiles whose image
// is missing or could not go into the join as it is. A batch engine renders
// exactly these, and running the list again after a failure resumes.
#pragma once

#include "join/formats/image_format.h"
#include "join/join_run.h"
#include "concurrency/job_pool.h"
#include "join/tile_walk.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The base names (tile_path without an extension: "prints/view-0002-0003")
// of every tile of the run of `location_path`, in tile order, that the join
// into `output_path` from tiles of `tile_format` (null: those the output is
// joined from) would refuse for its image: missing, not a regular file, not
// whole by its structure, not opened, not decoded to its last row
// (tile_walk.h), or of another size or kind than the join needs
// (model_tile). Decodes the tiles on `pool`'s threads. Throws what the join
// throws for the documents and the output's format, and join_error when a
// name holds a newline and the names are not `null_ended`.
std::vector<std::string> tiles_to_render(const std::string& location_path,
                                         const std::string& output_path,
                                         const image_format* tile_format,
                                         const image_limits& limits, job_pool& pool,
                                         bool null_ended = false);

// --missing: the names on standard output, each ended by a newline or (-0)
// a NUL. Returns the exit status: 1 when standard output fails.
int list_missing_tiles(const join_request& request);
