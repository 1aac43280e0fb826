// The pyramid's share of a join's memory, as the budget check counts it:
// it follows the print's width and never its height, and it covers what
// the level builder holds for a print of the benchmark's width.
#include "join/formats/pyramid/pyramid_format.h"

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
    return pyramid_format_record.encoder_bytes(print(width, height), 15);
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

}  // namespace
