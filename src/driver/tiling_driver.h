// The tiling driver: the command line (command_line.h), the tile job that a
// run sets up from the two documents (tile_job_setup.h) and the tile loop that
// writes N × N pairs of tile documents (tile_generation.h). This header holds
// what those three share: the tile job and the error of a view that cannot be
// tiled. The rules that other programs share with the tiler (tile names, the
// tilings' geometry) live in src/tiling.
//
// Nothing below run_command_line exits the process: failures are thrown as
// document_error, number_parse_error or tiling_error and reported once there.
#pragma once

#include "numeric/precise.h"
#include "tiling/tile_geometry.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// What the command line asked for; automatic lets choose_tiling decide.
enum class tiling_mode { automatic, adjacent, stratified };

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

// A view that parses but cannot be tiled. what() is the message without the
// program name: "can't tile (" + cause + ")", e.g. "can't tile (Re must be
// finite)". The refusals of the command line's own checks (ExponentialMap,
// Ratio, Rotate) end with a line feed of their own, so that the line end of
// the message leaves an empty line after it.
struct tiling_error : std::runtime_error {
  enum class ending { plain, blank_line };
  explicit tiling_error(const std::string& cause, ending end = ending::plain)
      : std::runtime_error("can't tile (" + cause + ")" +
                           (end == ending::blank_line ? "\n" : "")) {}
};
