// TIFF output from PNG tiles: grey, grey + alpha, RGB or RGBA at 8 or 16
// bits, kept as the tiles have them, with tile (0, 0)'s resolution and ICC
// profile. The joiner writes TIFF but never reads it.
#pragma once

#include "join/formats/image_format.h"
#include "join/formats/tiff/tiff_strips.h"

#include <memory>
#include <optional>
#include <string>

// What may be asked of a TIFF output.
struct tiff_options : format_options {
  tiff_compression compression = tiff_compression::deflate;  // with predictor 2
  std::optional<int> level;  // deflate level 0..9; unset: tiff_default_level
  bool bigtiff = false;      // forced; else only when the file could pass 4 GiB
};

// Strips compressed on the threads of `pool` by tiff_parallel_writer as
// the tiff_options say; BigTIFF when forced or when the file could pass
// 4 GiB (the sink's note then says so). The resolution is the
// print_options' or else the tiles'. Throws image_error for channels TIFF
// output does not take, or a write that fails.
std::unique_ptr<row_sink> create_tiff_sink(int fd, const std::string& path,
                                           const image_description& output,
                                           const sink_options& options, job_pool& pool);

// TIFF's whole record: ".tif" and ".tiff", joined from PNG tiles; --level,
// --compression, --bigtiff and --dpi; its sink and memory share.
extern const image_format tiff_format_record;
