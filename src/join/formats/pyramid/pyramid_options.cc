/*
 * Turns the pyramid's command-line options into a pyramid_options record and judges them against
 * the layout the output path names. Each declaration built here is paired in
 * pyramid_format_options with a store function, which writes the value read into the record held
 * by sink_options. What was asked and what was resolved stay in separate fields:
 * pyramid_options_problem looks at the asked ones, and resolve_pyramid_defaults fills the resolved
 * ones from them. Both take the layout from pyramid_layout_for, and both do nothing for a path it
 * doesn't know.
 */
#include "join/formats/pyramid/pyramid_options.h"

#include "document/path_parts.h"
#include "join/formats/shared_options.h"

#include <iterator>

std::optional<pyramid_layout> pyramid_layout_for(const std::string& output_path) {
  if (ends_with_folded(output_path, ".dzi")) return pyramid_layout::deep_zoom;
  // The whole last part of the path must match, in this exact case, so "myinfo.json" and
  // "INFO.JSON" name no layout, while ".DZI" above does.
  if (split_path(output_path).name == "info.json") return pyramid_layout::iiif;
  return std::nullopt;
}

namespace {

// Cuts the text to the length of `start`, where ending with it and being equal to it are the same
// thing.
bool starts_with_folded(const std::string& text, const std::string& start) {
  return text.size() >= start.size() && ends_with_folded(text.substr(0, start.size()), start);
}

// An absolute http or https URL with a host, and no query, fragment,
// space, control character or byte past ASCII: the base of every tile's
// URL, which a client appends paths to.
std::string iiif_id_problem(const std::string& value) {
  const std::string refusal = "invalid IIIF id '" + value +
                              "' (the absolute http or https URL the layout is served at, "
                              "without a query or fragment)";
  // The scheme's length, 7 or 8, is also where the authority begins; 0 marks any other scheme and
  // is refused below.
  const std::size_t scheme =
      starts_with_folded(value, "http://") ? 7 : starts_with_folded(value, "https://") ? 8 : 0;
  // The host: the authority up to the path, past any user part.
  const std::string authority = value.substr(scheme, value.find('/', scheme) - scheme);
  // Without an '@', rfind gives npos, and npos + 1 wraps to 0, so the whole authority is kept. A
  // port alone, such as ":8080", is left starting with a colon and is refused as having no host.
  const std::string host = authority.substr(authority.rfind('@') + 1);
  if (scheme == 0 || host.empty() || host[0] == ':') return refusal;
  // Read as unsigned, bytes past ASCII are 0x80 and up on every platform. A percent sign passes,
  // so a space can be given as %20.
  for (const unsigned char c : value) {
    // What a URI never holds (RFC 3986), and a query or fragment, after
    // which the tiles' paths would not be paths.
    if (c <= 0x20 || c >= 0x7f || std::string("\"<>\\^`{|}?#").find(static_cast<char>(c)) !=
                                      std::string::npos) {
      return refusal;
    }
  }
  return {};
}

constexpr option_declaration tile_size_declaration() {
  option_declaration d;
  d.name = "tile-size";
  d.argument = "T";
  d.kind = option_kind::whole;
  d.what = "tile size";
  // Viewers ask for tiles of a few hundred pixels; past 8192 a tile is no
  // tile, and browsers refuse such images on some devices.
  d.low = 1;
  d.high = 8192;
  d.range_words = "a whole number from ";
  d.help = "a pyramid's tiles are T x T pixels, {low} to {high} (default 254\n"
           "for Deep Zoom, 512 for IIIF)";
  // The help spells the defaults out as digits, so changing either constant stops the build until
  // the text is changed with it.
  static_assert(deep_zoom_tile_size == 254 && iiif_tile_size == 512, "the help says 254 and 512");
  return d;
}

constexpr option_declaration overlap_declaration() {
  option_declaration d;
  d.name = "overlap";
  d.argument = "O";
  d.kind = option_kind::whole;
  d.what = "overlap";
  d.low = 0;
  // This limit stands whatever the tile size; the comparison with the tile size needs both values,
  // so it is left to pyramid_options_problem.
  d.high = 64;
  d.range_words = "a whole number from ";
  d.help = "Deep Zoom tiles overlap their neighbours by O pixels, {low} to\n"
           "{high} and less than T (default 1); IIIF tiles never overlap";
  static_assert(deep_zoom_overlap == 1, "the help says 1");
  return d;
}

// Each word carries its enumerator as an int, which store_tile_format casts back; "jpg" and "jpeg"
// store the same encoding.
constexpr option_word tile_format_words[] = {
    {"jpeg", static_cast<int>(tile_encoding::jpeg)},
    {"jpg", static_cast<int>(tile_encoding::jpeg), false},
    {"png", static_cast<int>(tile_encoding::png)},
    {"webp", static_cast<int>(tile_encoding::webp)}};

constexpr option_word chroma_words[] = {{"420", static_cast<int>(jpeg_chroma::subsampled_420)},
                                        {"444", static_cast<int>(jpeg_chroma::full_444)}};

constexpr option_declaration tile_format_declaration() {
  option_declaration d;
  d.name = "tile-format";
  d.argument = "F";
  d.what = "tile format";
  d.take_words(tile_format_words);
  d.help =
      "a pyramid's tiles: jpeg, png or webp (default jpeg, png when\n"
      "the print has alpha)";
  return d;
}

constexpr option_declaration chroma_declaration() {
  option_declaration d;
  d.name = "chroma";
  d.argument = "C";
  d.what = "chroma";
  d.take_words(chroma_words);
  d.help =
      "JPEG colour: 444 (full, the default) or 420 (half each\n"
      "way); WebP is 4:2:0 by its format";
  return d;
}

constexpr option_declaration iiif_id_declaration() {
  option_declaration d;
  d.name = "iiif-id";
  d.argument = "URL";
  d.kind = option_kind::text;
  d.check = iiif_id_problem;
  d.help =
      "the id written into info.json: the http or https URL the\n"
      "layout will be served at (default: the folder's file: URI)";
  return d;
}

constexpr option_declaration tile_size_option = tile_size_declaration();
constexpr option_declaration overlap_option = overlap_declaration();
constexpr option_declaration tile_format_option = tile_format_declaration();
constexpr option_declaration chroma_option = chroma_declaration();
constexpr option_declaration iiif_id_option = iiif_id_declaration();

// Assigning fills the optional, which is how later code tells a size that was asked for from a
// default. The declared range, up to 8192, fits an int32_t.
void store_tile_size(const option_value& value, sink_options& options) {
  options.edit<pyramid_options>().tile_size = static_cast<int32_t>(value.number);
}

void store_overlap(const option_value& value, sink_options& options) {
  options.edit<pyramid_options>().overlap = static_cast<int32_t>(value.number);
}

void store_tile_format(const option_value& value, sink_options& options) {
  options.edit<pyramid_options>().encoding = static_cast<tile_encoding>(value.number);
}

// Quality is a plain int, not an optional, so the record doesn't show whether it was asked for.
void store_quality(const option_value& value, sink_options& options) {
  options.edit<pyramid_options>().quality = static_cast<int>(value.number);
}

void store_chroma(const option_value& value, sink_options& options) {
  options.edit<pyramid_options>().chroma = static_cast<jpeg_chroma>(value.number);
}

// The tiles' URLs are the id and a path after it: a final slash goes.
void store_iiif_id(const option_value& value, sink_options& options) {
  // Taking anything but https as the 7 characters of http relies on iiif_id_problem having let
  // only these two schemes through. The loop stops at the scheme's end, so its own slashes are
  // never removed; a path ending "p//" becomes "p".
  const std::size_t scheme = starts_with_folded(value.text, "https://") ? 8 : 7;
  std::string id = value.text;
  while (id.size() > scheme && id.back() == '/') id.pop_back();
  options.edit<pyramid_options>().iiif_id = id;
}

}  // namespace

// The header's pyramid_option_count fixes this length, and the format record copies the array from
// end to end, so an option added here needs the count raised too.
const format_option pyramid_format_options[pyramid_option_count] = {
    taking(tile_size_option, store_tile_size),
    taking(overlap_option, store_overlap),
    taking(tile_format_option, store_tile_format),
    taking(quality_option, store_quality, "", "JPEG and WebP"),
    taking(chroma_option, store_chroma),
    taking(iiif_id_option, store_iiif_id),
};

void resolve_pyramid_defaults(const std::string& output_path, sink_options& options) {
  const std::optional<pyramid_layout> layout = pyramid_layout_for(output_path);
  if (!layout) return;
  // Reached only for a pyramid's path, so another output's options are left untouched.
  pyramid_options& pyramid = options.edit<pyramid_options>();
  const bool iiif = *layout == pyramid_layout::iiif;
  // With nothing asked, a .dzi path gets 254 and 1, and info.json gets 512 and 0. The asked fields
  // stay as they were.
  pyramid.resolved_tile_size = pyramid.tile_size.value_or(iiif ? iiif_tile_size : deep_zoom_tile_size);
  // A IIIF layout's overlap given is 0 (pyramid_options_problem).
  pyramid.resolved_overlap = iiif ? 0 : pyramid.overlap.value_or(deep_zoom_overlap);
}

std::string pyramid_options_problem(const std::string& output_path, const sink_options& asked) {
  const pyramid_options* options = asked.find<pyramid_options>();
  const std::optional<pyramid_layout> layout = pyramid_layout_for(output_path);
  // A name the sink refuses ("myinfo.json") is named by the join.
  if (options == nullptr || !layout) return {};
  // An explicit overlap of 0 is let through, since it asks for what IIIF tiles have anyway.
  if (*layout == pyramid_layout::iiif && options->overlap && *options->overlap != 0) {
    return "option '--overlap' goes with a Deep Zoom output (.dzi): IIIF tiles don't overlap";
  }
  if (*layout == pyramid_layout::deep_zoom && !options->iiif_id.empty()) {
    return "option '--iiif-id' goes with a IIIF output (DIR/info.json)";
  }
  // Chroma without a tile format passes, because the default encoding depends on the print's
  // alpha, which isn't known here. IIIF passes with any format, as its PNG or WebP tiles have JPEG
  // copies that the chroma can apply to.
  if (*layout == pyramid_layout::deep_zoom && options->chroma && options->encoding &&
      *options->encoding != tile_encoding::jpeg) {
    return "option '--chroma' goes with JPEG tiles, and a Deep Zoom pyramid of PNG or WebP "
           "tiles has none (WebP is 4:2:0 by its format)";
  }
  // Equal values are refused too: with tile size 64, an overlap of 63 goes and 64 doesn't.
  if (*layout == pyramid_layout::deep_zoom && options->overlap && options->tile_size &&
      *options->overlap >= *options->tile_size) {
    return "overlap " + std::to_string(*options->overlap) + " must be less than the tile size " +
           std::to_string(*options->tile_size);
  }
  return {};
}
