// Reading a run back: the documents are written by wztile's own tiling code
// in a scratch directory, then read back; N and the tiling must come out as
// written, every tile checked, other runs' documents counted and mismatched
// tiles refused by name.
#include "tiling/tile_run.h"

#include "driver/tile_job_setup.h"
#include "run_tool.h"
#include "tile_documents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Keeps the order of the pairs and any repeated key, so the list given to the tiling code matches
// the document written from the same pairs.
key_value_list to_list(const pairs& list) {
  key_value_list result;
  for (const auto& [key, value] : list) result.push_back({key, value});
  return result;
}

// What `wztile view.wzs view.wzr N --mode` writes, done in-process.
void run_wztile_in(const fs::path& dir, const pairs& settings, const pairs& location,
                   int n, tiling_mode mode) {
  // The inputs go to disk as well as into the lists below because read_tile_run is given the path
  // of view.wzr and compares the tiles with that view. Several tests edit this file after the run
  // to make the two disagree.
  write_file(dir / "view.wzs", input_document(settings));
  write_file(dir / "view.wzr", input_document(location));
  key_value_list s = to_list(settings);
  key_value_list l = to_list(location);
  // The path sets where the tiles go: its base, DIR/view, starts every tile name, so they land
  // beside the inputs. A second run in the same directory overwrites the tiles whose indices both
  // runs have.
  run_tiling(s, l, n, mode, (dir / "view.wzr").string());
}

// Callers pass unequal sizes, 7 by 5 or 4 by 3, so a width and height read back in the wrong order
// would show.
pairs small_settings(int width, int height) {
  return with(plain_settings(),
              {{"ImageWidth", std::to_string(width)}, {"ImageHeight", std::to_string(height)}});
}

// The expected name is kept apart from the mode because they differ at N = 1: both tilings then
// leave the centre and the Zoom as they are, and the run reads back as "one tile" whichever mode
// wrote it.
struct run_case {
  std::string name;
  pairs location;
  int n;
  tiling_mode mode;
  const char* expected_name;  // tiling_name of the run read back
};

// GoogleTest finds this overload through the namespace of run_case, so it has to stay beside the
// type. Without it a failure would print the struct's raw bytes instead of the case name.
void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class ReadBack : public ::testing::TestWithParam<run_case> {};

TEST_P(ReadBack, FindsTheFactorAndTheTilingOfEveryRun) {
  const run_case& c = GetParam();
  scratch_directory dir;
  run_wztile_in(dir.path(), small_settings(7, 5), c.location, c.n, c.mode);
  const tile_run run = read_tile_run((dir.path() / "view.wzr").string());
  // N and the tiling are not handed to the reader, which gets only the path of the view. They have
  // to be recovered from the documents, so this compares the writer's input with what was
  // inferred.
  EXPECT_EQ(c.n, run.grid.factor);
  EXPECT_EQ(c.expected_name, tiling_name(run));
  EXPECT_EQ(7, run.grid.ImageWidth);
  EXPECT_EQ(5, run.grid.ImageHeight);
  // The directory is new and holds a single run, so no document can be left over.
  EXPECT_EQ(0u, run.ignored_documents);
  // tile_path only puts a name together: no .png exists here, and at N = 1 tile (0, 1) is not even
  // part of the run.
  EXPECT_EQ((dir.path() / "view-0000-0001.png").string(), tile_path(run, 0, 1, ".png"));
}

// Every tile's centre as the documents give it, measured back in view units,
// is where the geometry puts it.
TEST_P(ReadBack, MeasuredOffsetsAreTheGeometrysOffsets) {
  const run_case& c = GetParam();
  scratch_directory dir;
  run_wztile_in(dir.path(), small_settings(7, 5), c.location, c.n, c.mode);
  const tile_run run = read_tile_run((dir.path() / "view.wzr").string());
  for (int row = 0; row < c.n; ++row) {
    for (int column = 0; column < c.n; ++column) {
      const std::string path = tile_path(run, row, column, ".wzr");
      // The measured side starts from the Re and Im texts in the tile's own document, the exact
      // side from the grid that was read back. A wrong factor, size or matrix in that grid would
      // therefore pull the two apart.
      const tile_offsets measured = measured_offset(run, read_key_values(path), path);
      const tile_offsets exact = tile_offset(run.grid, row, column);
      // The tile centres are rounded at 178 bits or more, about 1e-50 of a
      // view unit and far below the 1e-12 allowed here.
      EXPECT_NEAR(exact.re, measured.re, 1e-12) << path;
      EXPECT_NEAR(exact.im, measured.im, 1e-12) << path;
    }
  }
}

// Rotation and stretch together give a matrix that is neither a pure rotation nor a diagonal one,
// so both axes mix in each offset. The model behind expected_tiles does not cover this view; here
// it is checked against tile_offset instead.
pairs rotated_stretched() {
  return with(plain_location(),
              {{"RotateAngle", "30"}, {"StretchAngle", "45"}, {"StretchAmount", "1"}});
}

// The last argument turns each case's name into the test's name, so names must be unique and made
// of letters, digits and underscores. The negative Zooms check that the sign cancels: -2.5e7 times
// 3 is -7.5e7, and the ratio of the two is again 3.
INSTANTIATE_TEST_SUITE_P(
    Runs, ReadBack,
    ::testing::Values(
        run_case{"adjacent_1", plain_location(), 1, tiling_mode::adjacent, "one tile"},
        run_case{"stratified_1", plain_location(), 1, tiling_mode::stratified, "one tile"},
        run_case{"adjacent_2", plain_location(), 2, tiling_mode::adjacent, "adjacent"},
        run_case{"stratified_2", plain_location(), 2, tiling_mode::stratified, "stratified"},
        run_case{"adjacent_3", plain_location(), 3, tiling_mode::adjacent, "adjacent"},
        run_case{"stratified_3", plain_location(), 3, tiling_mode::stratified, "stratified"},
        run_case{"adjacent_13", plain_location(), 13, tiling_mode::adjacent, "adjacent"},
        run_case{"stratified_13", plain_location(), 13, tiling_mode::stratified, "stratified"},
        run_case{"stratified_rotated_stretched", rotated_stretched(), 5,
                 tiling_mode::stratified, "stratified"},
        run_case{"adjacent_rotated_stretched", rotated_stretched(), 4, tiling_mode::adjacent,
                 "adjacent"},
        run_case{"stratified_negative_zoom", with(plain_location(), {{"Zoom", "-2.5e7"}}), 3,
                 tiling_mode::stratified, "stratified"},
        run_case{"adjacent_negative_zoom", with(plain_location(), {{"Zoom", "-2.5e7"}}), 3,
                 tiling_mode::adjacent, "adjacent"},
        run_case{"stratified_deep", deep_location(), 6, tiling_mode::stratified, "stratified"},
        run_case{"adjacent_deep", deep_location(), 6, tiling_mode::adjacent, "adjacent"},
        // Far outside a double: the Zoom ratio and the offsets are taken at
        // high precision.
        run_case{"adjacent_zoom_1e30000", with(deep_location(), {{"Zoom", "1e30000"}}), 3,
                 tiling_mode::adjacent, "adjacent"},
        run_case{"stratified_zoom_1e30000", with(deep_location(), {{"Zoom", "1e30000"}}), 3,
                 tiling_mode::stratified, "stratified"},
        // Tile (0, 0) of N = 40 lies 1/80 of a pixel from the corner; 40 and
        // 41 differ by a few ten-thousandths of a pixel there.
        run_case{"stratified_40", plain_location(), 40, tiling_mode::stratified,
                 "stratified"}),
    [](const ::testing::TestParamInfo<run_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Documents of other runs in the same directory

TEST(OtherRuns, DocumentsOfALargerEarlierRunAreCountedNotRead) {
  // The larger run has to come first. The N = 3 run then replaces the inner 9 tiles and leaves 25
  // - 9 = 16 of the old ones, each with a .wzs and a .wzr, which makes 32 ignored documents.
  // Changing the tiling as well shows that the leftovers have no say in which tiling is found.
  scratch_directory dir;
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), 5, tiling_mode::adjacent);
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), 3,
                tiling_mode::stratified);
  // Files that only look like tile documents are not counted.
  write_file(dir.path() / "view-0007-00001.wzr", "");
  // This name has good indices but the wrong ending. The .png below shares its indices with two
  // real leftovers of the N = 5 run, which do count, so the total would be off by one if images
  // were counted too.
  write_file(dir.path() / "view-0007-0001.wzr.bak", "");
  write_file(dir.path() / "view-0004-0004.png", "");
  const tile_run run = read_tile_run((dir.path() / "view.wzr").string());
  EXPECT_EQ(3, run.grid.factor);
  EXPECT_EQ("stratified", tiling_name(run));
  EXPECT_EQ(2u * (25 - 9), run.ignored_documents);
}

// Stratified tilings of N = 40 and 41 differ by a few ten-thousandths of a
// pixel; the texts tell them apart.
TEST(OtherRuns, FortyOneOverFortyUsesEveryTileOfTheLaterRun) {
  // Every tile index of N = 40 also exists in N = 41, so the later run overwrites all the earlier
  // documents and nothing is left to ignore.
  scratch_directory dir;
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), 40,
                tiling_mode::stratified);
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), 41,
                tiling_mode::stratified);
  const tile_run run = read_tile_run((dir.path() / "view.wzr").string());
  EXPECT_EQ(41, run.grid.factor);
  EXPECT_EQ(0u, run.ignored_documents);
}

// The leftovers are the tiles with row or column 40: 1681 - 1600 = 81 tiles, or 162 documents.
TEST(OtherRuns, FortyOverFortyOneIgnoresTheOuterTiles) {
  scratch_directory dir;
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), 41,
                tiling_mode::stratified);
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), 40,
                tiling_mode::stratified);
  const tile_run run = read_tile_run((dir.path() / "view.wzr").string());
  EXPECT_EQ(40, run.grid.factor);
  EXPECT_EQ(2u * (41 * 41 - 40 * 40), run.ignored_documents);
}

TEST(OtherRuns, ATileOfTheOtherRunInsideTheRangeIsRefused) {
  scratch_directory dir;
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), 41,
                tiling_mode::stratified);
  // The text must be saved before the next run, which writes its own tile (3, 5) over this file.
  const std::string stale = read_file(dir.path() / "view-0003-0005.wzr");
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), 40,
                tiling_mode::stratified);
  // Indices (3, 5) lie inside the 40 by 40 range, so the document cannot be passed over as a
  // leftover. Stratified tiles share the view's Zoom, which leaves the centre to give the other
  // run away, and Re is the key reported.
  write_file(dir.path() / "view-0003-0005.wzr", stale);
  const std::string base = (dir.path() / "view").string();
  try {
    read_tile_run(base + ".wzr");
    // Without this line a run that was wrongly accepted would end the test with nothing checked.
    FAIL() << "a tile of the N = 41 run was taken for the N = 40 run's";
  } catch (const tile_run_error& error) {
    EXPECT_EQ(base + "-0003-0005.wzr: Re is not what wztile writes for tile (3, 5) of " +
                  base + ".wzr in stratified tiling, N = 40 (a tile of another run? run "
                  "wztile again)",
              error.what());
  }
}

// ---------------------------------------------------------------------------
// N and the tiling from tile (0, 0)'s texts alone. The stratified centres are
// worked out by hand: with H = 100, Zoom 1 and no rotation, tile (0, 0) of N
// sits (0.5 / N − 0.5) × 4 / 100 view units from the centre on both axes,
// −0.01 for N = 2 and −0.015 for N = 4.

TEST(InferTiling, FromTheFirstTilesTexts) {
  // A Zoom that differs from the view's means adjacent tiling, and the ratio alone gives N: those
  // rows put Re and Im at 0, far from the view's centre, and still pass. With equal Zooms the
  // centre decides, and both axes must agree: Re 0.49 says N = 2 but Im 0.235 says N = 4, so that
  // row is refused. Offsets shrink with the Zoom, so at Zoom 2 the -0.01 of N = 2 becomes -0.005
  // and Re is 0.495.
  struct {
    const char* view_zoom;
    const char* tile_zoom;
    const char* tile_re;
    const char* tile_im;
    tiling_kind tiling;
    int32_t factor;  // 0: refused with `message`
    const char* message;
  } cases[] = {
      {"1", "1", "0.5", "0.25", tiling_kind::stratified, 1, ""},
      {"1", "1", "0.49", "0.24", tiling_kind::stratified, 2, ""},
      {"1", "1", "0.485", "0.235", tiling_kind::stratified, 4, ""},
      {"2", "2", "0.495", "0.245", tiling_kind::stratified, 2, ""},
      {"1", "1", "0.49", "0.235", tiling_kind::stratified, 0,
       "t.wzr: Re and Im fit no stratified tiling of v.wzr (a tile of another view?)"},
      {"1", "1", "0.3", "0.25", tiling_kind::stratified, 0,
       "t.wzr: Re and Im fit no stratified tiling of v.wzr (a tile of another view?)"},
      {"1", "1", "nan", "0.25", tiling_kind::stratified, 0,
       "t.wzr: Re is not a finite number (`nan')"},
      {"1", "3", "0", "0", tiling_kind::adjacent, 3, ""},
      {"1e3", "4.000000000000000000E03", "0", "0", tiling_kind::adjacent, 4, ""},
      {"-1", "-13", "0", "0", tiling_kind::adjacent, 13, ""},
      {"1e300000", "4e300000", "0", "0", tiling_kind::adjacent, 4, ""},
      {"1", "2.5", "0", "0", tiling_kind::adjacent, 0,
       "t.wzr: Zoom 2.5 is no whole multiple of v.wzr's (a tile of another view?)"},
      {"1", "-3", "0", "0", tiling_kind::adjacent, 0,
       "t.wzr: Zoom -3 is no whole multiple of v.wzr's (a tile of another view?)"},
      {"1", "three", "0", "0", tiling_kind::adjacent, 0,
       "t.wzr: Zoom is not a number (`three')"},
  };
  const view_matrix identity{1.0, 0.0, 0.0, 1.0};
  for (const auto& c : cases) {
    // The lists are built in memory and "v.wzr" and "t.wzr" serve as names for the messages; no
    // such files are written. The 100 passed below is the image height, the one size the
    // stratified offsets need.
    const key_value_list view = {{"Zoom", c.view_zoom}, {"Re", "0.5"}, {"Im", "0.25"}};
    const key_value_list tile = {{"Zoom", c.tile_zoom}, {"Re", c.tile_re}, {"Im", c.tile_im}};
    try {
      const inferred_tiling found =
          infer_tiling(view, "v.wzr", parse_zoom(c.view_zoom), tile, "t.wzr", identity, 100);
      // Refused rows carry factor 0, so one that is accepted with a real N fails here. The check
      // in the handler covers the reverse, a row with a real N that is refused.
      EXPECT_EQ(c.factor, found.factor) << c.tile_zoom << " " << c.tile_re;
      EXPECT_EQ(c.tiling, found.tiling) << c.tile_zoom << " " << c.tile_re;
    } catch (const tile_run_error& error) {
      EXPECT_EQ(0, c.factor) << c.tile_zoom << " " << c.tile_re;
      EXPECT_EQ(c.message, std::string(error.what()));
    }
  }
}

// ---------------------------------------------------------------------------
// Refusals: each names the file and the reason

struct refusal_case {
  std::string name;
  tiling_mode mode;
  // Edits the directory after a run of N = factor; returns nothing.
  void (*spoil)(const fs::path& dir);
  // Both the view and the tile can be named in one message, so DIR/ may occur more than once.
  std::string message;  // with DIR/ for the scratch directory
  // Comes last and has a default so that the rows can leave it out; only the one-tile case sets
  // it.
  int factor = 3;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(Refusal, NamesTheFileAndTheReason) {
  const refusal_case& c = GetParam();
  scratch_directory dir;
  // The run is complete and readable before spoil changes it, so the refusal can be put down to
  // that one edit.
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), c.factor, c.mode);
  c.spoil(dir.path());
  std::string expected = c.message;
  const std::string prefix = dir.path().string() + "/";
  // Replaces every DIR/, four characters long, by the scratch path with its own closing slash. The
  // path is new for each test, so the messages cannot hold it as literal text.
  for (std::size_t at; (at = expected.find("DIR/")) != std::string::npos;) {
    expected.replace(at, 4, prefix);
  }
  try {
    read_tile_run(prefix + "view.wzr");
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    // Catching std::runtime_error takes in failures to read a file as well as mismatched tiles;
    // the exact text then decides whether it was the right refusal.
    EXPECT_EQ(expected, error.what());
  }
}

// wztile tiles a view without ImageWidth in stratified tiling, whose offsets
// need only the height; reading the run back needs the width of the tiles.
TEST(SizeRefusal, StratifiedRunWithoutImageWidthNamesTheKey) {
  // The writer must get through this run without the key, as the refusal is expected from the
  // reader alone. The message names the settings document of tile (0, 0), not view.wzs, because
  // the size is read from there.
  scratch_directory dir;
  run_wztile_in(dir.path(), without(small_settings(4, 3), "ImageWidth"), plain_location(), 2,
                tiling_mode::stratified);
  try {
    read_tile_run((dir.path() / "view.wzr").string());
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ((dir.path() / "view-0000-0000.wzs").string() +
                  ": ImageWidth is missing (set the tiles' width in pixels in the settings "
                  "document and run wztile again)",
              error.what());
  }
}

// Reads the document, changes one value and writes it back, so the other keys stay as the run left
// them and a refusal can only be about this key.
void rewrite(const fs::path& path, const std::string& key, const std::string& value) {
  key_value_list list = read_key_values(path.string());
  assign_value(list, key, value);
  write_key_values(path.string(), list);
}

// The edits are plain function pointers, so the lambdas cannot capture anything and get the
// directory as their argument. Tile (0, 0) is read first to find N and the tiling, and edits to it
// or to the view mostly fail at that step: with the view's Zoom set to 7e2, the ratio 3000 / 700
// is about 4.29 and no whole N fits. Edits to later tiles fail when each tile is compared with
// what the run found should hold.
INSTANTIATE_TEST_SUITE_P(
    Documents, Refusal,
    ::testing::Values(
        refusal_case{"no_tile_documents", tiling_mode::adjacent,
                     [](const fs::path& dir) { fs::remove(dir / "view-0000-0000.wzr"); },
                     "can't read DIR/view-0000-0000.wzr: No such file or directory"},
        refusal_case{"missing_tile", tiling_mode::stratified,
                     [](const fs::path& dir) { fs::remove(dir / "view-0002-0001.wzr"); },
                     "can't read DIR/view-0002-0001.wzr: No such file or directory"},
        refusal_case{"last_digit_of_im", tiling_mode::adjacent,
                     [](const fs::path& dir) {
                       // Tile (1, 2) plays no part in finding N, so this shows that the later
                       // tiles are checked as well.
                       const fs::path tile = dir / "view-0001-0002.wzr";
                       std::string im = lookup_value(read_key_values(tile.string()), "Im");
                       // Always yields a different character: a final 1 becomes 2 and anything
                       // else becomes 1. The number stays readable, so the refusal comes from
                       // comparing it with the expected text, not from parsing.
                       im.back() = im.back() == '1' ? '2' : '1';
                       rewrite(tile, "Im", im);
                     },
                     "DIR/view-0001-0002.wzr: Im is not what wztile writes for tile (1, 2) "
                     "of DIR/view.wzr in adjacent tiling, N = 3 (a tile of another run? "
                     "run wztile again)"},
        refusal_case{"last_digit_of_im_of_one_tile", tiling_mode::stratified,
                     [](const fs::path& dir) {
                       // The same edit on the tile that N is inferred from. So small a change
                       // still fits N = 1, and the message shows that it is the comparison of
                       // texts that refuses it, not the inference.
                       const fs::path tile = dir / "view-0000-0000.wzr";
                       std::string im = lookup_value(read_key_values(tile.string()), "Im");
                       im.back() = im.back() == '1' ? '2' : '1';
                       rewrite(tile, "Im", im);
                     },
                     "DIR/view-0000-0000.wzr: Im is not what wztile writes for tile (0, 0) "
                     "of DIR/view.wzr in one tile (a tile of another run? run wztile again)",
                     1},
        refusal_case{"tile_zoom_of_another_factor", tiling_mode::adjacent,
                     [](const fs::path& dir) {
                       // Four times the view's Zoom would be right for N = 4 and is a whole
                       // multiple in itself. It is refused because tile (0, 0) has already settled
                       // N = 3 for the whole run.
                       rewrite(dir / "view-0002-0002.wzr", "Zoom", "4.000000000000000000E03");
                     },
                     "DIR/view-0002-0002.wzr: Zoom is not what wztile writes for tile (2, 2) "
                     "of DIR/view.wzr in adjacent tiling, N = 3 (a tile of another run? "
                     "run wztile again)"},
        refusal_case{"view_zoom_changed_since", tiling_mode::adjacent,
                     [](const fs::path& dir) { rewrite(dir / "view.wzr", "Zoom", "7e2"); },
                     "DIR/view-0000-0000.wzr: Zoom 3.000000000000000000E03 is no whole "
                     "multiple of DIR/view.wzr's (a tile of another view?)"},
        refusal_case{"view_moved_since", tiling_mode::stratified,
                     [](const fs::path& dir) { rewrite(dir / "view.wzr", "Re", "-0.7"); },
                     "DIR/view-0000-0000.wzr: Re and Im fit no stratified tiling of "
                     "DIR/view.wzr (a tile of another view?)"},
        refusal_case{"view_zoom_zero", tiling_mode::stratified,
                     [](const fs::path& dir) { rewrite(dir / "view.wzr", "Zoom", "0"); },
                     "DIR/view.wzr: Zoom must be finite and non-zero"},
        refusal_case{"view_zoom_text", tiling_mode::stratified,
                     [](const fs::path& dir) { rewrite(dir / "view.wzr", "Zoom", "1e3x"); },
                     "DIR/view.wzr: Zoom is not a number (`1e3x')"},
        refusal_case{"tile_re_text", tiling_mode::stratified,
                     [](const fs::path& dir) {
                       // "nan" gets its own message, "not a finite number", apart from the "not a
                       // number" given for texts such as `1e3x'.
                       rewrite(dir / "view-0000-0000.wzr", "Re", "nan");
                     },
                     "DIR/view-0000-0000.wzr: Re is not a finite number (`nan')"},
        refusal_case{"image_height", tiling_mode::stratified,
                     [](const fs::path& dir) {
                       // The edit goes to the tile's settings document, where the reader takes the
                       // size from. Zero is a readable number but below the least size of 1 pixel.
                       rewrite(dir / "view-0000-0000.wzs", "ImageHeight", "0");
                     },
                     "DIR/view-0000-0000.wzs: ImageHeight is `0', not a size of at least 1 "
                     "pixel (set the tiles' height in pixels in the settings document and run "
                     "wztile again)"},
        refusal_case{"image_width_text", tiling_mode::stratified,
                     [](const fs::path& dir) {
                       // Text that is no number gets the same message as a size that is too small,
                       // with the value quoted as it stands in the document.
                       rewrite(dir / "view-0000-0000.wzs", "ImageWidth", "wide");
                     },
                     "DIR/view-0000-0000.wzs: ImageWidth is `wide', not a size of at least 1 "
                     "pixel (set the tiles' width in pixels in the settings document and run "
                     "wztile again)"}),
    [](const ::testing::TestParamInfo<refusal_case>& info) { return info.param.name; });

}  // namespace
