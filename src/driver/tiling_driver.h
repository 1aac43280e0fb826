// The tiling driver: the command line, the tile job that a run sets up from
// the two documents, and the tile loop that writes N × N pairs of tile
// documents.
//
// Nothing below run_command_line exits the process: failures are thrown as
// document_error, number_parse_error or tiling_error and reported once there.
#pragma once

#include "key_value_document.h"
#include "precise.h"
#include "view_transform.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// What the command line asked for; a run tiles adjacent or stratified, never
// "automatic" (choose_tiling decides).
enum class tiling_mode { automatic, adjacent, stratified };

// Everything the tile loop needs, filled once by run_tiling and then only read.
// Document keys keep the renderer's spelling.
struct tile_job {
  int32_t factor;
  int32_t ImageWidth;
  int32_t ImageHeight;
  int32_t JitterSeed;
  double JitterScale;
  zoom_float Zoom;
  coord_float Re;
  coord_float Im;
  view_matrix matrix;
  std::string output_base;
  tiling_mode tiling;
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

// The location path without its last extension: everything before the last
// "." anywhere in the path, or the whole path when it has none.
std::string make_output_base(const std::string& location_path);

// Stratified tiling interleaves sub-pixel shifted renders, which is only
// seamless when the colouring differentiates analytically; numerical
// differencing across pixels makes auto pick adjacent tiling.
tiling_mode choose_tiling(tiling_mode requested, bool numerical_slopes,
                          bool numerical_de);

// The report printed before the first tile: which tiling, why (adjacent only),
// and the command lines that assemble the rendered tiles.
std::string tiling_report(const tile_job& job, bool numerical_slopes,
                          bool numerical_de);

// Throws tiling_error when the job would write a non-finite or degenerate tile:
// Zoom zero or not finite, Re or Im not finite, ImageHeight below 1, ImageWidth
// below 1 (adjacent), or a tile offset that is not finite. Costs O(1) in N.
void check_tileable(const tile_job& job);

// The Re and Im offsets of one tile, in units of 1 / Zoom.
struct tile_offsets {
  double re;
  double im;
};

// Edits the two lists once for the run, then writes the settings and location
// document of every tile in row-major order. Throws document_error at the
// first document that cannot be written.
void generate_tiles(const tile_job& job, key_value_list& settings,
                    key_value_list& location);

// Offset of tile (row, column) from the view centre before division by Zoom.
tile_offsets tile_offset(const tile_job& job, int32_t row, int32_t column);

// N² × JitterSeed + N × row + column, wrapped to 32 bits; 0 for every tile
// when JitterSeed is 0, so an unjittered view stays unjittered.
int32_t tile_seed(int32_t jitter_seed, int32_t factor, int32_t row,
                  int32_t column);

// output_base-RRRR-CCCC.ext, indices zero-filled to at least four digits.
std::string tile_file_name(const std::string& output_base, int32_t row,
                           int32_t column, const std::string& extension);
