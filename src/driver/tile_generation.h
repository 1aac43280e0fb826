// The tile loop: N × N pairs of documents, each the input documents with the
// tile's own centre and seed.
#pragma once

#include "document/key_value_document.h"
#include "driver/tiling_driver.h"

// Edits the two lists once for the run, then writes the settings and location
// document of every tile in row-major order. Throws document_error at the
// first document that cannot be written.
void generate_tiles(const tile_job& job, key_value_list& settings,
                    key_value_list& location);
