#include "join/missing_tiles.h"

#include "cli/program_messages.h"
#include "join/tile_walk.h"
#include "tiling/tile_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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
                                         const image_limits& limits, job_pool& pool,
                                         bool null_ended) {
  const join_formats formats = formats_for(output_path, tile_format);
  const std::string& extension = formats.image_extension;
  // The documents are refused as the join refuses them; what it would only
  // note is no tile to render.
  std::vector<std::string> notes;
  const tile_run run = read_checked_run(location_path, notes);
  const int32_t n = run.grid.factor;
  const std::size_t tiles = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  // Every name shares the run's prefix: one holding a newline would read as
  // two names to whatever reads the list a line at a time.
  const std::string first_name = tile_path(run, 0, 0, "");
  if (!null_ended && first_name.find('\n') != std::string::npos) {
    throw join_error(first_name + ": the tile names hold a newline, which a list of one name "
                                  "a line can't carry: use -0 to end each name with a NUL");
  }

  const std::vector<tile_look> looks = walk_tiles(
      n, [&](int32_t row, int32_t column) { return tile_path(run, row, column, extension); },
      *formats.tiles, limits, tile_depth::pixels, pool);
  std::vector<tile_image_shape> shapes(tiles);
  for (std::size_t i = 0; i < tiles; ++i) {
    if (!looks[i].problem.empty()) continue;
    shapes[i].usable = true;
    shapes[i].width = looks[i].image.width;
    shapes[i].height = looks[i].image.height;
    shapes[i].channels = looks[i].image.channels;
  }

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

int list_missing_tiles(const join_request& request) {
  job_pool pool(request.jobs);
  const std::vector<std::string> names =
      tiles_to_render(request.location_path, request.output_path, request.tile_format,
                      image_limits{}, pool, request.null_ended);
  const char end = request.null_ended ? '\0' : '\n';
  for (const std::string& name : names) {
    std::fwrite(name.data(), 1, name.size(), stdout);
    std::fputc(end, stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    print_message(join_program, std::string("standard output: ") + std::strerror(errno));
    return 1;
  }
  return 0;
}
