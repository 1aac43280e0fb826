// What may be asked of a web pyramid, the readers of its options and the
// refusals of values it can't take.
#pragma once

#include "join/formats/image_format.h"
#include "join/formats/pyramid/tile_encoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class pyramid_layout { deep_zoom, iiif };

// The layout an output path asks for: ".dzi" (any case) Deep Zoom, a file
// named "info.json" IIIF; none for any other.
std::optional<pyramid_layout> pyramid_layout_for(const std::string& output_path);

// The tile sizes a pyramid has unless --tile-size says another: Deep
// Zoom's usual 254 (256 with its overlap), IIIF's 512.
constexpr int32_t deep_zoom_tile_size = 254;
constexpr int32_t iiif_tile_size = 512;
// How far a Deep Zoom tile reaches into its neighbours unless --overlap
// says: the usual 1 pixel. IIIF tiles never overlap.
constexpr int32_t deep_zoom_overlap = 1;

struct pyramid_options : format_options {
  std::optional<int32_t> tile_size;       // as asked (--tile-size), or none
  std::optional<int32_t> overlap;         // as asked (--overlap), or none
  // The tile size and overlap the pyramid has, resolved while the command
  // line is read (resolve_pyramid_defaults): as asked, or the layout's
  // defaults; 0 when the command line was not read.
  int32_t resolved_tile_size = 0;
  int32_t resolved_overlap = 0;
  std::optional<tile_encoding> encoding;  // default JPEG, PNG for a print with alpha
  int quality = 0;                        // JPEG and WebP, 1..100: quality_option's default
  std::optional<jpeg_chroma> chroma;      // JPEG colour tiles; default 4:4:4
  std::string iiif_id;                    // info.json's id; empty: the folder's file: URI
};

// The pyramid's own options, for its record: --tile-size, --overlap,
// --tile-format, --chroma and --iiif-id (--quality is shared_options.h's),
// each with where its value goes in the pyramid_options.
constexpr std::size_t pyramid_option_count = 6;
extern const format_option pyramid_format_options[pyramid_option_count];

// The defaults that depend on the layout `output_path` names, for the
// options not given: the tile size, 254 for Deep Zoom and 512 for IIIF,
// and the overlap, 1 for Deep Zoom and none for IIIF. Nothing for a name
// that is no pyramid's.
void resolve_pyramid_defaults(const std::string& output_path, sink_options& options);

// The refusal of options that don't go with the layout `output_path`
// names: --overlap or a tile size with IIIF beyond its rules, --iiif-id
// with Deep Zoom, --chroma with Deep Zoom tiles asked as PNG or WebP (no
// JPEG is written then), judged on the options given, before their
// defaults are resolved. An empty string when they go.
std::string pyramid_options_problem(const std::string& output_path, const sink_options& options);
