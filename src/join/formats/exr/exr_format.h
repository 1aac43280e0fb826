// OpenEXR tiles and output through the OpenEXR library. Single-part
// scanline and tiled files (tiled: the full-resolution level); every channel
// passes with its name and pixel type (half, float, uint), nothing dropped
// or converted. Deep and multi-part files, subsampled channels and a data
// window other than the display window are refused.
#pragma once

#include "join/formats/image_format.h"

#include <OpenEXR/ImfChromaticities.h>
#include <OpenEXR/ImfCompression.h>
#include <ImathVec.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

// What tile (0, 0) says about showing its pixels, kept for the output, and
// how it was compressed.
struct exr_display : display_metadata {
  Imf::Compression compression = Imf::ZIP_COMPRESSION;
  float pixel_aspect_ratio = 1;
  Imath::V2f screen_window_center{0, 0};
  float screen_window_width = 1;
  std::optional<Imf::Chromaticities> chromaticities;
  std::optional<float> white_luminance;
  std::string display_difference(const display_metadata& other) const override;
};

// The output's compression for tiles compressed with `tiles`: the same when
// lossless, ZIP when lossy, so that the decoded samples are kept exactly.
Imf::Compression output_compression(Imf::Compression tiles);

// Checks the start of a file (magic number, version flags, header
// attributes) against what the joiner reads and against `limits`, before
// the OpenEXR library is given the file: a deep, multi-part or damaged file
// and a header claiming a huge image are refused here, not allocated.
// Returns an empty string when the header is fit to open, else the reason.
std::string check_exr_header(const unsigned char* bytes, std::size_t size,
                             const image_limits& limits);

std::unique_ptr<row_source> open_exr_source(const std::string& path,
                                            const image_limits& limits);

// A scanline file of the tiles' channels, data and display window
// (0, 0)–(N·W − 1, N·H − 1), tile (0, 0)'s display attributes, compressed
// as output_compression gives, its line blocks compressed on `pool`.
// Nothing of the output is asked for: it follows the tiles.
std::unique_ptr<row_sink> create_exr_sink(int fd, const std::string& path,
                                          const image_description& output,
                                          const sink_options& options, job_pool& pool);

// OpenEXR's whole record: ".exr"; no options; its structure walk, reader,
// sink and memory share.
extern const image_format exr_format_record;
