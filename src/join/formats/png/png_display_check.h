// Which of a tile's display chunks (gAMA, cHRM, sRGB, iCCP, sBIT, pHYs)
// libpng itself finds invalid: the joiner keeps them as bytes to copy into
// the output, so libpng never reads them there, and a bad one copied would
// make the output the file that a viewer warns about.
#pragma once

#include "imaging/png_chunks.h"

#include <string>
#include <vector>

// The types of the chunks among `chunks` that libpng warns about or
// refuses when it reads them in an image with this IHDR (and, for a
// palette image, this PLTE), in the order given. A chunk that is fine alone
// but contradicts another (a gAMA that an sRGB overrides) is named too.
std::vector<std::string> invalid_display_chunks(const std::string& ihdr, const std::string& plte,
                                                const std::vector<png_chunk>& chunks);
