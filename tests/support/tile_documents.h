// The documents of end-to-end runs as lists of pairs, and what a run must
// print and write for them: the report and every tile document.
//
// Some rules are restated here as mirrors of the tool's own code, marked
// "Mirror of …": the report, the tile names, the seeds and the tile offsets.
// A mirror copies a fault in its rule into the expectation, so it only shows
// that the rule's result reaches the right place in a run; each such rule is
// pinned on its own by unit tests (tests/tiling, tests/driver) against
// tables and values worked out by hand. The tile centres and their texts are
// not mirrored: they come from the exact rational reference.
#pragma once

#include "run_tool.h"

#include <string>
#include <utility>
#include <vector>

using pairs = std::vector<std::pair<std::string, std::string>>;

// Every pair as key, ": ", value and `line_end`.
std::string document(const pairs& list, const std::string& line_end);

// The input form used for the inline fixtures: LF line ends.
std::string input_document(const pairs& list);

// The form every tile document has: CR LF line ends.
std::string tile_document(const pairs& list);

// The first pair with `key` decides, as in the renderer's documents.
std::string value_of(const pairs& list, const std::string& key);
void set_value(pairs& list, const std::string& key, const std::string& value);
pairs with(pairs list, const pairs& changes);
pairs without(pairs list, const std::string& key);

enum class tiling { adjacent, stratified };

inline const char* const usage_tail =
    " settings.wzs parameter.wzr factor [--auto|--adjacent|--stratify]\n";

// The report a complete run prints, line for line.
// Mirror of tiling_report (pinned by TilingReport in tile_job_setup_test).
std::string report(tiling t, const std::string& base, int n, bool slopes, bool de);

// base-RRRR-CCCC plus the extension.
// Mirror of tile_file_name (pinned by TileFileName in tile_naming_test).
std::string tile_name(const std::string& base, int row, int column, const char* ext);

// The tile documents in the order a run writes them: per tile, row first,
// the settings document and then the location document.
std::vector<std::string> writing_order(const std::string& base, int n);

// Decimal digits of Re and Im: from the binary exponent of Zoom at 178 bits
// plus 53 bits plus ceil(log2 N), at least 53 bits, converted with the double
// 0.30102999566398114 and rounded up.
long coordinate_digits(const std::string& zoom_text_in, int n);

// Texts pinned from the tables instead of computed; empty means computed.
struct pinned_texts {
  std::string zoom;                // the adjacent Zoom
  std::string jitter_scale;        // the stratified JitterScale
  std::vector<std::string> seeds;  // JitterSeed in tile order
};

// Every tile document a run writes for these input pairs, in the given
// tiling: the once-per-run change, then per tile the seed and the centre
// (exact reference, rounded as the tool must round) in the input's pairs.
// The seeds and the tile offsets are mirrors of tile_seed and tile_offset
// (pinned by TileSeed and TileOffset in tile_geometry_test) unless `pins`
// gives the seeds.
// The view matrix is modelled for a pure rotation or a pure axis stretch,
// where it is exactly [[c, -s], [s, c]] or diag(k, 1/k).
file_map expected_tiles(pairs settings, pairs location, int n, tiling t,
                        const std::string& base, const pinned_texts& pins = {});

// A settings document with every key the tool reads and one it does not.
const pairs& plain_settings();

// A shallow view whose colouring uses no numerical differencing.
const pairs& plain_location();

// A deep view: Zoom near 1e50 and about 60 significant digits in Re and Im,
// so the coordinates need more than 53 digits.
const pairs& deep_location();

// wztile view.wzs LOCATION followed by `tail` (the factor and a switch).
std::vector<std::string> command(const std::vector<std::string>& tail,
                                 const std::string& location_path = "view.wzr");
