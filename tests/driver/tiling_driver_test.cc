/*
 * Checks the calculations behind a tiled render: the base name for outputs, the choice and report
 * of the tiling, and then the seed, file name and view offset of each tile, addressed by row and
 * column. Expected numbers are written out in the tables, and offsets are compared exactly, so a
 * reordered floating-point formula can fail here. The last tests cover the check that refuses
 * views whose offsets couldn't be computed as finite numbers.
 */
#include "driver/tiling_driver.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// The entries are in row order: the first two weigh x and y for Re, the last two weigh them for
// Im.
const view_matrix identity{1.0, 0.0, 0.0, 1.0};

// Builds a job that passes check_tileable as long as size and matrix do. The output base is
// "view", which tests of other bases overwrite afterwards.
tile_job make_job(tiling_kind tiling, int32_t factor, int32_t width,
                  int32_t height, view_matrix matrix = identity) {
  return tile_job{{factor, width, height, matrix, tiling},
                  0,
                  1.0,
                  zoom_float(1.0),
                  coord_float(0.0),
                  coord_float(0.0),
                  "view"};
}

TEST(MakeOutputBase, DropsEverythingFromTheLastDot) {
  // The last dot is searched in the whole path and not just in the file name, so
  // "renders.old/view" is cut inside its directory part. Without a dot the path stays whole, and a
  // path that starts with its only dot gives an empty base.
  struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"tiles/view.wzr", "tiles/view"}, {"view", "view"},
      {"a.b.wzr", "a.b"},               {"renders.old/view", "renders"},
      {".wzr", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.base, make_output_base(c.path)) << c.path;
  }
}

TEST(ChooseTiling, SwitchWinsOverTheColouringConditions) {
  using m = tiling_mode;
  using k = tiling_kind;
  // The first four rows go through all combinations under automatic: either condition alone
  // already leads to adjacent tiling. The rows below repeat the extremes for each explicit mode,
  // where the answer doesn't move.
  struct {
    m requested;
    bool slopes;
    bool de;
    k chosen;
  } cases[] = {
      {m::automatic, false, false, k::stratified},
      {m::automatic, true, false, k::adjacent},
      {m::automatic, false, true, k::adjacent},
      {m::automatic, true, true, k::adjacent},
      {m::adjacent, false, false, k::adjacent},
      {m::adjacent, true, true, k::adjacent},
      {m::stratified, false, false, k::stratified},
      {m::stratified, true, true, k::stratified},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.chosen, choose_tiling(c.requested, c.slopes, c.de))
        << static_cast<int>(c.requested) << " " << c.slopes << c.de;
  }
}

TEST(TilingReport, AdjacentWithTheSlopesCause) {
  tile_job job = make_job(tiling_kind::adjacent, 3, 1920, 1080);
  job.output_base = "tiles/view";
  // Only the slopes condition is passed, so exactly one cause line may stand between the heading
  // and the commands. The directory in the base is carried into each file name.
  EXPECT_EQ(
      "using adjacent tiling (seams may be visible)\n"
      "because of: numerical differencing for slopes (try analytic instead)\n"
      "after rendering to EXR, assemble final image with mosaicjoin:\n"
      "mosaicjoin tiles/view 3 0 tiles/view.exr\n"
      "or, after rendering to PNG, assemble final image with ImageMagick:\n"
      "montage tiles/view-*-*.png -mode Concatenate -tile 3x3 tiles/view.png\n",
      tiling_report(job, true, false));
}

TEST(TilingReport, BothCausesSlopesFirstAndTwoDigitFactor) {
  tile_job job = make_job(tiling_kind::adjacent, 12, 1920, 1080);
  // The base is the "view" from make_job. The order of the cause lines is fixed, slopes before DE,
  // and the factor 12 is printed without padding.
  EXPECT_EQ(
      "using adjacent tiling (seams may be visible)\n"
      "because of: numerical differencing for slopes (try analytic instead)\n"
      "because of: numerical differencing for DE (try analytic instead)\n"
      "after rendering to EXR, assemble final image with mosaicjoin:\n"
      "mosaicjoin view 12 0 view.exr\n"
      "or, after rendering to PNG, assemble final image with ImageMagick:\n"
      "montage view-*-*.png -mode Concatenate -tile 12x12 view.png\n",
      tiling_report(job, true, true));
}

TEST(TilingReport, StratifiedNamesNoCauseAndKeepsAnEmptyBase) {
  tile_job job = make_job(tiling_kind::stratified, 2, 1920, 1080);
  job.output_base = "";
  // Both conditions are passed as true and still no cause is named, as the causes explain adjacent
  // tiling only. The empty base leaves two blanks after mosaicjoin and a bare ".exr".
  EXPECT_EQ(
      "using stratified tiling (best quality)\n"
      "after rendering to EXR, assemble final image with mosaicjoin:\n"
      "mosaicjoin  2 1 .exr\n",
      tiling_report(job, true, true));
}

TEST(TileSeed, ConsecutiveSeedsWrappingAtThirtyTwoBits) {
  // The seed is jitter seed × N² + row × N + column, kept to 32 bits: 5 with N = 2 starts at 20
  // and ends at 23. A jitter seed of 0 is special and gives 0 for each tile, not 0 to 8. INT32_MIN
  // isn't treated that way: times 4 it wraps to 0, but the tiles still count up to 3.
  struct {
    int32_t jitter_seed;
    int32_t factor;
    std::vector<int32_t> seeds;
  } cases[] = {
      {5, 2, {20, 21, 22, 23}},
      {1, 3, {9, 10, 11, 12, 13, 14, 15, 16, 17}},
      {-1, 2, {-4, -3, -2, -1}},
      {3, 1, {3}},
      {0, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {INT32_MAX, 2, {-4, -3, -2, -1}},
      {INT32_MIN, 2, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> seeds;
    // Rows outside and columns inside give the order in which the seeds are consecutive.
    for (int32_t row = 0; row < c.factor; ++row) {
      for (int32_t column = 0; column < c.factor; ++column) {
        seeds.push_back(tile_seed(c.jitter_seed, c.factor, row, column));
      }
    }
    EXPECT_EQ(c.seeds, seeds) << c.jitter_seed << " N=" << c.factor;
  }
  // 65536² wraps to 0 on its own; the last tile is then 65536 × 65535 + 65535.
  EXPECT_EQ(0, tile_seed(7, 65536, 0, 0));
  // 65536 × 65535 + 65535 is 4294967295, which reads as -1 in a signed 32-bit integer.
  EXPECT_EQ(-1, tile_seed(7, 65536, 65535, 65535));
}

// Four digits are a minimum and not a limit: 10000 is written in full. The largest index tried,
// 2147483646, is the last one a factor of INT32_MAX can have. With an empty base the name begins
// with the dash.
TEST(TileFileName, IndicesFilledToFourDigits) {
  EXPECT_EQ("view-0000-0001.wzs", tile_file_name("view", 0, 1, ".wzs"));
  EXPECT_EQ("view-0000-0001.wzr", tile_file_name("view", 0, 1, ".wzr"));
  EXPECT_EQ("view-0012-0003.wzs", tile_file_name("view", 12, 3, ".wzs"));
  EXPECT_EQ("view-10000-0000.wzs", tile_file_name("view", 10000, 0, ".wzs"));
  EXPECT_EQ("-2147483646-0009.wzr",
            tile_file_name("", INT32_MAX - 1, 9, ".wzr"));
}

// Offsets with the identity matrix, so Re offset = x and Im offset = y. The
// expected doubles are the shortest texts of the values that the double
// arithmetic gives (t = (i + 0.5) / N − 0.5, then × 4, then / H or × W / H).
TEST(TileOffset, CellCentresOfBothTilings) {
  // For N = 3 and index 2, t = 2.5 / 3 − 0.5 = 1/3, and times 4 that is 1.3333. Stratified tiling
  // divides by the height of 1080 and gives 0.0012346 on both axes. Adjacent tiling keeps 1.3333
  // for y and multiplies x by 1920 / 1080, giving 2.3704. The middle index of an odd factor has t
  // = 0 and doesn't move.
  struct {
    tiling_kind tiling;
    int32_t factor;
    std::vector<double> x;
    std::vector<double> y;
  } cases[] = {
      {tiling_kind::stratified, 2,
       {-0.000925925925925926, 0.000925925925925926},
       {-0.000925925925925926, 0.000925925925925926}},
      {tiling_kind::stratified, 3,
       {-0.001234567901234568, 0.0, 0.001234567901234568},
       {-0.001234567901234568, 0.0, 0.001234567901234568}},
      {tiling_kind::adjacent, 2,
       {-1.7777777777777777, 1.7777777777777777}, {-1.0, 1.0}},
      {tiling_kind::adjacent, 3,
       {-2.3703703703703707, 0.0, 2.3703703703703707},
       {-1.3333333333333335, 0.0, 1.3333333333333335}},
  };
  for (const auto& c : cases) {
    const tile_job job = make_job(c.tiling, c.factor, 1920, 1080);
    for (int32_t i = 0; i < c.factor; ++i) {
      // With the identity matrix Re depends on the column alone and Im on the row alone, so one
      // pass along each axis from tile 0 covers both lists.
      tile_offsets column_step = tile_offset(job, 0, i);
      tile_offsets row_step = tile_offset(job, i, 0);
      EXPECT_EQ(c.x[i], column_step.re) << "N=" << c.factor << " column " << i;
      EXPECT_EQ(c.y[i], row_step.im) << "N=" << c.factor << " row " << i;
    }
  }
}

TEST(TileOffset, MatrixMixesBothAxes) {
  // A quarter turn: x goes to Im, y to -Re.
  const view_matrix quarter{0.0, -1.0, 1.0, 0.0};
  const tile_job job = make_job(tiling_kind::adjacent, 2, 1920, 1080, quarter);
  tile_offsets offsets = tile_offset(job, 1, 0);  // x = -16/9, y = 1
  // Re is 0 · x − 1 · y = -1 and Im is 1 · x + 0 · y = -16/9. Swapped matrix entries or a wrong
  // sign would show here, while the identity matrix would hide some of them.
  EXPECT_EQ(-1.0, offsets.re);
  EXPECT_EQ(-1.7777777777777777, offsets.im);
}

TEST(TileOffset, AdjacentWithoutWidthPutsEveryColumnOnTheCentreLine) {
  // A width of 0 makes the factor W / H zero, so x vanishes in each column. It may come out as
  // negative zero on the left half, which still compares equal to 0.0. tile_offset accepts such a
  // job although check_tileable refuses it.
  const tile_job job = make_job(tiling_kind::adjacent, 4, 0, 1080);
  for (int32_t column = 0; column < 4; ++column) {
    EXPECT_EQ(0.0, tile_offset(job, 0, column).re) << column;
  }
}

// Gives the refusal text, or "tileable" when nothing is thrown, so a row that should pass and a
// row that should fail are compared the same way.
std::string tileable_message(const tile_job& job) {
  try {
    check_tileable(job);
  } catch (const tiling_error& error) {
    return error.what();
  }
  return "tileable";
}

TEST(CheckTileable, RefusesNonFiniteAndDegenerateViewsInOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Jobs are stored ready made; rows that need an odd Zoom, Re or Im build theirs in a lambda
  // called on the spot. The nan matrix is refused even for a factor of 1, whose only offset is 0,
  // because 0 times nan is still nan.
  struct {
    const char* name;
    tile_job job;
    const char* message;
  } cases[] = {
      {"plain", make_job(tiling_kind::adjacent, 3, 1920, 1080), "tileable"},
      {"zoom zero",
       [] { auto j = make_job(tiling_kind::stratified, 2, 1, 1); j.Zoom = 0; return j; }(),
       "can't tile (Zoom must be finite and non-zero)"},
      {"zoom negative zero",
       [] { auto j = make_job(tiling_kind::stratified, 2, 1, 1); j.Zoom = -0.0; return j; }(),
       "can't tile (Zoom must be finite and non-zero)"},
      {"zoom inf, re nan",
       [=] { auto j = make_job(tiling_kind::stratified, 2, 1, 1); j.Zoom = inf; j.Re = nan; return j; }(),
       "can't tile (Zoom must be finite and non-zero)"},
      {"negative zoom",
       [] { auto j = make_job(tiling_kind::stratified, 2, 1, 1); j.Zoom = -2.5; return j; }(),
       "tileable"},
      {"re nan, im inf",
       [=] { auto j = make_job(tiling_kind::stratified, 2, 1, 1); j.Re = nan; j.Im = inf; return j; }(),
       "can't tile (Re must be finite)"},
      {"im -inf, height 0",
       [=] { auto j = make_job(tiling_kind::stratified, 2, 1, 0); j.Im = -inf; return j; }(),
       "can't tile (Im must be finite)"},
      {"height 0, width 0", make_job(tiling_kind::adjacent, 2, 0, 0),
       "can't tile (ImageHeight must be at least 1)"},
      {"height -5", make_job(tiling_kind::stratified, 2, 1, -5),
       "can't tile (ImageHeight must be at least 1)"},
      {"adjacent width 0", make_job(tiling_kind::adjacent, 2, 0, 1080),
       "can't tile (ImageWidth must be at least 1)"},
      {"stratified ignores width", make_job(tiling_kind::stratified, 2, 0, 1080),
       "tileable"},
      {"nan matrix",
       make_job(tiling_kind::stratified, 1, 1, 1, {nan, nan, nan, nan}),
       "can't tile (view transform is not finite)"},
      {"overflowing product",
       make_job(tiling_kind::adjacent, 2, INT32_MAX, 1, {1e300, 0.0, 0.0, 1.0}),
       "can't tile (view transform is not finite)"},
      {"overflowing sum only",
       make_job(tiling_kind::adjacent, 2, 1, 1, {1.7e308, 1.7e308, 0.0, 1.0}),
       "can't tile (view transform is not finite)"},
  };
  // The name is printed with a failure, since several rows share the same expected message.
  for (const auto& c : cases) {
    EXPECT_EQ(c.message, tileable_message(c.job)) << c.name;
  }
}

TEST(CheckTileable, LooksOnlyAtTheCornersForAHugeFactor) {
  // N² tiles would take hours to visit; the corners settle it at once.
  EXPECT_EQ("tileable",
            tileable_message(make_job(tiling_kind::stratified, INT32_MAX, 1, 1)));
  // This matrix entry is finite itself and fails only after multiplication by y, so it has to be
  // the offsets that are tested and not just the entries.
  EXPECT_EQ("can't tile (view transform is not finite)",
            tileable_message(make_job(tiling_kind::stratified, INT32_MAX, 1, 1,
                                      {1.0, std::numeric_limits<double>::max(), 0.0, 1.0})));
}

}  // namespace
