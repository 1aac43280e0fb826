// wztile-preview on runs of the built wztile: where the tiles and their
// labels land in the picture (the frame of the assembled image: row 0 on
// top, column 0 on the left, whatever the view's rotation), which run it
// draws when an earlier one left documents behind, the captions, and the
// one-line failures.
#include "preview/preview_picture.h"
#include "run_tool.h"
#include "tile_documents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string preview_binary = WZTILE_PREVIEW_BINARY;

// A mark that the picture puts at a tile: its dot or its label.
struct mark {
  int row;
  int column;
  double x;
  double y;
  double font;  // labels only
};

// Every element of the picture that begins with `opening`, from its "<" to
// the end of its content (the text of a <text> element included).
std::vector<std::string> elements(const std::string& svg, const std::string& opening) {
  std::vector<std::string> found;
  for (std::size_t at = svg.find(opening); at != std::string::npos;
       at = svg.find(opening, at + 1)) {
    found.push_back(svg.substr(at, svg.find('\n', at) - at));
  }
  return found;
}

// The value of an attribute of one element; NaN when it has none.
double attribute(const std::string& element, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const std::size_t at = element.find(key);
  return at == std::string::npos ? NAN : std::stod(element.substr(at + key.size()));
}

// The content of a <text> element.
std::string text_of(const std::string& element) {
  const std::size_t start = element.find('>') + 1;
  return element.substr(start, element.find("</text>") - start);
}

std::vector<mark> marks_of(const std::string& svg, const std::string& opening,
                           const char* x, const char* y) {
  std::vector<mark> marks;
  for (const std::string& e : elements(svg, opening)) {
    marks.push_back({static_cast<int>(attribute(e, "data-row")),
                     static_cast<int>(attribute(e, "data-column")), attribute(e, x),
                     attribute(e, y), attribute(e, "font-size")});
  }
  return marks;
}

std::vector<mark> dots(const std::string& svg) {
  return marks_of(svg, "<circle class=\"tile\"", "cx", "cy");
}

std::vector<mark> labels(const std::string& svg) {
  return marks_of(svg, "<text class=\"label\" data-row=", "x", "y");
}

// The caption's lines, in order.
std::vector<std::string> captions(const std::string& svg) {
  std::vector<std::string> lines;
  for (const std::string& e : elements(svg, "<text x=")) {
    if (attribute(e, "font-size") == 13.0) lines.push_back(text_of(e));
  }
  return lines;
}

// The unit direction of the arrow named +Re or +Im, in picture coordinates
// (x to the right, y downward).
struct vec {
  double x;
  double y;
};

vec arrow(const std::string& svg, const std::string& axis) {
  const std::vector<std::string> found =
      elements(svg, "<line class=\"axis\" data-axis=\"" + axis + "\"");
  if (found.size() != 1) return {NAN, NAN};
  const double dx = attribute(found[0], "x2") - attribute(found[0], "x1");
  const double dy = attribute(found[0], "y2") - attribute(found[0], "y1");
  const double length = std::hypot(dx, dy);
  return {dx / length, dy / length};
}

// Marks of one row share a y, of one column an x; a larger row lies lower,
// a larger column further right, and rows and columns are evenly spaced.
void expect_image_frame(const std::vector<mark>& marks, const std::string& what) {
  ASSERT_FALSE(marks.empty()) << what;
  std::map<std::pair<int, int>, mark> at;
  for (const mark& m : marks) at[{m.row, m.column}] = m;
  const mark origin = at.begin()->second;
  // The spacing of rows and of columns, from the first mark to the furthest
  // in its column and in its row (the positions are written to 0.01 px).
  auto last_row = marks.end();
  auto last_column = marks.end();
  for (auto m = marks.begin(); m != marks.end(); ++m) {
    if (m->column == origin.column && m->row > origin.row &&
        (last_row == marks.end() || m->row > last_row->row)) {
      last_row = m;
    }
    if (m->row == origin.row && m->column > origin.column &&
        (last_column == marks.end() || m->column > last_column->column)) {
      last_column = m;
    }
  }
  ASSERT_NE(marks.end(), last_row) << what;
  ASSERT_NE(marks.end(), last_column) << what;
  const auto next_row = last_row;
  const auto next_column = last_column;
  const double row_step = (next_row->y - origin.y) / (next_row->row - origin.row);
  const double column_step =
      (next_column->x - origin.x) / (next_column->column - origin.column);
  EXPECT_GT(row_step, 1.0) << what << ": rows must grow downward";
  EXPECT_GT(column_step, 1.0) << what << ": columns must grow to the right";
  for (const mark& m : marks) {
    const std::string tile = what + ", tile " + std::to_string(m.row) + "," +
                             std::to_string(m.column);
    EXPECT_NEAR(origin.y + (m.row - origin.row) * row_step, m.y, 0.02) << tile;
    EXPECT_NEAR(origin.x + (m.column - origin.column) * column_step, m.x, 0.02) << tile;
  }
}

const pairs view_settings = {{"ImageWidth", "8"},
                             {"ImageHeight", "6"},
                             {"JitterSeed", "5"},
                             {"JitterScale", "1"}};

pairs view_location(const std::string& rotate_angle,
                    const std::string& stretch_angle = "0",
                    const std::string& stretch_amount = "0") {
  return {{"Zoom", "1e30"},
          {"Re", "-0.743643887037158704752191506114774"},
          {"Im", "0.131825904205311970493132056385139"},
          {"RotateAngle", rotate_angle},
          {"StretchAngle", stretch_angle},
          {"StretchAmount", stretch_amount}};
}

// Writes view.wzs and view.wzr in `dir` and tiles them with the built wztile.
void tile_view(const fs::path& dir, const pairs& location, int n, const char* mode,
               const pairs& settings = view_settings) {
  write_file(dir / "view.wzs", input_document(settings));
  write_file(dir / "view.wzr", input_document(location));
  const run_result tiled =
      run_wztile(dir, {"wztile", "view.wzs", "view.wzr", std::to_string(n), mode});
  ASSERT_EQ(0, tiled.status) << tiled.err;
}

run_result preview(const fs::path& dir, const std::vector<std::string>& args,
                   output_sink sink = output_sink::captured) {
  std::vector<std::string> argv = {"wztile-preview"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(preview_binary, dir, argv, sink);
}

struct orientation_case {
  const char* mode;
  const char* rotate_angle;
  const char* stretch_angle;
  const char* stretch_amount;
};

void PrintTo(const orientation_case& c, std::ostream* os) {
  *os << c.mode << " RotateAngle " << c.rotate_angle << " StretchAngle "
      << c.stretch_angle << " StretchAmount " << c.stretch_amount;
}

// A 2 × 2 matrix, row-major, for the expected directions of the arrows.
struct matrix {
  double a, b, c, d;
  matrix operator*(const matrix& o) const {
    return {a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c, c * o.b + d * o.d};
  }
};

matrix rotation(double t) { return {std::cos(t), -std::sin(t), std::sin(t), std::cos(t)}; }

class PreviewOrientation : public testing::TestWithParam<orientation_case> {};

// The rotated view's tiles come out of the documents rotated; drawn through
// the inverse matrix they form an upright grid again, row 0 on top.
TEST_P(PreviewOrientation, RowZeroOnTopColumnZeroOnTheLeft) {
  const orientation_case c = GetParam();
  scratch_directory dir;
  tile_view(dir.path(), view_location(c.rotate_angle, c.stretch_angle, c.stretch_amount),
            3, c.mode);
  const run_result drawn = preview(dir.path(), {"view.wzr"});
  ASSERT_EQ(0, drawn.status) << drawn.err;
  EXPECT_EQ("", drawn.err);
  std::ostringstream described;
  PrintTo(c, &described);
  const std::string what = described.str();
  EXPECT_EQ(9u, labels(drawn.out).size()) << what;
  EXPECT_EQ(9u, dots(drawn.out).size()) << what;
  expect_image_frame(labels(drawn.out), what + ", labels");
  expect_image_frame(dots(drawn.out), what + ", dots");

  // The arrows: the view maps view units to the plane by
  // R(φ) · diag(k, 1/k) · R(θ − φ), so its inverse R(φ − θ) · diag(1/k, k) ·
  // R(−φ) takes a step in +Re or +Im back to the image's frame (y downward).
  const double radian = std::acos(-1.0) / 180.0;
  const double theta = std::stod(c.rotate_angle) * radian;
  const double phi = std::stod(c.stretch_angle) * radian;
  const double k = std::exp2(std::stod(c.stretch_amount));
  const matrix inverse =
      rotation(phi - theta) * matrix{1.0 / k, 0.0, 0.0, k} * rotation(-phi);
  const vec re = arrow(drawn.out, "+Re");
  const vec im = arrow(drawn.out, "+Im");
  const double re_length = std::hypot(inverse.a, inverse.c);
  const double im_length = std::hypot(inverse.b, inverse.d);
  EXPECT_NEAR(inverse.a / re_length, re.x, 0.01) << what;
  EXPECT_NEAR(inverse.c / re_length, re.y, 0.01) << what;
  EXPECT_NEAR(inverse.b / im_length, im.x, 0.01) << what;
  EXPECT_NEAR(inverse.d / im_length, im.y, 0.01) << what;
}

INSTANTIATE_TEST_SUITE_P(
    Tilings, PreviewOrientation,
    testing::Values(orientation_case{"--adjacent", "0", "0", "0"},
                    orientation_case{"--adjacent", "120", "0", "0"},
                    orientation_case{"--stratify", "0", "0", "0"},
                    orientation_case{"--stratify", "120", "0", "0"},
                    // Stretched along 45 degrees: the arrows are no longer
                    // at right angles, the tiles still an upright grid.
                    orientation_case{"--adjacent", "30", "45", "1"},
                    orientation_case{"--stratify", "30", "45", "1"}),
    [](const testing::TestParamInfo<orientation_case>& info) {
      std::string name = std::string(info.param.mode + 2) + "_rotated_" +
                         info.param.rotate_angle;
      if (std::string(info.param.stretch_amount) != "0") name += "_stretched";
      return name;
    });

// After a run at N = 5 (adjacent), a run at N = 3 (stratified) in the same
// place: the documents of tile (0, 0) say N = 3, and the 16 pairs left of
// the first run are only counted.
TEST(Preview, DrawsTheRunOfTheDocumentsNotOfTheFileCount) {
  scratch_directory dir;
  tile_view(dir.path(), view_location("0"), 5, "--adjacent");
  tile_view(dir.path(), view_location("0"), 3, "--stratify");
  const run_result drawn = preview(dir.path(), {"view.wzr"});
  ASSERT_EQ(0, drawn.status) << drawn.err;
  EXPECT_EQ(9u, dots(drawn.out).size());
  const std::vector<std::string> expected = {
      "view.wzr: stratified tiling, 3 × 3 tiles, each one sample in every pixel,",
      "as the assembled image shows it; the centre pixel magnified at the right.",
      "Row 0 at the top, column 0 at the left; the arrows show where +Re and +Im point.",
      "Ignored: 32 tile documents of an earlier run with indices of 3 or more."};
  EXPECT_EQ(expected, captions(drawn.out));
}

TEST(Preview, OneTileIsNoTiling) {
  for (const char* mode : {"--adjacent", "--stratify"}) {
    scratch_directory dir;
    tile_view(dir.path(), view_location("30"), 1, mode);
    const run_result drawn = preview(dir.path(), {"view.wzr"});
    ASSERT_EQ(0, drawn.status) << drawn.err;
    EXPECT_EQ(1u, dots(drawn.out).size()) << mode;
    const std::vector<std::string> expected = {
        "view.wzr: one tile, the view itself, as the assembled image shows it.",
        "Row 0 at the top, column 0 at the left; the arrows show where +Re and +Im point."};
    EXPECT_EQ(expected, captions(drawn.out)) << mode;
  }
}

// The room a label's ink takes, as the picture's text is drawn: digits up
// to 0.73 of the font size above the baseline, a comma's tail 0.12 below,
// and no character wider than 0.64 of the size (the widest digit of the
// common sans-serif faces).
struct ink {
  double left, right, top, bottom;
};

ink ink_of(const mark& m, std::size_t characters, const std::string& anchor) {
  const double width = 0.64 * m.font * static_cast<double>(characters);
  const double left = anchor == "end" ? m.x - width : m.x - width / 2;
  return {left, left + width, m.y - 0.73 * m.font, m.y + 0.12 * m.font};
}

// The numbers at the grid's margins: rows' (data-row) or columns'
// (data-column), with their texts.
std::vector<std::pair<mark, std::string>> margin_numbers(const std::string& svg,
                                                         const std::string& kind) {
  std::vector<std::pair<mark, std::string>> found;
  for (const std::string& e : elements(svg, "<text class=\"index " + kind + "-index\"")) {
    const int index = static_cast<int>(attribute(e, "data-" + kind));
    found.push_back({{kind == "row" ? index : -1, kind == "column" ? index : -1,
                      attribute(e, "x"), attribute(e, "y"), attribute(e, "font-size")},
                     text_of(e)});
  }
  return found;
}

// From one tile to a hundred a side, in both tilings: either every tile is
// labelled inside its own cell, above its dot, at 10 px or more, or every
// k-th row and column is numbered outside the grid, level with its dots,
// the numbers clear of each other, and the caption says which. The view is
// wide, as most renders are, so that its cells are short.
TEST(Preview, LabelsNameTheirCellsFromOneToAHundredASide) {
  const pairs wide_settings = {{"ImageWidth", "1280"}, {"ImageHeight", "720"}};
  for (const char* mode : {"--adjacent", "--stratify"}) {
    for (const int n : {1, 4, 20, 100}) {
      const std::string what = std::string(mode) + " N = " + std::to_string(n);
      scratch_directory dir;
      tile_view(dir.path(), view_location("12.5"), n, mode, wide_settings);
      const run_result drawn = preview(dir.path(), {"view.wzr"});
      ASSERT_EQ(0, drawn.status) << what << ": " << drawn.err;
      const std::vector<mark> placed_dots = dots(drawn.out);
      ASSERT_EQ(static_cast<std::size_t>(n) * n, placed_dots.size()) << what;
      std::map<std::pair<int, int>, mark> dot_at;
      double dots_left = INFINITY;
      double dots_top = INFINITY;
      for (const mark& d : placed_dots) {
        dot_at[{d.row, d.column}] = d;
        dots_left = std::min(dots_left, d.x);
        dots_top = std::min(dots_top, d.y);
      }
      // A tile's cell: the spacing of the dots around it, or for one tile
      // the frame of the view.
      double cell_width = 0;
      double cell_height = 0;
      if (n > 1) {
        cell_width = dot_at[{0, 1}].x - dot_at[{0, 0}].x;
        cell_height = dot_at[{1, 0}].y - dot_at[{0, 0}].y;
      } else {
        const std::vector<std::string> frame = elements(drawn.out, "<rect class=\"frame\"");
        ASSERT_EQ(1u, frame.size()) << what;
        cell_width = attribute(frame[0], "width");
        cell_height = attribute(frame[0], "height");
      }
      const std::vector<std::string> lines = captions(drawn.out);
      const auto said = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
      };

      const std::vector<mark> inside = labels(drawn.out);
      if (!inside.empty()) {
        EXPECT_EQ(placed_dots.size(), inside.size()) << what;
        for (const mark& label : inside) {
          const mark& dot = dot_at[{label.row, label.column}];
          const std::string tile = what + ", tile " + std::to_string(label.row) + "," +
                                   std::to_string(label.column);
          EXPECT_GE(label.font, 10.0) << tile;
          const std::string text =
              std::to_string(label.row) + "," + std::to_string(label.column);
          const ink box = ink_of(label, text.size(), "middle");
          EXPECT_GE(box.left, dot.x - cell_width / 2) << tile;
          EXPECT_LE(box.right, dot.x + cell_width / 2) << tile;
          EXPECT_GE(box.top, dot.y - cell_height / 2) << tile;
          EXPECT_LT(box.bottom, dot.y) << tile << ": the label stands above the dot";
        }
        EXPECT_FALSE(said("Rows numbered at the left, columns at the top.")) << what;
        continue;
      }

      const auto rows = margin_numbers(drawn.out, "row");
      const auto columns = margin_numbers(drawn.out, "column");
      ASSERT_GE(rows.size(), 2u) << what;
      ASSERT_EQ(rows.size(), columns.size()) << what;
      const int step = rows[1].first.row;
      EXPECT_EQ(static_cast<std::size_t>((n + step - 1) / step), rows.size()) << what;
      if (step == 1) {
        EXPECT_TRUE(said("Rows numbered at the left, columns at the top.")) << what;
      } else {
        const char* suffix = step == 2 ? "nd" : step == 3 ? "rd" : "th";
        EXPECT_TRUE(said("Every " + std::to_string(step) + suffix +
                         " row numbered at the left and column at the top, from 0;"
                         " shaded where they cross."))
            << what;
        EXPECT_EQ(rows.size() * columns.size(),
                  elements(drawn.out, "<rect class=\"landmark\"").size())
            << what;
      }
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const mark& row = rows[i].first;
        const mark& column = columns[i].first;
        const std::string which = what + ", number " + std::to_string(i);
        EXPECT_EQ(static_cast<int>(i) * step, row.row) << which;
        EXPECT_EQ(static_cast<int>(i) * step, column.column) << which;
        EXPECT_EQ(std::to_string(row.row), rows[i].second) << which;
        EXPECT_EQ(std::to_string(column.column), columns[i].second) << which;
        EXPECT_GE(row.font, 10.0) << which;
        EXPECT_GE(column.font, 10.0) << which;
        // Level with the dots of its row or column, outside the grid.
        const ink row_box = ink_of(row, rows[i].second.size(), "end");
        const ink column_box = ink_of(column, columns[i].second.size(), "middle");
        const mark& row_dot = dot_at[{row.row, 0}];
        const mark& column_dot = dot_at[{0, column.column}];
        EXPECT_NEAR(row_dot.y, (row_box.top + row.y) / 2, 0.5) << which;
        EXPECT_NEAR(column_dot.x, column.x, 0.02) << which;
        EXPECT_LE(row_box.right, dots_left - cell_width / 2) << which;
        EXPECT_LE(column_box.bottom, dots_top - cell_height / 2) << which;
        if (i > 0) {
          EXPECT_GE(row_box.top, rows[i - 1].first.y) << which << ": rows' numbers overlap";
          EXPECT_GE(column_box.left,
                    ink_of(columns[i - 1].first, columns[i - 1].second.size(), "middle").right)
              << which << ": columns' numbers overlap";
        }
      }
    }
  }
}

TEST(LabelPlan, LabelsInsideTheCellsOrNumbersEveryKthAtTheMargins) {
  const struct {
    double width, height, radius;
    int32_t factor;
    bool inside;
    int32_t step;
    double font;
  } cases[] = {
      {253.3, 142.5, 3.0, 3, true, 1, 22},  // 3 × 3 over 760 × 427 px: the largest font
      // 13 × 13: the room between the cell's top and the dot, less 2 px
      // either side, holds 0.85 of a font of 12 px.
      {58.5, 32.9, 1.97, 13, true, 1, 12},
      {38.0, 21.4, 1.28, 20, false, 1, 11},   // 20 × 20: a number per row and column
      {7.4, 4.2, 1.0, 100, false, 5, 11},     // 100 × 100 adjacent: every 5th
      {4.2, 4.2, 1.0, 100, false, 5, 11},     // 100 × 100 stratified
      {0.76, 0.43, 1.0, 1000, false, 50, 11}, // three digits need 26.6 px a column
      {0.01, 100.0, 1.0, 3, false, 3, 11},    // no room for a second column: row 0 only
  };
  for (const auto& c : cases) {
    const label_plan plan = plan_labels(c.width, c.height, c.radius, c.factor);
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) +
                             ", N = " + std::to_string(c.factor);
    EXPECT_EQ(c.inside, plan.inside) << what;
    EXPECT_EQ(c.step, plan.step) << what;
    EXPECT_EQ(c.font, plan.font_px) << what;
  }
}

// Every failure: nothing on standard output, one line on standard error
// that begins with the program's name, status 1.
TEST(Preview, FailuresAreOneLine) {
  scratch_directory dir;
  tile_view(dir.path(), view_location("0"), 2, "--adjacent");
  write_file(dir.path() / "alone.wzr", input_document(view_location("0")));
  // A tile of another view in the place of tile (1, 1).
  std::string other = read_file(dir.path() / "view-0001-0001.wzr");
  other.replace(other.find("Re: -0.7"), 8, "Re: -0.6");
  write_file(dir.path() / "odd.wzr", input_document(view_location("0")));
  fs::copy_file(dir.path() / "view-0000-0000.wzs", dir.path() / "odd-0000-0000.wzs");
  fs::copy_file(dir.path() / "view-0000-0000.wzr", dir.path() / "odd-0000-0000.wzr");
  fs::copy_file(dir.path() / "view-0000-0001.wzr", dir.path() / "odd-0000-0001.wzr");
  fs::copy_file(dir.path() / "view-0001-0000.wzr", dir.path() / "odd-0001-0000.wzr");
  write_file(dir.path() / "odd-0001-0001.wzr", other);

  const std::string try_help = "Try 'wztile-preview --help' for more information.\n";
  const struct {
    std::vector<std::string> args;
    output_sink sink;
    std::string err;
  } cases[] = {
      {{}, output_sink::captured,
       "wztile-preview: expected parameter.wzr, got no operands\n" + try_help},
      {{"a.wzr", "b.wzr"}, output_sink::captured,
       "wztile-preview: expected parameter.wzr, got 2 operands\n" + try_help},
      {{"--colour", "view.wzr"}, output_sink::captured,
       "wztile-preview: unrecognized option '--colour'\n" + try_help},
      {{"--help=x"}, output_sink::captured,
       "wztile-preview: unrecognized option '--help=x'\n" + try_help},
      {{"view.wzr", "-vx"}, output_sink::captured,
       "wztile-preview: unrecognized option '-v'\n" + try_help},
      {{"missing.wzr"}, output_sink::captured,
       "wztile-preview: can't read missing.wzr: No such file or directory\n"},
      {{"alone.wzr"}, output_sink::captured,
       "wztile-preview: can't read alone-0000-0000.wzs: No such file or directory\n"},
      {{"view.wzr"}, output_sink::full_disk,
       "wztile-preview: can't write standard output: No space left on device\n"},
      {{"view.wzr"}, output_sink::closed_pipe,
       "wztile-preview: can't write standard output: Broken pipe\n"},
      {{"--help"}, output_sink::closed_pipe,
       "wztile-preview: can't write standard output: Broken pipe\n"},
  };
  for (const auto& c : cases) {
    const std::string what = c.args.empty() ? "(no arguments)" : c.args[0];
    const run_result failed = preview(dir.path(), c.args, c.sink);
    EXPECT_EQ(1, failed.status) << what;
    EXPECT_EQ(c.err, failed.err) << what;
    EXPECT_EQ("", failed.out) << what;
  }

  // The reader's refusal of a tile that is not this run's: its own words,
  // on one line.
  const run_result refused = preview(dir.path(), {"odd.wzr"});
  EXPECT_EQ(1, refused.status);
  EXPECT_EQ("", refused.out);
  EXPECT_EQ(0u, refused.err.rfind("wztile-preview: odd-0001-0001.wzr: Re is not what", 0))
      << refused.err;
  EXPECT_EQ(1, std::count(refused.err.begin(), refused.err.end(), '\n')) << refused.err;
}

TEST(Preview, HelpAndVersionOnStandardOutput) {
  scratch_directory dir;
  const run_result help = preview(dir.path(), {"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ("", help.err);
  EXPECT_EQ(0u, help.out.rfind("usage: wztile-preview [OPTION]... parameter.wzr", 0));
  // Long options may be shortened, as wztile-join's may: one parser reads both.
  for (const char* option : {"--version", "--vers"}) {
    const run_result version = preview(dir.path(), {option});
    EXPECT_EQ(0, version.status) << option;
    EXPECT_EQ("wztile-preview " WZTILE_VERSION "\n", version.out) << option;
  }
}

// The README shows the bundled example's two pictures: they must be what
// the tools draw today.
TEST(Preview, PicturesInTheReadmeAreCurrent) {
  const fs::path source = WZTILE_SOURCE_DIR;
  const struct {
    const char* mode;
    const char* picture;
  } cases[] = {{"--auto", "doc/deep_view-preview.svg"},
               {"--stratify", "doc/deep_view-stratified-preview.svg"}};
  for (const auto& c : cases) {
    scratch_directory dir;
    fs::copy_file(source / "examples/deep_view.wzs", dir.path() / "deep_view.wzs");
    fs::copy_file(source / "examples/deep_view.wzr", dir.path() / "deep_view.wzr");
    const run_result tiled = run_wztile(
        dir.path(), {"wztile", "deep_view.wzs", "deep_view.wzr", "3", c.mode});
    ASSERT_EQ(0, tiled.status) << tiled.err;
    const run_result drawn = preview(dir.path(), {"deep_view.wzr"});
    ASSERT_EQ(0, drawn.status) << drawn.err;
    EXPECT_EQ(read_file(source / c.picture), drawn.out)
        << c.picture << " is out of date: redraw it with wztile-preview";
  }
}

}  // namespace
