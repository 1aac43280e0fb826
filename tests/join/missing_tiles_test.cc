// wztile-join --missing: the tiles a batch engine is handed to render. The
// choice of the size and kind a join needs, in process; the listing through
// the built binary on runs of the built wztile, with tile images written by
// libpng and the OpenEXR library directly and then damaged.
#include "exr_test_images.h"
#include "document/key_value_document.h"
#include "join/missing_tiles.h"
#include "join_runs.h"
#include "png_test_images.h"
#include "run_tool.h"
#include "test_files.h"
#include "tile_documents.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

tile_image_shape shape(int32_t width, int32_t height, const std::string& channels = "RGB") {
  tile_image_shape s;
  s.usable = true;
  s.width = width;
  s.height = height;
  for (char name : channels) s.channels.push_back({std::string(1, name), sample_kind::uint8});
  return s;
}

const tile_image_shape unusable{};

struct model_case {
  const char* name;
  std::vector<tile_image_shape> shapes;
  bool fixed_size;    // stratified tiling: the documents' 12 × 8 only
  std::size_t model;  // the tile chosen; shapes.size() for none
};

std::ostream& operator<<(std::ostream& out, const model_case& c) { return out << c.name; }

class ModelTile : public ::testing::TestWithParam<model_case> {};

TEST_P(ModelTile, IsTheSizeAndKindMostTilesShare) {
  const model_case& c = GetParam();
  EXPECT_EQ(c.model, model_tile(c.shapes, 12, 8, c.fixed_size));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelTile,
    ::testing::Values(
        model_case{"all_alike", {shape(12, 8), shape(12, 8), shape(12, 8)}, false, 0},
        model_case{"majority_over_documents_size",
                   {shape(12, 8), shape(10, 6), shape(10, 6)}, false, 1},
        model_case{"tie_to_documents_size",
                   {shape(10, 6), shape(12, 8), shape(10, 6), shape(12, 8)}, false, 1},
        model_case{"tie_without_documents_size_to_earliest",
                   {shape(9, 9), shape(10, 6), shape(10, 6), shape(9, 9)}, false, 0},
        model_case{"kind_counts_as_much_as_size",
                   {shape(12, 8, "RGBA"), shape(12, 8), shape(12, 8, "RGBA")}, false, 0},
        model_case{"unusable_tiles_count_for_nothing",
                   {unusable, unusable, shape(10, 6), unusable}, false, 2},
        model_case{"none_usable", {unusable, unusable}, false, 2},
        model_case{"stratified_takes_documents_size_against_majority",
                   {shape(10, 6), shape(10, 6), shape(12, 8)}, true, 2},
        model_case{"stratified_kind_by_majority",
                   {shape(12, 8, "RGBA"), shape(12, 8), shape(12, 8), shape(10, 6)}, true, 1},
        model_case{"stratified_none_of_documents_size",
                   {shape(10, 6), shape(10, 6)}, true, 2}),
    [](const ::testing::TestParamInfo<model_case>& info) { return info.param.name; });

test_png flat_png(int width, int height, int color_type = PNG_COLOR_TYPE_RGB) {
  test_png image;
  image.width = width;
  image.height = height;
  image.color_type = color_type;
  image.samples.assign(static_cast<std::size_t>(width * height * test_channels(color_type)), 77);
  return image;
}

// Every tile of an N × N run in `dir`, each `width` × `height`.
void write_pngs(const fs::path& dir, int n, int width, int height) {
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      write_test_png((dir / tile_name("view", r, c, ".png")).string(), flat_png(width, height));
    }
  }
}

// An N × N run of 4 × 2 tiles, every image there, in the directory `name`
// under `root`.
fs::path run_in(const fs::path& root, const char* name, int n) {
  const fs::path dir = root / name;
  fs::create_directory(dir);
  make_documents(dir, 4, 2, plain_location(), n, tiles::adjacent);
  write_pngs(dir, n, 4, 2);
  return dir;
}

std::string lines(const std::vector<std::string>& names, char end = '\n') {
  std::string text;
  for (const std::string& name : names) text += name + end;
  return text;
}

// A run in a directory whose name has a blank: three tiles removed, two cut
// in half, one with a wrong checksum, one of another size, one of another
// kind, one a directory. Exactly those are listed, with the directory, in
// tile order; -0 lists the same names each ended by a NUL; nothing is
// written or changed.
TEST(MissingTiles, ListsEveryImageAJoinCannotTake) {
  scratch_directory root;
  const fs::path dir = run_in(root.path(), "A3 plus", 4);
  const auto tile = [&](const char* index) { return dir / ("view-" + std::string(index) + ".png"); };
  for (const char* index : {"0000-0001", "0002-0000", "0003-0003"}) fs::remove(tile(index));
  for (const char* index : {"0000-0003", "0001-0001"}) {
    fs::resize_file(tile(index), fs::file_size(tile(index)) / 2);
  }
  std::string bytes = read_file(tile("0001-0002"));
  bytes[bytes.size() - 20] ^= 1;  // inside IDAT, which its checksum covers
  write_file(tile("0001-0002"), bytes);
  write_test_png(tile("0002-0001").string(), flat_png(5, 2));
  write_test_png(tile("0002-0002").string(), flat_png(4, 2, PNG_COLOR_TYPE_RGBA));
  fs::remove(tile("0003-0000"));
  fs::create_directory(tile("0003-0000"));
  const std::vector<std::string> expected = {
      "A3 plus/view-0000-0001", "A3 plus/view-0000-0003", "A3 plus/view-0001-0001",
      "A3 plus/view-0001-0002", "A3 plus/view-0002-0000", "A3 plus/view-0002-0001",
      "A3 plus/view-0002-0002", "A3 plus/view-0003-0000", "A3 plus/view-0003-0003"};
  const file_map before = snapshot(root.path());

  run_result result = join(root.path(), {"--missing", "A3 plus/view.wzr", "A3 plus/view.png"});
  EXPECT_EQ(0, result.status);
  EXPECT_EQ(lines(expected), result.out);
  EXPECT_EQ("", result.err);
  result = join(root.path(), {"--missing", "-0", "-j", "3", "A3 plus/view.wzr", "A3 plus/view.png"});
  EXPECT_EQ(0, result.status);
  EXPECT_EQ(lines(expected, '\0'), result.out);
  expect_files(root.path(), before);
}

// A name holding a newline would read as two names a line at a time: it is
// refused with a pointer to -0, with which it is listed as it is.
TEST(MissingTiles, ANewlineInTheNamesNeedsNullEnds) {
  scratch_directory root;
  const fs::path dir = run_in(root.path(), "two\nlines", 2);
  fs::remove(dir / "view-0001-0000.png");
  run_result result = join(root.path(), {"--missing", "two\nlines/view.wzr", "two\nlines/view.png"});
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("", result.out);
  EXPECT_EQ("wztile-join: two\\nlines/view-0000-0000: the tile names hold a newline, which a "
            "list of one name a line can't carry: use -0 to end each name with a NUL\n",
            result.err);
  result = join(root.path(), {"--missing", "-0", "two\nlines/view.wzr", "two\nlines/view.png"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(std::string("two\nlines/view-0001-0000\0", 25), result.out);
}

// A FIFO in a tile's place is listed without being opened: opening it would
// wait for a writer that never comes.
TEST(MissingTiles, ListsAFifoWithoutWaiting) {
  scratch_directory dir;
  make_documents(dir.path(), 4, 2, plain_location(), 2, tiles::adjacent);
  write_pngs(dir.path(), 2, 4, 2);
  const fs::path fifo = dir.path() / "view-0001-0000.png";
  fs::remove(fifo);
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  const run_result result = join(dir.path(), {"--missing", "view.wzr", "view.png"});
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("view-0001-0000\n", result.out);
}

struct size_rule_case {
  const char* name;
  tiles tiling;
  std::vector<int> widths;  // of tiles (0, 0), (0, 1), (1, 0), (1, 1); the documents say 4
  std::string listed;
};

std::ostream& operator<<(std::ostream& out, const size_rule_case& c) { return out << c.name; }

class MissingTilesSize : public ::testing::TestWithParam<size_rule_case> {};

// Which size is the wrong one: in stratified tiling always what the
// documents say; in adjacent tiling what most tiles have, the documents'
// size on a tie.
TEST_P(MissingTilesSize, FollowsTheTiling) {
  const size_rule_case& c = GetParam();
  scratch_directory dir;
  make_documents(dir.path(), 4, 2, plain_location(), 2, c.tiling);
  for (int i = 0; i < 4; ++i) {
    write_test_png((dir.path() / tile_name("view", i / 2, i % 2, ".png")).string(),
                   flat_png(c.widths[static_cast<std::size_t>(i)], 2));
  }
  const run_result result = join(dir.path(), {"--missing", "view.wzr", "view.png"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(c.listed, result.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingTilesSize,
    ::testing::Values(
        size_rule_case{"adjacent_majority", tiles::adjacent, {5, 5, 4, 5}, "view-0001-0000\n"},
        size_rule_case{"adjacent_tie", tiles::adjacent, {5, 4, 4, 5},
                       "view-0000-0000\nview-0001-0001\n"},
        size_rule_case{"stratified_documents", tiles::stratified, {5, 5, 4, 5},
                       "view-0000-0000\nview-0000-0001\nview-0001-0001\n"},
        size_rule_case{"complete", tiles::stratified, {4, 4, 4, 4}, ""}),
    [](const ::testing::TestParamInfo<size_rule_case>& info) { return info.param.name; });

// OpenEXR tiles: one missing, one whose offset table points past its end,
// one with another channel type.
TEST(MissingTiles, ListsBrokenOpenExrTiles) {
  scratch_directory dir;
  make_documents(dir.path(), 4, 40, plain_location(), 2, tiles::adjacent);
  for (int i = 0; i < 4; ++i) {
    test_exr image;
    image.width = 4;
    image.height = 40;
    image.compression = Imf::NO_COMPRESSION;
    image.channels = {{"R", i == 3 ? Imf::FLOAT : Imf::HALF, std::vector<double>(160, 0.5)}};
    write_test_exr((dir.path() / tile_name("view", i / 2, i % 2, ".exr")).string(), image);
  }
  fs::remove(dir.path() / "view-0000-0001.exr");
  const fs::path cut = dir.path() / "view-0001-0000.exr";
  fs::resize_file(cut, fs::file_size(cut) - 100);
  const run_result result = join(dir.path(), {"--missing", "view.wzr", "view.exr"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ("view-0000-0001\nview-0001-0000\nview-0001-0001\n", result.out);
}

void rewrite(const fs::path& path, const std::string& key, const std::string& value) {
  key_value_list list = read_key_values(path.string());
  assign_value(list, key, value);
  write_key_values(path.string(), list);
}

// Tile (r, c)'s image with this image data, under chunks whose checksums
// are right: only decoding finds what is wrong.
void replace_image_data(const fs::path& dir, int r, int c, const std::string& raw) {
  const fs::path path = dir / tile_name("view", r, c, ".png");
  std::vector<test_chunk> chunks = chunks_of(path.string());
  chunks = {chunks.front(), {"IDAT", zlib_stream(raw)}, {"IEND", ""}};
  write_file(path, png_bytes(chunks));
}

// `rows` rows of a 4-pixel-wide RGB tile, each led by filter byte `filter`.
std::string filtered_rows(int rows, char filter) {
  std::string raw;
  for (int y = 0; y < rows; ++y) raw += filter + std::string(12, '\x40');
  return raw;
}

struct agreement_case {
  const char* name;
  std::function<void(const fs::path&)> spoil;  // after 2 x 2 tiles of 4 x 2 RGB
  bool documents;      // a document fault: both refuse with one message
  std::string listed;  // an image fault: what --missing lists (empty: the join runs)
};

std::ostream& operator<<(std::ostream& out, const agreement_case& c) { return out << c.name; }

class MissingAgreesWithTheJoin : public ::testing::TestWithParam<agreement_case> {};

// --missing and the join on one run: a document the join refuses gets the
// join's own message and status 1, nothing listed; an image the join
// refuses, damaged compressed data included, is listed, and only then.
TEST_P(MissingAgreesWithTheJoin, SameVerdict) {
  const agreement_case& c = GetParam();
  scratch_directory dir;
  make_documents(dir.path(), 4, 2, plain_location(), 2, tiles::adjacent);
  write_pngs(dir.path(), 2, 4, 2);
  c.spoil(dir.path());
  const run_result listing = join(dir.path(), {"--missing", "-j", "3", "view.wzr", "view.png"});
  const run_result joining = join(dir.path(), {"-q", "view.wzr", "view.png"});
  if (c.documents) {
    EXPECT_EQ(1, joining.status);
    EXPECT_EQ(1, listing.status);
    EXPECT_EQ("", listing.out);
    EXPECT_EQ(joining.err, listing.err);
    EXPECT_NE("", listing.err);
    return;
  }
  EXPECT_EQ(0, listing.status) << listing.err;
  EXPECT_EQ("", listing.err);
  EXPECT_EQ(c.listed, listing.out);
  EXPECT_EQ(c.listed.empty() ? 0 : 1, joining.status) << joining.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingAgreesWithTheJoin,
    ::testing::Values(
        agreement_case{"tile_location_missing",
                       [](const fs::path& dir) { fs::remove(dir / "view-0001-0000.wzr"); }, true,
                       ""},
        agreement_case{"tile_settings_missing",
                       [](const fs::path& dir) { fs::remove(dir / "view-0001-0001.wzs"); }, true,
                       ""},
        agreement_case{"tile_settings_a_directory",
                       [](const fs::path& dir) {
                         fs::remove(dir / "view-0000-0001.wzs");
                         fs::create_directory(dir / "view-0000-0001.wzs");
                       },
                       true, ""},
        agreement_case{"tile_settings_linked_to_a_device",
                       [](const fs::path& dir) {
                         fs::remove(dir / "view-0001-0000.wzs");
                         fs::create_symlink("/dev/zero", dir / "view-0001-0000.wzs");
                       },
                       true, ""},
        agreement_case{"image_width_edited",
                       [](const fs::path& dir) {
                         rewrite(dir / "view-0001-0000.wzs", "ImageWidth", "5");
                       },
                       true, ""},
        agreement_case{"rotate_angle_edited",
                       [](const fs::path& dir) {
                         rewrite(dir / "view-0001-0001.wzr", "RotateAngle", "3");
                       },
                       true, ""},
        agreement_case{"complete", [](const fs::path&) {}, false, ""},
        agreement_case{"image_missing",
                       [](const fs::path& dir) { fs::remove(dir / "view-0000-0001.png"); },
                       false, "view-0000-0001\n"},
        agreement_case{"image_of_another_size",
                       [](const fs::path& dir) {
                         write_test_png((dir / "view-0001-0001.png").string(), flat_png(4, 3));
                       },
                       false, "view-0001-0001\n"},
        agreement_case{"image_data_past_its_rows",
                       [](const fs::path& dir) {
                         replace_image_data(dir, 1, 0, filtered_rows(3, '\0'));
                       },
                       false, "view-0001-0000\n"},
        agreement_case{"image_data_with_an_unknown_filter",
                       [](const fs::path& dir) {
                         replace_image_data(dir, 0, 1, filtered_rows(2, '\x09'));
                       },
                       false, "view-0000-0001\n"}),
    [](const ::testing::TestParamInfo<agreement_case>& info) { return info.param.name; });

TEST(MissingTiles, RefusesAnUnknownFormatAndAStrayNullSwitch) {
  scratch_directory dir;
  make_documents(dir.path(), 4, 2, plain_location(), 2, tiles::adjacent);
  write_pngs(dir.path(), 2, 4, 2);
  const run_result format = join(dir.path(), {"--missing", "view.wzr", "view.jpg"});
  EXPECT_EQ(1, format.status);
  EXPECT_EQ(0u, format.err.find("wztile-join: view.jpg: unknown image format")) << format.err;
  const run_result alone = join(dir.path(), {"-0", "view.wzr", "view.png"});
  EXPECT_EQ(1, alone.status);
  EXPECT_EQ(0u, alone.err.find("wztile-join: option '-0' goes with '--missing'\n")) << alone.err;
}

}  // namespace
