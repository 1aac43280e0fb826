#include "join/assemble.h"

#include "join/pipeline/band_plan.h"
#include "join/stand_in_tile.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

void assemble(const join_plan& plan, row_sink& sink, job_pool& pool,
              const assemble_options& options, const progress_callback& progress) {
  const join_layout& layout = plan.layout;
  const std::size_t pixel = pixel_bytes(plan.tile);
  const std::size_t row_bytes = static_cast<std::size_t>(output_width(layout)) * pixel;
  const int64_t height = output_height(layout);
  std::map<std::pair<int32_t, int32_t>, std::unique_ptr<row_source>> sources;
  std::vector<unsigned char> band_data;

  for (int64_t first = 0; first < height;) {
    const band_plan band = plan_band(layout, first, pixel, options.band_bytes);
    band_data.resize(static_cast<std::size_t>(band.rows) * row_bytes);

    // Tile rows left behind are done: their decoders go.
    const tile_row_span span = open_tile_rows(layout, first);
    for (auto it = sources.begin(); it != sources.end();) {
      const int32_t tile_row = it->first.first;
      it = tile_row < span.first || tile_row > span.last ? sources.erase(it) : std::next(it);
    }
    // A slot for each tile of the band, which its job fills on its own.
    for (const tile_band_rows& tile : band.tiles) {
      sources.emplace(std::make_pair(tile.tile_row, tile.tile_column), nullptr);
    }

    unsigned char* data = band_data.data();
    pool.run(band.groups.size(), [&](std::size_t group) {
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
                tile_image_path(plan, plan.first_usable.first, plan.first_usable.second),
                options.limits);
          }
        }
        if (!source) {
          const std::string path = tile_image_path(plan, tile.tile_row, tile.tile_column);
          source = plan.tile_format->open_source(path, options.limits);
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

    sink.write_rows(band_data.data(), static_cast<std::size_t>(band.rows));
    first += band.rows;
    progress(first);
  }
  sink.finish();
}
