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

struct pyramid_options : format_options {
  std::optional<int32_t> tile_size;       // default 254 (Deep Zoom), 512 (IIIF)
  std::optional<int32_t> overlap;         // default 1 (Deep Zoom); IIIF has none
  std::optional<tile_encoding> encoding;  // default JPEG, PNG for a print with alpha
  int quality = 85;                       // JPEG and WebP, 1..100
  std::optional<jpeg_chroma> chroma;      // JPEG colour tiles; default 4:4:4
  std::string iiif_id;                    // info.json's id; empty: the folder's file: URI
};

// The options' readers, for the record: --tile-size, --overlap,
// --tile-format, --quality, --chroma and --iiif-id, each into the
// pyramid_options.
// Each returns the refusal's words ("invalid tile size 'x' (a whole number
// from 1 to 8192)"), or an empty string.
std::string read_tile_size(const std::string& value, sink_options& options);
std::string read_overlap(const std::string& value, sink_options& options);
std::string read_tile_format(const std::string& value, sink_options& options);
std::string read_quality(const std::string& value, sink_options& options);
std::string read_chroma(const std::string& value, sink_options& options);
// An absolute http or https URL with a host, and no query, fragment,
// space, control character or byte past ASCII: the base of every tile's
// URL, which a client appends paths to.
std::string read_iiif_id(const std::string& value, sink_options& options);

// The refusal of options that don't go with the layout `output_path`
// names: --overlap or a tile size with IIIF beyond its rules, --iiif-id
// with Deep Zoom, --chroma with Deep Zoom tiles asked as PNG or WebP (no
// JPEG is written then). An empty string when they go.
std::string pyramid_options_problem(const std::string& output_path, const sink_options& options);
