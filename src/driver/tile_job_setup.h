// Everything a run does before its first tile: the values read from the two
// documents, the high-precision view, the choice of tiling and its report.
#pragma once

#include "document/key_value_document.h"
#include "driver/tiling_driver.h"

#include <cstdint>
#include <string>

// Sets up the tile job from the two documents, prints the report of the chosen
// tiling and writes every tile. Throws number_parse_error (Zoom, Re, Im in that
// order), tiling_error (before the report) or document_error (no room for the
// tiles, before the report, or a tile document).
void run_tiling(key_value_list& settings, key_value_list& location,
                int32_t factor, tiling_mode mode,
                const std::string& location_path);

// The colourings of a location document that difference neighbouring pixels
// numerically: slopes (Slopes on) and distance estimation (ColorMethod 5 to
// 8), each unless Differences is 7, the analytic method.
struct numerical_differencing {
  bool slopes = false;
  bool de = false;
};

numerical_differencing read_numerical_differencing(const key_value_list& location);

// Stratified tiling interleaves sub-pixel shifted renders, which is only
// seamless when the colouring differentiates analytically: numerical
// differencing across pixels makes automatic pick adjacent tiling. A mode
// asked for wins.
tiling_kind choose_tiling(tiling_mode requested, const numerical_differencing& differencing);

// The report printed before the first tile: which tiling, why (adjacent only),
// and the command lines that assemble the rendered tiles.
std::string tiling_report(const tile_job& job, bool numerical_slopes,
                          bool numerical_de);

// Throws tiling_error when the job would write a non-finite or degenerate tile:
// Zoom zero or not finite, Re or Im not finite, ImageHeight below 1, ImageWidth
// below 1 (adjacent), or a tile offset that is not finite. Costs O(1) in N.
void check_tileable(const tile_job& job);
