// Reading a run back: the documents are written by wztile's own tiling code
// in a scratch directory, then read back; N and the tiling must come out as
// written, every tile checked, other runs' documents counted and mismatched
// tiles refused by name.
#include "tiling/tile_run.h"

#include "driver/tile_job_setup.h"
#include "run_tool.h"
#include "tile_documents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Copies the pairs in order into the list type that run_tiling takes. Repeated keys stay separate
// entries, which matters because the first pair with a key decides.
key_value_list to_list(const pairs& list) {
  key_value_list result;
  for (const auto& [key, value] : list) result.push_back({key, value});
  return result;
}

// What `wztile view.wzs view.wzr N --mode` writes, done in-process.
void run_wztile_in(const fs::path& dir, const pairs& settings, const pairs& location,
                   int n, tiling_mode mode) {
  // The inputs go to disk before the tiles are written: read_tile_run later takes the view from
  // view.wzr, and a view newer than tile (0, 0) would change how a refusal ends.
  write_file(dir / "view.wzs", input_document(settings));
  write_file(dir / "view.wzr", input_document(location));
  // The lists hold the same pairs as the two files, so tiles written from them match the view read
  // back from disk. They are local copies, so whatever run_tiling does to them leaves the caller's
  // pairs alone.
  key_value_list s = to_list(settings);
  key_value_list l = to_list(location);
  // The path of view.wzr also supplies the base of the tile names, so the tiles land beside the
  // view as view-0000-0000.wzr and so on.
  run_tiling(s, l, n, mode, (dir / "view.wzr").string());
}

// The size is that of one tile in pixels. Stratified offsets use 4 / height and adjacent ones also
// width / height, so the tests pass sides that differ and a mix-up of the two shows.
pairs small_settings(int width, int height) {
  return with(plain_settings(),
              {{"ImageWidth", std::to_string(width)}, {"ImageHeight", std::to_string(height)}});
}

// One run to write and read back. The name becomes part of the test's name, so it must be unique
// and made of letters, digits and underscores.
struct run_case {
  std::string name;
  pairs location;
  int n;
  tiling_mode mode;
  const char* expected_name;  // tiling_name of the run read back
};

// GoogleTest finds this overload through the argument's namespace and prints the name when a case
// fails; without it, the struct would be shown as raw bytes.
void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class ReadBack : public ::testing::TestWithParam<run_case> {};

// Recovers N and the tiling from the documents alone: read_tile_run gets the view's path and is
// told nothing of c.n or c.mode.
TEST_P(ReadBack, FindsTheFactorAndTheTilingOfEveryRun) {
  const run_case& c = GetParam();
  scratch_directory dir;
  run_wztile_in(dir.path(), small_settings(7, 5), c.location, c.n, c.mode);
  const tile_run run = read_tile_run((dir.path() / "view.wzr").string());
  EXPECT_EQ(c.n, run.grid.factor);
  // At N = 1 both tilings put the single tile on the view's own centre, since 0.5 / 1 − 0.5 is 0,
  // so the name is "one tile" whichever mode wrote it.
  EXPECT_EQ(c.expected_name, tiling_name(run));
  EXPECT_EQ(7, run.grid.ImageWidth);
  EXPECT_EQ(5, run.grid.ImageHeight);
  // A fresh directory holds the documents of this run alone, so nothing may be counted as left
  // over.
  EXPECT_EQ(0u, run.ignored_documents);
  // The run writes no pictures, so this checks just the composed name. At N = 1 tile (0, 1) lies
  // outside the grid, and its name is still formed.
  EXPECT_EQ((dir.path() / "view-0000-0001.png").string(), tile_path(run, 0, 1, ".png"));
}

// Every tile's centre as the documents give it, measured back in view units,
// is where the geometry puts it.
TEST_P(ReadBack, MeasuredOffsetsAreTheGeometrysOffsets) {
  // The measured side comes from the texts of each tile document, the exact side from the grid
  // that read_tile_run inferred, so a wrong N or a swapped row and column shows up as a distance.
  const run_case& c = GetParam();
  scratch_directory dir;
  run_wztile_in(dir.path(), small_settings(7, 5), c.location, c.n, c.mode);
  const tile_run run = read_tile_run((dir.path() / "view.wzr").string());
  for (int row = 0; row < c.n; ++row) {
    for (int column = 0; column < c.n; ++column) {
      const std::string path = tile_path(run, row, column, ".wzr");
      const tile_offsets measured = measured_offset(run, read_key_values(path), path);
      // Before any rotation or stretch, neighbouring centres are at least 4 / (40 × 5) = 0.02 view
      // units apart, at stratified N = 40 and height 5, so the tolerance cannot pass one tile off
      // as the next.
      const tile_offsets exact = tile_offset(run.grid, row, column);
      // The tile centres are rounded at 178 bits or more, about 1e-50 of a
      // view unit and far below the 1e-12 allowed here.
      EXPECT_NEAR(exact.re, measured.re, 1e-12) << path;
      EXPECT_NEAR(exact.im, measured.im, 1e-12) << path;
    }
  }
}

// A rotation together with a stretch along a slanted axis gives the view matrix off-diagonal
// terms, so Re and Im each depend on both the column and the row.
pairs rotated_stretched() {
  return with(plain_location(),
              {{"RotateAngle", "30"}, {"StretchAngle", "45"}, {"StretchAmount", "1"}});
}

// Odd N have a middle tile without offset and even N have none: (i + 0.5) / N − 0.5 gives −1/3, 0,
// 1/3 for N = 3 but −1/4, 1/4 for N = 2. With a negative Zoom the adjacent factor must still come
// out positive, as −7.5e7 / −2.5e7 is 3. Both modes are needed, because adjacent N is read from
// Zoom and stratified N from the tile's centre.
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
  // The later run writes tile (0, 0) last and so decides N = 3. It replaces 9 of the 25 earlier
  // tiles and leaves those with a row or column of 3 or 4.
  scratch_directory dir;
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), 5, tiling_mode::adjacent);
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), 3,
                tiling_mode::stratified);
  // Files that only look like tile documents are not counted.
  write_file(dir.path() / "view-0007-00001.wzr", "");
  // The name before this one has a leading zero too many, this one goes on after .wzr, and the
  // next is a picture, so none of them joins the count.
  write_file(dir.path() / "view-0007-0001.wzr.bak", "");
  write_file(dir.path() / "view-0004-0004.png", "");
  const tile_run run = read_tile_run((dir.path() / "view.wzr").string());
  EXPECT_EQ(3, run.grid.factor);
  EXPECT_EQ("stratified", tiling_name(run));
  // 25 − 9 = 16 tiles remain from the first run with two documents each, which makes 32.
  EXPECT_EQ(2u * (25 - 9), run.ignored_documents);
}

// Stratified tilings of N = 40 and 41 differ by a few ten-thousandths of a
// pixel; the texts tell them apart.
TEST(OtherRuns, FortyOneOverFortyUsesEveryTileOfTheLaterRun) {
  // Tile (0, 0) moves by 0.5 / 40 − 0.5 / 41 = 0.0125 − 0.012195, about 0.0003 of a pixel. Taking
  // it for N = 40 would leave the 81 tiles of row 40 and column 40 outside the grid.
  scratch_directory dir;
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), 40,
                tiling_mode::stratified);
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), 41,
                tiling_mode::stratified);
  const tile_run run = read_tile_run((dir.path() / "view.wzr").string());
  EXPECT_EQ(41, run.grid.factor);
  // The larger run overwrites every name of the smaller one, so no stale document remains.
  EXPECT_EQ(0u, run.ignored_documents);
}

TEST(OtherRuns, FortyOverFortyOneIgnoresTheOuterTiles) {
  scratch_directory dir;
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), 41,
                tiling_mode::stratified);
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), 40,
                tiling_mode::stratified);
  const tile_run run = read_tile_run((dir.path() / "view.wzr").string());
  EXPECT_EQ(40, run.grid.factor);
  // 41² − 40² = 1681 − 1600 = 81 tiles lie in row 40 or column 40, so 162 documents are ignored.
  EXPECT_EQ(2u * (41 * 41 - 40 * 40), run.ignored_documents);
}

TEST(OtherRuns, ATileOfTheOtherRunInsideTheRangeIsRefused) {
  scratch_directory dir;
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), 41,
                tiling_mode::stratified);
  // The N = 41 tile has to be read now, before the second run writes over the same name.
  const std::string stale = read_file(dir.path() / "view-0003-0005.wzr");
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), 40,
                tiling_mode::stratified);
  // Indices (3, 5) lie within 40 × 40, so this tile cannot be set aside as left over. Before any
  // rotation its column stands at 5.5 / 41 = 0.1341 of a pixel where N = 40 needs 5.5 / 40 =
  // 0.1375.
  write_file(dir.path() / "view-0003-0005.wzr", stale);
  const std::string base = (dir.path() / "view").string();
  // FAIL returns from the test without throwing, so the handler deals with the refusal alone. An
  // exception of a type the handler does not name fails the test as well.
  try {
    read_tile_run(base + ".wzr");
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
  // At Zoom 1 and height 100 a pixel is 0.04 view units. A Re of 0.49 is 0.01 off, a quarter
  // pixel, so 0.5 / N = 0.5 − 0.25 and N = 2. At Zoom 2 the same shift halves to 0.005, hence
  // 0.495. A Re of 0.3 is 0.2 off, beyond the half pixel of 0.02 that no N passes.
  struct {
    const char* view_zoom;
    // For adjacent tiling the ratio of the tile's Zoom to the view's must be a positive whole
    // number: −13 / −1 gives 13, −3 / 1 is refused, and 4e300000 / 1e300000 gives 4 although
    // neither fits a double.
    const char* tile_zoom;
    // The adjacent rows have 0 for Re and Im, which is not where tile (0, 0) stands: for N = 3 its
    // Im would be 0.25 − 4/3. They are accepted because Zoom alone decides N at this stage.
    const char* tile_re;
    // Both axes must agree on N. A Re of 0.49 asks for N = 2 and an Im of 0.235 for N = 4, so that
    // row is refused.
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
    const key_value_list view = {{"Zoom", c.view_zoom}, {"Re", "0.5"}, {"Im", "0.25"}};
    const key_value_list tile = {{"Zoom", c.tile_zoom}, {"Re", c.tile_re}, {"Im", c.tile_im}};
    // The try block stands inside the loop, so a refusal ends its own row and the next row still
    // runs.
    try {
      const inferred_tiling found =
          infer_tiling(view, "v.wzr", parse_zoom(c.view_zoom), tile, "t.wzr", identity, 100);
      // A row that should have been refused but was accepted is caught here, where its 0 is
      // compared with the factor found.
      EXPECT_EQ(c.factor, found.factor) << c.tile_zoom << " " << c.tile_re;
      EXPECT_EQ(c.tiling, found.tiling) << c.tile_zoom << " " << c.tile_re;
    } catch (const tile_run_error& error) {
      // A row that should have been accepted but was refused fails here, since its factor is not
      // 0.
      EXPECT_EQ(0, c.factor) << c.tile_zoom << " " << c.tile_re;
      EXPECT_EQ(c.message, std::string(error.what()));
    }
  }
}

// ---------------------------------------------------------------------------
// Refusals: each names the file and the reason

// Edits the view's location document and dates it `seconds` after (or,
// negative, before) tile (0, 0)'s, as an edit made after the run would.
void edit_view(const fs::path& dir, const std::string& key, const std::string& value,
               int seconds);

// How a refusal ends when the view was edited after the run.
const std::string view_changed =
    " (DIR/view.wzr changed since wztile ran: it is newer than DIR/view-0000-0000.wzr; give "
    "the view's location document as wztile read it, or run wztile again)";

// A correct run is written first, then spoil makes its change, and read_tile_run must refuse with
// exactly this message. The function pointer takes lambdas without captures only, so a spoil has
// nothing but the directory to work from.
struct refusal_case {
  std::string name;
  tiling_mode mode;
  // Edits the directory after a run of N = factor; returns nothing.
  void (*spoil)(const fs::path& dir);
  std::string message;  // with DIR/ for the scratch directory
  // Placed last with a default, so that just the cases needing another N have to give one.
  int factor = 3;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(Refusal, NamesTheFileAndTheReason) {
  const refusal_case& c = GetParam();
  scratch_directory dir;
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), c.factor, c.mode);
  c.spoil(dir.path());
  // The table is built without knowing the scratch directory, so its name is filled in here.
  std::string expected = c.message;
  const std::string prefix = dir.path().string() + "/";
  // Each pass searches from the beginning until no DIR/ is left, so the path put in must not
  // contain DIR/ itself. The 4 characters replaced include the slash, which prefix brings along.
  for (std::size_t at; (at = expected.find("DIR/")) != std::string::npos;) {
    expected.replace(at, 4, prefix);
  }
  // The handler takes std::runtime_error, which covers a file that cannot be read as well as a
  // tile_run_error; the whole text is compared in either case.
  try {
    read_tile_run(prefix + "view.wzr");
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(expected, error.what());
  }
}

// wztile tiles a view without ImageWidth in stratified tiling, whose offsets
// need only the height; reading the run back needs the width of the tiles.
TEST(SizeRefusal, StratifiedRunWithoutImageWidthNamesTheKey) {
  scratch_directory dir;
  run_wztile_in(dir.path(), without(small_settings(4, 3), "ImageWidth"), plain_location(), 2,
                tiling_mode::stratified);
  // The run itself succeeds, so the refusal comes from reading it back. It names the settings
  // document of tile (0, 0), where the tile size is looked up, and not view.wzs.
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

// Changes one key through the tool's own reader and writer and carries the other pairs over, so
// that a refusal can point at this key. An empty value has to read as a missing key, which the
// view_zoom_missing case relies on.
void rewrite(const fs::path& path, const std::string& key, const std::string& value) {
  key_value_list list = read_key_values(path.string());
  assign_value(list, key, value);
  write_key_values(path.string(), list);
}

void edit_view(const fs::path& dir, const std::string& key, const std::string& value,
               int seconds) {
  // The rewrite has to come first: writing the file sets its date anew and would undo the one
  // chosen below.
  rewrite(dir / "view.wzr", key, value);
  // The date is set from tile (0, 0)'s instead of being left to the clock, as files written in
  // quick succession can carry the same time. With 60 the refusal ends in view_changed; with −60
  // it keeps the guess about another view.
  fs::last_write_time(dir / "view.wzr", fs::last_write_time(dir / "view-0000-0000.wzr") +
                                            std::chrono::seconds(seconds));
}

// A tile's document or a settings document given where the view's location
// document belongs: each is named for what it is, with the one to give.
TEST(WrongDocument, NamesTheViewsLocationDocument) {
  scratch_directory dir;
  run_wztile_in(dir.path(), small_settings(4, 3), plain_location(), 3, tiling_mode::adjacent);
  const std::string prefix = dir.path().string() + "/";
  // The same advice ends all four messages: from a tile's document or a settings document alike,
  // the reader must find its way to view.wzr.
  const std::string remedy =
      ": give the view's location document, the one given to wztile (" + prefix + "view.wzr)";
  const struct {
    const char* given;
    std::string message;
  } cases[] = {
      {"view-0001-0002.wzr", "a tile's location document" + remedy},
      {"view-0000-0000.wzr", "a tile's location document" + remedy},
      {"view.wzs", "a settings document" + remedy},
      {"view-0002-0001.wzs", "a tile's settings document" + remedy},
  };
  for (const auto& c : cases) {
    try {
      read_tile_run(prefix + c.given);
      // ADD_FAILURE does not leave the test, so the remaining documents are still tried; FAIL
      // would stop at the first one accepted.
      ADD_FAILURE() << c.given << " accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(prefix + c.given + " is " + c.message, error.what()) << c.given;
    }
  }
}

// ---------------------------------------------------------------------------
// Whole tile documents regenerated and compared

struct document_case {
  std::string name;
  tiling_mode mode;
  void (*spoil)(const fs::path& dir);
  // At most one of refusal and note has text in a case. Both are empty for a run left as written,
  // which must pass without remark.
  std::string refusal;  // with DIR/; empty when the run is accepted
  std::string note;     // check_tile_documents' note when accepted
};

void PrintTo(const document_case& c, std::ostream* os) { *os << c.name; }

class WholeDocuments : public ::testing::TestWithParam<document_case> {};

// Works on its own copy of the text, and text without DIR/ comes back unchanged. The prefix must
// not contain DIR/, or the loop would keep finding it.
std::string with_dir(std::string text, const std::string& prefix) {
  for (std::size_t at; (at = text.find("DIR/")) != std::string::npos;) text.replace(at, 4, prefix);
  return text;
}

TEST_P(WholeDocuments, PlacingKeysMustMatchOthersAreNoted) {
  const document_case& c = GetParam();
  scratch_directory dir;
  // The rotation and the stretch give the tile documents known values for the cases to contradict:
  // 10 for RotateAngle and 0.5 for StretchAmount.
  run_wztile_in(dir.path(), small_settings(4, 3),
                with(plain_location(), {{"RotateAngle", "10"}, {"StretchAmount", "0.5"}}), 3,
                c.mode);
  c.spoil(dir.path());
  const std::string prefix = dir.path().string() + "/";
  std::string refusal;
  std::string note;
  try {
    // Reading comes first and may already refuse; only a run that could be read has its documents
    // compared whole. Either refusal ends up in the same string.
    note = check_tile_documents(read_tile_run(prefix + "view.wzr"));
  } catch (const std::runtime_error& error) {
    refusal = error.what();
  }
  // Both strings are compared in every case, so a refusal that fails to come shows as well as one
  // that nobody expected.
  EXPECT_EQ(with_dir(c.refusal, prefix), refusal);
  EXPECT_EQ(with_dir(c.note, prefix), note);
}

// The loops are fixed at 3 × 3, the N that WholeDocuments runs, and must change together with it.
void edit_every_tile(const fs::path& dir, const char* extension, const std::string& key,
                     const std::string& value) {
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      // A name such as view-0000-0000.wzr takes 18 characters and a terminating null, which fits
      // in 32.
      char name[32];
      std::snprintf(name, sizeof name, "view-%04d-%04d%s", row, column, extension);
      rewrite(dir / name, key, value);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, WholeDocuments,
    ::testing::Values(
        document_case{"as_written_adjacent", tiling_mode::adjacent, [](const fs::path&) {}, "",
                      ""},
        document_case{"as_written_stratified", tiling_mode::stratified, [](const fs::path&) {},
                      "", ""},
        document_case{"rotate_angle_in_every_tile", tiling_mode::adjacent,
                      [](const fs::path& dir) {
                        // All nine tiles still agree with one another, so comparing them among
                        // themselves would find nothing. The view says 10, and the first tile in
                        // row order is the one named.
                        edit_every_tile(dir, ".wzr", "RotateAngle", "30");
                      },
                      "DIR/view-0000-0000.wzr: RotateAngle is `30' where wztile writes `10' for "
                      "tile (0, 0) of DIR/view.wzr in adjacent tiling, N = 3 (a tile of another "
                      "run, or an edited document? run wztile again)",
                      ""},
        document_case{"stretch_amount_dropped", tiling_mode::stratified,
                      [](const fs::path& dir) {
                        // The lambda in the second argument reads the document and returns before
                        // write_file is entered, so the file is not yet truncated when it is read.
                        write_file(dir / "view-0002-0001.wzr",
                                   [&] {
                                     key_value_list list = read_key_values(
                                         (dir / "view-0002-0001.wzr").string());
                                     // rewrite can set a key but not take its line out. Here
                                     // remove_if moves the kept pairs forward in their order and
                                     // erase cuts the rest, which would also drop a repeated key.
                                     list.erase(std::remove_if(list.begin(), list.end(),
                                                               [](const key_value_pair& p) {
                                                                 return p.key == "StretchAmount";
                                                               }),
                                                list.end());
                                     return render_key_values(list);
                                   }());
                      },
                      "DIR/view-0002-0001.wzr: StretchAmount is none where wztile writes `0.5' "
                      "for tile (2, 1) of DIR/view.wzr in stratified tiling, N = 3 (a tile of "
                      "another run, or an edited document? run wztile again)",
                      ""},
        document_case{"missing_settings", tiling_mode::adjacent,
                      [](const fs::path& dir) { fs::remove(dir / "view-0001-0001.wzs"); },
                      "can't read DIR/view-0001-0001.wzs: No such file or directory", ""},
        document_case{"jitter_seed_of_one_tile", tiling_mode::stratified,
                      [](const fs::path& dir) {
                        rewrite(dir / "view-0002-0000.wzs", "JitterSeed", "7");
                      },
                      // 9 × 5 + 3 × 2 + 0.
                      "DIR/view-0002-0000.wzs: JitterSeed is `7' where wztile writes `51' for "
                      "tile (2, 0) of DIR/view.wzr in stratified tiling, N = 3 (a tile of "
                      "another run, or an edited document? run wztile again)",
                      ""},
        document_case{"jitter_scale_of_one_tile", tiling_mode::stratified,
                      [](const fs::path& dir) {
                        // The expected 0.333333 is 1 / N for N = 3 in six digits. Tile (0, 2) is
                        // measured against what wztile writes.
                        rewrite(dir / "view-0000-0002.wzs", "JitterScale", "1");
                      },
                      "DIR/view-0000-0002.wzs: JitterScale is `1' where wztile writes "
                      "`0.333333' for tile (0, 2) of DIR/view.wzr in stratified tiling, N = 3 "
                      "(a tile of another run, or an edited document? run wztile again)",
                      ""},
        document_case{"image_height_of_one_tile", tiling_mode::adjacent,
                      [](const fs::path& dir) {
                        // A height of 30 is a valid size, so it is refused only because the view's
                        // tiles are 3 pixels high. Tile (1, 2) is not among the tiles named when
                        // the size of tile (0, 0) is in doubt.
                        rewrite(dir / "view-0001-0002.wzs", "ImageHeight", "30");
                      },
                      "DIR/view-0001-0002.wzs: ImageHeight is `30' where wztile writes `3' for "
                      "tile (1, 2) of DIR/view.wzr in adjacent tiling, N = 3 (a tile of another "
                      "run, or an edited document? run wztile again)",
                      ""},
        document_case{"jitter_scale_of_tile_0_0", tiling_mode::stratified,
                      [](const fs::path& dir) {
                        // On tile (0, 0) the same key gets another message: the other tiles are
                        // the yardstick, and the first tile is reported as the one that departs
                        // from them.
                        rewrite(dir / "view-0000-0000.wzs", "JitterScale", "0.5");
                      },
                      "DIR/view-0000-0000.wzs: JitterScale is `0.5' where the other tiles have "
                      "`0.333333' (an edited document? run wztile again)",
                      ""},
        document_case{"other_keys_are_noted", tiling_mode::adjacent,
                      [](const fs::path& dir) {
                        // These keys do not decide where a tile lies, so the run is accepted with
                        // a note. The two edits to the location document of tile (2, 0) share one
                        // entry, with both keys in brackets.
                        rewrite(dir / "view-0001-0002.wzs", "Iterations", "50000");
                        rewrite(dir / "view-0002-0000.wzr", "Palette", "ice");
                        rewrite(dir / "view-0002-0000.wzr", "Glow", "1");
                      },
                      "",
                      "tile documents that differ from what wztile writes in keys that do not "
                      "place the render (joined as rendered): DIR/view-0001-0002.wzs "
                      "(Iterations), DIR/view-0002-0000.wzr (Palette, Glow)"}),
    [](const ::testing::TestParamInfo<document_case>& info) { return info.param.name; });

// In view_zoom_changed_since the tiles keep Zoom 3e3 while the view gets 7e2, a ratio of about
// 4.29, so no whole N fits. In view_moved_since the tiles stay where they were and the view's Re
// moves away from them, so the distance fits no stratified N.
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
                       // The centres are compared as texts, so one changed final digit is enough
                       // for a refusal. A comparison of numbers within a tolerance would let it
                       // through.
                       const fs::path tile = dir / "view-0001-0002.wzr";
                       std::string im = lookup_value(read_key_values(tile.string()), "Im");
                       // Picks a digit other than the present one: a 1 becomes 2 and anything else
                       // becomes 1, so the text is sure to change.
                       im.back() = im.back() == '1' ? '2' : '1';
                       rewrite(tile, "Im", im);
                     },
                     "DIR/view-0001-0002.wzr: Im is not what wztile writes for tile (1, 2) "
                     "of DIR/view.wzr in adjacent tiling, N = 3 (a tile of another run? "
                     "run wztile again)"},
        refusal_case{"last_digit_of_im_of_one_tile", tiling_mode::stratified,
                     [](const fs::path& dir) {
                       // With N = 1 the centre should be the view's own. The change is too small
                       // to upset the inferred N = 1, so it is the comparison of texts that
                       // refuses, and the message says "one tile" instead of naming a tiling.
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
                       // With the view at 1e3, this is the Zoom a run at N = 4 would give its
                       // tiles. Tile (0, 0) still has 3e3, so N = 3 is read and tile (2, 2) stands
                       // out.
                       rewrite(dir / "view-0002-0002.wzr", "Zoom", "4.000000000000000000E03");
                     },
                     "DIR/view-0002-0002.wzr: Zoom is not what wztile writes for tile (2, 2) "
                     "of DIR/view.wzr in adjacent tiling, N = 3 (a tile of another run? "
                     "run wztile again)"},
        // An edited view, newer than the run: the edit is named as the cause.
        refusal_case{"view_zoom_changed_since", tiling_mode::adjacent,
                     [](const fs::path& dir) { edit_view(dir, "Zoom", "7e2", 60); },
                     "DIR/view-0000-0000.wzr: Zoom 3.000000000000000000E03 is no whole "
                     "multiple of DIR/view.wzr's" + view_changed},
        refusal_case{"view_moved_since", tiling_mode::stratified,
                     [](const fs::path& dir) { edit_view(dir, "Re", "-0.7", 60); },
                     "DIR/view-0000-0000.wzr: Re and Im fit no stratified tiling of "
                     "DIR/view.wzr" + view_changed},
        // Zoom × 6/5 after a run at N = 6 makes the tiles' Zoom five times the
        // view's: N = 5 is read, and the first tile's centre does not fit.
        refusal_case{"view_zoom_changed_since_to_another_factor", tiling_mode::adjacent,
                     [](const fs::path& dir) { edit_view(dir, "Zoom", "1.2e3", 60); },
                     "DIR/view-0000-0000.wzr: Re is not what wztile writes for tile (0, 0) of "
                     "DIR/view.wzr in adjacent tiling, N = 5" + view_changed, 6},
        // The same edit on a view no newer than its tiles (a copy that
        // reordered the times) keeps the guess.
        refusal_case{"view_zoom_changed_but_older", tiling_mode::adjacent,
                     [](const fs::path& dir) { edit_view(dir, "Zoom", "7e2", -60); },
                     "DIR/view-0000-0000.wzr: Zoom 3.000000000000000000E03 is no whole "
                     "multiple of DIR/view.wzr's (a tile of another view?)"},
        refusal_case{"view_zoom_zero", tiling_mode::stratified,
                     [](const fs::path& dir) { rewrite(dir / "view.wzr", "Zoom", "0"); },
                     "DIR/view.wzr: Zoom must be finite and non-zero"},
        refusal_case{"view_zoom_text", tiling_mode::stratified,
                     [](const fs::path& dir) { rewrite(dir / "view.wzr", "Zoom", "1e3x"); },
                     "DIR/view.wzr: Zoom is not a number (`1e3x')"},
        refusal_case{"tile_re_text", tiling_mode::stratified,
                     [](const fs::path& dir) {
                       // The text nan gets a message of its own, "not a finite number", unlike
                       // 1e3x above, which is "not a number".
                       rewrite(dir / "view-0000-0000.wzr", "Re", "nan");
                     },
                     "DIR/view-0000-0000.wzr: Re is not a finite number (`nan')"},
        refusal_case{"image_height", tiling_mode::stratified,
                     [](const fs::path& dir) {
                       // Stratified offsets divide by the height, so a size of 0 has to be refused
                       // before any offset is worked out.
                       rewrite(dir / "view-0000-0000.wzs", "ImageHeight", "0");
                     },
                     "DIR/view-0000-0000.wzs: ImageHeight is `0', not a size of at least 1 "
                     "pixel (set the tiles' height in pixels in the settings document and run "
                     "wztile again)"},
        refusal_case{"view_zoom_missing", tiling_mode::stratified,
                     [](const fs::path& dir) { rewrite(dir / "view.wzr", "Zoom", ""); },
                     "DIR/view.wzr: Zoom is missing"},
        refusal_case{"tile_zoom_missing", tiling_mode::adjacent,
                     [](const fs::path& dir) {
                       // Replaces the whole document with one that has no Zoom line at all. The
                       // case above leaves the key with an empty value, and both must be reported
                       // as missing.
                       write_file(dir / "view-0000-0000.wzr", "Re: 0\r\nIm: 0\r\n");
                     },
                     "DIR/view-0000-0000.wzr: Zoom is missing"},
        // A CR that is not the line's last byte stays in the value.
        refusal_case{"view_zoom_with_control_characters", tiling_mode::stratified,
                     [](const fs::path& dir) {
                       // The length of 8 counts six characters of number, the CR and the byte 1.
                       // That last byte keeps the CR from ending the line, and the message must
                       // show both in escaped form.
                       rewrite(dir / "view.wzr", "Zoom", std::string("2.5e50\r\x01", 8));
                     },
                     "DIR/view.wzr: Zoom is not a number (`2.5e50\\r\\x01')"},
        refusal_case{"image_height_of_tile_0_0_stratified", tiling_mode::stratified,
                     [](const fs::path& dir) {
                       // A height of 4 is a valid size, but it would mislead the inference. For an
                       // unrotated view at N = 3 and height 3, tile (0, 0) is 1/3 × 4/3 = 4/9 off
                       // before Zoom; at height 4 a pixel is 1, so 0.5 − 4/9 = 0.5 / N gives N =
                       // 9.
                       rewrite(dir / "view-0000-0000.wzs", "ImageHeight", "4");
                     },
                     "DIR/view-0000-0000.wzs: ImageHeight is `4' where tiles (0, 1) and (1, 0) "
                     "have `3' (an edited document? run wztile again)"},
        refusal_case{"image_width_of_tile_0_0_adjacent", tiling_mode::adjacent,
                     [](const fs::path& dir) {
                       // N comes from Zoom and stays 3, but the width enters the Re offset: 4/3 ×
                       // 4/3 = 1.78 becomes 4/3 × 5/3 = 2.22 before Zoom and rotation. Comparing
                       // with the neighbouring tiles puts the blame on the size instead of on Re.
                       rewrite(dir / "view-0000-0000.wzs", "ImageWidth", "5");
                     },
                     "DIR/view-0000-0000.wzs: ImageWidth is `5' where tiles (0, 1) and (1, 0) "
                     "have `4' (an edited document? run wztile again)"},
        refusal_case{"image_width_text", tiling_mode::stratified,
                     [](const fs::path& dir) {
                       // Text that is no number gets the same message as a size below 1, with the
                       // text quoted as it stands.
                       rewrite(dir / "view-0000-0000.wzs", "ImageWidth", "wide");
                     },
                     "DIR/view-0000-0000.wzs: ImageWidth is `wide', not a size of at least 1 "
                     "pixel (set the tiles' width in pixels in the settings document and run "
                     "wztile again)"}),
    [](const ::testing::TestParamInfo<refusal_case>& info) { return info.param.name; });

}  // namespace
