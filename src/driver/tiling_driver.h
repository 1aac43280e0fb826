// The tiling driver: the command line, the tile job that a run sets up from
// the two documents, and the tile loop that writes N × N pairs of tile
// documents.
//
// Nothing below run_command_line exits the process: failures are thrown as
// document_error, number_parse_error or tiling_error and reported once there.
#pragma once

#include "document/key_value_document.h"
#include "numeric/precise.h"
#include "tiling/tile_geometry.h"
#include "tiling/tile_naming.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// Everything the tile loop needs, filled once by run_tiling and then only read:
// the grid that places the tiles (factor, image size, matrix, tiling) and the
// values the tiles are derived from. Document keys keep the renderer's
// spelling.
struct tile_job : tile_grid {
  int32_t JitterSeed;
  double JitterScale;
  zoom_float Zoom;
  coord_float Re;
  coord_float Im;
  std::string output_base;
};

// A view that parses but cannot be tiled into finite tile documents. what() is
// the message without the program name, e.g. "can't tile (Re must be finite)".
struct tiling_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole tool: checks argv, loads both documents, refuses untileable views,
// runs the tiling and prints every message on standard error. Returns the exit
// status: 0 after a complete run, 1 otherwise.
int run_command_line(int argc, char** argv);

// Sets up the tile job from the two documents, prints the report of the chosen
// tiling and writes every tile. Throws number_parse_error (Zoom, Re, Im in that
// order), tiling_error (before the report) or document_error (a tile document).
void run_tiling(key_value_list& settings, key_value_list& location,
                int32_t factor, tiling_mode mode,
                const std::string& location_path);

// The report printed before the first tile: which tiling, why (adjacent only),
// and the command lines that assemble the rendered tiles.
std::string tiling_report(const tile_job& job, bool numerical_slopes,
                          bool numerical_de);

// Throws tiling_error when the job would write a non-finite or degenerate tile:
// Zoom zero or not finite, Re or Im not finite, ImageHeight below 1, ImageWidth
// below 1 (adjacent), or a tile offset that is not finite. Costs O(1) in N.
void check_tileable(const tile_job& job);

// Edits the two lists once for the run, then writes the settings and location
// document of every tile in row-major order. Throws document_error at the
// first document that cannot be written.
void generate_tiles(const tile_job& job, key_value_list& settings,
                    key_value_list& location);

