// The whole way, end to end: the built wztile tiles a view, the built demo
// renderer renders every tile, the built wztile-join joins them, and the
// print must be the picture that one render of the whole view at the
// print's size gives. Every pixel's point reaches the iteration by other
// roundings in the two (tile centre plus pixel offset, or one offset from
// the view centre), so a rare pixel on an escape boundary may flip its
// escape count; everything else must agree.
//
// Independently of the renderer's code, the shallow prints are also checked
// against the escape counts that a few lines of plain double arithmetic here
// give from the view's documents, so that a convention shared wrongly by
// renderer, tiler and joiner alike would still show.
//
// The deep views (Zoom 1e50 and 1e300) are where the tile centres' digits
// matter: there a tile is a window a few hundred digits down, rendered by
// perturbation against a reference orbit at its own centre, and a centre
// wrong in any digit the pixels resolve moves the tile's picture.
#include "demo_render_runs.h"
#include "mpfr_square.h"

#include "document/key_value_document.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The shallow view's tiles of 12 × 8: prints from 12 × 8 to 60 × 40 pixels.
constexpr int shallow_tile_width = 12;
constexpr int shallow_tile_height = 8;

// Above the main cardioid, with the period-3 bulb: bands of many counts and
// the set's inside within a few dozen pixels.
pairs shallow_location(const char* rotate, const char* stretch_angle, const char* stretch_amount) {
  return {{"Zoom", "4"},
          {"Re", "-0.62"},
          {"Im", "0.36"},
          {"Iterations", "150"},
          {"RotateAngle", rotate},
          {"StretchAngle", stretch_angle},
          {"StretchAmount", stretch_amount},
          {"ColorMethod", "0"}};
}

// The deep views' tiles of 24 × 16: prints of 48 × 32 and 72 × 48, enough
// pixels that the one in a thousand allowed to differ is at least one.
constexpr int deep_tile_width = 24;
constexpr int deep_tile_height = 16;

// The deep views' centre, tests/demo_render/fixtures/misiurewicz_5_1.wzr:
// the Misiurewicz point c near −1.2228637871 + 0.3168822639i whose orbit
// 0, c, c² + c, … lands on a fixed point at its fifth step (z_5 = z_6). It
// lies on the boundary of the set, and the set about it is nearly the same
// at every scale, turned and shrunk by the fixed point's multiplier 2·z_5
// (|2·z_5| ≈ 1.46), so a view at any Zoom shows filaments across it and
// escape counts over dozens of values, about six more for each factor 10 of
// Zoom. Obtained with MPFR at 1,200 bits by Newton's method on
// g(c) = z_6(c) − z_5(c) (g' from the iterated derivative dz_{k+1} =
// 2·z_k·dz_k + 1) from −1.22286379 + 0.31688226i, where a search from
// random starts had found a root to 8 decimals; seven steps, the last
// below 2^−1,180, printed with 340 decimals.
// DeepCentre checks below that it is that point.
const fs::path deep_fixture =
    fs::path(WZTILE_SOURCE_DIR) / "tests/demo_render/fixtures/misiurewicz_5_1.wzr";

pairs fixture_pairs() {
  pairs list;
  for (const key_value_pair& p : parse_key_values(read_file(deep_fixture))) {
    list.emplace_back(p.key, p.value);
  }
  return list;
}

pairs deep_location(const char* zoom, const char* rotate, const char* stretch_angle,
                    const char* stretch_amount) {
  return with(fixture_pairs(), {{"Zoom", zoom},
                                {"RotateAngle", rotate},
                                {"StretchAngle", stretch_angle},
                                {"StretchAmount", stretch_amount}});
}

// The escape count N of c = (re, im) + (offset_re, offset_im) / zoom,
// iterated directly in MPFR at `bits` bits: z_0 = 0, z_{k+1} = z_k² + c, the
// first k >= 1 with |z_k| > 2, or `iterations`.
uint32_t direct_mpfr_count(const std::string& re, const std::string& im, double offset_re,
                           double offset_im, double zoom, int iterations, long bits) {
  mpfr_t cr, ci, zr, zi, t;
  for (mpfr_ptr v : {cr, ci, zr, zi, t}) mpfr_init2(v, bits);
  const auto centre_plus = [&](mpfr_ptr out, const std::string& text, double offset) {
    mpfr_set_str(out, text.c_str(), 10, MPFR_RNDN);
    mpfr_set_d(t, offset, MPFR_RNDN);
    mpfr_div_d(t, t, zoom, MPFR_RNDN);
    mpfr_add(out, out, t, MPFR_RNDN);
  };
  centre_plus(cr, re, offset_re);
  centre_plus(ci, im, offset_im);
  mpfr_set_ui(zr, 0, MPFR_RNDN);
  mpfr_set_ui(zi, 0, MPFR_RNDN);
  uint32_t count = static_cast<uint32_t>(iterations);
  for (int k = 1; k <= iterations; ++k) {
    mpfr_square_add(zr, zi, cr, ci, t);
    mpfr_hypot(t, zr, zi, MPFR_RNDN);
    if (mpfr_cmp_ui(t, 2) > 0) {
      count = static_cast<uint32_t>(k);
      break;
    }
  }
  for (mpfr_ptr v : {cr, ci, zr, zi, t}) mpfr_clear(v);
  return count;
}

struct whole_way_case {
  std::string name;
  tiles tiling;
  int n;
  pairs location;
  int tile_width;
  int tile_height;
};

void PrintTo(const whole_way_case& c, std::ostream* os) { *os << c.name; }

// The escape count of print pixel (row, column), from the view's document
// texts alone: the matrix in closed form, R(φ) · diag(k, 1/k) · R(θ − φ),
// degrees times π/180. A shallow view is iterated in doubles, the centre a
// double; a deep one in MPFR with every digit of the centre, at the bits
// of Zoom plus 120 (room for the pixel spacing and the rounding that the
// iteration amplifies as much as it does the pixel's offset).
struct independent_view {
  std::string re_text, im_text;
  double re, im, zoom;
  double m00, m01, m10, m11;
  int iterations;
  int width, height;

  independent_view(const pairs& location, int w, int h) : width(w), height(h) {
    const auto number = [&](const char* key) { return std::strtod(value_of(location, key).c_str(), nullptr); };
    re_text = value_of(location, "Re");
    im_text = value_of(location, "Im");
    re = number("Re");
    im = number("Im");
    zoom = number("Zoom");
    iterations = static_cast<int>(number("Iterations"));
    const double theta = number("RotateAngle") * M_PI / 180;
    const double phi = number("StretchAngle") * M_PI / 180;
    const double k = std::pow(2.0, number("StretchAmount"));
    const double a = theta - phi;
    // diag(k, 1/k) · R(θ − φ), then R(φ) on the left.
    const double d00 = k * std::cos(a), d01 = -k * std::sin(a);
    const double d10 = std::sin(a) / k, d11 = std::cos(a) / k;
    m00 = std::cos(phi) * d00 - std::sin(phi) * d10;
    m01 = std::cos(phi) * d01 - std::sin(phi) * d11;
    m10 = std::sin(phi) * d00 + std::cos(phi) * d10;
    m11 = std::sin(phi) * d01 + std::cos(phi) * d11;
  }

  bool deep() const { return zoom > 1e13; }

  uint32_t count(int row, int column) const {
    const double x = (column + 0.5 - width / 2.0) * 4 / height;
    const double y = (row + 0.5 - height / 2.0) * 4 / height;
    if (deep()) {
      return direct_mpfr_count(re_text, im_text, m00 * x + m01 * y, m10 * x + m11 * y, zoom,
                               iterations, std::lround(std::log2(zoom)) + 120);
    }
    const double cr = re + (m00 * x + m01 * y) / zoom;
    const double ci = im + (m10 * x + m11 * y) / zoom;
    double zr = 0, zi = 0;
    for (int k = 1; k <= iterations; ++k) {
      const double t = zr * zr - zi * zi + cr;
      zi = 2 * zr * zi + ci;
      zr = t;
      if (zr * zr + zi * zi > 4) return static_cast<uint32_t>(k);
    }
    return iterations;
  }
};

class WholeWay : public ::testing::TestWithParam<whole_way_case> {};

TEST_P(WholeWay, JoinedTilesEqualOneRenderOfTheWholeView) {
  const whole_way_case& c = GetParam();
  scratch_directory dir;
  write_view(dir.path(), "view", render_settings(c.tile_width, c.tile_height), c.location);
  const run_result tiled = run_wztile(
      dir.path(), {"wztile", "view.wzs", "view.wzr", std::to_string(c.n),
                   c.tiling == tiles::adjacent ? "--adjacent" : "--stratify"});
  ASSERT_EQ(0, tiled.status) << tiled.err;
  for (int r = 0; r < c.n; ++r) {
    for (int col = 0; col < c.n; ++col) {
      for (const char* ext : {".png", ".exr"}) {
        const run_result rendered =
            demo_render(dir.path(), {"-j", "2", tile_name("view", r, col, ".wzs"),
                                     tile_name("view", r, col, ".wzr"), tile_name("view", r, col, ext)});
        ASSERT_EQ(0, rendered.status) << rendered.err;
      }
    }
  }
  for (const char* print : {"print.png", "print.exr"}) {
    const run_result joined = join(dir.path(), {"-q", "view.wzr", print});
    ASSERT_EQ(0, joined.status) << joined.err;
  }
  const int width = c.n * c.tile_width;
  const int height = c.n * c.tile_height;
  write_view(dir.path(), "whole", render_settings(width, height), c.location);
  for (const char* whole : {"whole.png", "whole.exr"}) {
    const run_result rendered = demo_render(dir.path(), {"whole.wzs", "whole.wzr", whole});
    ASSERT_EQ(0, rendered.status) << rendered.err;
  }

  const rendered_exr print = read_rendered_exr(dir.path() / "print.exr");
  const rendered_exr whole = read_rendered_exr(dir.path() / "whole.exr");
  const test_png print_png = read_test_png((dir.path() / "print.png").string());
  const test_png whole_png = read_test_png((dir.path() / "whole.png").string());
  ASSERT_EQ(width, print.width);
  ASSERT_EQ(height, print.height);
  ASSERT_EQ(width, whole.width);
  ASSERT_EQ(height, whole.height);
  ASSERT_EQ(width, print_png.width);
  ASSERT_EQ(height, print_png.height);

  const std::size_t pixels = print.N.size();
  std::size_t differing = 0;
  std::set<uint32_t> counts;
  for (std::size_t i = 0; i < pixels; ++i) {
    counts.insert(whole.N[i]);
    if (print.N[i] != whole.N[i]) {
      ++differing;
      continue;
    }
    for (std::size_t s = 3 * i; s < 3 * i + 3; ++s) {
      // One level: the next half, or the next 8-bit step.
      EXPECT_LE(std::abs(print.rgb[s] - whole.rgb[s]), 1) << "half sample " << s;
      EXPECT_LE(std::abs(print_png.samples[s] - whole_png.samples[s]), 1) << "PNG sample " << s;
    }
  }
  EXPECT_LE(differing * 1000, pixels) << differing << " of " << pixels << " differ in N";

  // Against the independent arithmetic: every pixel of a shallow print; at
  // depth, where MPFR takes a few milliseconds a pixel, every fifth row
  // and column.
  const independent_view reference(c.location, width, height);
  const int step = reference.deep() ? 5 : 1;
  std::size_t checked = 0;
  std::size_t agreeing = 0;
  for (int row = 0; row < height; row += step) {
    for (int column = 0; column < width; column += step) {
      ++checked;
      agreeing += reference.count(row, column) == print.N[static_cast<std::size_t>(row) * width + column];
    }
  }
  EXPECT_GE(agreeing * 100, checked * 98) << agreeing << " of " << checked << " agree";
  if (reference.deep()) {
    // The picture has structure: a render that lost the centre's digits
    // would put every pixel on the same point and give one count.
    EXPECT_GE(counts.size(), 20u);
  } else {
    // The fixture shows something: many bands and the inside of the set.
    EXPECT_GE(counts.size(), 10u);
    EXPECT_EQ(1u, counts.count(static_cast<uint32_t>(reference.iterations)));
  }
  std::cout << "[ whole way ] " << c.name << ": " << differing << " of " << pixels
            << " pixels differ in N from the whole render, " << checked - agreeing << " of "
            << checked << " from the independent arithmetic; " << counts.size()
            << " escape counts from " << *counts.begin() << " to " << *counts.rbegin() << "\n";
  RecordProperty("differing_N", static_cast<int>(differing));
}

std::vector<whole_way_case> whole_way_cases() {
  std::vector<whole_way_case> cases;
  for (tiles t : {tiles::adjacent, tiles::stratified}) {
    const std::string tiling = t == tiles::adjacent ? "adjacent" : "stratified";
    for (int n : {1, 2, 3, 5}) {
      const std::string prefix = tiling + "_" + std::to_string(n);
      const auto shallow = [&](const char* name, const char* rotate, const char* angle,
                               const char* amount) {
        cases.push_back({prefix + name, t, n, shallow_location(rotate, angle, amount),
                         shallow_tile_width, shallow_tile_height});
      };
      shallow("_rotate_0", "0", "0", "0");
      shallow("_rotate_30", "30", "0", "0");
      shallow("_rotate_120", "120", "0", "0");
      shallow("_rotate_minus_45", "-45", "0", "0");
      shallow("_stretched", "30", "20", "0.5");
    }
    for (int n : {2, 3}) {
      for (const char* zoom : {"1e50", "1e300"}) {
        const std::string prefix = tiling + "_" + std::to_string(n) + "_zoom_" + zoom;
        cases.push_back({prefix, t, n, deep_location(zoom, "0", "0", "0"), deep_tile_width,
                         deep_tile_height});
        cases.push_back({prefix + "_stretched", t, n, deep_location(zoom, "30", "20", "0.5"),
                         deep_tile_width, deep_tile_height});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Views, WholeWay, ::testing::ValuesIn(whole_way_cases()),
                         [](const auto& info) { return info.param.name; });

// The deep views' centre is the point its comment says: z_5 = z_6 to the
// fixture's 340 decimals, and not already z_4 = z_5 (which would make it a
// point of another family).
TEST(DeepCentre, IsTheMisiurewiczPointOfPreperiodFiveAndPeriodOne) {
  const pairs fixture = fixture_pairs();
  constexpr long bits = 1200;
  mpfr_t cr, ci, zr, zi, t, u, w;
  for (mpfr_ptr v : {cr, ci, zr, zi, t, u, w}) mpfr_init2(v, bits);
  ASSERT_EQ(0, mpfr_set_str(cr, value_of(fixture, "Re").c_str(), 10, MPFR_RNDN));
  ASSERT_EQ(0, mpfr_set_str(ci, value_of(fixture, "Im").c_str(), 10, MPFR_RNDN));
  mpfr_set_ui(zr, 0, MPFR_RNDN);
  mpfr_set_ui(zi, 0, MPFR_RNDN);
  // |z_{k+1} − z_k| for k = 0 … 5, as log10.
  std::vector<double> step;
  for (int k = 0; k <= 5; ++k) {
    mpfr_set(u, zr, MPFR_RNDN);
    mpfr_set(w, zi, MPFR_RNDN);
    mpfr_square_add(zr, zi, cr, ci, t);
    mpfr_sub(u, zr, u, MPFR_RNDN);
    mpfr_sub(w, zi, w, MPFR_RNDN);
    mpfr_hypot(t, u, w, MPFR_RNDN);
    long exponent = 0;
    const double mantissa = mpfr_get_d_2exp(&exponent, t, MPFR_RNDN);
    step.push_back(mpfr_zero_p(t) ? -10000 : std::log10(mantissa) + exponent * std::log10(2.0));
  }
  for (mpfr_ptr v : {cr, ci, zr, zi, t, u, w}) mpfr_clear(v);
  EXPECT_LT(step[5], -330) << "|z_6 − z_5| = 1e" << step[5];
  for (int k = 0; k < 5; ++k) {
    EXPECT_GT(step[k], -2) << "|z_" << k + 1 << " − z_" << k << "| = 1e" << step[k];
  }
}

// The README's walk-through on the bundled shallow view, as
// scripts/example.sh makes it: the print and the preview that the README
// shows must be what the tools make today.
TEST(WholeWayExample, PrintAndPreviewInTheReadmeAreCurrent) {
  const fs::path source = WZTILE_SOURCE_DIR;
  scratch_directory dir;
  for (const char* name : {"seahorse_valley.wzs", "seahorse_valley.wzr"}) {
    fs::copy_file(source / "examples" / name, dir.path() / name);
  }
  const run_result tiled = run_wztile(
      dir.path(), {"wztile", "seahorse_valley.wzs", "seahorse_valley.wzr", "4", "--adjacent"});
  ASSERT_EQ(0, tiled.status) << tiled.err;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const run_result rendered = demo_render(
          dir.path(), {"-q", tile_name("seahorse_valley", r, c, ".wzs"),
                       tile_name("seahorse_valley", r, c, ".wzr"),
                       tile_name("seahorse_valley", r, c, ".png")});
      ASSERT_EQ(0, rendered.status) << rendered.err;
    }
  }
  const run_result joined = join(dir.path(), {"seahorse_valley.wzr", "seahorse_valley.png"});
  ASSERT_EQ(0, joined.status) << joined.err;
  EXPECT_EQ("wztile-join: wrote seahorse_valley.png: 640 x 360 pixels, adjacent tiling, N = 4\n",
            joined.err);
  EXPECT_TRUE(read_file(source / "doc/seahorse_valley.png") ==
              read_file(dir.path() / "seahorse_valley.png"))
      << "doc/seahorse_valley.png is out of date: bash scripts/example.sh --update-doc";
  const run_result drawn = run_program(WZTILE_PREVIEW_BINARY, dir.path(),
                                       {"wztile-preview", "seahorse_valley.wzr"});
  ASSERT_EQ(0, drawn.status) << drawn.err;
  EXPECT_TRUE(read_file(source / "doc/seahorse_valley-preview.svg") == drawn.out)
      << "doc/seahorse_valley-preview.svg is out of date: bash scripts/example.sh --update-doc";

  // The proof part way through the farm: the last five tiles still to come.
  for (const auto& [r, c] : std::vector<std::pair<int, int>>{{2, 2}, {2, 3}, {3, 1}, {3, 2},
                                                             {3, 3}}) {
    fs::remove(dir.path() / tile_name("seahorse_valley", r, c, ".png"));
  }
  const run_result proof = join(
      dir.path(), {"-q", "--partial", "--shrink", "2", "seahorse_valley.wzr", "proof.png"});
  ASSERT_EQ(0, proof.status) << proof.err;
  EXPECT_TRUE(read_file(source / "doc/seahorse_valley-proof.png") ==
              read_file(dir.path() / "proof.png"))
      << "doc/seahorse_valley-proof.png is out of date: bash scripts/example.sh --update-doc";
}

// The README's anti-aliased print: the view stratified with N = 2 at
// 640 x 360, shrunk by 2, as scripts/example.sh makes it.
TEST(WholeWayExample, AntiAliasedPrintInTheReadmeIsCurrent) {
  const fs::path source = WZTILE_SOURCE_DIR;
  scratch_directory dir;
  std::string settings = read_file(source / "examples/seahorse_valley.wzs");
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"ImageWidth: 160\n", "ImageWidth: 640\n"}, {"ImageHeight: 90\n", "ImageHeight: 360\n"}}) {
    const std::size_t at = settings.find(from);
    ASSERT_NE(std::string::npos, at) << from;
    settings.replace(at, from.size(), to);
  }
  write_file(dir.path() / "seahorse_valley.wzs", settings);
  fs::copy_file(source / "examples/seahorse_valley.wzr", dir.path() / "seahorse_valley.wzr");
  const run_result tiled = run_wztile(
      dir.path(), {"wztile", "seahorse_valley.wzs", "seahorse_valley.wzr", "2", "--stratify"});
  ASSERT_EQ(0, tiled.status) << tiled.err;
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      const run_result rendered = demo_render(
          dir.path(), {"-q", tile_name("seahorse_valley", r, c, ".wzs"),
                       tile_name("seahorse_valley", r, c, ".wzr"),
                       tile_name("seahorse_valley", r, c, ".png")});
      ASSERT_EQ(0, rendered.status) << rendered.err;
    }
  }
  const run_result joined =
      join(dir.path(), {"--shrink", "2", "seahorse_valley.wzr", "antialiased.png"});
  ASSERT_EQ(0, joined.status) << joined.err;
  EXPECT_EQ("wztile-join: wrote antialiased.png: 640 x 360 pixels, stratified tiling, N = 2, "
            "shrunk 2 times\n",
            joined.err);
  EXPECT_TRUE(read_file(source / "doc/seahorse_valley-antialiased.png") ==
              read_file(dir.path() / "antialiased.png"))
      << "doc/seahorse_valley-antialiased.png is out of date: bash scripts/example.sh "
         "--update-doc";
}

}  // namespace
