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

// A value as quoted in a message: a deep coordinate has thousands of digits,
// and a control character (a CR left before the line's end) would hide in
// the terminal, so it is shown as an escape.
std::string shown(const std::string& text) {
  const std::string cut = text.size() <= 40 ? text : text.substr(0, 37) + "...";
  std::string escaped;
  for (const char c : cut) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (byte < 0x20 || byte == 0x7f) {
      static const char hex[] = "0123456789abcdef";
      escaped += std::string("\\x") + hex[byte >> 4] + hex[byte & 15];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The guesses that the checks of a run against its view end with. When the
// view's document is newer than the run's, its edit is the cause and is
// named instead (view_changed_since_the_run).
constexpr const char* another_view_guess = " (a tile of another view?)";
constexpr const char* another_run_guess = " (a tile of another run? run wztile again)";

// Zoom of a document parsed as wztile parses it; throws naming the file when
// the key is absent or empty, or its text is no number.
zoom_float read_zoom(const std::string& text, const std::string& path) {
  if (text.empty()) throw tile_run_error(path + ": Zoom is missing");
  try {
    return parse_zoom(text);
  } catch (const number_parse_error&) {
    throw tile_run_error(path + ": Zoom is not a number (`" + shown(text) + "')");
  }
}

// When tile (0, 0)'s settings document gives another tile size than its
// neighbours' (0, 1) and (1, 0) agree on, the run's geometry read from it is
// wrong: that document is blamed rather than the first tile found off its
// place. Returns without a word when the neighbours are absent or disagree.
void blame_edited_first_settings(const std::string& output_base,
                                 const key_value_list& first_settings) {
  const std::string first_path = tile_file_name(output_base, 0, 0, ".wzs");
  std::vector<key_value_list> neighbours;
  for (const auto& [row, column] : {std::pair{0, 1}, std::pair{1, 0}}) {
    try {
      neighbours.push_back(read_regular_key_values(tile_file_name(output_base, row, column, ".wzs")));
    } catch (const document_error&) {
      return;
    }
  }
  for (const char* key : {"ImageWidth", "ImageHeight"}) {
    const std::string value = lookup_value(neighbours[0], key);
    if (value == lookup_value(neighbours[1], key) && value != lookup_value(first_settings, key)) {
      throw tile_run_error(first_path + ": " + key + " is `" +
                           shown(lookup_value(first_settings, key)) + "' where tiles (0, 1) and "
                           "(1, 0) have `" + shown(value) +
                           "' (an edited document? run wztile again)");
    }
  }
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
  const std::string* text = find_value(settings, key);
  if (text == nullptr) throw tile_run_error(path + ": " + key + " is missing" + remedy);
  throw tile_run_error(path + ": " + key + " is `" + shown(*text) +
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
void check_every_tile(const tile_run& run, const std::string& view_zoom_text,
                      const key_value_list& first_settings) {
  const std::string zoom_text = run.grid.tiling == tiling_kind::adjacent
                                    ? format_zoom(scale_zoom(run.Zoom, run.grid.factor))
                                    : view_zoom_text;
  const decimal_anchor re_anchor = make_decimal_anchor(run.Re, offset_bits(run.Re));
  const decimal_anchor im_anchor = make_decimal_anchor(run.Im, offset_bits(run.Im));
  std::string expected;
  for (int32_t row = 0; row < run.grid.factor; ++row) {
    for (int32_t column = 0; column < run.grid.factor; ++column) {
      const std::string path = tile_path(run, row, column, ".wzr");
      const key_value_list tile = read_regular_key_values(path);
      const tile_offsets offsets = tile_offset(run.grid, row, column);
      const auto refuse = [&](const char* key) {
        // Offsets taken from a wrong tile size put every tile off its place.
        if (key != std::string("Zoom")) blame_edited_first_settings(run.output_base, first_settings);
        throw tile_run_error(path + ": " + key + " is not what wztile writes for tile (" +
                             std::to_string(row) + ", " + std::to_string(column) +
                             ") of " + run_description(run) + another_run_guess);
      };
      if (lookup_value(tile, "Zoom") != zoom_text) refuse("Zoom");
      format_from_anchor(re_anchor, offset_coordinate(run.Re, offsets.re, run.Zoom), expected);
      if (lookup_value(tile, "Re") != expected) refuse("Re");
      format_from_anchor(im_anchor, offset_coordinate(run.Im, offsets.im, run.Zoom), expected);
      if (lookup_value(tile, "Im") != expected) refuse("Im");
    }
  }
}

// The base of the view whose tile a document's base names ("dir/view" for
// "dir/view-0001-0002"), or an empty string for any other base.
std::string view_base_of_tile(const std::string& base) {
  const std::size_t last = base.rfind('-');
  if (last == std::string::npos || last == 0) return "";
  const std::size_t before = base.rfind('-', last - 1);
  if (before == std::string::npos) return "";
  const std::string view_base = base.substr(0, before);
  int32_t row;
  int32_t column;
  std::string extension;
  const bool is_tile = parse_tile_file_name(split_path(base).name, split_path(view_base).name,
                                            row, column, extension) &&
                       extension.empty();
  return is_tile ? view_base : "";
}

bool is_regular_file(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The message for a document given where the view's location document is
// expected: what it is, and which to give instead.
[[noreturn]] void refuse_other_document(const std::string& path, const std::string& what,
                                        const std::string& view_base) {
  const std::string view_location = view_base + ".wzr";
  throw tile_run_error(path + " is " + what +
                       ": give the view's location document, the one given to wztile" +
                       (is_regular_file(view_location) ? " (" + view_location + ")" : ""));
}

// A tile's location document has no run beside it, and a settings document
// has no Zoom: either is refused as the document it is, before the absent
// files or key it lacks are reported.
void refuse_documents_other_than_a_view(const tile_run& run, const key_value_list& view) {
  const std::string tile_view_base = view_base_of_tile(run.output_base);
  const bool is_tile = !tile_view_base.empty() &&
                       !is_regular_file(tile_file_name(run.output_base, 0, 0, ".wzs"));
  const std::string view_base = is_tile ? tile_view_base : run.output_base;
  const bool has_zoom = find_value(view, "Zoom") != nullptr;
  const bool has_size =
      find_value(view, "ImageWidth") != nullptr || find_value(view, "ImageHeight") != nullptr;
  if (!has_zoom && has_size) {
    refuse_other_document(run.location_path,
                          is_tile ? "a tile's settings document" : "a settings document",
                          view_base);
  }
  if (is_tile) refuse_other_document(run.location_path, "a tile's location document", view_base);
}

// A run found not to fit its view, whose view document was written after
// tile (0, 0)'s location document: the view was edited since wztile ran,
// which the message then says in place of its guess. File times are only
// read for a run already refused, so a copy that reordered them can change
// no verdict, only its hint.
[[noreturn]] void refuse_misfit(const tile_run& run, const tile_run_error& error) {
  std::string message = error.what();
  std::error_code view_error;
  std::error_code tile_error;
  const std::string first_path = tile_file_name(run.output_base, 0, 0, ".wzr");
  const auto view_time = std::filesystem::last_write_time(run.location_path, view_error);
  const auto tile_time = std::filesystem::last_write_time(first_path, tile_error);
  if (view_error || tile_error || !(view_time > tile_time)) throw error;
  for (const std::string guess : {another_view_guess, another_run_guess}) {
    if (message.size() > guess.size() &&
        message.compare(message.size() - guess.size(), guess.size(), guess) == 0) {
      message.erase(message.size() - guess.size());
      throw tile_run_error(message + " (" + run.location_path +
                           " changed since wztile ran: it is newer than " + first_path +
                           "; give the view's location document as wztile read it, or run "
                           "wztile again)");
    }
  }
  throw error;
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
    const zoom_float first_zoom = read_zoom(first_zoom_text, first_path);
    const int32_t factor = adjacent_factor(view_zoom, first_zoom);
    if (factor == 0) {
      throw tile_run_error(first_path + ": Zoom " + shown(first_zoom_text) +
                           " is no whole multiple of " + view_path + "'s" +
                           another_view_guess);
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
                         another_view_guess);
  }
  return {tiling_kind::stratified, factor};
}

tile_run read_tile_run(const std::string& location_path) {
  tile_run run;
  run.location_document = read_regular_document(location_path);
  // Not const: `view` and `first` are let go before every tile is read, so
  // that a large location document is held at most four times at once.
  key_value_list view = parse_key_values(run.location_document);
  run.location_path = location_path;
  run.output_base = make_output_base(location_path);

  refuse_documents_other_than_a_view(run, view);

  const std::string view_zoom_text = lookup_value(view, "Zoom");
  run.Zoom = read_zoom(view_zoom_text, location_path);
  if (!mpfr_regular_p(run.Zoom.backend().data())) {
    throw tile_run_error(location_path + ": Zoom must be finite and non-zero");
  }
  run.grid.matrix = read_view_matrix(view);

  const std::string settings_path = tile_file_name(run.output_base, 0, 0, ".wzs");
  const key_value_list settings = read_regular_key_values(settings_path);
  run.grid.ImageWidth = read_tile_size(settings, "ImageWidth", "width", settings_path);
  run.grid.ImageHeight = read_tile_size(settings, "ImageHeight", "height", settings_path);

  const std::string first_path = tile_file_name(run.output_base, 0, 0, ".wzr");
  key_value_list first = read_regular_key_values(first_path);
  inferred_tiling inferred{};
  try {
    inferred = infer_tiling(view, location_path, run.Zoom, first, first_path, run.grid.matrix,
                            run.grid.ImageHeight);
  } catch (const tile_run_error& error) {
    // Offsets measured against a wrong tile height fit no stratified tiling.
    if (lookup_value(first, "Zoom") == view_zoom_text) {
      blame_edited_first_settings(run.output_base, settings);
    }
    refuse_misfit(run, error);
  }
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

  key_value_list().swap(view);
  key_value_list().swap(first);
  try {
    check_every_tile(run, view_zoom_text, settings);
  } catch (const tile_run_error& error) {
    refuse_misfit(run, error);
  }
  run.ignored_documents = count_other_runs_documents(run.output_base, factor);
  return run;
}

namespace {

// The keys whose text places or sizes a tile's render: a tile that differs
// in one of them shows another picture, or samples it elsewhere.
constexpr const char* placing_location_keys[] = {"Zoom",        "Re",          "Im",
                                                 "RotateAngle", "StretchAngle", "StretchAmount"};
constexpr const char* placing_settings_keys[] = {"ImageWidth", "ImageHeight", "JitterScale",
                                                 "JitterSeed"};

// "`30'", or "none" for a key the document lacks.
std::string quoted(const key_value_list& list, const std::string& key) {
  const std::string* value = find_value(list, key);
  return value != nullptr ? "`" + shown(*value) + "'" : "none";
}

// The keys of `expected` and `found` whose first values differ, or which one
// of them lacks, in `expected`'s order and then `found`'s.
std::vector<std::string> differing_keys(const key_value_list& expected,
                                        const key_value_list& found) {
  std::vector<std::string> keys;
  auto note = [&](const std::string& key) {
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
    const std::string* in_expected = find_value(expected, key);
    const std::string* in_found = find_value(found, key);
    if ((in_expected == nullptr) != (in_found == nullptr) ||
        (in_expected != nullptr && *in_expected != *in_found)) {
      keys.push_back(key);
    }
  };
  for (const key_value_pair& pair : expected) note(pair.key);
  for (const key_value_pair& pair : found) note(pair.key);
  return keys;
}

template <std::size_t count>
bool is_one_of(const std::string& key, const char* const (&keys)[count]) {
  return std::any_of(std::begin(keys), std::end(keys), [&](const char* k) { return key == k; });
}

// JitterSeed of tile (row, column) given tile (0, 0)'s: N² × seed + N × row
// + column, wrapped, so each tile's is tile (0, 0)'s + N × row + column; 0
// throughout for an unjittered view.
std::string expected_seed(uint32_t first, bool jittered, int32_t factor, int32_t row,
                          int32_t column) {
  if (!jittered) return format_int(0);
  const uint32_t n = static_cast<uint32_t>(factor);
  return format_int(static_cast<int32_t>(first + n * static_cast<uint32_t>(row) +
                                         static_cast<uint32_t>(column)));
}

}  // namespace

std::string check_tile_documents(const tile_run& run) {
  const int32_t n = run.grid.factor;
  // The view's location document as wztile edits it once for the run, and
  // tile (0, 0)'s settings document standing for the view's (which the
  // joiner is not given): wztile writes every tile's settings alike but for
  // JitterSeed.
  key_value_list location = read_regular_key_values(run.location_path);
  if (run.grid.tiling == tiling_kind::adjacent) {
    assign_value(location, "Zoom", format_zoom(scale_zoom(run.Zoom, n)));
  }
  key_value_list settings = read_regular_key_values(tile_path(run, 0, 0, ".wzs"));
  const key_value_list first_settings = settings;
  const uint32_t first_seed = static_cast<uint32_t>(int_value(settings, "JitterSeed"));
  // A seed whose N² multiple wraps to 0 still gives tile (0, 1) a 1.
  bool jittered = first_seed != 0;
  if (!jittered && n > 1) {
    jittered = lookup_value(read_regular_key_values(tile_path(run, 0, 1, ".wzs")), "JitterSeed") == "1";
  }
  const std::size_t seed_index = pair_index(settings, "JitterSeed");
  const std::size_t re_index = pair_index(location, "Re");
  const std::size_t im_index = pair_index(location, "Im");
  const decimal_anchor re_anchor = make_decimal_anchor(run.Re, offset_bits(run.Re));
  const decimal_anchor im_anchor = make_decimal_anchor(run.Im, offset_bits(run.Im));

  std::vector<std::string> noted;  // "view-0000-0001.wzs (Iterations)"
  std::size_t noted_count = 0;
  for (int32_t row = 0; row < n; ++row) {
    for (int32_t column = 0; column < n; ++column) {
      settings[seed_index].value = expected_seed(first_seed, jittered, n, row, column);
      const tile_offsets offsets = tile_offset(run.grid, row, column);
      format_from_anchor(re_anchor, offset_coordinate(run.Re, offsets.re, run.Zoom),
                         location[re_index].value);
      format_from_anchor(im_anchor, offset_coordinate(run.Im, offsets.im, run.Zoom),
                         location[im_index].value);
      for (const char* extension : {".wzs", ".wzr"}) {
        const bool is_settings = extension == std::string(".wzs");
        const std::string path = tile_path(run, row, column, extension);
        const key_value_list& expected = is_settings ? settings : location;
        const key_value_list found = read_regular_key_values(path);
        std::string others;
        for (const std::string& key : differing_keys(expected, found)) {
          const bool placing = is_settings ? is_one_of(key, placing_settings_keys)
                                           : is_one_of(key, placing_location_keys);
          if (!placing) {
            others += (others.empty() ? "" : ", ") + key;
            continue;
          }
          // Tile (0, 0)'s settings are the measure; when another tile
          // differs from them in its size or jitter, and so does the next
          // tile alike, the one edited is tile (0, 0)'s.
          if (is_settings && key != "JitterSeed" && n > 1 && (row != 0 || column != 0)) {
            const int32_t other_row = row == n - 1 ? 0 : row + 1;
            const std::string other_path = tile_path(run, other_row, 0, ".wzs");
            if (other_row != 0 && lookup_value(read_regular_key_values(other_path), key) ==
                                      lookup_value(found, key)) {
              throw tile_run_error(tile_path(run, 0, 0, ".wzs") + ": " + key + " is " +
                                   quoted(first_settings, key) + " where the other tiles have " +
                                   quoted(found, key) +
                                   " (an edited document? run wztile again)");
            }
          }
          throw tile_run_error(path + ": " + key + " is " + quoted(found, key) +
                               " where wztile writes " + quoted(expected, key) + " for tile (" +
                               std::to_string(row) + ", " + std::to_string(column) + ") of " +
                               run_description(run) +
                               " (a tile of another run, or an edited document? run wztile "
                               "again)");
        }
        if (!others.empty()) {
          if (noted.size() < 10) noted.push_back(path + " (" + others + ")");
          ++noted_count;
        }
      }
    }
  }
  if (noted.empty()) return {};
  std::string note = "tile documents that differ from what wztile writes in keys that do not "
                     "place the render (joined as rendered): ";
  for (std::size_t i = 0; i < noted.size(); ++i) note += (i == 0 ? "" : ", ") + noted[i];
  if (noted_count > noted.size()) {
    note += " and " + std::to_string(noted_count - noted.size()) + " more";
  }
  return note;
}
