/*
 * Builds three option declarations at compile time, so that formats can share one spelling, range
 * and help text for each. The help strings keep their braces as placeholders. The header's extern
 * declarations give the constants external linkage.
 */
#include "join/formats/shared_options.h"

namespace {

constexpr option_declaration deflate_level() {
  option_declaration d;
  d.name = "level";
  d.argument = "N";
  d.kind = option_kind::whole;
  d.what = "deflate level";
  d.low = 0;
  d.high = 9;
  d.help =
      "deflate level of a {formats}, {low} (none) to {high} (smallest);\n"
      "default {defaults}";
  return d;
}

constexpr option_declaration print_dpi() {
  option_declaration d;
  d.name = "dpi";
  d.argument = "N";
  d.kind = option_kind::whole;
  d.what = "resolution";
  d.low = 1;
  d.high = 1000000;
  d.range_words = "whole dots per inch from ";
  d.help =
      "the print's resolution in dots per inch, written into a\n"
      "{formats} (default: tile 0,0's, if it has one)";
  return d;
}

constexpr option_declaration quality() {
  option_declaration d;
  d.name = "quality";
  d.argument = "Q";
  d.kind = option_kind::whole;
  d.what = "quality";
  d.low = 1;
  d.high = 100;
  d.range_words = "a whole number from ";
  d.help = "{formats} quality, {low} to {high} (default {default})";
  // Unlike the other two declarations, this one brings its own default; the TIFF record, for
  // example, supplies "7" for the deflate level itself.
  d.default_value = "85";
  return d;
}

}  // namespace

constexpr option_declaration deflate_level_option = deflate_level();
constexpr option_declaration print_dpi_option = print_dpi();
constexpr option_declaration quality_option = quality();

void store_print_dpi(const option_value& value, sink_options& options) {
  // The cast loses nothing for values within print_dpi's range, whose top of 1000000 fits in 32
  // bits.
  options.edit<print_options>().resolution = resolution_from_dpi(static_cast<uint32_t>(value.number));
}
