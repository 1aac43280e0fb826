/*
 * Checks what is settled before tiles are rendered: which colouring settings difference
 * neighbouring pixels, which tiling follows from that, what the user is told about it, and whether
 * a view can be tiled at all. The first result feeds the second, and the same two conditions
 * supply the cause lines of the report. Each test is a table of cases run through one loop. Jobs
 * come from make_job, which builds a view that passes the check, so a case changes just the fields
 * it is about.
 */
#include "driver/tile_job_setup.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

namespace {

// With this matrix the horizontal tile offset goes to Re and the vertical one to Im unchanged, so
// a refusal can't come from the view transform unless a case passes another matrix.
const view_matrix identity{1.0, 0.0, 0.0, 1.0};

// Zoom 1 and a centre of 0 are finite and pass check_tileable. The braces fill tile_job by
// position, so a change in the order of its fields has to be followed here.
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

// The colouring keys of a location document, as the renderer reads them:
// which of them difference neighbouring pixels numerically.
TEST(NumericalDifferencing, ReadFromTheColouringKeys) {
  // Slopes are numerical when Slopes is 1 and Differences isn't 7: 3 and 1 give true, 7 gives
  // false. DE is numerical in the rows with ColorMethod 5, 7 and 8, whatever their Slopes; 4 and 9
  // are the neighbours on either side that don't count. The row with ColorMethod 6 has Differences
  // 7 and gives neither.
  struct {
    const char* color_method;
    const char* differences;
    const char* slopes;
    bool numerical_slopes;
    bool numerical_de;
  } cases[] = {
      {"0", "0", "0", false, false},  {"0", "3", "1", true, false},
      {"0", "7", "1", false, false},  {"4", "0", "0", false, false},
      {"5", "0", "0", false, true},   {"8", "2", "0", false, true},
      {"9", "0", "0", false, false},  {"6", "7", "1", false, false},
      {"7", "1", "1", true, true},
  };
  for (const auto& c : cases) {
    const key_value_list location = {
        {"ColorMethod", c.color_method}, {"Differences", c.differences}, {"Slopes", c.slopes}};
    const numerical_differencing found = read_numerical_differencing(location);
    // The three keys are printed without separators, so "031" stands for ColorMethod 0,
    // Differences 3, Slopes 1.
    EXPECT_EQ(c.numerical_slopes, found.slopes) << c.color_method << c.differences << c.slopes;
    EXPECT_EQ(c.numerical_de, found.de) << c.color_method << c.differences << c.slopes;
  }
}

TEST(ChooseTiling, SwitchWinsOverTheColouringConditions) {
  using m = tiling_mode;
  using k = tiling_kind;
  // Under automatic, one condition is enough for adjacent tiling, and stratified is chosen only
  // when neither holds. The two explicit modes are tried with both conditions off and both on, to
  // show that these have no influence.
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
    // The mode is cast to int so that it prints as a number.
    EXPECT_EQ(c.chosen, choose_tiling(c.requested, {c.slopes, c.de}))
        << static_cast<int>(c.requested) << " " << c.slopes << c.de;
  }
}

// Every report line written out by hand from its definition; the first row
// is the worked example of a view in a subdirectory (tiles/view.wzr, N = 3,
// Slopes 1, Differences 3).
TEST(TilingReport, LinesOfEachTilingAndCause) {
  // In the mosaicjoin line the factor is followed by 0 for adjacent and 1 for stratified tiling.
  // The montage line appears for adjacent tiling only, with the factor on both sides of the x.
  // File names are inserted without quoting, as "my view" shows.
  struct {
    tiling_kind tiling;
    int32_t factor;
    const char* base;
    bool slopes;
    bool de;
    const char* report;
  } cases[] = {
      {tiling_kind::adjacent, 3, "tiles/view", true, false,
       "using adjacent tiling (seams may be visible)\n"
       "because of: numerical differencing for slopes (try analytic instead)\n"
       "after rendering to EXR, assemble final image with mosaicjoin:\n"
       "mosaicjoin tiles/view 3 0 tiles/view.exr\n"
       "or, after rendering to PNG, assemble final image with ImageMagick:\n"
       "montage tiles/view-*-*.png -mode Concatenate -tile 3x3 tiles/view.png\n"},
      // Both causes, slopes first; a two-digit factor.
      {tiling_kind::adjacent, 12, "view", true, true,
       "using adjacent tiling (seams may be visible)\n"
       "because of: numerical differencing for slopes (try analytic instead)\n"
       "because of: numerical differencing for DE (try analytic instead)\n"
       "after rendering to EXR, assemble final image with mosaicjoin:\n"
       "mosaicjoin view 12 0 view.exr\n"
       "or, after rendering to PNG, assemble final image with ImageMagick:\n"
       "montage view-*-*.png -mode Concatenate -tile 12x12 view.png\n"},
      // Adjacent by the switch alone: no cause line.
      {tiling_kind::adjacent, 2, "my view", false, false,
       "using adjacent tiling (seams may be visible)\n"
       "after rendering to EXR, assemble final image with mosaicjoin:\n"
       "mosaicjoin my view 2 0 my view.exr\n"
       "or, after rendering to PNG, assemble final image with ImageMagick:\n"
       "montage my view-*-*.png -mode Concatenate -tile 2x2 my view.png\n"},
      // Stratified names no cause even when both hold (--stratify).
      {tiling_kind::stratified, 3, "tiles/view", true, true,
       "using stratified tiling (best quality)\n"
       "after rendering to EXR, assemble final image with mosaicjoin:\n"
       "mosaicjoin tiles/view 3 1 tiles/view.exr\n"},
      // An empty base is printed as nothing.
      {tiling_kind::stratified, 2, "", false, false,
       "using stratified tiling (best quality)\n"
       "after rendering to EXR, assemble final image with mosaicjoin:\n"
       "mosaicjoin  2 1 .exr\n"},
  };
  for (const auto& c : cases) {
    // The image size never shows up in the report, so one size serves all rows; the base replaces
    // the "view" set by make_job.
    tile_job job = make_job(c.tiling, c.factor, 1920, 1080);
    job.output_base = c.base;
    EXPECT_EQ(c.report, tiling_report(job, c.slopes, c.de))
        << "N=" << c.factor << " base '" << c.base << "'";
  }
}

// Turns both outcomes into text, so that accepted and refused jobs fit in one table. Only
// tiling_error is caught; any other exception fails the test.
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
  // Rows with two faults fix the order of the checks: Zoom, Re, Im, height, width, then the view
  // transform. "zoom inf, re nan", for example, must name Zoom. Negative zero is refused because
  // it compares equal to zero, while a negative Zoom passes. Width counts for adjacent tiling
  // only, as stratified offsets are divided by the height alone.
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
  // The last two rows overflow in different places. With N = 2 and a width of 2147483647 by 1, x
  // is about 2.1e9, and times 1e300 that exceeds the largest double. In the other row x and y are
  // 1 or -1, so each product is a finite 1.7e308 and only their sum, 3.4e308, overflows, in the
  // corners where both have the same sign.
  for (const auto& c : cases) {
    EXPECT_EQ(c.message, tileable_message(c.job)) << c.name;
  }
}

TEST(CheckTileable, LooksOnlyAtTheCornersForAHugeFactor) {
  // N² tiles would take hours to visit; the corners settle it at once.
  EXPECT_EQ("tileable",
            tileable_message(make_job(tiling_kind::stratified, INT32_MAX, 1, 1)));
  // At the outermost rows y is close to 2 or -2, so its product with the largest double overflows.
  // Rows near the middle have y below 1 and stay finite, so checking a central tile alone would
  // miss this.
  EXPECT_EQ("can't tile (view transform is not finite)",
            tileable_message(make_job(tiling_kind::stratified, INT32_MAX, 1, 1,
                                      {1.0, std::numeric_limits<double>::max(), 0.0, 1.0})));
}

}  // namespace
