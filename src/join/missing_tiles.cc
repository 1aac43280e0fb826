#include "join/missing_tiles.h"

#include "join/formats/image_structure.h"
#include "join/join_plan.h"
#include "tiling/tile_run.h"

#include <sys/stat.h>

#include <map>
#include <tuple>

namespace {

// Channels compared by name and sample kind, as the join compares them.
using shape_key = std::tuple<int32_t, int32_t, std::vector<std::pair<std::string, int>>>;

shape_key key_of(const tile_image_shape& shape, bool with_size) {
  std::vector<std::pair<std::string, int>> channels;
  for (const channel_description& channel : shape.channels) {
    channels.emplace_back(channel.name, static_cast<int>(channel.kind));
  }
  return {with_size ? shape.width : 0, with_size ? shape.height : 0, std::move(channels)};
}

struct shape_count {
  std::size_t count = 0;
  std::size_t first = 0;  // the earliest tile of this shape
};

// Everything that can be told of one tile image without decoding its pixels.
tile_image_shape look_at(const std::string& path, const image_format& format,
                         const image_limits& limits) {
  tile_image_shape shape;
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return shape;
  if (!image_structure_problem(path, format).empty()) return shape;
  try {
    const std::unique_ptr<row_source> source = format.open_source(path, limits);
    const image_description& image = source->description();
    shape.width = image.width;
    shape.height = image.height;
    shape.channels = image.channels;
    shape.usable = true;
  } catch (const image_error&) {
  }
  return shape;
}

}  // namespace

std::size_t model_tile(const std::vector<tile_image_shape>& shapes, int32_t documents_width,
                       int32_t documents_height, bool fixed_size) {
  std::map<shape_key, shape_count> counts;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const tile_image_shape& shape = shapes[i];
    if (!shape.usable) continue;
    if (fixed_size && (shape.width != documents_width || shape.height != documents_height)) {
      continue;
    }
    shape_count& count = counts[key_of(shape, !fixed_size)];
    if (count.count++ == 0) count.first = i;
  }
  std::size_t best = shapes.size();
  std::size_t best_count = 0;
  bool best_documents_size = false;
  for (const auto& [key, count] : counts) {
    const tile_image_shape& shape = shapes[count.first];
    const bool documents_size =
        shape.width == documents_width && shape.height == documents_height;
    const bool better =
        count.count != best_count
            ? count.count > best_count
            : documents_size != best_documents_size ? documents_size : count.first < best;
    if (better) {
      best = count.first;
      best_count = count.count;
      best_documents_size = documents_size;
    }
  }
  return best;
}

std::vector<std::string> tiles_to_render(const std::string& location_path,
                                         const std::string& output_path,
                                         const image_format* tile_format,
                                         const image_limits& limits, job_pool& pool) {
  const join_formats formats = formats_for(output_path, tile_format);
  const std::string& extension = formats.image_extension;
  const image_format& format = *formats.tiles;
  const tile_run run = read_tile_run(location_path);
  const int32_t n = run.grid.factor;
  const std::size_t tiles = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);

  std::vector<tile_image_shape> shapes(tiles);
  pool.run(tiles, [&](std::size_t i) {
    const int32_t row = static_cast<int32_t>(i / static_cast<std::size_t>(n));
    const int32_t column = static_cast<int32_t>(i % static_cast<std::size_t>(n));
    shapes[i] = look_at(tile_path(run, row, column, extension), format, limits);
  });

  const bool fixed_size = run.grid.tiling == tiling_kind::stratified && n > 1;
  const std::size_t model =
      model_tile(shapes, run.grid.ImageWidth, run.grid.ImageHeight, fixed_size);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < tiles; ++i) {
    const bool needed = !shapes[i].usable || model == tiles ||
                        key_of(shapes[i], true) != key_of(shapes[model], true);
    if (needed) {
      names.push_back(tile_path(run, static_cast<int32_t>(i / static_cast<std::size_t>(n)),
                                static_cast<int32_t>(i % static_cast<std::size_t>(n)), ""));
    }
  }
  return names;
}
