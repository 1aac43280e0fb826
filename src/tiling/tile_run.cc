#include "tiling/tile_run.h"

#include "numeric/decimal_anchor.h"
#include "numeric/number_text.h"
#include "tiling/tile_naming.h"

#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

namespace {

// A value as quoted in a message: a deep coordinate has thousands of digits.
std::string shown(const std::string& text) {
  return text.size() <= 40 ? text : text.substr(0, 37) + "...";
}

// ImageWidth or ImageHeight of the tiles, at least 1, read as wztile reads
// it; throws naming the document, the key and its text. wztile itself needs
// no width for stratified tiling, so a run without one is a run that wztile
// accepted: the message says what to add.
int32_t read_tile_size(const key_value_list& settings, const char* key, const char* dimension,
                       const std::string& path) {
  const int32_t size = int_value(settings, key);
  if (size >= 1) return size;
  const std::string remedy = std::string(" (set the tiles' ") + dimension +
                             " in pixels in the settings document and run wztile again)";
  if (std::none_of(settings.begin(), settings.end(),
                   [&](const key_value_pair& pair) { return pair.key == key; })) {
    throw tile_run_error(path + ": " + key + " is missing" + remedy);
  }
  throw tile_run_error(path + ": " + key + " is `" + shown(lookup_value(settings, key)) +
                       "', not a size of at least 1 pixel" + remedy);
}

// The number a text stands for, at `bits` bits; throws naming the file and
// the key when the text is not a finite number.
void parse_finite(mpfr_ptr target, const key_value_list& list, const char* key,
                  const std::string& path) {
  const std::string text = lookup_value(list, key);
  if (!read_decimal_text(target, text) || !mpfr_number_p(target)) {
    throw tile_run_error(path + ": " + key + " is not a finite number (`" + shown(text) +
                         "')");
  }
}

// An MPFR number that frees itself.
struct mpfr_value {
  explicit mpfr_value(mpfr_prec_t bits) { mpfr_init2(value, bits); }
  ~mpfr_value() { mpfr_clear(value); }
  mpfr_value(const mpfr_value&) = delete;
  mpfr_value& operator=(const mpfr_value&) = delete;
  mpfr_t value;
};

// Enough bits that a decimal text of this length is held far below its last
// digit: about 3.33 bits per digit, plus a margin for the difference of two
// nearby values.
mpfr_prec_t bits_for_text(std::size_t length) {
  return static_cast<mpfr_prec_t>(digits_to_bits(length) + 128);
}

// (tile − centre) × zoom as a double, the difference exact or nearly so.
double scaled_difference(mpfr_srcptr tile, mpfr_srcptr centre, mpfr_srcptr zoom) {
  const mpfr_prec_t bits = std::max(mpfr_get_prec(tile), mpfr_get_prec(centre)) + 64;
  mpfr_value difference(bits);
  mpfr_sub(difference.value, tile, centre, MPFR_RNDN);
  mpfr_mul(difference.value, difference.value, zoom, MPFR_RNDN);
  return mpfr_get_d(difference.value, MPFR_RNDN);
}

tile_offsets offset_of(const key_value_list& tile, const std::string& tile_path,
                       mpfr_srcptr re, mpfr_srcptr im, mpfr_srcptr zoom) {
  const std::size_t length =
      std::max(lookup_value(tile, "Re").size(), lookup_value(tile, "Im").size());
  mpfr_value tile_re(bits_for_text(length));
  mpfr_value tile_im(bits_for_text(length));
  parse_finite(tile_re.value, tile, "Re", tile_path);
  parse_finite(tile_im.value, tile, "Im", tile_path);
  return {scaled_difference(tile_re.value, re, zoom),
          scaled_difference(tile_im.value, im, zoom)};
}

constexpr double largest_factor = std::numeric_limits<int32_t>::max();

// N as the integer nearest to `estimate`, or 0 when none in range lies
// within `tolerance` × N of it.
int32_t nearest_factor(double estimate, double tolerance) {
  if (!(estimate >= 0.5 && estimate < largest_factor + 0.5)) return 0;
  const double nearest = std::round(estimate);
  if (std::abs(estimate - nearest) > tolerance * nearest) return 0;
  return static_cast<int32_t>(nearest);
}

// Adjacent tiles are rendered at N times the view's Zoom; the ratio is taken
// at 178 bits, as a Zoom of 1e300000 is far outside a double.
int32_t adjacent_factor(const zoom_float& view_zoom, const zoom_float& tile_zoom) {
  zoom_float ratio;
  mpfr_div(ratio.backend().data(), tile_zoom.backend().data(), view_zoom.backend().data(),
           MPFR_RNDN);
  // The tile's Zoom text carries 19 digits: the ratio is N to about 1e-18.
  return nearest_factor(mpfr_get_d(ratio.backend().data(), MPFR_RNDN), 1e-12);
}

// A stratified tile (0, 0) sits at (t, t) × 4 / H view units from the view
// centre, t = 0.5 / N − 0.5, so N = 0.5 / (t + 0.5) from either component.
// Zero offsets give N = 1. The tile centre's text is exact to far more than
// the 1e-6 allowed here, while N and N + 1 differ by 1 / N: the bound only
// keeps a tile of another view from passing for some N.
int32_t stratified_factor(view_point first_tile, int32_t image_height) {
  const double t_x = first_tile.x * image_height / 4.0;
  const double t_y = first_tile.y * image_height / 4.0;
  const int32_t from_x = nearest_factor(0.5 / (t_x + 0.5), 1e-6);
  const int32_t from_y = nearest_factor(0.5 / (t_y + 0.5), 1e-6);
  return from_x == from_y ? from_x : 0;
}

// Tile documents beside the run's with a row or column of N or more.
std::size_t count_other_runs_documents(const std::string& output_base, int32_t factor) {
  const path_parts base = split_path(output_base);
  std::size_t count = 0;
  std::error_code error;
  std::filesystem::directory_iterator entry(base.directory, error);
  // The run's own tiles were read already, so the directory exists; a
  // listing that fails afterwards only loses the count.
  for (; !error && entry != std::filesystem::directory_iterator();
       entry.increment(error)) {
    int32_t row;
    int32_t column;
    std::string extension;
    if (parse_tile_file_name(entry->path().filename().string(), base.name, row, column,
                             extension) &&
        (extension == ".wzs" || extension == ".wzr") && (row >= factor || column >= factor)) {
      ++count;
    }
  }
  return count;
}

std::string run_description(const tile_run& run) {
  return run.location_path + " in " + tiling_description(run);
}

// Every tile's Zoom, Re and Im must be byte for byte what wztile writes for
// this view, N and tiling: texts regenerated by the same code, from the view
// centre converted once, as wztile derives them.
void check_every_tile(const tile_run& run, const std::string& view_zoom_text) {
  const std::string zoom_text = run.grid.tiling == tiling_kind::adjacent
                                    ? format_zoom(scale_zoom(run.Zoom, run.grid.factor))
                                    : view_zoom_text;
  const decimal_anchor re_anchor = make_decimal_anchor(run.Re, offset_bits(run.Re));
  const decimal_anchor im_anchor = make_decimal_anchor(run.Im, offset_bits(run.Im));
  std::string expected;
  for (int32_t row = 0; row < run.grid.factor; ++row) {
    for (int32_t column = 0; column < run.grid.factor; ++column) {
      const std::string path = tile_path(run, row, column, ".wzr");
      const key_value_list tile = read_key_values(path);
      const tile_offsets offsets = tile_offset(run.grid, row, column);
      const auto refuse = [&](const char* key) {
        throw tile_run_error(path + ": " + key + " is not what wztile writes for tile (" +
                             std::to_string(row) + ", " + std::to_string(column) +
                             ") of " + run_description(run) +
                             " (a tile of another run? run wztile again)");
      };
      if (lookup_value(tile, "Zoom") != zoom_text) refuse("Zoom");
      format_from_anchor(re_anchor, offset_coordinate(run.Re, offsets.re, run.Zoom), expected);
      if (lookup_value(tile, "Re") != expected) refuse("Re");
      format_from_anchor(im_anchor, offset_coordinate(run.Im, offsets.im, run.Zoom), expected);
      if (lookup_value(tile, "Im") != expected) refuse("Im");
    }
  }
}

}  // namespace

std::string tiling_name(const tile_run& run) {
  if (run.grid.factor == 1) return "one tile";
  return run.grid.tiling == tiling_kind::adjacent ? "adjacent" : "stratified";
}

std::string tiling_description(const tile_run& run) {
  if (run.grid.factor == 1) return tiling_name(run);
  return tiling_name(run) + " tiling, N = " + std::to_string(run.grid.factor);
}

std::string tile_path(const tile_run& run, int32_t row, int32_t column,
                      const std::string& extension) {
  return tile_file_name(run.output_base, row, column, extension);
}

tile_offsets measured_offset(const tile_run& run, const key_value_list& tile_location,
                             const std::string& tile_location_path) {
  return offset_of(tile_location, tile_location_path, run.Re.backend().data(),
                   run.Im.backend().data(), run.Zoom.backend().data());
}

inferred_tiling infer_tiling(const key_value_list& view, const std::string& view_path,
                             const zoom_float& view_zoom, const key_value_list& first,
                             const std::string& first_path, const view_matrix& matrix,
                             int32_t image_height) {
  const std::string view_zoom_text = lookup_value(view, "Zoom");
  mpfr_srcptr zoom = view_zoom.backend().data();
  // Adjacent tiling rewrote tile (0, 0)'s Zoom; stratified tiling (and one
  // tile) kept the view's text and moved the centre by a fraction of a pixel.
  const std::string first_zoom_text = lookup_value(first, "Zoom");
  if (first_zoom_text != view_zoom_text) {
    zoom_float first_zoom;
    try {
      first_zoom = parse_zoom(first_zoom_text);
    } catch (const number_parse_error&) {
      throw tile_run_error(first_path + ": Zoom is not a number (`" +
                           shown(first_zoom_text) + "')");
    }
    const int32_t factor = adjacent_factor(view_zoom, first_zoom);
    if (factor == 0) {
      throw tile_run_error(first_path + ": Zoom " + shown(first_zoom_text) +
                           " is no whole multiple of " + view_path +
                           "'s (a tile of another view?)");
    }
    return {tiling_kind::adjacent, factor};
  }
  // The tile's texts carry decimals down to far below its offset, the
  // view's may be short: both are read at the longer one's length.
  const std::size_t length =
      std::max({lookup_value(view, "Re").size(), lookup_value(view, "Im").size(),
                lookup_value(first, "Re").size(), lookup_value(first, "Im").size()});
  mpfr_value re(bits_for_text(length));
  mpfr_value im(bits_for_text(length));
  parse_finite(re.value, view, "Re", view_path);
  parse_finite(im.value, view, "Im", view_path);
  const view_point view_units =
      view_units_of(matrix, offset_of(first, first_path, re.value, im.value, zoom));
  const int32_t factor = stratified_factor(view_units, image_height);
  if (factor == 0) {
    throw tile_run_error(first_path + ": Re and Im fit no stratified tiling of " + view_path +
                         " (a tile of another view?)");
  }
  return {tiling_kind::stratified, factor};
}

tile_run read_tile_run(const std::string& location_path) {
  const key_value_list view = read_key_values(location_path);
  tile_run run;
  run.location_path = location_path;
  run.output_base = make_output_base(location_path);

  const std::string view_zoom_text = lookup_value(view, "Zoom");
  try {
    run.Zoom = parse_zoom(view_zoom_text);
  } catch (const number_parse_error&) {
    throw tile_run_error(location_path + ": Zoom is not a number (`" +
                         shown(view_zoom_text) + "')");
  }
  if (!mpfr_regular_p(run.Zoom.backend().data())) {
    throw tile_run_error(location_path + ": Zoom must be finite and non-zero");
  }
  run.grid.matrix = read_view_matrix(view);

  const std::string settings_path = tile_file_name(run.output_base, 0, 0, ".wzs");
  const key_value_list settings = read_key_values(settings_path);
  run.grid.ImageWidth = read_tile_size(settings, "ImageWidth", "width", settings_path);
  run.grid.ImageHeight = read_tile_size(settings, "ImageHeight", "height", settings_path);

  const std::string first_path = tile_file_name(run.output_base, 0, 0, ".wzr");
  const inferred_tiling inferred =
      infer_tiling(view, location_path, run.Zoom, read_key_values(first_path), first_path,
                   run.grid.matrix, run.grid.ImageHeight);
  run.grid.tiling = inferred.tiling;
  run.grid.factor = inferred.factor;
  const int32_t factor = inferred.factor;

  // Now Re and Im as wztile read them: at the precision that N calls for.
  choose_working_precision(run.Zoom, factor);
  try {
    run.Re = parse_coord(lookup_value(view, "Re"));
    run.Im = parse_coord(lookup_value(view, "Im"));
  } catch (const number_parse_error&) {
    // Both parsed in the estimate above, or N came from the Zoom alone.
    throw tile_run_error(location_path + ": Re and Im must be finite numbers");
  }
  if (!mpfr_number_p(run.Re.backend().data()) || !mpfr_number_p(run.Im.backend().data())) {
    throw tile_run_error(location_path + ": Re and Im must be finite numbers");
  }

  check_every_tile(run, view_zoom_text);
  run.ignored_documents = count_other_runs_documents(run.output_base, factor);
  return run;
}
