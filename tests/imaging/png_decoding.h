// A PNG file in memory decoded by libpng, an independent decoder, for the
// tests of the program's PNG writers.
#pragma once

#include "imaging/png_encoder.h"

#include <cstdint>
#include <string>
#include <vector>

// Decodes `size` bytes at `file` into `rows` in the program's layout (16-bit
// samples native-endian) and `format` as its IHDR says; "" or libpng's
// error.
std::string decode_with_libpng(const uint8_t* file, size_t size, png_image_format& format,
                               std::vector<uint8_t>& rows);
