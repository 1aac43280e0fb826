// wztile-join --shrink end to end: the same run joined whole and shrunk,
// both read back with their own format's library, and the shrunk print
// compared sample by sample with the box mean of the whole one, worked out
// here (the rounded integer mean; for OpenEXR the mean in double rounded
// once to the channel's type).
#include "exr_test_images.h"
#include "final_image.h"
#include "join_runs.h"
#include "png_test_images.h"
#include "run_tool.h"
#include "tiff_test_images.h"
#include "tile_documents.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct plane {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint16_t> samples;
};

// A PNG or a TIFF by its extension, decoded without the joiner's code.
plane read_print(const fs::path& path) {
  plane p;
  if (path.extension() == ".png") {
    const test_png png = read_test_png(path.string());
    p = {png.width, png.height, test_channels(png.color_type), png.samples};
  } else {
    const test_tiff tiff = read_test_tiff(path.string());
    p = {static_cast<int>(tiff.width), static_cast<int>(tiff.height), tiff.samples_per_pixel,
         tiff.samples};
  }
  return p;
}

// The rounded mean of each factor × factor block, the blocks at the right
// and bottom edges over the samples they cover.
plane box_mean(const plane& in, int factor) {
  plane out;
  out.width = (in.width + factor - 1) / factor;
  out.height = (in.height + factor - 1) / factor;
  out.channels = in.channels;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      for (int ch = 0; ch < in.channels; ++ch) {
        uint64_t sum = 0;
        uint64_t count = 0;
        for (int row = y * factor; row < std::min(in.height, (y + 1) * factor); ++row) {
          for (int column = x * factor; column < std::min(in.width, (x + 1) * factor); ++column) {
            sum += in.samples[(static_cast<std::size_t>(row) * in.width + column) * in.channels +
                              ch];
            ++count;
          }
        }
        out.samples.push_back(static_cast<uint16_t>((sum + count / 2) / count));
      }
    }
  }
  return out;
}

struct shrink_case {
  std::string name;
  const char* output;  // "png" or "tif"
  tiles tiling;
  int n;
  int w;
  int h;
  png_kind kind;
  int shrink;
};

void PrintTo(const shrink_case& c, std::ostream* os) { *os << c.name << "_" << c.output; }

class JoinShrink : public ::testing::TestWithParam<shrink_case> {};

TEST_P(JoinShrink, IsTheBoxMeanOfTheJoinedPrint) {
  const shrink_case& c = GetParam();
  scratch_directory dir;
  make_documents(dir.path(), c.w, c.h, plain_location(), c.n, c.tiling);
  make_tiles(dir.path(), c.tiling, c.n, c.w, c.h, c.kind);
  const std::string whole = std::string("whole.") + c.output;
  const std::string shrunk = std::string("shrunk.") + c.output;
  ASSERT_EQ(0, join(dir.path(), {"view.wzr", whole}).status);
  const plane expected = box_mean(read_print(dir.path() / whole), c.shrink);
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const run_result result =
        join(dir.path(), {"-j", jobs, "--shrink", std::to_string(c.shrink), "view.wzr", shrunk});
    ASSERT_EQ(0, result.status) << result.err;
    const std::string tiling =
        c.n == 1 ? "one tile"
                 : std::string(c.tiling == tiles::adjacent ? "adjacent" : "stratified") +
                       " tiling, N = " + std::to_string(c.n);
    EXPECT_EQ("wztile-join: wrote " + shrunk + ": " + std::to_string(expected.width) + " x " +
                  std::to_string(expected.height) + " pixels, " + tiling + ", shrunk " +
                  std::to_string(c.shrink) + " times\n",
              result.err);
    const plane got = read_print(dir.path() / shrunk);
    EXPECT_EQ(expected.width, got.width);
    EXPECT_EQ(expected.height, got.height);
    EXPECT_EQ(expected.channels, got.channels);
    EXPECT_EQ(expected.samples, got.samples);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Prints, JoinShrink,
    ::testing::Values(
        // A stratified run shrunk by its factor: the anti-aliased print of
        // the view's size.
        shrink_case{"stratified_3_rgb8", "png", tiles::stratified, 3, 5, 4, rgb8, 3},
        shrink_case{"stratified_2_rgba16", "png", tiles::stratified, 2, 4, 3, rgba16, 2},
        shrink_case{"stratified_3_grey16", "tif", tiles::stratified, 3, 5, 4, grey16, 3},
        shrink_case{"stratified_2_grey_alpha8", "tif", tiles::stratified, 2, 3, 5, grey_alpha8,
                    2},
        // 10 x 9 by blocks of 4: edge blocks of 2 x 4, 4 x 1 and 2 x 1, and
        // blocks that straddle a row of tiles (the join hands over one row
        // of tiles at a time).
        shrink_case{"adjacent_edges_grey_alpha8", "png", tiles::adjacent, 2, 5, 3, grey_alpha8,
                    4},
        shrink_case{"adjacent_edges_rgb16", "tif", tiles::adjacent, 3, 5, 3, rgb16, 4},
        // A factor past the print's sides: one pixel, the whole print's mean.
        shrink_case{"larger_than_the_print", "png", tiles::adjacent, 1, 3, 2, rgb8, 7}),
    [](const ::testing::TestParamInfo<shrink_case>& info) {
      return info.param.name + "_" + info.param.output;
    });

// OpenEXR tiles of half, float and uint channels; every value exact in its
// type and different by place and channel.
test_exr exr_tile(int w, int h, int r, int c) {
  test_exr image;
  image.width = w;
  image.height = h;
  const std::vector<std::pair<const char*, Imf::PixelType>> kinds = {
      {"G", Imf::HALF}, {"N", Imf::UINT}, {"Z", Imf::FLOAT}};
  for (std::size_t ch = 0; ch < kinds.size(); ++ch) {
    test_exr_channel channel{kinds[ch].first, kinds[ch].second, {}};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int v = (r * 131 + c * 17 + y * 29 + x * 7 + static_cast<int>(ch)) % 997;
        channel.samples.push_back(channel.type == Imf::FLOAT ? v * 0.125 + 0.001 : v);
      }
    }
    image.channels.push_back(std::move(channel));
  }
  return image;
}

TEST(JoinShrinkExr, AveragesHalfAndFloatInFloatAndUintAsRoundedIntegers) {
  scratch_directory dir;
  const int n = 3;
  const int w = 4;
  const int h = 3;
  const int factor = 3;
  make_documents(dir.path(), w, h, plain_location(), n, tiles::stratified);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      write_test_exr((dir.path() / tile_name("view", r, c, ".exr")).string(),
                     exr_tile(w, h, r, c));
    }
  }
  ASSERT_EQ(0, join(dir.path(), {"-q", "view.wzr", "whole.exr"}).status);
  const run_result result = join(dir.path(), {"-q", "--shrink", "3", "view.wzr", "shrunk.exr"});
  ASSERT_EQ(0, result.status) << result.err;
  const test_exr joined = read_test_exr((dir.path() / "whole.exr").string());
  const test_exr got = read_test_exr((dir.path() / "shrunk.exr").string());
  ASSERT_EQ(w, got.width);
  ASSERT_EQ(h, got.height);
  ASSERT_EQ(joined.channels.size(), got.channels.size());
  for (std::size_t ch = 0; ch < got.channels.size(); ++ch) {
    const test_exr_channel& channel = joined.channels[ch];
    SCOPED_TRACE(channel.name);
    std::vector<double> expected;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        double sum = 0;
        for (int row = y * factor; row < (y + 1) * factor; ++row) {
          for (int column = x * factor; column < (x + 1) * factor; ++column) {
            sum += channel.samples[static_cast<std::size_t>(row) * joined.width + column];
          }
        }
        const double mean = sum / (factor * factor);
        switch (channel.type) {
          case Imf::HALF: expected.push_back(Imath::half(static_cast<float>(mean))); break;
          case Imf::FLOAT: expected.push_back(static_cast<float>(mean)); break;
          default: {
            // The sum is exact: whole numbers far below 2^53.
            const auto whole = static_cast<uint64_t>(sum);
            const uint64_t count = factor * factor;
            expected.push_back(static_cast<double>((whole + count / 2) / count));
          }
        }
      }
    }
    EXPECT_EQ(expected, got.channels[ch].samples);
  }
}

// A shrunk pixel is `factor` times larger: the tiles' pHYs is made that
// much coarser, so the print keeps its size; --dpi is the output's as
// written.
TEST(JoinShrinkResolution, TheTilesPhysIsDividedAndDpiIsTheOutputs) {
  scratch_directory dir;
  make_documents(dir.path(), 6, 3, plain_location(), 1, tiles::adjacent);
  test_png tile = tile_image(tiles::adjacent, 1, 6, 3, 0, 0, rgb8);
  // 11811 pixels per metre (300 dpi rounded), unit metre.
  tile.chunks.push_back({"pHYs", std::string("\x00\x00\x2e\x23\x00\x00\x2e\x23\x01", 9)});
  write_test_png((dir.path() / "view-0000-0000.png").string(), tile);

  const run_result shrunk = join(dir.path(), {"--shrink", "3", "view.wzr", "shrunk.png"});
  ASSERT_EQ(0, shrunk.status) << shrunk.err;
  // 3937 = 11811 / 3: 100 dpi.
  const std::string phys("\x00\x00\x0f\x61\x00\x00\x0f\x61\x01", 9);
  std::string written;
  for (const test_chunk& chunk : chunks_of((dir.path() / "shrunk.png").string())) {
    if (chunk.type == "pHYs") written = chunk.data;
  }
  EXPECT_EQ(phys, written);
  const run_result tiff = join(dir.path(), {"--shrink", "3", "view.wzr", "shrunk.tif"});
  ASSERT_EQ(0, tiff.status) << tiff.err;
  const test_tiff tags = read_test_tiff_tags((dir.path() / "shrunk.tif").string());
  ASSERT_TRUE(tags.x_resolution.has_value());
  EXPECT_EQ(100.0f, *tags.x_resolution);

  const run_result dpi =
      join(dir.path(), {"--shrink", "3", "--dpi", "72", "view.wzr", "dpi.tif"});
  ASSERT_EQ(0, dpi.status) << dpi.err;
  EXPECT_EQ(72.0f, *read_test_tiff_tags((dir.path() / "dpi.tif").string()).x_resolution);
}

TEST(JoinShrinkRefusals, NamesTheFactorAndWritesNothing) {
  scratch_directory dir;
  make_documents(dir.path(), 3, 2, plain_location(), 2, tiles::adjacent);
  make_tiles(dir.path(), tiles::adjacent, 2, 3, 2, rgb8);
  const std::string usage = "Try 'wztile-join --help' for more information.\n";
  for (const char* factor : {"0", "-1", "2x", "", "65536"}) {
    SCOPED_TRACE(factor);
    expect_join_refused(dir.path(), {"--shrink", factor, "view.wzr", "view.png"},
                        std::string("wztile-join: invalid shrink factor '") + factor +
                            "' (1 to 65535)\n" + usage);
  }
  expect_join_refused(dir.path(), {"--shrink", "2", "--missing", "view.wzr", "view.png"},
                      "wztile-join: option '--shrink' makes an image, which '--missing' does "
                      "not\n" + usage);
}

}  // namespace
