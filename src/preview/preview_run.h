// A run read back for the preview: the shared run reader finds N, the tiling
// and the tiles, and every tile's centre is taken from its own location
// document, so the picture shows what the renderer will be given.
#pragma once

#include "preview/preview_picture.h"

#include <string>

// Throws document_error or tile_run_error (see tiling/tile_run.h).
preview_run read_preview_run(const std::string& location_path);
