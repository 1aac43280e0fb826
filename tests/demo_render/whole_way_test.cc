// The whole way, end to end: the built wztile tiles a view, the built demo
// renderer renders every tile, the built wztile-join joins them, and the
// print must be the picture that one render of the whole view at the
// print's size gives. Every pixel's point reaches the iteration by other
// roundings in the two (tile centre plus pixel offset, or one offset from
// the view centre), so a rare pixel on an escape boundary may flip its
// escape count; everything else must agree.
//
// Independently of the renderer's code, the print is also checked against
// the escape counts that a few lines of plain double arithmetic here give
// from the view's documents, so that a convention shared wrongly by
// renderer, tiler and joiner alike would still show.
#include "demo_render_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Tiles of 12 × 8: prints from 12 × 8 to 60 × 40 pixels.
constexpr int tile_width = 12;
constexpr int tile_height = 8;
constexpr int iterations = 150;

// Above the main cardioid, with the period-3 bulb: bands of many counts and
// the set's inside within a few dozen pixels.
pairs view_location(const char* rotate, const char* stretch_angle, const char* stretch_amount) {
  return {{"Zoom", "4"},
          {"Re", "-0.62"},
          {"Im", "0.36"},
          {"Iterations", std::to_string(iterations)},
          {"RotateAngle", rotate},
          {"StretchAngle", stretch_angle},
          {"StretchAmount", stretch_amount},
          {"ColorMethod", "0"}};
}

struct whole_way_case {
  std::string name;
  tiles tiling;
  int n;
  const char* rotate;
  const char* stretch_angle;
  const char* stretch_amount;
};

void PrintTo(const whole_way_case& c, std::ostream* os) { *os << c.name; }

// The escape count of print pixel (row, column), from the view's document
// texts alone: the matrix in closed form, R(φ) · diag(k, 1/k) · R(θ − φ),
// degrees times π/180, the centre as a double.
struct independent_view {
  double re, im, zoom;
  double m00, m01, m10, m11;
  int width, height;

  independent_view(const pairs& location, int w, int h) : width(w), height(h) {
    const auto number = [&](const char* key) { return std::strtod(value_of(location, key).c_str(), nullptr); };
    re = number("Re");
    im = number("Im");
    zoom = number("Zoom");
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

  uint32_t count(int row, int column) const {
    const double x = (column + 0.5 - width / 2.0) * 4 / height;
    const double y = (row + 0.5 - height / 2.0) * 4 / height;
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
  const pairs location = view_location(c.rotate, c.stretch_angle, c.stretch_amount);
  write_view(dir.path(), "view", render_settings(tile_width, tile_height), location);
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
  const int width = c.n * tile_width;
  const int height = c.n * tile_height;
  write_view(dir.path(), "whole", render_settings(width, height), location);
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
  // The fixture shows something: many bands and the inside of the set.
  EXPECT_GE(counts.size(), 10u);
  EXPECT_EQ(1u, counts.count(iterations));

  // Every pixel of the print, against the independent arithmetic.
  const independent_view reference(location, width, height);
  std::size_t agreeing = 0;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      agreeing += reference.count(row, column) == print.N[static_cast<std::size_t>(row) * width + column];
    }
  }
  EXPECT_GE(agreeing * 100, pixels * 98) << agreeing << " of " << pixels << " agree";
  std::cout << "[ whole way ] " << c.name << ": " << differing << " of " << pixels
            << " pixels differ in N from the whole render, " << pixels - agreeing
            << " from the independent arithmetic\n";
  RecordProperty("differing_N", static_cast<int>(differing));
}

std::vector<whole_way_case> whole_way_cases() {
  std::vector<whole_way_case> cases;
  for (tiles t : {tiles::adjacent, tiles::stratified}) {
    const std::string tiling = t == tiles::adjacent ? "adjacent" : "stratified";
    for (int n : {1, 2, 3, 5}) {
      const std::string prefix = tiling + "_" + std::to_string(n);
      cases.push_back({prefix + "_rotate_0", t, n, "0", "0", "0"});
      cases.push_back({prefix + "_rotate_30", t, n, "30", "0", "0"});
      cases.push_back({prefix + "_rotate_120", t, n, "120", "0", "0"});
      cases.push_back({prefix + "_rotate_minus_45", t, n, "-45", "0", "0"});
      cases.push_back({prefix + "_stretched", t, n, "30", "20", "0.5"});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Views, WholeWay, ::testing::ValuesIn(whole_way_cases()),
                         [](const auto& info) { return info.param.name; });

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
