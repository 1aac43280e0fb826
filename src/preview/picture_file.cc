#include "preview/picture_file.h"

#include "imaging/png_encoder.h"
#include "preview/preview_error.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

namespace {

// A picture under the preview is drawn at most 800 px wide; a file of more
// pixels than this is refused before its pixels are allocated.
constexpr int64_t largest_picture = int64_t{1} << 26;

void check_size(int64_t width, int64_t height, const std::string& path) {
  if (width < 1 || height < 1 || width * height > largest_picture) {
    throw preview_error(path + ": " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels is too large for a preview (at most 67108864 pixels)");
  }
}

rgba_picture decode_png(const std::string& bytes, const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    throw preview_error(path + ": not a readable PNG file (" + image.message + ")");
  }
  try {
    check_size(image.width, image.height, path);
  } catch (...) {
    png_image_free(&image);
    throw;
  }
  image.format = PNG_FORMAT_RGBA;
  rgba_picture picture;
  picture.width = static_cast<int32_t>(image.width);
  picture.height = static_cast<int32_t>(image.height);
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    const std::string reason = image.message;
    png_image_free(&image);
    throw preview_error(path + ": damaged PNG file (" + reason + ")");
  }
  return picture;
}

// libjpeg reports errors through a callback that must not return; it jumps
// back into decode_jpeg with the library's message kept.
struct jpeg_failure {
  jpeg_error_mgr manager;
  std::jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_error_exit(j_common_ptr info) {
  auto* failure = reinterpret_cast<jpeg_failure*>(info->err);
  info->err->format_message(info, failure->message);
  std::longjmp(failure->back, 1);
}

// A warning (level -1) is how libjpeg says a file is damaged but goes on:
// "Premature end of JPEG file", filling the rest with grey, or "Corrupt JPEG
// data". The joiner refuses a damaged tile, so the preview refuses a
// damaged picture the same way; trace messages (levels 0 and up) are quiet.
void jpeg_warning_is_error(j_common_ptr info, int level) {
  if (level < 0) jpeg_error_exit(info);
}

// One pixel of a CMYK picture as RGB, without a colour profile (a preview
// shows where the tiles lie, not the print's colours): each of R, G, B is
// what its ink and the black leave of white. A file with Adobe's marker
// (saw_Adobe_marker), as every program that writes CMYK JPEGs puts in,
// holds the inks inverted, 255 for none; without it 0 is none.
void cmyk_to_rgb(const uint8_t* cmyk, uint8_t* rgb, bool inverted) {
  const int k = inverted ? cmyk[3] : 255 - cmyk[3];
  for (int i = 0; i < 3; ++i) {
    const int left = inverted ? cmyk[i] : 255 - cmyk[i];
    rgb[i] = static_cast<uint8_t>((left * k + 127) / 255);
  }
}

// Only plain C data lives across the setjmp: the picture's rows are filled
// into storage made before it, so no destructor is skipped by the jump.
rgba_picture decode_jpeg(const std::string& bytes, const std::string& path) {
  jpeg_decompress_struct info{};
  jpeg_failure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpeg_error_exit;
  failure.manager.emit_message = jpeg_warning_is_error;
  rgba_picture picture;
  std::vector<uint8_t> row;
  if (setjmp(failure.back) != 0) {
    jpeg_destroy_decompress(&info);
    throw preview_error(path + ": damaged JPEG file (" + failure.message + ")");
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  const int64_t pixels = int64_t{info.image_width} * info.image_height;
  if (info.image_width < 1 || info.image_height < 1 || pixels > largest_picture) {
    const int64_t width = info.image_width, height = info.image_height;
    jpeg_destroy_decompress(&info);
    check_size(width, height, path);
  }
  // libjpeg turns YCCK into CMYK but either into RGB only by refusing.
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  const bool inverted = cmyk && info.saw_Adobe_marker;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&info);
  picture.width = static_cast<int32_t>(info.output_width);
  picture.height = static_cast<int32_t>(info.output_height);
  picture.converted = cmyk;
  picture.rgba.assign(static_cast<std::size_t>(pixels) * 4, 255);
  const std::size_t components = cmyk ? 4 : 3;
  row.resize(static_cast<std::size_t>(info.output_width) * components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    const std::size_t y = info.output_scanline;
    jpeg_read_scanlines(&info, rows, 1);
    uint8_t* out = picture.rgba.data() + y * info.output_width * 4;
    for (std::size_t x = 0; x < info.output_width; ++x) {
      const uint8_t* in = row.data() + components * x;
      if (cmyk) {
        cmyk_to_rgb(in, out + 4 * x, inverted);
      } else {
        out[4 * x] = in[0];
        out[4 * x + 1] = in[1];
        out[4 * x + 2] = in[2];
      }
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return picture;
}

}  // namespace

picture_kind picture_kind_of(const std::string& bytes, const std::string& path) {
  if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return picture_kind::png;
  if (bytes.compare(0, 3, "\xff\xd8\xff") == 0) return picture_kind::jpeg;
  throw preview_error(path + ": not a PNG or JPEG file");
}

const char* media_type(picture_kind kind) {
  return kind == picture_kind::png ? "image/png" : "image/jpeg";
}

rgba_picture decode_picture(const std::string& bytes, picture_kind kind,
                            const std::string& path) {
  return kind == picture_kind::png ? decode_png(bytes, path) : decode_jpeg(bytes, path);
}

// Marked sRGB, each row with the filter whose residuals are smallest.
std::string encode_png(const rgba_picture& picture) {
  bool opaque = true;
  for (std::size_t i = 3; i < picture.rgba.size(); i += 4) opaque &= picture.rgba[i] == 255;
  std::vector<uint8_t> pixels;
  if (opaque) {
    pixels.reserve(picture.rgba.size() / 4 * 3);
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
      pixels.insert(pixels.end(), picture.rgba.begin() + i, picture.rgba.begin() + i + 3);
    }
  }
  png_image_format format;
  format.width = static_cast<uint32_t>(picture.width);
  format.height = static_cast<uint32_t>(picture.height);
  format.colour_type = opaque ? 2 : 6;
  try {
    return encode_png(format, {{"sRGB", std::string(1, '\0')}},
                      streamed_png_encoding(png_filter::adaptive),
                      opaque ? pixels.data() : picture.rgba.data());
  } catch (const std::exception& error) {
    throw preview_error(std::string("can't encode the picture as PNG: ") + error.what());
  }
}
