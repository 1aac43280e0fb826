// The pyramid's share of a join's memory, as the budget check counts it:
// it follows the print's width and never its height, and it covers what
// the level builder holds for a print of the benchmark's width.
#include "join/formats/pyramid/pyramid_format.h"
#include "join/formats/pyramid/pyramid_options.h"

#include <gtest/gtest.h>

namespace {

image_description print(int32_t width, int32_t height) {
  image_description image;
  image.width = width;
  image.height = height;
  image.channels = {{"R", sample_kind::uint8}, {"G", sample_kind::uint8}, {"B", sample_kind::uint8}};
  return image;
}

TEST(PyramidMemoryShare, FollowsTheWidthNotTheHeight) {
  const auto share = [](int32_t width, int32_t height) {
    // A IIIF layout's defaults: tiles of 512, no overlap.
    sink_options options;
    resolve_pyramid_defaults("web/info.json", options);
    return pyramid_format_record.encoder_bytes(print(width, height), 15, options);
  };
  EXPECT_EQ(share(24960, 14040), share(24960, 4 * 14040));
  // The rows one row of 512-pixel tiles needs at every level of an RGB
  // print 24960 wide, two bytes a sample: the levels' widths add up to
  // nearly twice the print's (computed exactly: 513 × 49920 × 6 bytes).
  // Counted for the print, and again for as much width more.
  const uint64_t rows = uint64_t{513} * 49920 * 6;
  EXPECT_GE(share(24960, 14040), rows);
  EXPECT_GE(share(2 * 24960, 14040) - share(24960, 14040), rows);
}

// The tile size is counted, the one asked or the layout's default as the
// command line resolves it: tiles of 2048 hold four times the rows of
// IIIF's default 512 at every level, so the share grows by at least the
// rows of 1536 more (computed exactly: 1536 × 49920 × 6 bytes for an RGB
// print 24960 wide); Deep Zoom's default 254 and its overlap count less
// than IIIF's 512; and options never resolved are a fault, not a guess.
TEST(PyramidMemoryShare, CountsTheTileSizeResolved) {
  const auto share = [](const char* path, std::optional<int32_t> tile_size) {
    sink_options options;
    if (tile_size) options.edit<pyramid_options>().tile_size = tile_size;
    resolve_pyramid_defaults(path, options);
    return pyramid_format_record.encoder_bytes(print(24960, 14040), 15, options);
  };
  EXPECT_GE(share("web/info.json", 2048) - share("web/info.json", std::nullopt),
            uint64_t{1536} * 49920 * 6);
  EXPECT_LT(share("view.dzi", std::nullopt), share("web/info.json", std::nullopt));
  EXPECT_EQ(share("view.dzi", std::nullopt), share("view.dzi", 254));
  EXPECT_THROW(pyramid_format_record.encoder_bytes(print(24960, 14040), 15, sink_options{}),
               std::logic_error);
}

}  // namespace
