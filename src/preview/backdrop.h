// The picture drawn under the preview's tiling (--under, --render), as a
// data URI, so that the SVG stays one file that can be sent as it is.
#pragma once

#include "preview/preview_picture.h"

#include <cstdint>
#include <string>

// The picture's size in pixels for the view's frame: each side rounded, at
// least 1.
struct picture_size {
  int32_t width;
  int32_t height;
};
picture_size backdrop_size(view_frame frame);

// "data:MEDIA_TYPE;base64,..." of `bytes`.
std::string data_uri(const char* media_type, const std::string& bytes);

// The PNG or JPEG file at `path`, a picture of the whole view of
// `view_width` × `view_height` pixels: as it is when it is no larger than
// `size`, else shrunk to `size` by area averaging and encoded as PNG.
// Throws preview_error naming the file when it cannot be read, is neither
// PNG nor JPEG, is damaged, or has another aspect than the view's (beyond
// the rounding of one side to whole pixels).
std::string backdrop_from_file(const std::string& path, int32_t view_width, int32_t view_height,
                               picture_size size);
