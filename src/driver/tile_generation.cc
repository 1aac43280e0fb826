// The tile loop: N × N pairs of documents, each the input documents with the
// tile's own centre and seed.
#include "tiling_driver.h"

#include "decimal_anchor.h"
#include "number_text.h"

#include <cstdio>

namespace {

// Centre of the i-th of N equal parts of [-0.5, 0.5]; exactly 0 for the
// middle index of an odd N.
double part_centre(int32_t index, double parts) {
  return ((index + 0.5) / parts) - 0.5;
}

std::string zero_filled_index(int32_t index) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", static_cast<int>(index));
  return text;
}

}  // namespace

tile_offsets tile_offset(const tile_job& job, int32_t row, int32_t column) {
  const double parts = job.factor;
  const double height = job.ImageHeight;
  double x;
  double y;
  if (job.tiling == tiling_mode::stratified) {
    // Sub-pixel positions: an N × N grid over one pixel, which spans 4 / H
    // view units (the view is 4 units high).
    x = (part_centre(column, parts) * 4.0) / height;
    y = (part_centre(row, parts) * 4.0) / height;
  } else {
    // Cell centres of an N × N grid over the whole view, 4A wide and 4 high.
    const double aspect = job.ImageWidth / height;
    x = (part_centre(column, parts) * 4.0) * aspect;
    y = part_centre(row, parts) * 4.0;
  }
  const view_matrix& m = job.matrix;
  return {(m.m00 * x) + (m.m01 * y), (m.m10 * x) + (m.m11 * y)};
}

int32_t tile_seed(int32_t jitter_seed, int32_t factor, int32_t row,
                  int32_t column) {
  if (jitter_seed == 0) return 0;
  // Unsigned arithmetic wraps modulo 2^32 where signed overflow would not.
  const uint32_t n = static_cast<uint32_t>(factor);
  const uint32_t seed = n * n * static_cast<uint32_t>(jitter_seed) +
                        n * static_cast<uint32_t>(row) +
                        static_cast<uint32_t>(column);
  return static_cast<int32_t>(seed);
}

std::string tile_file_name(const std::string& output_base, int32_t row,
                           int32_t column, const std::string& extension) {
  return output_base + "-" + zero_filled_index(row) + "-" +
         zero_filled_index(column) + extension;
}

void generate_tiles(const tile_job& job, key_value_list& settings,
                    key_value_list& location) {
  if (job.tiling == tiling_mode::stratified) {
    // N × N interleaved renders each add one sample per pixel, so each
    // jitters over 1/N of the range.
    assign_value(settings, "JitterScale",
                 format_double(job.JitterScale / static_cast<double>(job.factor)));
  } else {
    assign_value(location, "Zoom", format_zoom(scale_zoom(job.Zoom, job.factor)));
  }
  // Every tile rewrites these values in place, keeping their storage.
  const std::size_t seed_index = pair_index(settings, "JitterSeed");
  const std::size_t re_index = pair_index(location, "Re");
  const std::size_t im_index = pair_index(location, "Im");
  // The view centre's texts, converted once; each tile's text is derived
  // from them and the tile's small exact difference.
  const decimal_anchor re_anchor = make_decimal_anchor(job.Re, offset_bits(job.Re));
  const decimal_anchor im_anchor = make_decimal_anchor(job.Im, offset_bits(job.Im));
  std::size_t re_unchanged = 0;
  std::size_t im_unchanged = 0;
  for (int32_t row = 0; row < job.factor; ++row) {
    for (int32_t column = 0; column < job.factor; ++column) {
      const tile_offsets offsets = tile_offset(job, row, column);
      settings[seed_index].value =
          format_int(tile_seed(job.JitterSeed, job.factor, row, column));
      write_key_values(tile_file_name(job.output_base, row, column, ".wzs"),
                       settings);
      format_from_anchor(re_anchor, offset_coordinate(job.Re, offsets.re, job.Zoom),
                         location[re_index].value, re_unchanged);
      format_from_anchor(im_anchor, offset_coordinate(job.Im, offsets.im, job.Zoom),
                         location[im_index].value, im_unchanged);
      write_key_values(tile_file_name(job.output_base, row, column, ".wzr"),
                       location);
    }
  }
}
