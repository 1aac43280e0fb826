#include "join/assemble.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

using tile_index = std::pair<int32_t, int32_t>;  // (row, column)

// The rows one tile gives to one band: for each, where in the band its
// first pixel goes.
struct tile_job {
  tile_index tile;
  std::vector<std::size_t> first_byte;
  std::size_t pixel_stride = 0;
};

}  // namespace

int64_t band_rows(const join_layout& layout, int64_t first, std::size_t row_bytes,
                  std::size_t band_bytes) {
  const int64_t fitting = std::max<int64_t>(1, static_cast<int64_t>(band_bytes / row_bytes));
  if (layout.tiling == tiling_kind::adjacent) {
    const int64_t left_in_tile_row = layout.tile_height - first % layout.tile_height;
    return std::min(fitting, left_in_tile_row);
  }
  const int64_t groups = std::max<int64_t>(1, fitting / layout.factor);
  return std::min(groups * layout.factor, output_height(layout) - first);
}

void assemble(const join_plan& plan, row_sink& sink, job_pool& pool,
              const assemble_options& options, const progress_callback& progress) {
  const join_layout& layout = plan.layout;
  const std::size_t pixel = pixel_bytes(plan.tile);
  const std::size_t row_bytes = static_cast<std::size_t>(output_width(layout)) * pixel;
  const int64_t height = output_height(layout);
  std::map<tile_index, std::unique_ptr<row_source>> sources;
  std::vector<unsigned char> band;

  for (int64_t first = 0; first < height;) {
    const int64_t rows = band_rows(layout, first, row_bytes, options.band_bytes);
    band.resize(static_cast<std::size_t>(rows) * row_bytes);

    // Tile rows left behind are done: their decoders go.
    const tile_row_span span = open_tile_rows(layout, first);
    for (auto it = sources.begin(); it != sources.end();) {
      const int32_t tile_row = it->first.first;
      it = tile_row < span.first || tile_row > span.last ? sources.erase(it) : std::next(it);
    }

    // One job per tile that this band takes rows from, its rows in order.
    std::vector<tile_job> jobs;
    std::map<tile_index, std::size_t> job_of;
    for (int64_t row = first; row < first + rows; ++row) {
      const std::size_t row_start = static_cast<std::size_t>(row - first) * row_bytes;
      for (const row_piece& piece : output_row_pieces(layout, row)) {
        const tile_index tile{piece.tile_row, piece.tile_column};
        auto [found, added] = job_of.emplace(tile, jobs.size());
        if (added) {
          jobs.push_back({tile, {}, static_cast<std::size_t>(piece.column_step) * pixel});
          sources.emplace(tile, nullptr);  // a slot each job fills on its own
        }
        jobs[found->second].first_byte.push_back(
            row_start + static_cast<std::size_t>(piece.first_column) * pixel);
      }
    }

    // In stratified tiling the N tiles of one tile row interleave their
    // pixels in the same output rows, a few bytes apart: decoded on
    // different threads they would write the same cache lines at once. So
    // each thread takes a whole tile row there (tiles of different tile
    // rows never share an output row); adjacent tiles fill side-by-side
    // column ranges and go one by one.
    std::vector<std::vector<std::size_t>> groups;
    std::map<int32_t, std::size_t> group_of;
    for (std::size_t index = 0; index < jobs.size(); ++index) {
      const int32_t key = layout.tiling == tiling_kind::stratified
                              ? jobs[index].tile.first
                              : static_cast<int32_t>(index);
      auto [found, added] = group_of.emplace(key, groups.size());
      if (added) groups.emplace_back();
      groups[found->second].push_back(index);
    }

    unsigned char* band_data = band.data();
    pool.run(groups.size(), [&](std::size_t group) {
      for (std::size_t index : groups[group]) {
        const tile_job& job = jobs[index];
        std::unique_ptr<row_source>& source = sources.at(job.tile);
        if (!source) {
          const std::string path = tile_image_path(plan, job.tile.first, job.tile.second);
          source = plan.format->open_source(path, options.limits);
          const image_description& image = source->description();
          if (image.width != plan.tile.width || image.height != plan.tile.height ||
              image.channels != plan.tile.channels) {
            throw join_error(path + ": changed while the join was running");
          }
        }
        for (std::size_t offset : job.first_byte) {
          source->read_row(band_data + offset, job.pixel_stride);
        }
      }
    });

    sink.write_rows(band.data(), static_cast<std::size_t>(rows));
    first += rows;
    progress(first);
  }
  sink.finish();
}
