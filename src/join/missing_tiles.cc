/*
 * Works out which tile images a join would refuse and prints their names. The run's documents are
 * read first, then every tile is decoded on the pool, and each resulting shape is compared with
 * one model tile's. The names come back in row-by-row order, and nothing is printed until the
 * whole list is ready.
 */
#include "join/missing_tiles.h"

#include "cli/program_messages.h"
#include "join/tile_walk.h"
#include "tiling/tile_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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
  // Widened before multiplying, so that n × n can't overflow int32_t.
  const std::size_t tiles = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  // Every name shares the run's prefix: one holding a newline would read as
  // two names to whatever reads the list a line at a time.
  const std::string first_name = tile_path(run, 0, 0, "");
  // Tested before the walk, so that a refusal costs no decoding.
  if (!null_ended && first_name.find('\n') != std::string::npos) {
    throw join_error(first_name + ": the tile names hold a newline, which a list of one name "
                                  "a line can't carry: use -0 to end each name with a NUL");
  }

  const std::vector<tile_look> looks = walk_tiles(
      n, [&](int32_t row, int32_t column) { return tile_path(run, row, column, extension); },
      *formats.tiles, limits, tile_depth::pixels, pool);
  const std::vector<tile_image_shape> shapes = shapes_of(looks);
  const std::size_t model = model_tile(shapes, run.grid);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < tiles; ++i) {
    // A model equal to the tile count means that no tile can serve as one, so all are listed;
    // testing it first also keeps shapes[model] within bounds.
    const bool needed =
        !shapes[i].usable || model == tiles || !same_shape(shapes[i], shapes[model]);
    if (needed) {
      // With n = 4, index 6 is row 1, column 2.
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
  // A failed write leaves the stream's error flag set, so this one check also covers the unchecked
  // writes above.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    print_message(join_program, std::string("standard output: ") + std::strerror(errno));
    return 1;
  }
  return 0;
}
