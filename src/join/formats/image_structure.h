// Whether an image file is whole and well formed, told from its structure
// alone, before any pixel is decoded: so that every broken tile of a run is
// found (and all of them listed) before the output is created, in about the
// time it takes to read the files once.
//
// PNG: the signature, every chunk's length and checksum, IHDR first and
// sound, PLTE where the colour type needs one, image data (IDAT) present and
// in one run, no animation (acTL), IEND last with nothing after it, and
// enough compressed bytes to hold the rows IHDR declares (deflate never
// packs more than 1032 bytes into one). OpenEXR (single part, scanline or
// tiled): the header, then every entry of the offset table pointing past
// the table at a block whose header and data lie inside the file.
//
// What only decoding can show (a fault inside the compressed data, a stream
// holding more or fewer rows than declared) is left to the decoder. Deep
// and multi-part OpenEXR files pass here untouched: the OpenEXR reader
// refuses them with its own reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class image_container { png, exr };

// The container whose extension ends `path` (".png", ".exr", in any case);
// false when neither does.
bool container_for_path(const std::string& path, image_container& container);

// The reason the file is not a whole, well-formed image of `container`, or
// an empty string when it is. The reason does not name the file: "the file
// ends early (truncated?)", "chunk 3 (IDAT) has a wrong checksum (damaged
// file)". A path that is not a regular file is refused as "not a regular
// file" before it is read, so that a FIFO cannot stall the check.
std::string image_structure_problem(const std::string& path, image_container container);

// The same for a file's bytes in memory.
std::string image_structure_problem(const unsigned char* bytes, std::size_t size,
                                    image_container container);

// The scanlines in one block of an OpenEXR scanline file compressed with
// `compression` (the file's compression attribute: 0 none … 9 DWAB), or 1
// for a value it does not know.
int exr_lines_per_block(int compression);

// The decoded size of a PNG's rows as its header declares them: every row
// (every pass's row for Adam7) with its filter byte. Saturates at
// UINT64_MAX.
uint64_t png_declared_row_bytes(uint32_t width, uint32_t height, int bit_depth, int color_type,
                                bool interlaced);
