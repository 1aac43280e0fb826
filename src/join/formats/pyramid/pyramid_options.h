// What may be asked of a web pyramid, and the refusals of values it can't
// take. The command line hands each of these options here by name.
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
  std::string iiif_id;                    // info.json's id; empty: the layout's own folder
  // The run's location document: the folder a pyramid replaces must not
  // hold it or its tiles.
  std::string location_path;
  std::vector<std::string> given;  // the options given, as "--overlap", for refusals
};

// The options, each taking a value: "tile-size", "overlap", "tile-format",
// "quality", "iiif-id".
const std::vector<std::string>& pyramid_option_names();

// Reads option `name`'s value into `options`. Returns the refusal's words
// ("invalid tile size 'x' (a whole number from 1 to 8192)"), or nothing.
std::optional<std::string> read_pyramid_option(const std::string& name, const std::string& value,
                                               pyramid_options& options);

// The refusal of options that don't go with `output_path`: any of them
// without a pyramid output, --overlap or a tile size with IIIF beyond its
// rules, --iiif-id with Deep Zoom. Nothing when they go.
std::optional<std::string> check_pyramid_options(const pyramid_options& options,
                                                 const std::string& output_path);
