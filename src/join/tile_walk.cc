#include "join/tile_walk.h"

#include "join/formats/image_structure.h"

#include <memory>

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
  try {
    const std::unique_ptr<row_source> source = format.open_source(path, limits);
    const image_description& image = source->description();
    if (depth == tile_depth::pixels) {
      std::vector<unsigned char> row(static_cast<std::size_t>(image.width) * pixel_bytes(image));
      for (int32_t y = 0; y < image.height; ++y) source->read_row(row.data(), pixel_bytes(image));
    }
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
  std::vector<tile_look> looks(side * side);
  pool.run(looks.size(), [&](std::size_t tile) {
    looks[tile] = look_at_tile(path_of(static_cast<int32_t>(tile / side),
                                       static_cast<int32_t>(tile % side)),
                               format, limits, depth);
  });
  return looks;
}
