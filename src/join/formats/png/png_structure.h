// Whether a PNG file is whole and well formed, told from its structure
// alone, before any pixel is decoded: the signature, every chunk's length
// and checksum, IHDR first and sound, PLTE where the colour type needs one,
// image data (IDAT) present and in one run, no animation (acTL), IEND last
// with nothing after it, and enough compressed bytes to hold the rows IHDR
// declares (deflate never packs more than 1032 bytes into one). A fault
// inside the compressed data is left to the decoder.
#pragma once

#include "join/formats/byte_reader.h"

#include <cstdint>
#include <string>

// The reason the file is no whole PNG ("chunk 3 (IDAT) has a wrong checksum
// (damaged file)"), or an empty string.
std::string png_structure_problem(byte_reader& file);

// The decoded size of a PNG's rows as its header declares them: every row
// (every pass's row for Adam7) with its filter byte. Saturates at
// UINT64_MAX.
uint64_t png_declared_row_bytes(uint32_t width, uint32_t height, int bit_depth, int color_type,
                                bool interlaced);
