// The one PNG encoder: the file's head, its rows filtered and deflated in
// one stream, and its end. The joiner's parallel print writer
// (join/formats/png/png_parallel_writer.h) shares its head, its filters and
// its framing, and deflates strips side by side instead; the pyramid's
// tiles (through the PNG record), the demo renderer's images and the
// preview's pictures are encoded here, each with the settings that made
// their bytes what they are.
//
// Rows come in the program's own layout: 16-bit samples native-endian, as
// every row in memory holds them. The encoder turns them into PNG's
// big-endian order at its edge.
#pragma once

#include "imaging/png_chunks.h"
#include "imaging/png_filter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the PNG's IHDR says: size, 8 or 16 bits per sample, and colour type 0
// (grey), 2 (RGB), 4 (grey and alpha) or 6 (RGBA). Never interlaced.
struct png_image_format {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bit_depth = 8;
  uint8_t colour_type = 2;
};

// The bytes of one row: width × channels × bit_depth / 8.
size_t png_row_bytes(const png_image_format& format);

// Writes the signature, IHDR and the chunks before the image data (the
// display chunks gAMA, cHRM, sRGB, iCCP, sBIT, pHYs and text as iTXt, in
// the order given). Throws std::invalid_argument for a format PNG cannot
// hold or a chunk of another type; whatever sink throws.
void write_png_head(const png_byte_sink& sink, const png_image_format& format,
                    const std::vector<png_chunk>& chunks);

// One row of `bytes` in the program's layout as PNG stores it: 16-bit
// samples big-endian, 8-bit ones as they are.
void png_samples_in_file_order(const uint8_t* row, size_t bytes, int bit_depth, uint8_t* out);

// How the filtered rows are deflated.
enum class png_deflater {
  // zlib fed row by row; IDAT chunks of idat_bytes as its output fills them.
  zlib_stream,
  // libdeflate on the whole filtered image at once (as fast as zlib at a
  // smaller size; for images held whole in memory).
  libdeflate_whole,
};

// How the rows become the image data.
struct png_encoding {
  png_filter filter = png_filter::up;
  // The first row unfiltered (type 0) whatever the filter: for "up", whose
  // first row would only repeat itself behind another type byte.
  bool first_row_unfiltered = false;
  // On an image one pixel wide, no filter that predicts from the left; on
  // one row high, none that predicts from above (they would only repeat
  // another filter's bytes, or the unfiltered ones).
  bool fitted_filters = false;
  png_deflater deflater = png_deflater::zlib_stream;
  int level = 6;  // 0 to 9 for zlib, 0 to 12 for libdeflate
  // zlib only: its Z_FILTERED strategy, and a window no larger than an image
  // under 16 KiB of filtered bytes needs, its zlib header saying so.
  bool filtered_strategy = false;
  bool fitted_window = false;
  // The data of every IDAT chunk but the last (zlib's output buffer).
  size_t idat_bytes = 8192;
};

// The demo renderer's and the preview's way, kept as their files have
// always been made: `filter` on every row (of those the image's size
// leaves), zlib fed row by row at level 6 with its filtered strategy, a
// window fitted to a small image and IDAT chunks of 8 KiB.
png_encoding streamed_png_encoding(png_filter filter);

// A PNG written row by row on one thread.
class png_encoder {
 public:
  // Writes the head (write_png_head). Throws std::invalid_argument for a
  // level out of range too, std::bad_alloc when the deflater has no memory.
  png_encoder(const png_image_format& format, const std::vector<png_chunk>& chunks,
              const png_encoding& encoding, png_byte_sink sink);
  ~png_encoder();
  png_encoder(const png_encoder&) = delete;
  png_encoder& operator=(const png_encoder&) = delete;

  // The next row, png_row_bytes long, in the program's layout. Throws
  // std::logic_error past the last row; whatever the sink throws.
  void write_row(const uint8_t* row);

  // After the last row: the rest of the image data and IEND. Throws
  // std::logic_error when rows are missing.
  void finish();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

// A whole image, its rows one after another in the program's layout, as a
// PNG file in memory.
std::string encode_png(const png_image_format& format, const std::vector<png_chunk>& chunks,
                       const png_encoding& encoding, const uint8_t* rows);
