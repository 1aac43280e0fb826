// Whether an image file is whole and well formed, told from its structure
// alone, before any pixel is decoded: so that every broken tile of a run is
// found (and all of them listed) before the output is created, in about the
// time it takes to read the files once. Each format walks its own
// structure (image_format::structure_problem); what only decoding can show
// (a fault inside the compressed data, a stream holding more or fewer rows
// than declared) is left to the decoder.
#pragma once

#include "join/formats/image_format.h"

#include <cstddef>
#include <string>

// The reason the file is not a whole, well-formed image of `format`, or an
// empty string when it is (or when the format has no walk). The reason
// does not name the file: "the file ends early (truncated?)", "chunk 3
// (IDAT) has a wrong checksum (damaged file)". A path that is not a regular
// file is refused as "not a regular file" before it is read, so that a FIFO
// cannot stall the check.
std::string image_structure_problem(const std::string& path, const image_format& format);

// The same for a file's bytes in memory.
std::string image_structure_problem(const unsigned char* bytes, std::size_t size,
                                    const image_format& format);
