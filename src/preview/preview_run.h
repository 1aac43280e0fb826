// A run read back for the preview: the shared run reader finds N, the tiling
// and the tiles, and every tile's centre is taken from its own location
// document, so the picture shows what the renderer will be given.
#pragma once

#include "tiling/tile_geometry.h"

#include <cstdint>
#include <string>
#include <vector>

// One tile as the renderer will be given it: its indices and its centre in
// view units (the offset from the view centre, taken from the tile's own Re
// and Im, through the inverse view matrix).
struct preview_tile {
  int32_t row;
  int32_t column;
  double x;
  double y;
};

// Everything the picture shows of a run: its grid (N, the tiles' size, the
// view matrix, the tiling) as the run reader found it, and the tiles.
struct preview_run : tile_grid {
  std::string location_path;
  std::vector<preview_tile> tiles;  // row-major, factor² of them
  // Tile documents beside the run's that belong to another run (indices of
  // N or more, left by an earlier, larger run).
  long long ignored_documents = 0;
};

// Throws document_error or tile_run_error (see tiling/tile_run.h).
preview_run read_preview_run(const std::string& location_path);
