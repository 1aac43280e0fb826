// wztile-join --partial end to end: runs with tiles missing, cut, or broken
// part way through their data, joined into a proof whose every pixel is
// checked: the stand-ins' exactly, the rest as the whole join has them.
#include "final_image.h"
#include "join_runs.h"
#include "png_test_images.h"
#include "run_tool.h"
#include "tiff_test_images.h"
#include "tile_documents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The stand-in's sample at tile pixel (y, x): 16-pixel squares of 64 and
// 192 from a 64 square at the tile's top left, alpha opaque.
uint16_t checkerboard(int y, int x, int channel, int channels, int bit_depth) {
  const bool alpha = channels == 2 || channels == 4 ? channel == channels - 1 : false;
  const int max = bit_depth == 16 ? 65535 : 255;
  if (alpha) return static_cast<uint16_t>(max);
  const int grey = ((y / 16) + (x / 16)) % 2 == 0 ? 64 : 192;
  return static_cast<uint16_t>(bit_depth == 16 ? grey * 257 : grey);
}

std::vector<uint16_t> read_samples(const fs::path& path, int& width, int& height) {
  if (path.extension() == ".png") {
    const test_png png = read_test_png(path.string());
    width = png.width;
    height = png.height;
    return png.samples;
  }
  const test_tiff tiff = read_test_tiff(path.string());
  width = static_cast<int>(tiff.width);
  height = static_cast<int>(tiff.height);
  return tiff.samples;
}

// Tile (0, 1)'s image replaced by one whose header and structure are sound
// but whose data ends after two rows: it fails only when decoded.
void break_part_way(const fs::path& path) {
  std::vector<test_chunk> chunks = chunks_of(path.string());
  const test_png whole = read_test_png(path.string());
  const std::size_t row_bytes =
      1 + static_cast<std::size_t>(whole.width) * test_channels(whole.color_type) *
              (whole.bit_depth / 8);
  std::vector<test_chunk> kept;
  for (const test_chunk& chunk : chunks) {
    if (chunk.type == "IDAT") continue;
    if (chunk.type == "IEND") {
      kept.push_back({"IDAT", zlib_stream(std::string(2 * row_bytes, '\0'))});
    }
    kept.push_back(chunk);
  }
  std::ofstream(path, std::ios::binary) << png_bytes(kept);
}

struct partial_case {
  std::string name;
  const char* output;
  png_kind kind;
};

void PrintTo(const partial_case& c, std::ostream* os) { *os << c.name << "_" << c.output; }

class JoinPartialAdjacent : public ::testing::TestWithParam<partial_case> {};

// 3 x 3 tiles of 40 x 20: tile (0, 1) broken part way through its data,
// (1, 2) missing, (2, 0) cut short.
TEST_P(JoinPartialAdjacent, StandsInWithCheckerboardsAndJoinsTheRest) {
  const partial_case& c = GetParam();
  const int n = 3;
  const int w = 40;
  const int h = 20;
  scratch_directory dir;
  make_documents(dir.path(), w, h, plain_location(), n, tiles::adjacent);
  make_tiles(dir.path(), tiles::adjacent, n, w, h, c.kind);
  break_part_way(dir.path() / "view-0000-0001.png");
  fs::remove(dir.path() / "view-0001-0002.png");
  fs::resize_file(dir.path() / "view-0002-0000.png",
                  fs::file_size(dir.path() / "view-0002-0000.png") / 2);
  const std::string output = std::string("proof.") + c.output;

  const run_result result = join(dir.path(), {"--partial", "view.wzr", output});
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ("wztile-join: warning: 3 of 9 tile images missing or unreadable; joined with "
            "stand-ins:\n"
            "  view-0000-0001.png: Not enough image data\n"
            "  view-0001-0002.png: No such file or directory\n"
            "  view-0002-0000.png: the file ends early (truncated?)\n"
            "wztile-join: wrote " + output +
                ": 120 x 60 pixels, adjacent tiling, N = 3; 3 of 9 tiles stood in\n",
            result.err);

  int width = 0;
  int height = 0;
  const std::vector<uint16_t> samples = read_samples(dir.path() / output, width, height);
  ASSERT_EQ(n * w, width);
  ASSERT_EQ(n * h, height);
  const int channels = test_channels(c.kind.color_type);
  const std::set<std::pair<int, int>> stood_in = {{0, 1}, {1, 2}, {2, 0}};
  std::size_t wrong = 0;
  std::size_t i = 0;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const bool stand_in = stood_in.count({row / h, column / w}) > 0;
      for (int ch = 0; ch < channels; ++ch, ++i) {
        const uint16_t expected =
            stand_in ? checkerboard(row % h, column % w, ch, channels, c.kind.bit_depth)
                     : final_sample(row, column, ch, c.kind.bit_depth);
        if (samples[i] != expected && wrong++ < 5) {
          ADD_FAILURE() << "sample (" << row << ", " << column << ", " << ch << ") is "
                        << samples[i] << ", not " << expected;
        }
      }
    }
  }
  EXPECT_EQ(0u, wrong);
}

INSTANTIATE_TEST_SUITE_P(Kinds, JoinPartialAdjacent,
                         ::testing::Values(partial_case{"rgba8", "png", rgba8},
                                           partial_case{"grey16", "png", grey16},
                                           partial_case{"rgb16", "tif", rgb16},
                                           partial_case{"grey_alpha8", "tif", grey_alpha8}),
                         [](const ::testing::TestParamInfo<partial_case>& info) {
                           return info.param.name + "_" + info.param.output;
                         });

// Stratified: the missing tile's samples are the first usable tile's, so
// the proof stays whole with fewer samples per pixel.
TEST(JoinPartialStratified, TakesTheFirstUsableTilesSamples) {
  const int n = 2;
  const int w = 5;
  const int h = 4;
  scratch_directory dir;
  make_documents(dir.path(), w, h, plain_location(), n, tiles::stratified);
  make_tiles(dir.path(), tiles::stratified, n, w, h, rgb8);
  fs::remove(dir.path() / "view-0000-0000.png");
  const run_result result = join(dir.path(), {"--partial", "view.wzr", "proof.png"});
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ("wztile-join: warning: 1 of 4 tile images missing or unreadable; joined with "
            "stand-ins:\n"
            "  view-0000-0000.png: No such file or directory\n"
            "wztile-join: wrote proof.png: 10 x 8 pixels, stratified tiling, N = 2; --shrink 2 "
            "gives the 5 x 4 print; 1 of 4 tiles stood in\n",
            result.err);
  const test_png proof = read_test_png((dir.path() / "proof.png").string());
  ASSERT_EQ(n * w, proof.width);
  ASSERT_EQ(n * h, proof.height);
  std::size_t i = 0;
  std::size_t wrong = 0;
  for (int row = 0; row < proof.height; ++row) {
    for (int column = 0; column < proof.width; ++column) {
      // Tile (0, 0)'s places take tile (0, 1)'s pixel (y, x).
      std::pair<int64_t, int64_t> from{row, column};
      if (row % n == 0 && column % n == 0) {
        from = final_place(tiles::stratified, n, w, h, 0, 1, row / n, column / n);
      }
      for (int ch = 0; ch < 3; ++ch, ++i) {
        if (proof.samples[i] != final_sample(from.first, from.second, ch, 8) && wrong++ < 5) {
          ADD_FAILURE() << "sample (" << row << ", " << column << ", " << ch << ")";
        }
      }
    }
  }
  EXPECT_EQ(0u, wrong);
}

// Without --partial the same run is refused as before, and with it a run
// of no usable tile at all.
TEST(JoinPartialRefusals, NoPartialOrNoTileWritesNothing) {
  scratch_directory dir;
  make_documents(dir.path(), 3, 2, plain_location(), 2, tiles::adjacent);
  make_tiles(dir.path(), tiles::adjacent, 2, 3, 2, rgb8);
  fs::remove(dir.path() / "view-0001-0000.png");
  expect_join_refused(dir.path(), {"view.wzr", "view.png"},
                      "wztile-join: 1 of 4 tile images missing or unreadable; render again:\n"
                      "  view-0001-0000.png: No such file or directory\n");
  for (const char* tile : {"view-0000-0000.png", "view-0000-0001.png", "view-0001-0001.png"}) {
    fs::remove(dir.path() / tile);
  }
  expect_join_refused(dir.path(), {"--partial", "view.wzr", "view.png"},
                      "wztile-join: 4 of 4 tile images missing or unreadable; none to join:\n"
                      "  view-0000-0000.png: No such file or directory\n"
                      "  view-0000-0001.png: No such file or directory\n"
                      "  view-0001-0000.png: No such file or directory\n"
                      "  view-0001-0001.png: No such file or directory\n");
}

// A tile rendered again at another size or kind than the run's, tile (0, 0)
// among them: the tile documents and most tiles say which size is the
// run's, so the odd tile is the one named. Without --partial the join is
// refused naming it; --missing lists it; --partial stands in for it as for
// a damaged tile (a checkerboard; stratified: the model tile's samples).
struct odd_tile {
  int row;
  int column;
  int width;
  int height;
  png_kind kind;
};

struct odd_shape_case {
  const char* name;
  tiles tiling;
  int n;
  std::vector<odd_tile> odd;
  std::vector<std::string> reasons;  // one per odd tile, in tile order
  std::string wrote;                 // the closing line of the partial join
  std::pair<int, int> model;         // the tile the others are compared with
};

std::ostream& operator<<(std::ostream& out, const odd_shape_case& c) { return out << c.name; }

class JoinPartialOddShapes : public ::testing::TestWithParam<odd_shape_case> {};

TEST_P(JoinPartialOddShapes, AreStoodInAndNamed) {
  const odd_shape_case& c = GetParam();
  const int w = c.tiling == tiles::adjacent ? 40 : 5;
  const int h = c.tiling == tiles::adjacent ? 20 : 4;
  scratch_directory dir;
  make_documents(dir.path(), w, h, plain_location(), c.n, c.tiling);
  make_tiles(dir.path(), c.tiling, c.n, w, h, rgb8);
  std::set<std::pair<int, int>> stood_in;
  std::string listed;
  for (const odd_tile& t : c.odd) {
    write_test_png((dir.path() / tile_name("view", t.row, t.column, ".png")).string(),
                   tile_image(c.tiling, c.n, t.width, t.height, t.row, t.column, t.kind));
    stood_in.insert({t.row, t.column});
    listed += tile_name("view", t.row, t.column, "") + "\n";
  }

  expect_join_refused(dir.path(), {"view.wzr", "view.png"}, "wztile-join: " + c.reasons[0] + "\n");
  const run_result missing = join(dir.path(), {"--missing", "view.wzr", "view.png"});
  EXPECT_EQ(0, missing.status) << missing.err;
  EXPECT_EQ(listed, missing.out);

  const run_result result = join(dir.path(), {"--partial", "view.wzr", "proof.png"});
  ASSERT_EQ(0, result.status) << result.err;
  std::string expected = "wztile-join: warning: " + std::to_string(c.odd.size()) + " of " +
                         std::to_string(c.n * c.n) +
                         " tile images missing, unreadable or of another size or kind; "
                         "joined with stand-ins:\n";
  for (const std::string& reason : c.reasons) expected += "  " + reason + "\n";
  EXPECT_EQ(expected + "wztile-join: wrote proof.png: " + c.wrote + "\n", result.err);
  std::vector<std::string> files = run_files(c.n, {".wzs", ".wzr", ".png"});
  files.push_back("proof.png");
  expect_only(dir.path(), files);

  const test_png proof = read_test_png((dir.path() / "proof.png").string());
  ASSERT_EQ(c.n * w, proof.width);
  ASSERT_EQ(c.n * h, proof.height);
  std::size_t i = 0;
  std::size_t wrong = 0;
  for (int row = 0; row < proof.height; ++row) {
    for (int column = 0; column < proof.width; ++column) {
      const bool adjacent = c.tiling == tiles::adjacent;
      // The tile of each output pixel: a block (adjacent) or one of the
      // n × n interleaved places (stratified).
      const std::pair<int, int> tile =
          adjacent ? std::pair{row / h, column / w} : std::pair{row % c.n, column % c.n};
      const bool stand_in = stood_in.count(tile) > 0;
      std::pair<int64_t, int64_t> from{row, column};
      if (stand_in && !adjacent) {
        from = final_place(c.tiling, c.n, w, h, c.model.first, c.model.second, row / c.n,
                           column / c.n);
      }
      for (int ch = 0; ch < 3; ++ch, ++i) {
        const uint16_t expected_sample = stand_in && adjacent
                                             ? checkerboard(row % h, column % w, ch, 3, 8)
                                             : final_sample(from.first, from.second, ch, 8);
        if (proof.samples[i] != expected_sample && wrong++ < 5) {
          ADD_FAILURE() << "sample (" << row << ", " << column << ", " << ch << ") is "
                        << proof.samples[i] << ", not " << expected_sample;
        }
      }
    }
  }
  EXPECT_EQ(0u, wrong);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinPartialOddShapes,
    ::testing::Values(
        odd_shape_case{"tile_0_0_wider",
                       tiles::adjacent,
                       3,
                       {{0, 0, 41, 20, rgb8}},
                       {"view-0000-0000.png: 41 x 20 pixels, but view-0000-0001.png has 40 x 20"},
                       "120 x 60 pixels, adjacent tiling, N = 3; 1 of 9 tiles stood in",
                       {0, 1}},
        odd_shape_case{"sizes_and_a_kind",
                       tiles::adjacent,
                       3,
                       {{0, 0, 40, 21, rgb8}, {1, 1, 39, 20, rgb8}, {2, 2, 40, 20, rgb16}},
                       {"view-0000-0000.png: 40 x 21 pixels, but view-0000-0001.png has 40 x 20",
                        "view-0001-0001.png: 39 x 20 pixels, but view-0000-0001.png has 40 x 20",
                        "view-0002-0002.png: 16-bit RGB, but view-0000-0001.png is 8-bit RGB"},
                       "120 x 60 pixels, adjacent tiling, N = 3; 3 of 9 tiles stood in",
                       {0, 1}},
        // Half the tiles at another size: the documents' size wins the tie.
        odd_shape_case{"tie_goes_to_the_documents",
                       tiles::adjacent,
                       2,
                       {{0, 0, 44, 20, rgb8}, {1, 0, 44, 20, rgb8}},
                       {"view-0000-0000.png: 44 x 20 pixels, but view-0000-0001.png has 40 x 20",
                        "view-0001-0000.png: 44 x 20 pixels, but view-0000-0001.png has 40 x 20"},
                       "80 x 40 pixels, adjacent tiling, N = 2; 2 of 4 tiles stood in",
                       {0, 1}},
        odd_shape_case{"stratified_tile_0_0",
                       tiles::stratified,
                       2,
                       {{0, 0, 6, 4, rgb8}},
                       {"view-0000-0000.png: 6 x 4 pixels, but view-0000-0001.png has 5 x 4"},
                       "10 x 8 pixels, stratified tiling, N = 2; --shrink 2 gives the 5 x 4 "
                       "print; 1 of 4 tiles stood in",
                       {0, 1}}));

// A small proof: --partial with --shrink averages the checkerboard too.
TEST(JoinPartialShrunk, AProofOfAMissingTileIsItsCheckerboardsMean) {
  scratch_directory dir;
  make_documents(dir.path(), 32, 32, plain_location(), 2, tiles::adjacent);
  make_tiles(dir.path(), tiles::adjacent, 2, 32, 32, grey8);
  fs::remove(dir.path() / "view-0001-0001.png");
  const run_result result =
      join(dir.path(), {"-q", "--partial", "--shrink", "16", "view.wzr", "proof.png"});
  ASSERT_EQ(0, result.status) << result.err;
  const test_png proof = read_test_png((dir.path() / "proof.png").string());
  ASSERT_EQ(4, proof.width);
  ASSERT_EQ(4, proof.height);
  // The bottom right tile: its four 16-pixel squares, one output pixel each.
  EXPECT_EQ(64, proof.samples[2 * 4 + 2]);
  EXPECT_EQ(192, proof.samples[2 * 4 + 3]);
  EXPECT_EQ(192, proof.samples[3 * 4 + 2]);
  EXPECT_EQ(64, proof.samples[3 * 4 + 3]);
}

}  // namespace
