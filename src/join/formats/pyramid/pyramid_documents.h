// The small text files of a pyramid: the Deep Zoom descriptor, the IIIF
// info.json, and the viewer page that shows either. The page carries its
// tile source inline, so that it opens from disk (a browser refuses to
// fetch a descriptor over file://) as well as from any static server.
#pragma once

#include "join/formats/pyramid/pyramid_geometry.h"
#include "join/formats/pyramid/tile_encoding.h"

#include <cstdint>
#include <string>
#include <vector>

struct pyramid_description {
  int32_t width = 0;
  int32_t height = 0;
  int32_t tile_size = 0;
  int32_t overlap = 0;
  tile_encoding encoding = tile_encoding::jpeg;
};

// "jpeg", "png", "webp": a Deep Zoom tile's extension and Format.
const char* deep_zoom_extension(tile_encoding encoding);
// "jpg", "png", "webp": a IIIF tile's extension.
const char* iiif_extension(tile_encoding encoding);

// The .dzi document.
std::string deep_zoom_descriptor(const pyramid_description& pyramid);

// The scales of a IIIF level-0 layout: 1, 2, …, 2^k, 2^k the first at which
// the whole print fits one tile.
std::vector<int64_t> iiif_scale_factors(int32_t width, int32_t height, int32_t tile_size);

// The level of the largest of those scales, the lowest a IIIF layout
// writes (pyramid_geometry.h's numbering, the print at the top).
int iiif_lowest_level(int32_t width, int32_t height, int32_t tile_size);

// The longer side of a level that a IIIF layout writes as one image: 4096
// pixels, or twice the tile size when that is more, so that the largest
// such level, which bounds the size `max`, is never smaller than a tile.
// Some 50 MB of RGB for every such level together at the default tiles,
// held while the level is made.
constexpr int32_t iiif_whole_cap = 4096;
int32_t iiif_whole_side(int32_t tile_size);

// The sizes a IIIF layout writes whole, smallest first: its scale of a
// single tile, and each level above it whose longer side is at most
// iiif_whole_side. sizes[i] is the level iiif_scale_factors' last scale
// names, i levels up.
std::vector<level_size> iiif_whole_sizes(int32_t width, int32_t height, int32_t tile_size);

// What info.json says beyond the pyramid's shape: the service's base URI,
// the sizes of the print written whole (smallest first), and the largest of
// them when it is not the print itself, which then bounds the size `max`:
// maxWidth and maxHeight are both its longer side, so that `max` is the
// print fitted into that square, the level (to the pixel, by the rounding
// the Image API leaves to the server), and every tile fits too.
struct iiif_service {
  std::string id;
  std::vector<level_size> sizes;
  bool max_bounded = false;
};

// The info.json document. A layout of PNG or WebP tiles names its format
// as the extra and preferred one, its JPEG copies being level 0's own.
std::string iiif_info(const pyramid_description& pyramid, const iiif_service& service);

// The viewer page. `title` is shown (escaped); `tile_source` is the
// OpenSeadragon tile source as a JavaScript object; `library` the folder of
// openseadragon.min.js relative to the page, ending in '/'; `location` the
// relative URL of the view's location document, linked in the header, or
// empty for no link.
std::string viewer_page(const std::string& title, int32_t width, int32_t height,
                        const std::string& tile_source, const std::string& library,
                        const std::string& location);

// Whether `start`, the first few kilobytes of a file, is a viewer page that
// the joiner wrote: its head holds the mark every such page carries.
bool is_viewer_page(const std::string& start);

// The page's inline tile source for a Deep Zoom pyramid whose tiles are in
// `tiles_url` (relative to the page, ending in '/').
std::string deep_zoom_tile_source(const pyramid_description& pyramid,
                                  const std::string& tiles_url);

// A path segment for a relative URL: every byte but letters, digits and
// -._~ percent-encoded.
std::string url_segment(const std::string& name);

// The file: URI of an absolute path (file:///home/a%20b/web): each segment
// percent-encoded as url_segment does, the authority empty.
std::string file_uri(const std::string& absolute_path);
