#include "preview/preview_picture.h"

#include "document/text_coding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The nominal size: every length below is in px at that size.
constexpr double picture_width = 800.0;
constexpr double margin = 20.0;
constexpr double arrows_height = 84.0;
constexpr double caption_font = 13.0;
constexpr double smallest_label = 10.0;
constexpr double largest_label = 22.0;
// Width of a digit or comma in a sans-serif font, as a fraction of its size
// (a digit of the common sans-serif faces is 0.55 to 0.64 of it).
constexpr double glyph_width = 0.64;
// How far the ink of "row,column" reaches above and below its baseline, as
// fractions of the font size: the digits' height, the comma's tail.
constexpr double digit_height = 0.73;
constexpr double comma_depth = 0.12;
// Room kept between a label's ink and the cell's edge or the dot; the
// label's white halo is 1.5 px wide.
constexpr double label_pad = 2.0;
// The numbers at the grid's margins: their size, the tick from a number to
// its row or column, and the gap between them.
constexpr double index_font = 11.0;
constexpr double tick_length = 4.0;
constexpr double index_gap = 3.0;

// A length for SVG: two decimals are far below what a screen shows, and the
// same value always gives the same text.
std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

std::string tile_label(int32_t row, int32_t column) {
  return std::to_string(row) + "," + std::to_string(column);
}

int digits_of_last_index(int32_t factor) {
  return static_cast<int>(std::to_string(factor - 1).size());
}

// Where +Re and +Im point in the image's frame: the inverse view matrix
// applied to the unit vectors. The matrix maps view units to the complex
// plane, so its inverse takes a step in Re or Im back to view units.
struct direction {
  double x;
  double y;
};

void complex_axes(const view_matrix& m, direction& re, direction& im) {
  const view_point re_step = view_units_of(m, {1.0, 0.0});
  const view_point im_step = view_units_of(m, {0.0, 1.0});
  re = {re_step.x, re_step.y};
  im = {im_step.x, im_step.y};
}

// Maps view units to px: x to the right, y downward, as the image's rows and
// columns grow.
struct placement {
  double left;   // px of view x = x0
  double top;    // px of view y = y0
  double x0;
  double y0;
  double scale;  // px per view unit
  double px(double x) const { return left + (x - x0) * scale; }
  double py(double y) const { return top + (y - y0) * scale; }
};

const char* const style =
    "<style>\n"
    ".background { fill: #fff; }\n"
    ".view { fill: #f4f1ea; stroke: #222; stroke-width: 1.2; }\n"
    ".frame { fill: #dfe9f5; fill-opacity: 0.6; stroke: #2b5d9b; stroke-width: 1; }\n"
    ".pixel { fill: #fff; stroke: #222; stroke-width: 1.2; }\n"
    ".stratum { fill: none; stroke: #d6d6d6; stroke-width: 0.5; }\n"
    ".tile { fill: #c0392b; }\n"
    ".pixel-mark { fill: none; stroke: #c0392b; stroke-width: 1.5; }\n"
    ".leader { fill: none; stroke: #999; stroke-width: 1; }\n"
    ".landmark { fill: #9dbbe0; stroke: #2b5d9b; stroke-width: 1; }\n"
    ".tick { stroke: #222; stroke-width: 1; }\n"
    ".axis { stroke: #222; stroke-width: 1.5; marker-end: url(#arrow); }\n"
    "text { font-family: sans-serif; fill: #222; }\n"
    ".label, .index { paint-order: stroke; stroke: #fff; stroke-width: 3px; }\n"
    ".label, .column-index { text-anchor: middle; }\n"
    ".row-index { text-anchor: end; }\n"
    "</style>\n"
    "<defs><marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\""
    " markerWidth=\"6\" markerHeight=\"6\" orient=\"auto\">"
    "<path d=\"M0,0 L10,5 L0,10 z\" fill=\"#222\"/></marker></defs>\n";

std::string rect(const char* css, double x, double y, double w, double h) {
  return "<rect class=\"" + std::string(css) + "\" x=\"" + number(x) + "\" y=\"" +
         number(y) + "\" width=\"" + number(w) + "\" height=\"" + number(h) +
         "\"/>\n";
}

std::string line(const char* css, double x1, double y1, double x2, double y2) {
  return "<line class=\"" + std::string(css) + "\" x1=\"" + number(x1) +
         "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) + "\" y2=\"" +
         number(y2) + "\"/>\n";
}

std::string indices_of(const preview_tile& tile) {
  return "data-row=\"" + std::to_string(tile.row) + "\" data-column=\"" +
         std::to_string(tile.column) + "\"";
}

// The dot at a tile's centre, and just above it, inside the tile's cell,
// its label when the plan puts one in every cell.
std::string tile_mark(const preview_tile& tile, double cx, double cy,
                      double radius, const label_plan& labels) {
  std::string out = "<circle class=\"tile\" " + indices_of(tile) + " cx=\"" +
                    number(cx) + "\" cy=\"" + number(cy) + "\" r=\"" +
                    number(radius) + "\"/>\n";
  if (labels.inside) {
    const double baseline = cy - radius - label_pad - comma_depth * labels.font_px;
    out += "<text class=\"label\" " + indices_of(tile) + " x=\"" + number(cx) +
           "\" y=\"" + number(baseline) + "\" font-size=\"" +
           number(labels.font_px) + "\">" + tile_label(tile.row, tile.column) +
           "</text>\n";
  }
  return out;
}

// Whether a tile stands where a numbered row and a numbered column cross;
// shaded, those tiles guide the eye from the numbers into the grid.
bool is_landmark(const preview_tile& tile, const label_plan& labels) {
  return !labels.inside && labels.step > 1 && tile.row % labels.step == 0 &&
         tile.column % labels.step == 0;
}

// The margins' numbers of a grid whose left and top edges are at `left` and
// `top` px: every step-th row at the left, level with its tiles' dots, every
// step-th column along the top, above them, each with a tick to the grid.
// `centre` gives a tile's dot in px.
template <typename centre_of>
std::string numbered_margins(const preview_run& run, double left, double top,
                             const label_plan& labels, centre_of centre) {
  std::string out;
  const double size = labels.font_px;
  for (int32_t i = 0; i < run.factor; i += labels.step) {
    const preview_tile& first_of_row = run.tiles[static_cast<std::size_t>(i) * run.factor];
    const double y = centre(first_of_row).y;
    out += line("tick", left - tick_length, y, left, y);
    out += "<text class=\"index row-index\" data-row=\"" + std::to_string(i) +
           "\" x=\"" + number(left - tick_length - index_gap) + "\" y=\"" +
           number(y + 0.5 * digit_height * size) + "\" font-size=\"" + number(size) +
           "\">" + std::to_string(i) + "</text>\n";
    const preview_tile& first_of_column = run.tiles[static_cast<std::size_t>(i)];
    const double x = centre(first_of_column).x;
    out += line("tick", x, top - tick_length, x, top);
    out += "<text class=\"index column-index\" data-column=\"" + std::to_string(i) +
           "\" x=\"" + number(x) + "\" y=\"" +
           number(top - tick_length - index_gap) + "\" font-size=\"" + number(size) +
           "\">" + std::to_string(i) + "</text>\n";
  }
  return out;
}

// The room that the margins' numbers take at the left and at the top.
double row_index_room(int32_t factor) {
  return std::ceil(glyph_width * digits_of_last_index(factor) * index_font) +
         tick_length + index_gap;
}
double column_index_room() { return std::ceil(index_font) + tick_length + index_gap; }

std::string ordinal(int32_t n) {
  const int32_t tens = n % 100;
  const char* suffix = "th";
  if (tens < 11 || tens > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

// The height of the legend: the arrows, or the caption's lines if taller.
double legend_height(const std::vector<std::string>& captions) {
  return std::max(arrows_height, 8.0 + 1.4 * caption_font * captions.size());
}

// The legend under the drawing: the two arrows at the left, the caption's
// lines beside them.
std::string legend(const view_matrix& matrix, double top,
                   const std::vector<std::string>& captions) {
  direction re;
  direction im;
  complex_axes(matrix, re, im);
  const double longest = std::max(std::hypot(re.x, re.y), std::hypot(im.x, im.y));
  const double length = 28.0 / longest;
  const double ox = margin + 36.0;
  const double oy = top + arrows_height / 2;
  std::string out;
  const struct {
    const char* name;
    direction d;
  } axes[] = {{"+Re", re}, {"+Im", im}};
  for (const auto& axis : axes) {
    const double tx = ox + axis.d.x * length;
    const double ty = oy + axis.d.y * length;
    out += "<line class=\"axis\" data-axis=\"" + std::string(axis.name) +
           "\" x1=\"" + number(ox) + "\" y1=\"" + number(oy) + "\" x2=\"" +
           number(tx) + "\" y2=\"" + number(ty) + "\"/>\n";
    // The name just beyond the tip, centred on the arrow's line.
    const double reach = std::hypot(tx - ox, ty - oy);
    const double nx = reach > 0 ? (tx - ox) / reach : 0.0;
    const double ny = reach > 0 ? (ty - oy) / reach : 0.0;
    out += "<text class=\"label\" x=\"" + number(tx + nx * 12.0) + "\" y=\"" +
           number(ty + ny * 10.0 + 4.0) + "\" font-size=\"11\">" + axis.name +
           "</text>\n";
  }
  const double text_left = margin + 104.0;
  double baseline = top + 18.0;
  for (const std::string& caption : captions) {
    out += "<text x=\"" + number(text_left) + "\" y=\"" + number(baseline) +
           "\" font-size=\"" + number(caption_font) + "\">" + xml_escaped(caption) +
           "</text>\n";
    baseline += 1.4 * caption_font;
  }
  return out;
}

// Over a picture the frames are lines alone, so that the picture shows
// through them, and the dots get a white rim against dark parts; the
// labels keep their white halo.
const char* const over_picture_style =
    "<style>\n"
    ".frame { fill: none; stroke: #fff; stroke-opacity: 0.9; }\n"
    ".tile { stroke: #fff; stroke-width: 1; }\n"
    ".landmark { fill-opacity: 0.5; }\n"
    ".label, .index { stroke-width: 4px; }\n"
    "</style>\n";

std::string svg_document(double height, const std::string& body, bool over_picture) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         number(picture_width) + "\" height=\"" + number(height) +
         "\" viewBox=\"0 0 " + number(picture_width) + " " + number(height) +
         "\">\n" + style + (over_picture ? over_picture_style : "") +
         rect("background", 0, 0, picture_width, height) +
         body + "</svg>\n";
}

std::vector<std::string> common_captions(const preview_run& run,
                                         const label_plan& labels) {
  std::vector<std::string> captions = {
      "Row 0 at the top, column 0 at the left; the arrows show where +Re "
      "and +Im point."};
  if (!labels.inside && labels.step == 1) {
    captions.push_back("Rows numbered at the left, columns at the top.");
  } else if (!labels.inside) {
    captions.push_back("Every " + ordinal(labels.step) +
                       " row numbered at the left and column at the top, from 0;"
                       " shaded where they cross.");
  }
  if (run.ignored_documents > 0) {
    captions.push_back("Ignored: " + std::to_string(run.ignored_documents) +
                       " tile document" + (run.ignored_documents == 1 ? "" : "s") +
                       " of an earlier run with indices of " +
                       std::to_string(run.factor) + " or more.");
  }
  return captions;
}

// Where the view's frame of an adjacent tiling stands, and how its tiles
// are named.
struct frames_layout {
  placement at;
  double width;
  double height;
  label_plan labels;
};

frames_layout lay_out_frames(const preview_run& run) {
  const double aspect =
      static_cast<double>(run.ImageWidth) / static_cast<double>(run.ImageHeight);
  const double n = run.factor;
  // The frame at its largest; when the labels do not fit inside the cells,
  // it gives up room for the margins' numbers.
  double room_left = 0.0;
  double room_top = 0.0;
  double scale = 0.0;
  label_plan labels{};
  for (int pass = 0; pass < 2; ++pass) {
    scale = std::min((picture_width - 2 * margin - room_left) / (4.0 * aspect),
                     (560.0 - room_top) / 4.0);
    const double cell_width = 4.0 * aspect * scale / n;
    const double cell_height = 4.0 * scale / n;
    const double radius = std::clamp(0.06 * std::min(cell_width, cell_height), 1.0, 3.0);
    labels = plan_labels(cell_width, cell_height, radius, run.factor);
    if (labels.inside) break;
    room_left = row_index_room(run.factor);
    room_top = column_index_room();
  }
  const double width = 4.0 * aspect * scale;
  const double height = 4.0 * scale;
  const placement at{room_left + (picture_width - room_left - width) / 2,
                     margin + room_top, -2.0 * aspect, -2.0, scale};
  return {at, width, height, labels};
}

// The picture under the view, stretched to its frame: its aspect was
// checked to be the view's.
std::string picture_under(const std::string& data_uri, double left, double top, double width,
                          double height) {
  if (data_uri.empty()) return {};
  return "<image class=\"under\" x=\"" + number(left) + "\" y=\"" + number(top) +
         "\" width=\"" + number(width) + "\" height=\"" + number(height) +
         "\" preserveAspectRatio=\"none\" href=\"" + data_uri + "\"/>\n";
}

// Adjacent tiling, and a run of one tile: the view with every tile's frame.
std::string draw_frames(const preview_run& run, const std::string& under) {
  const frames_layout layout = lay_out_frames(run);
  const placement& at = layout.at;
  const double width = layout.width;
  const double height = layout.height;
  const label_plan& labels = layout.labels;
  const double n = run.factor;
  const double cell_width = width / n;
  const double cell_height = height / n;
  const double radius = std::clamp(0.06 * std::min(cell_width, cell_height), 1.0, 3.0);

  std::string body = rect("view", at.left, at.top, width, height);
  body += picture_under(under, at.left, at.top, width, height);
  for (const preview_tile& tile : run.tiles) {
    body += rect(is_landmark(tile, labels) ? "landmark" : "frame",
                 at.px(tile.x) - cell_width / 2, at.py(tile.y) - cell_height / 2,
                 cell_width, cell_height);
  }
  for (const preview_tile& tile : run.tiles) {
    body += tile_mark(tile, at.px(tile.x), at.py(tile.y), radius, labels);
  }
  if (!labels.inside) {
    body += numbered_margins(run, at.left, at.top, labels, [&](const preview_tile& t) {
      return direction{at.px(t.x), at.py(t.y)};
    });
  }

  std::vector<std::string> captions;
  if (run.factor == 1) {
    captions.push_back(run.location_path +
                       ": one tile, the view itself, as the assembled image "
                       "shows it.");
  } else {
    const std::string f = std::to_string(run.factor);
    captions.push_back(run.location_path + ": adjacent tiling, " + f + " × " + f +
                       " tiles, each at " + f + " times the Zoom,");
    captions.push_back("as the assembled image shows it.");
  }
  for (const std::string& c : common_captions(run, labels)) captions.push_back(c);
  const double legend_top = at.top + height + margin;
  body += legend(run.matrix, legend_top, captions);
  return svg_document(legend_top + legend_height(captions) + margin, body, !under.empty());
}

// Where the view and the magnified pixel of a stratified tiling stand, and
// how its tiles are named.
struct samples_layout {
  double inset_side;
  double inset_top;
  label_plan labels;
  placement view;
  double view_width;
  double view_height;
};

samples_layout lay_out_samples(const preview_run& run) {
  constexpr double view_box = 300.0;
  // The magnified pixel at its largest; when the labels do not fit inside
  // the strata, it gives up room for the margins' numbers above it (the
  // numbers at its left stand in the gap beside the view).
  double inset_side = 440.0;
  double room_top = 0.0;
  label_plan labels{};
  for (int pass = 0; pass < 2; ++pass) {
    inset_side = 440.0 - room_top;
    const double cell = inset_side / run.factor;
    labels = plan_labels(cell, cell, std::clamp(0.2 * cell, 1.0, 4.0), run.factor);
    if (labels.inside) break;
    room_top = std::max(column_index_room(), row_index_room(run.factor) - margin);
  }
  const double aspect =
      static_cast<double>(run.ImageWidth) / static_cast<double>(run.ImageHeight);
  const double view_scale = std::min(view_box / (4.0 * aspect), view_box / 4.0);
  const double view_width = 4.0 * aspect * view_scale;
  const double view_height = 4.0 * view_scale;
  const double inset_top = margin + room_top;
  const placement view{margin, inset_top + (inset_side - view_height) / 2,
                       -2.0 * aspect, -2.0, view_scale};
  return {inset_side, inset_top, labels, view, view_width, view_height};
}

// Stratified tiling: the view, and its centre pixel magnified with every
// tile's sample position inside it.
std::string draw_samples(const preview_run& run, const std::string& under) {
  const samples_layout layout = lay_out_samples(run);
  const double inset_side = layout.inset_side;
  const double inset_top = layout.inset_top;
  const label_plan& labels = layout.labels;
  const placement& view = layout.view;
  const double view_width = layout.view_width;
  const double view_height = layout.view_height;

  // One pixel spans 4 / H view units around the centre.
  const double half_pixel = 2.0 / run.ImageHeight;
  const double inset_left = picture_width - margin - inset_side;
  const placement inset{inset_left, inset_top, -half_pixel, -half_pixel,
                        inset_side / (2.0 * half_pixel)};
  const double cell = inset_side / run.factor;
  const double radius = std::clamp(0.2 * cell, 1.0, 4.0);

  const double cx = view.px(0.0);
  const double cy = view.py(0.0);
  std::string body = rect("view", view.left, view.top, view_width, view_height);
  body += picture_under(under, view.left, view.top, view_width, view_height);
  body += "<circle class=\"pixel-mark\" cx=\"" + number(cx) + "\" cy=\"" +
          number(cy) + "\" r=\"6\"/>\n";
  body += line("leader", cx, cy, inset_left, inset.top);
  body += line("leader", cx, cy, inset_left, inset.top + inset_side);
  body += rect("pixel", inset_left, inset.top, inset_side, inset_side);
  for (const preview_tile& tile : run.tiles) {
    if (is_landmark(tile, labels)) {
      body += rect("landmark", inset.px(tile.x) - cell / 2, inset.py(tile.y) - cell / 2,
                   cell, cell);
    }
  }
  // The strata: the N × N equal parts of the pixel, one sample in each.
  for (int32_t i = 1; i < run.factor; ++i) {
    body += line("stratum", inset_left + i * cell, inset.top,
                 inset_left + i * cell, inset.top + inset_side);
    body += line("stratum", inset_left, inset.top + i * cell,
                 inset_left + inset_side, inset.top + i * cell);
  }
  for (const preview_tile& tile : run.tiles) {
    body += tile_mark(tile, inset.px(tile.x), inset.py(tile.y), radius, labels);
  }
  if (!labels.inside) {
    body += numbered_margins(run, inset_left, inset.top, labels,
                             [&](const preview_tile& t) {
                               return direction{inset.px(t.x), inset.py(t.y)};
                             });
  }

  const std::string f = std::to_string(run.factor);
  std::vector<std::string> captions = {
      run.location_path + ": stratified tiling, " + f + " × " + f +
          " tiles, each one sample in every pixel,",
      "as the assembled image shows it; the centre pixel magnified at the right."};
  for (const std::string& c : common_captions(run, labels)) captions.push_back(c);
  const double legend_top = inset_top + inset_side + margin;
  body += legend(run.matrix, legend_top, captions);
  return svg_document(legend_top + legend_height(captions) + margin, body, !under.empty());
}

}  // namespace

label_plan plan_labels(double cell_width, double cell_height, double dot_radius,
                       int32_t factor) {
  // Inside a cell, "row,column" stands between the cell's top and the dot,
  // within the cell's width, clear of both by the pad.
  const int digits = digits_of_last_index(factor);
  const int label_length = 2 * digits + 1;
  const double inside_font =
      std::floor(std::min({largest_label,
                           (cell_height / 2 - dot_radius - 2 * label_pad) /
                               (digit_height + comma_depth),
                           (cell_width - 2 * label_pad) / (glyph_width * label_length)}));
  if (inside_font >= smallest_label) return {true, 1, inside_font};

  // At the margins, neighbouring numbers need a line's height between rows
  // and a number's width and a gap between columns. Steps of 1, 2 and 5
  // times a power of ten are easy to count on.
  const double row_spacing = 1.3 * index_font;
  const double column_spacing = glyph_width * digits * index_font + 0.5 * index_font;
  int32_t step = 1;
  for (int64_t decade = 1; decade < factor; decade *= 10) {
    for (const int64_t multiple : {1, 2, 5}) {
      step = static_cast<int32_t>(std::min<int64_t>(decade * multiple, factor));
      if (step * cell_height >= row_spacing && step * cell_width >= column_spacing) {
        return {false, step, index_font};
      }
    }
  }
  return {false, std::max<int32_t>(step, 1), index_font};
}

bool draws_samples(const preview_run& run) {
  return run.factor > 1 && run.tiling == tiling_kind::stratified;
}

std::string draw_preview(const preview_run& run, const std::string& under) {
  return draws_samples(run) ? draw_samples(run, under) : draw_frames(run, under);
}

view_frame preview_view_frame(const preview_run& run) {
  if (draws_samples(run)) {
    const samples_layout layout = lay_out_samples(run);
    return {layout.view_width, layout.view_height};
  }
  const frames_layout layout = lay_out_frames(run);
  return {layout.width, layout.height};
}
