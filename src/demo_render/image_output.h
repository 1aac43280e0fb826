// The rendered image written band by band, in PNG or OpenEXR, to a file
// descriptor: the escape count and its colour for every pixel.
#pragma once

#include "demo_render/escape_count.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class image_kind { png, exr };

// png for a path ending in ".png", exr for ".exr" (letter case ignored);
// throws demo_render_error for any other.
image_kind image_kind_of(const std::string& path);

struct image_shape {
  int32_t width;
  int32_t height;
  int depth;    // PNG: 8 or 16 bits per sample
  int threads;  // OpenEXR: threads compressing line blocks
};

// Bands of rows are encoded into one of two slots, so that one band can be
// written while the next is encoded.
class image_writer {
 public:
  static constexpr int slots = 2;
  virtual ~image_writer() = default;
  // Makes room in `slot` for a band of `rows` rows; the band's earlier rows
  // there must have been written.
  virtual void start_band(int slot, int32_t rows) = 0;
  // Row `row` of the band in `slot`, from its `shape.width` points. Called
  // from any thread, once for each row, at the same time for different rows.
  virtual void encode_row(int slot, int32_t row, const escape* points) = 0;
  // Writes the band in `slot`, every row of which is encoded, after the
  // bands before it. Throws demo_render_error naming the output.
  virtual void write_band(int slot) = 0;
  // Ends the file after the last band. Throws demo_render_error naming
  // the output when anything could not be written.
  virtual void finish() = 0;
};

// PNG: 8- or 16-bit RGB, the palette's sRGB colours, marked sRGB.
// OpenEXR: R, G, B as half (linear light), N as uint (the escape count), NF
// as float (the smooth count), ZIP compression.
// `path` names the output in messages; the bytes go to `fd`.
std::unique_ptr<image_writer> make_image_writer(image_kind kind, int fd,
                                                const std::string& path,
                                                const image_shape& shape);
