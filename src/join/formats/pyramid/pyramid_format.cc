#include "join/formats/pyramid/pyramid_format.h"

#include "join/formats/pyramid/pyramid_documents.h"
#include "join/formats/pyramid/pyramid_options.h"
#include "numeric/saturating.h"

#include <algorithm>
#include <iterator>

namespace {

// What the level builder and the encoders hold, from the print's width:
// every level keeps the rows of its current row of tiles and one more, and
// a row of tiles in flight keeps as many again alive; the levels' widths
// add up to less than twice the print's. Samples are 16-bit, at most four
// a pixel. A tile is --tile-size with its overlap on both sides; without
// --tile-size, the larger of the layouts' defaults (IIIF's 512, no
// overlap), so that Deep Zoom's 254 + 2 is counted with room to spare: the
// figure is a bound, not the default. Each job in flight (4 a
// thread, and 8) holds its tile cut out and encoded. A IIIF layout holds
// the levels it writes whole as they are made (iiif_whole_side on the
// longer side, 8-bit), a third more for those below the largest, and their
// files once encoded: three bytes a sample, counted whatever the layout,
// which the options don't say.
uint64_t pyramid_encoder_bytes(const image_description& output, unsigned threads,
                               const sink_options& options) {
  uint64_t tile = iiif_tile_size;
  if (const auto* asked = options.find<pyramid_options>(); asked && asked->tile_size) {
    tile = static_cast<uint64_t>(*asked->tile_size) +
           2 * static_cast<uint64_t>(asked->overlap.value_or(deep_zoom_overlap));
  }
  const uint64_t tile_rows = tile + 1;
  const uint64_t channels = std::min<uint64_t>(output.channels.size(), 4);
  const uint64_t level_row_bytes =
      saturating_multiply(saturating_multiply(static_cast<uint64_t>(output.width), 2), channels * 2);
  const uint64_t levels = saturating_multiply(saturating_multiply(level_row_bytes, tile_rows), 2);
  // A tile is no larger than the print; its 8-bit samples and its file,
  // and a IIIF layout's JPEG copy of a PNG or WebP tile (made from its
  // colour without alpha).
  const uint64_t tile_pixels = std::min<uint64_t>(tile, static_cast<uint64_t>(output.width)) *
                               std::min<uint64_t>(tile, static_cast<uint64_t>(output.height));
  const uint64_t tile_bytes = saturating_multiply(tile_pixels, channels * 3);
  const uint64_t jobs = saturating_multiply(4, threads) + 8;
  const uint64_t cap = static_cast<uint64_t>(iiif_whole_side(static_cast<int32_t>(tile)));
  const uint64_t whole = saturating_multiply(
      saturating_multiply(std::min<uint64_t>(static_cast<uint64_t>(output.width), cap),
                          std::min<uint64_t>(static_cast<uint64_t>(output.height), cap)),
      channels * 3);
  return saturating_add(saturating_add(levels, saturating_multiply(jobs, tile_bytes)), whole);
}

image_format pyramid_record() {
  image_format r;
  r.name = "web pyramid";
  r.extensions = {".dzi", "info.json"};
  r.tile_extension = ".png";
  r.options = {std::begin(pyramid_format_options), std::end(pyramid_format_options)};
  // Written, never read: no structure walk, no source, no decoder.
  r.create_sink = create_pyramid_sink;
  r.library_bytes = 0;  // libjpeg-turbo and libwebp are part of the program's own share
  r.encoder_bytes = pyramid_encoder_bytes;
  r.usage_line = "NAME.dzi|DIR/info.json";
  r.paragraph =
      "NAME.dzi writes a Deep Zoom pyramid: NAME.dzi, the tiles in\n"
      "NAME_files/LEVEL/COLUMN_ROW.EXT and the viewer page NAME.html.\n"
      "DIR/info.json writes a IIIF Image API 3 level-0 layout in DIR, with the\n"
      "viewer page DIR/index.html. Both pages open from disk or any web server.\n"
      "PNG or WebP IIIF tiles have JPEG copies beside them, level 0's format.\n"
      "From OpenEXR tiles (--tiles exr) the colour is made 8-bit sRGB.\n";
  r.options_problem = pyramid_options_problem;
  r.writes_folder = true;
  r.joined_from_any = true;  // from PNG or OpenEXR tiles
  r.check_target = check_pyramid_output;
  r.resolve_defaults = resolve_pyramid_defaults;
  return r;
}

}  // namespace

const image_format pyramid_format_record = pyramid_record();
