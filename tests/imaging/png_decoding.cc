/*
 * Decodes a PNG held in memory with libpng and hands back its error as text. The callbacks share
 * one struct on the stack: the read callback copies bytes from it and moves its offset, and the
 * error callback stores the message there, then jumps back to the setjmp point, where libpng's
 * structs are freed. The header is read first, since the buffer for the rows is sized from it.
 */
#include "png_decoding.h"

#include "imaging/byte_order.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

std::string decode_with_libpng(const uint8_t* file, size_t size, png_image_format& format,
                               std::vector<uint8_t>& rows) {
  struct reader {
    const uint8_t* file;
    size_t size;
    size_t at;
    std::string error;
  } state{file, size, 0, ""};
  png_structp png = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, &state,
      [](png_structp p, png_const_charp message) {
        static_cast<reader*>(png_get_error_ptr(p))->error = message;
        png_longjmp(p, 1);
      },
      [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(png);
  png_set_read_fn(png, &state, [](png_structp p, png_bytep data, png_size_t wanted) {
    auto* r = static_cast<reader*>(png_get_io_ptr(p));
    if (r->size - r->at < wanted) png_error(p, "read past the end");
    std::memcpy(data, r->file + r->at, wanted);
    r->at += wanted;
  });
  // Every variable changed after setjmp is outside this frame.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return state.error.empty() ? "libpng error" : state.error;
  }
  png_read_info(png, info);
  format.width = png_get_image_width(png, info);
  format.height = png_get_image_height(png, info);
  format.bit_depth = png_get_bit_depth(png, info);
  format.colour_type = png_get_color_type(png, info);
  // PNG stores 16-bit samples big-endian. The swap has to be set before png_read_update_info,
  // which settles the transformations.
  if (format.bit_depth == 16 && host_is_little_endian()) png_set_swap(png);
  png_read_update_info(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  rows.assign(row_bytes * format.height, 0);
  for (uint32_t y = 0; y < format.height; ++y) {
    png_read_row(png, rows.data() + y * row_bytes, nullptr);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return "";
}
