#include "join/formats/pyramid/pyramid_options.h"

namespace {

bool ends_with_lower(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i) {
    char c = text[text.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != end[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<pyramid_layout> pyramid_layout_for(const std::string& output_path) {
  if (ends_with_lower(output_path, ".dzi")) return pyramid_layout::deep_zoom;
  const std::size_t slash = output_path.rfind('/');
  const std::string name = slash == std::string::npos ? output_path : output_path.substr(slash + 1);
  if (name == "info.json") return pyramid_layout::iiif;
  return std::nullopt;
}

namespace {

// A whole number from `low` to `high` into `number`; else the refusal,
// "invalid tile size 'x' (a whole number from 1 to 8192)".
std::string read_bounded(const std::string& value, long low, long high, const char* what,
                         long& number) {
  if (read_whole_option(value, low, high, number)) return {};
  return std::string("invalid ") + what + " '" + value + "' (a whole number from " +
         std::to_string(low) + " to " + std::to_string(high) + ")";
}

}  // namespace

std::string read_tile_size(const std::string& value, sink_options& options) {
  long number = 0;
  // Viewers ask for tiles of a few hundred pixels; past 8192 a tile is no
  // tile, and browsers refuse such images on some devices.
  std::string refusal = read_bounded(value, 1, 8192, "tile size", number);
  if (refusal.empty()) options.edit<pyramid_options>().tile_size = static_cast<int32_t>(number);
  return refusal;
}

std::string read_overlap(const std::string& value, sink_options& options) {
  long number = 0;
  std::string refusal = read_bounded(value, 0, 64, "overlap", number);
  if (refusal.empty()) options.edit<pyramid_options>().overlap = static_cast<int32_t>(number);
  return refusal;
}

std::string read_tile_format(const std::string& value, sink_options& options) {
  std::optional<tile_encoding>& encoding = options.edit<pyramid_options>().encoding;
  if (value == "jpeg" || value == "jpg") {
    encoding = tile_encoding::jpeg;
  } else if (value == "png") {
    encoding = tile_encoding::png;
  } else if (value == "webp") {
    encoding = tile_encoding::webp;
  } else {
    return "invalid tile format '" + value + "' (jpeg, png or webp)";
  }
  return {};
}

std::string read_quality(const std::string& value, sink_options& options) {
  long number = 0;
  std::string refusal = read_bounded(value, 1, 100, "quality", number);
  if (refusal.empty()) options.edit<pyramid_options>().quality = static_cast<int>(number);
  return refusal;
}

std::string read_chroma(const std::string& value, sink_options& options) {
  std::optional<jpeg_chroma>& chroma = options.edit<pyramid_options>().chroma;
  if (value == "420") {
    chroma = jpeg_chroma::subsampled_420;
  } else if (value == "444") {
    chroma = jpeg_chroma::full_444;
  } else {
    return "invalid chroma '" + value + "' (420 or 444)";
  }
  return {};
}

namespace {

bool starts_with_folded(const std::string& text, const std::string& start) {
  return text.size() >= start.size() && ends_with_lower(text.substr(0, start.size()), start);
}

}  // namespace

std::string read_iiif_id(const std::string& value, sink_options& options) {
  const std::string refusal = "invalid IIIF id '" + value +
                              "' (the absolute http or https URL the layout is served at, "
                              "without a query or fragment)";
  const std::size_t scheme =
      starts_with_folded(value, "http://") ? 7 : starts_with_folded(value, "https://") ? 8 : 0;
  // The host: the authority up to the path, past any user part.
  const std::string authority = value.substr(scheme, value.find('/', scheme) - scheme);
  const std::string host = authority.substr(authority.rfind('@') + 1);
  if (scheme == 0 || host.empty() || host[0] == ':') return refusal;
  for (const unsigned char c : value) {
    // What a URI never holds (RFC 3986), and a query or fragment, after
    // which the tiles' paths would not be paths.
    if (c <= 0x20 || c >= 0x7f || std::string("\"<>\\^`{|}?#").find(static_cast<char>(c)) !=
                                      std::string::npos) {
      return refusal;
    }
  }
  // The tiles' URLs are the id and a path after it.
  std::string id = value;
  while (id.size() > scheme && id.back() == '/') id.pop_back();
  options.edit<pyramid_options>().iiif_id = id;
  return {};
}

std::string pyramid_options_problem(const std::string& output_path, const sink_options& asked) {
  const pyramid_options* options = asked.find<pyramid_options>();
  const std::optional<pyramid_layout> layout = pyramid_layout_for(output_path);
  // A name the sink refuses ("myinfo.json") is named by the join.
  if (options == nullptr || !layout) return {};
  if (*layout == pyramid_layout::iiif && options->overlap && *options->overlap != 0) {
    return "option '--overlap' goes with a Deep Zoom output (.dzi): IIIF tiles don't overlap";
  }
  if (*layout == pyramid_layout::deep_zoom && !options->iiif_id.empty()) {
    return "option '--iiif-id' goes with a IIIF output (DIR/info.json)";
  }
  if (*layout == pyramid_layout::deep_zoom && options->chroma && options->encoding &&
      *options->encoding != tile_encoding::jpeg) {
    return "option '--chroma' goes with JPEG tiles, and a Deep Zoom pyramid of PNG or WebP "
           "tiles has none (WebP is 4:2:0 by its format)";
  }
  if (*layout == pyramid_layout::deep_zoom && options->overlap && options->tile_size &&
      *options->overlap >= *options->tile_size) {
    return "overlap " + std::to_string(*options->overlap) + " must be less than the tile size " +
           std::to_string(*options->tile_size);
  }
  return {};
}
