// The one registry of the joiner's formats. Each format's whole record sits
// in its own folder below; this is the one place that lists them, so that
// the program finds a format by asking here and never names one.
#pragma once

#include "join/formats/image_format.h"

#include <string>
#include <vector>

// Every format the joiner knows, in the registry's order.
const std::vector<const image_format*>& image_formats();

// The format whose extension ends `path` (".png", ".exr", in any case), or
// nullptr.
const image_format* format_for_path(const std::string& path);

// The tiles' format named on the command line ("png", "exr"), or nullptr.
const image_format* tile_format_named(const std::string& name);

// The names --tiles takes, for messages: "png or exr".
std::string tile_format_names();

// The extensions known, for messages: ".png, .exr, .tif or .tiff".
std::string known_extensions();
