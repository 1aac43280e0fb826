// The one walk over a run's tile images, on the job pool, the one check of
// whether a tile image can go into the join, and the one choice of the size
// and kind the join needs: the join's plan and --missing both walk with it,
// so that they never disagree on a tile.
#pragma once

#include "join/formats/image_format.h"
#include "concurrency/job_pool.h"
#include "tiling/tile_geometry.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the check found of one tile image.
struct tile_look {
  // Why the image cannot go into the join, as the join lists it, naming the
  // file first ("view-0000-0001.png: not a PNG file"); empty when it can.
  std::string problem;
  image_description image;  // its header, when usable
};

// How far the check goes. The join decodes every row while it assembles,
// so its plan stops at the header; --missing decodes every row, since a tile
// whose compressed data is damaged ends the join part way.
enum class tile_depth { header, pixels };

// Checks `path`, an image of `format` (one with a reader): a regular file,
// whole by its structure, whose header opens within `limits` and, to the
// depth asked, whose every row decodes.
tile_look look_at_tile(const std::string& path, const image_format& format,
                       const image_limits& limits, tile_depth depth);

// look_at_tile for every tile of an n × n run, path_of(row, column) naming
// its image, on `pool`'s threads; the looks in row-major order.
std::vector<tile_look> walk_tiles(int32_t n,
                                  const std::function<std::string(int32_t, int32_t)>& path_of,
                                  const image_format& format, const image_limits& limits,
                                  tile_depth depth, job_pool& pool);

// What a tile image that opened says of itself; one per tile, in tile order.
struct tile_image_shape {
  bool usable = false;  // there, whole, and opened as its format
  int32_t width = 0;
  int32_t height = 0;
  std::vector<channel_description> channels;
};

// The size and kind a join needs from every tile, decided from the tiles
// there are: with `fixed_size` (stratified tiling, whose sub-pixel offsets
// are fractions of the documents' pixel grid) that size and the kind most
// usable tiles of that size share; otherwise the size and kind most usable
// tiles share, the documents' size winning a tie. A tie left over goes to
// the earliest tile. Returns the index of a tile of that size and kind, or
// shapes.size() when no usable tile can be the model.
std::size_t model_tile(const std::vector<tile_image_shape>& shapes, int32_t documents_width,
                       int32_t documents_height, bool fixed_size);

// The model tile of a run of `grid` from its tiles' shapes: model_tile
// with the documents' size, fixed in stratified tiling of a factor above 1.
// The join and --missing both choose by it.
std::size_t model_tile(const std::vector<tile_image_shape>& shapes, const tile_grid& grid);

// The shapes of the looks, in their order: usable where the check found no
// problem.
std::vector<tile_image_shape> shapes_of(const std::vector<tile_look>& looks);

// Whether two usable tiles have one size and kind (channels by name and
// sample kind), as every tile of a join must.
bool same_shape(const tile_image_shape& a, const tile_image_shape& b);
