#include "driver/tile_generation.h"

#include "numeric/decimal_anchor.h"
#include "numeric/number_text.h"
#include "tiling/tile_naming.h"

void generate_tiles(const tile_job& job, key_value_list& settings,
                    key_value_list& location) {
  if (job.tiling == tiling_kind::stratified) {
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
  // Everything but the three changing values is rendered once for the run.
  document_layout settings_layout = lay_out_document(settings, {seed_index});
  document_layout location_layout = lay_out_document(location, {re_index, im_index});
  // One name per kind of document, rewritten for each tile only after the
  // write of the tile before has let go of it: while a document is written,
  // a signal handler may read its name (document/unfinished_file.h).
  std::string settings_name;
  std::string location_name;
  // The tile centres and the scratch of their texts, storage kept from tile
  // to tile.
  coord_float tile_re;
  coord_float tile_im;
  anchor_workspace workspace;
  for (int32_t row = 0; row < job.factor; ++row) {
    for (int32_t column = 0; column < job.factor; ++column) {
      const tile_offsets offsets = tile_offset(job, row, column);
      assign_tile_file_name(settings_name, job.output_base, row, column, ".wzs");
      assign_tile_file_name(location_name, job.output_base, row, column, ".wzr");
      settings[seed_index].value =
          format_int(tile_seed(job.JitterSeed, job.factor, row, column));
      write_key_values(settings_name, settings, settings_layout);
      assign_offset_coordinate(tile_re, job.Re, offsets.re, job.Zoom);
      assign_offset_coordinate(tile_im, job.Im, offsets.im, job.Zoom);
      format_from_anchor(re_anchor, tile_re, location[re_index].value, re_unchanged,
                         workspace);
      format_from_anchor(im_anchor, tile_im, location[im_index].value, im_unchanged,
                         workspace);
      write_key_values(location_name, location, location_layout);
    }
  }
}
