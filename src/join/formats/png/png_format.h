// PNG tiles and output through libpng. Palette images and grey below 8 bits
// are expanded to 8 bits, a tRNS colour key to an alpha channel; 8- and
// 16-bit grey, grey + alpha, RGB and RGBA pass as they are.
#pragma once

#include "join/formats/image_format.h"
#include "imaging/png_filter.h"
#include "join/formats/png/png_parallel_writer.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The chunks of tile (0, 0) that say how to show the pixels: gAMA, cHRM,
// sRGB, iCCP, sBIT and pHYs, in file order. Text and time chunks describe
// one tile, not the whole image, and are not kept.
struct png_display : display_metadata {
  std::vector<png_chunk> chunks;
  std::string display_difference(const display_metadata& other) const override;
  std::optional<print_resolution> resolution() const override;  // pHYs
  std::string icc_profile() const override;                      // iCCP
  bool marked_srgb() const override;                             // sRGB
};

std::unique_ptr<row_source> open_png_source(const std::string& path,
                                            const image_limits& limits);

// What may be asked of a PNG output.
constexpr int png_default_level = 6;
constexpr const char* png_default_level_text = "6";  // for --help
static_assert(png_default_level == 6, "png_default_level_text says 6");
struct png_options : format_options {
  int level = png_default_level;     // zlib's deflate level, 0..9
  std::optional<png_filter> filter;  // none: the default for the bit depth
};

// A non-interlaced PNG with the tiles' colour type and bit depth, the
// display chunks before the image data, filtered and deflated on the
// threads of `pool` by the parallel writer at the png_options' level with
// their filter (or the default for the bit depth), and the print_options'
// resolution as its pHYs in place of the tiles' own.
std::unique_ptr<row_sink> create_png_sink(int fd, const std::string& path,
                                          const image_description& output,
                                          const sink_options& options, job_pool& pool);

// PNG's whole record: ".png"; --level, --filter and --dpi; its structure
// walk, reader, sink and memory share.
extern const image_format png_format_record;
