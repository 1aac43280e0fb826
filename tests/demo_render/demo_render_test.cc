// The demo renderer's rules, in process: the escape count and its smooth
// fraction, the pixel convention, the rounding of each pixel's point from
// the centre's digits, and the jitter.
#include "demo_render/demo_view.h"
#include "demo_render/escape_count.h"
#include "demo_render/pixel_point.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

// A view of `width` × `height` around (re, im), built as the reader builds
// one, without documents.
demo_view small_view(int width, int height, const char* zoom, const char* re, const char* im) {
  demo_view view;
  view.ImageWidth = width;
  view.ImageHeight = height;
  view.Zoom = parse_zoom(zoom);
  choose_working_precision(view.Zoom, 1);
  view.Re = parse_coord_with_bits(re, 400);
  view.Im = parse_coord_with_bits(im, 400);
  return view;
}

// The view read from two documents written into a directory of its own.
demo_view read_documents(const std::string& settings, const std::string& location) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("demo_view_test." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "view.wzs") << settings;
  std::ofstream(dir / "view.wzr") << location;
  try {
    demo_view view = read_demo_view((dir / "view.wzs").string(), (dir / "view.wzr").string());
    std::filesystem::remove_all(dir);
    return view;
  } catch (...) {
    std::filesystem::remove_all(dir);
    throw;
  }
}

TEST(DemoView, ValuesReadAsTheRendererReadsThem) {
  const std::string settings = "ImageWidth: 64\nImageHeight: 48x\nJitterSeed: -7\nJitterScale: 0.5\n";
  struct iterations_case {
    const char* line;
    int32_t iterations;
  } cases[] = {{"", 1000}, {"Iterations: 0\n", 1000}, {"Iterations: -3\n", 1000},
               {"Iterations: 250\n", 250}, {"Iterations: 77 per pixel\n", 77},
               {"Iterations: many\n", 1000}};
  for (const iterations_case& c : cases) {
    const demo_view view = read_documents(settings, std::string("Zoom: 10\nRe: -0.5\nIm: 0\n") + c.line);
    EXPECT_EQ(c.iterations, view.Iterations) << c.line;
    EXPECT_EQ(64, view.ImageWidth);
    EXPECT_EQ(48, view.ImageHeight);
    EXPECT_EQ(-7, view.JitterSeed);
    EXPECT_EQ(0.5, view.JitterScale);
    EXPECT_TRUE(jittered(view));
  }
}

TEST(DemoView, CentreKeepsEveryDigitOfItsText) {
  // 70 significant digits at Zoom 10, where wztile's working precision would
  // hold 20: the centre must be the text at 70 digits' bits, not rounded to
  // fewer first.
  const std::string re = "-0.7436438870371587047852337180442313978924561709869117416873254318374629";
  const demo_view view = read_documents("ImageWidth: 8\nImageHeight: 8\n",
                                        "Zoom: 10\nRe: " + re + "\nIm: 0.25\n");
  const mpfr_srcptr centre = view.Re.backend().data();
  EXPECT_GE(static_cast<unsigned long>(mpfr_get_prec(centre)), digits_to_bits(70));
  MPFR_DECL_INIT(exact, 600);
  mpfr_set_str(exact, re.c_str(), 10, MPFR_RNDN);
  mpfr_sub(exact, exact, centre, MPFR_RNDN);
  // Within half a unit in the last place of 70 digits' bits.
  EXPECT_LE(mpfr_get_d(exact, MPFR_RNDN), std::ldexp(1.0, -static_cast<int>(digits_to_bits(70))));
  EXPECT_GE(mpfr_get_d(exact, MPFR_RNDN), -std::ldexp(1.0, -static_cast<int>(digits_to_bits(70))));
  EXPECT_FALSE(jittered(view));
}

TEST(EscapeCount, FirstIterateOutsideRadiusTwo) {
  // Worked by hand: z_1 = c, z_2 = c² + c, ...
  struct count_case {
    double re, im;
    int32_t iterations;
    uint32_t count;
    bool inside;
  } cases[] = {
      {0, 0, 50, 50, true},       // 0 stays at 0
      {-2, 0, 50, 50, true},      // 2, 2, 2, ...: |z|² = 4 is not above 4
      {1, 0, 50, 3, false},       // 1, 2, 5
      {2, 0, 50, 2, false},       // 2, 6
      {3, 0, 50, 1, false},       // 3
      {0.5, 0, 50, 5, false},     // .5, .75, 1.0625, 1.62890625, 3.1533...
      {0, 2.5, 50, 1, false},     // |2.5i|² = 6.25
      {0, 1, 50, 50, true},       // i, −1 + i, −i, −1 + i, ...: a cycle
      {1, 0, 2, 2, true},         // escapes at 3, after the last iteration
      {1, 0, 3, 3, false},        // escapes at the last iteration
  };
  for (const count_case& c : cases) {
    const escape e = escape_count(c.re, c.im, c.iterations);
    EXPECT_EQ(c.count, e.count) << c.re << " + " << c.im << "i, " << c.iterations;
    EXPECT_EQ(c.inside, e.inside) << c.re << " + " << c.im << "i, " << c.iterations;
    if (c.inside) {
      EXPECT_EQ(static_cast<float>(c.iterations), e.smooth);
    }
  }
}

TEST(EscapeCount, SmoothCountIsContinuousWhereTheCountSteps) {
  // Along the real axis from 0.3 to 2 the escape count falls from 14 to 2
  // in unit steps; the smooth count follows it without jumps.
  int steps = 0;
  escape before = escape_count(0.3, 0, 10000);
  for (double re = 0.3 + 1e-4; re < 2; re += 1e-4) {
    const escape e = escape_count(re, 0, 10000);
    ASSERT_FALSE(e.inside) << re;
    if (e.count != before.count) ++steps;
    EXPECT_LT(std::fabs(e.smooth - before.smooth), 0.05) << re;
    // Never far from the escape count itself.
    EXPECT_LT(std::fabs(e.smooth - static_cast<float>(e.count)), 2.0f) << re;
    before = e;
  }
  EXPECT_GE(steps, 10);
}

TEST(Palette, InsideIsBlackOutsideIsNot) {
  const colour inside = palette_colour(escape_count(0, 0, 100));
  EXPECT_EQ(0, inside.red + inside.green + inside.blue);
  for (double re : {0.3, 0.5, 1.0, 3.0}) {
    const colour c = palette_colour(escape_count(re, 0, 100));
    EXPECT_GT(c.red + c.green + c.blue, 0.1) << re;
    for (double sample : {c.red, c.green, c.blue}) {
      EXPECT_GE(sample, 0) << re;
      EXPECT_LE(sample, 1) << re;
    }
  }
  EXPECT_EQ(0, linear_light(0));
  EXPECT_NEAR(1, linear_light(1), 1e-15);
  EXPECT_NEAR(0.21404114048223255, linear_light(0.5), 1e-15);  // ((0.5 + 0.055) / 1.055)^2.4
}

TEST(PixelPosition, CentresOfTheGridOverTheView) {
  // A 4 × 2 render: the view is 4 units high and 8 wide; pixel centres lie
  // at ±1 in y and at ±1, ±3 in x (worked by hand).
  const demo_view view = small_view(4, 2, "1", "0", "0");
  struct position_case {
    int32_t row, column;
    double x, y;
  } cases[] = {{0, 0, -3, -1}, {0, 1, -1, -1}, {0, 3, 3, -1}, {1, 0, -3, 1}, {1, 2, 1, 1}};
  for (const position_case& c : cases) {
    const view_position p = pixel_position(view, c.row, c.column);
    EXPECT_EQ(c.x, p.x) << c.row << "," << c.column;
    EXPECT_EQ(c.y, p.y) << c.row << "," << c.column;
  }
}

TEST(PointMapper, MatrixThenZoomThenCentre) {
  demo_view view = small_view(4, 2, "2", "1", "-0.5");
  const view_position corner{-3, -1};
  plane_point c = point_mapper(view).point(corner);
  EXPECT_EQ(-0.5, c.re);  // 1 + (−3 / 2)
  EXPECT_EQ(-1.0, c.im);  // −0.5 + (−1 / 2)
  // A quarter turn takes (x, y) to (−y, x); the cosine of the double
  // nearest π/2 is about 6e-17, not 0.
  view.matrix = make_view_matrix(1.0, 90 / degrees_per_radian, 1.0, 0.0);
  c = point_mapper(view).point(corner);
  EXPECT_NEAR(1.5, c.re, 1e-15);  // 1 + 1 / 2
  EXPECT_NEAR(-2.0, c.im, 1e-15);  // −0.5 − 3 / 2
}

TEST(PointMapper, OffsetAddedToEveryDigitOfTheCentreBeforeRounding) {
  // Re and Im with 40 digits at Zoom 1e13: pixels 5e-14 apart, units in the
  // last place of Re about 5.6e-17. The point must be the double nearest
  // the exact sum; rounding the centre to a double first lands a unit away
  // at some pixels, which shows the fixture can tell the two apart.
  const char* re = "0.3000000000000000277555756156289135105907";
  const char* im = "-0.0123456789012345678901234567890123456789";
  const demo_view view = small_view(16, 16, "1e13", re, im);
  point_mapper mapper(view);
  int rounded_first_differs = 0;
  for (int32_t row = 0; row < 16; ++row) {
    for (int32_t column = 0; column < 16; ++column) {
      const view_position p = pixel_position(view, row, column);
      const plane_point c = mapper.point(p);
      // Reference at 400 bits: p.x / 1e13 and the sum both exact enough
      // that only the final rounding to a double counts.
      MPFR_DECL_INIT(exact, 400);
      MPFR_DECL_INIT(part, 400);
      for (int axis = 0; axis < 2; ++axis) {
        mpfr_set_str(exact, axis == 0 ? re : im, 10, MPFR_RNDN);
        mpfr_set_d(part, axis == 0 ? p.x : p.y, MPFR_RNDN);
        mpfr_div_d(part, part, 1e13, MPFR_RNDN);
        mpfr_add(exact, exact, part, MPFR_RNDN);
        const double expected = mpfr_get_d(exact, MPFR_RNDN);
        EXPECT_EQ(expected, axis == 0 ? c.re : c.im) << row << "," << column << " axis " << axis;
        const double centre = std::strtod(axis == 0 ? re : im, nullptr);
        if (centre + (axis == 0 ? p.x : p.y) / 1e13 != expected) ++rounded_first_differs;
      }
    }
  }
  EXPECT_GT(rounded_first_differs, 0);
}

TEST(Jitter, RepeatableUnitSamplesThatDependOnEveryInput) {
  std::set<std::pair<double, double>> samples;
  for (int32_t seed : {1, 2, -1, 2147483647}) {
    for (int32_t row = 0; row < 8; ++row) {
      for (int32_t column = 0; column < 8; ++column) {
        const jitter_sample s = jitter_hash(seed, row, column);
        EXPECT_GE(s.u, 0);
        EXPECT_LT(s.u, 1);
        EXPECT_GE(s.v, 0);
        EXPECT_LT(s.v, 1);
        EXPECT_NE(s.u, s.v);
        const jitter_sample again = jitter_hash(seed, row, column);
        EXPECT_EQ(s.u, again.u);
        EXPECT_EQ(s.v, again.v);
        samples.insert({s.u, s.v});
      }
    }
  }
  // No two of the 256 (seed, row, column) share a sample.
  EXPECT_EQ(256u, samples.size());
  // Spread over the square: a quarter of many samples in each quadrant.
  int low_u = 0, low_v = 0;
  for (int32_t i = 0; i < 10000; ++i) {
    const jitter_sample s = jitter_hash(7, i / 100, i % 100);
    low_u += s.u < 0.5;
    low_v += s.v < 0.5;
  }
  EXPECT_NEAR(5000, low_u, 200);
  EXPECT_NEAR(5000, low_v, 200);
}

TEST(Jitter, MovesPixelsWithinTheirScaleOnlyWhenSeedAndScaleAreSet) {
  demo_view view = small_view(10, 8, "1", "0", "0");
  const view_position plain = pixel_position(view, 3, 4);
  struct jitter_case {
    int32_t seed;
    double scale;
    bool moves;
  } cases[] = {{0, 1, false}, {5, 0, false}, {5, 1, true}, {5, 0.25, true}, {-9, 2, true}};
  for (const jitter_case& c : cases) {
    view.JitterSeed = c.seed;
    view.JitterScale = c.scale;
    const view_position p = pixel_position(view, 3, 4);
    const double pixel = 4.0 / 8;
    if (!c.moves) {
      EXPECT_EQ(plain.x, p.x) << c.seed << " " << c.scale;
      EXPECT_EQ(plain.y, p.y) << c.seed << " " << c.scale;
      continue;
    }
    const jitter_sample s = jitter_hash(c.seed, 3, 4);
    EXPECT_NEAR((s.u - 0.5) * c.scale * pixel, p.x - plain.x, 1e-15) << c.seed;
    EXPECT_NEAR((s.v - 0.5) * c.scale * pixel, p.y - plain.y, 1e-15) << c.seed;
  }
}

}  // namespace
