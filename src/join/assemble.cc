#include "join/assemble.h"

#include "join/pipeline/band_plan.h"
#include "join/stand_in_tile.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

using source_map = std::map<std::pair<int32_t, int32_t>, std::unique_ptr<row_source>>;

// Readies the sources for `band` and starts decoding its tiles into `data`
// on the pool. Called only while no other band decodes: the map changes
// here, and the jobs then look up their own slots in it.
job_pool::batch start_band(const join_plan& plan, const band_plan& band, source_map& sources,
                           unsigned char* data, job_pool& pool, const image_limits& limits) {
  const join_layout& layout = plan.layout;
  // Tile rows left behind are done: their decoders go.
  const tile_row_span span = open_tile_rows(layout, band.first_row);
  for (auto it = sources.begin(); it != sources.end();) {
    const int32_t tile_row = it->first.first;
    it = tile_row < span.first || tile_row > span.last ? sources.erase(it) : std::next(it);
  }
  // A slot for each tile of the band, which its job fills on its own.
  for (const tile_band_rows& tile : band.tiles) {
    sources.emplace(std::make_pair(tile.tile_row, tile.tile_column), nullptr);
  }

  return pool.start(band.groups.size(), [&plan, &band, &sources, data, limits](std::size_t group) {
    const join_layout& layout = plan.layout;
    for (std::size_t index : band.groups[group]) {
      const tile_band_rows& tile = band.tiles[index];
      std::unique_ptr<row_source>& source = sources.at({tile.tile_row, tile.tile_column});
      if (!source && stands_in(plan, tile.tile_row, tile.tile_column)) {
        // A stratified tile's samples come from another tile: its pixels
        // sit among every other tile's, where a pattern would be noise.
        if (layout.tiling == tiling_kind::adjacent) {
          source = std::make_unique<stand_in_source>(plan.tile);
        } else {
          source = plan.tile_format->open_source(
              tile_image_path(plan, plan.first_usable.first, plan.first_usable.second), limits);
        }
      }
      if (!source) {
        const std::string path = tile_image_path(plan, tile.tile_row, tile.tile_column);
        source = plan.tile_format->open_source(path, limits);
        const image_description& image = source->description();
        if (image.width != plan.tile.width || image.height != plan.tile.height ||
            image.channels != plan.tile.channels) {
          throw join_error(path + ": changed while the join was running");
        }
      }
      for (std::size_t offset : tile.first_byte) {
        source->read_row(data + offset, tile.pixel_stride);
      }
    }
  });
}

}  // namespace

void assemble(const join_plan& plan, row_sink& sink, job_pool& pool,
              const assemble_options& options, const progress_callback& progress) {
  const join_layout& layout = plan.layout;
  const std::size_t pixel = pixel_bytes(plan.tile);
  const std::size_t row_bytes = static_cast<std::size_t>(output_width(layout)) * pixel;
  const int64_t height = output_height(layout);
  source_map sources;
  // Two bands, so that the next one decodes while the sink takes this one:
  // with one, the cores went without decoding work each time the joining
  // thread handed a band over.
  band_plan bands[2];
  std::vector<unsigned char> band_data[2];
  auto start = [&](int slot, int64_t first) {
    bands[slot] = plan_band(layout, first, pixel, options.band_bytes);
    band_data[slot].resize(static_cast<std::size_t>(bands[slot].rows) * row_bytes);
    return start_band(plan, bands[slot], sources, band_data[slot].data(), pool, options.limits);
  };

  if (height > 0) {
    // Declared after the bands, so that a batch still running when a throw
    // unwinds is waited for before what it uses goes.
    job_pool::batch decoding = start(0, 0);
    for (int slot = 0;; slot = 1 - slot) {
      decoding.finish();
      const int64_t next = bands[slot].first_row + bands[slot].rows;
      if (next < height) decoding = start(1 - slot, next);
      sink.write_rows(band_data[slot].data(), static_cast<std::size_t>(bands[slot].rows));
      progress(next);
      if (next >= height) break;
    }
  }
  sink.finish();
}
