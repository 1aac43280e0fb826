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
    return pyramid_format_record.encoder_bytes(print(width, height), 15, sink_options{});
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

// --tile-size is counted: tiles of 2048 hold four times the rows of the
// default 512 at every level, so the share grows by at least the rows of
// 1536 more (computed exactly: 1536 × 49920 × 6 bytes for an RGB print
// 24960 wide); tiles smaller than the default count less.
TEST(PyramidMemoryShare, CountsTheTileSizeAsked) {
  const auto share = [](std::optional<int32_t> tile_size) {
    sink_options options;
    if (tile_size) options.edit<pyramid_options>().tile_size = tile_size;
    return pyramid_format_record.encoder_bytes(print(24960, 14040), 15, options);
  };
  EXPECT_GE(share(2048) - share(std::nullopt), uint64_t{1536} * 49920 * 6);
  EXPECT_LT(share(254), share(std::nullopt));
}

}  // namespace
