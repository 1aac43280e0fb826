// The web pyramid outputs: Deep Zoom (NAME.dzi, NAME_files/, NAME.html) and
// a IIIF Image API 3 level-0 static layout (DIR/info.json, its tiles,
// DIR/index.html), every level made in the one pass over the print's rows
// and its tiles encoded on the join's threads.
#pragma once

#include "join/formats/image_format.h"

#include <memory>
#include <string>

// The sink of a pyramid into the place `path` names (the .dzi, or
// DIR/info.json), by the pyramid_options. It writes its own folder and
// files, so `fd` is unused. An OpenEXR print's colour is made sRGB first
// (pyramid_pixels.h). Throws image_error, before it writes anything,
// for a print the web can't show (not 8- or 16-bit grey or colour, nor
// half or float with R, G, B or Y), JPEG
// tiles asked of a print with alpha, a folder it must not replace, or a
// missing viewer library.
std::unique_ptr<row_sink> create_pyramid_sink(int fd, const std::string& path,
                                              const image_description& output,
                                              const sink_options& options, job_pool& pool);

// Before anything is read: mends what a run of the same output cut short
// by a kill left (pyramid_folder.h), then refuses (image_error naming
// `path`) a folder or page that must not be replaced.
void check_pyramid_output(const std::string& path, const std::string& location_path);

// The pyramid's whole record: ".dzi" and "info.json"; --tile-size,
// --overlap, --tile-format, --quality and --iiif-id; its sink, which writes
// a folder, and its memory share.
extern const image_format pyramid_format_record;
