// The pictures the preview draws under its tiling, in memory: decoded from
// PNG or JPEG, and encoded as PNG to be embedded in the SVG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// 8-bit RGBA, sRGB as the picture's file held it, rows top first.
struct rgba_picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;  // width × height × 4
  // Converted from CMYK: the file itself is not embedded, since viewers
  // differ in drawing CMYK; these pixels are, as PNG.
  bool converted = false;
};

enum class picture_kind { png, jpeg };

// The kind of picture, from its first bytes; throws preview_error naming
// `path` when it is neither PNG nor JPEG.
picture_kind picture_kind_of(const std::string& bytes, const std::string& path);

// "image/png" or "image/jpeg".
const char* media_type(picture_kind kind);

// Decodes the whole picture, a CMYK or YCCK JPEG converted to RGB. Throws
// preview_error naming `path` when the file is damaged (libjpeg's warnings,
// such as a file cut short, included) or larger than 2^26 pixels (a
// preview needs far fewer).
rgba_picture decode_picture(const std::string& bytes, picture_kind kind,
                            const std::string& path);

// The picture as a PNG file, RGB when every pixel is opaque and RGBA
// otherwise.
std::string encode_png(const rgba_picture& picture);
