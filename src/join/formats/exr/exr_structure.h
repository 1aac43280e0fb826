// Whether a single-part OpenEXR file (scanline or tiled) is whole, told
// from its structure alone, before any pixel is decoded: the header, then
// every entry of the offset table pointing past the table at a block whose
// header and data lie inside the file. Deep and multi-part files pass here
// untouched: the reader refuses them with its own reason.
#pragma once

#include "join/formats/byte_reader.h"

#include <string>

// The reason the file is no whole OpenEXR file ("line block 3 lies past the
// end of the file (truncated?)"), or an empty string.
std::string exr_structure_problem(byte_reader& file);

