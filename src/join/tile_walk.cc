/*
 * Checks tile images and chooses the one the others are measured against. walk_tiles runs
 * look_at_tile over the grid in parallel, shapes_of reduces the results to sizes and channels, and
 * model_tile counts equal shapes and returns the index of a tile of the winning one. Indices stay
 * in row-major tile order throughout, so a position in one vector names the same tile in the next.
 */
#include "join/tile_walk.h"

#include "join/formats/image_structure.h"

#include <map>
#include <memory>
#include <tuple>

tile_look look_at_tile(const std::string& path, const image_format& format,
                       const image_limits& limits, tile_depth depth) {
  tile_look look;
  // The structure walk reads every byte of a PNG to check its CRCs (about
  // 1 GB/s on one core) and refuses a file that is not regular before
  // reading it.
  const std::string problem = image_structure_problem(path, format);
  if (!problem.empty()) {
    look.problem = path + ": " + problem;
    return look;
  }
  // Only an image_error becomes a finding about the tile; any other exception leaves this
  // function.
  try {
    const std::unique_ptr<row_source> source = format.open_source(path, limits);
    const image_description& image = source->description();
    if (depth == tile_depth::pixels) {
      // One row buffer serves the whole image, since only whether each row decodes matters, not
      // the pixels.
      std::vector<unsigned char> row(static_cast<std::size_t>(image.width) * pixel_bytes(image));
      for (int32_t y = 0; y < image.height; ++y) source->read_row(row.data(), pixel_bytes(image));
    }
    // Set only after the rows have decoded, so a tile that fails part way does not carry a
    // description beside its problem.
    look.image = image;
  } catch (const image_error& error) {
    look.problem = error.what();
  }
  return look;
}

std::vector<tile_look> walk_tiles(int32_t n,
                                  const std::function<std::string(int32_t, int32_t)>& path_of,
                                  const image_format& format, const image_limits& limits,
                                  tile_depth depth, job_pool& pool) {
  const std::size_t side = static_cast<std::size_t>(n);
  // Full size from the start, so each job writes its own element and nothing is reallocated while
  // the jobs run.
  std::vector<tile_look> looks(side * side);
  pool.run(looks.size(), [&](std::size_t tile) {
    // Quotient and remainder turn the index into row and column: for n = 3, tile 5 is row 1,
    // column 2.
    looks[tile] = look_at_tile(path_of(static_cast<int32_t>(tile / side),
                                       static_cast<int32_t>(tile % side)),
                               format, limits, depth);
  });
  return looks;
}

namespace {

// Channels compared by name and sample kind, as the join compares them.
using shape_key = std::tuple<int32_t, int32_t, std::vector<std::pair<std::string, int>>>;

// The order of the channels is part of the key: the same channels listed differently count as
// another shape. Without the size, zeros stand in both places, which is enough when the caller has
// already filtered by size.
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
    // The test sees the count before the increment, so `first` is set once, by the lowest index of
    // the shape.
    if (count.count++ == 0) count.first = i;
  }
  // One past the last index stands for no model, and remains when no tile was counted.
  std::size_t best = shapes.size();
  std::size_t best_count = 0;
  bool best_documents_size = false;
  for (const auto& [key, count] : counts) {
    const tile_image_shape& shape = shapes[count.first];
    const bool documents_size =
        shape.width == documents_width && shape.height == documents_height;
    // Count decides first, then the documents' size, then the lower index. If 5 tiles share
    // another size and 5 the documents' size, the latter win even if they come later. Comparing
    // `first` last makes the result independent of the order in which the map yields its keys.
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

std::size_t model_tile(const std::vector<tile_image_shape>& shapes, const tile_grid& grid) {
  return model_tile(shapes, grid.ImageWidth, grid.ImageHeight,
                    grid.tiling == tiling_kind::stratified && grid.factor > 1);
}

std::vector<tile_image_shape> shapes_of(const std::vector<tile_look>& looks) {
  std::vector<tile_image_shape> shapes(looks.size());
  for (std::size_t i = 0; i < looks.size(); ++i) {
    // A tile with a problem keeps a default, unusable shape instead of being left out, which would
    // shift the indices after it.
    if (!looks[i].problem.empty()) continue;
    shapes[i].usable = true;
    shapes[i].width = looks[i].image.width;
    shapes[i].height = looks[i].image.height;
    shapes[i].channels = looks[i].image.channels;
  }
  return shapes;
}

// The comparison the join's plan makes of each tile with the model.
bool same_shape(const tile_image_shape& a, const tile_image_shape& b) {
  // `usable` is not compared, so two unusable default shapes have equal sizes; callers need to
  // check it themselves.
  return a.width == b.width && a.height == b.height && a.channels == b.channels;
}
