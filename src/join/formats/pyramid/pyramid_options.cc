#include "join/formats/pyramid/pyramid_options.h"

#include <cerrno>
#include <cstdlib>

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

bool whole_number(const std::string& text, long low, long high, long& number) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  number = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && number >= low && number <= high;
}

}  // namespace

std::optional<pyramid_layout> pyramid_layout_for(const std::string& output_path) {
  if (ends_with_lower(output_path, ".dzi")) return pyramid_layout::deep_zoom;
  const std::size_t slash = output_path.rfind('/');
  const std::string name = slash == std::string::npos ? output_path : output_path.substr(slash + 1);
  if (name == "info.json") return pyramid_layout::iiif;
  return std::nullopt;
}

const std::vector<std::string>& pyramid_option_names() {
  static const std::vector<std::string> names = {"tile-size", "overlap", "tile-format",
                                                 "quality", "iiif-id"};
  return names;
}

std::optional<std::string> read_pyramid_option(const std::string& name, const std::string& value,
                                               pyramid_options& options) {
  long number = 0;
  options.given.push_back("--" + name);
  if (name == "tile-size") {
    // Viewers ask for tiles of a few hundred pixels; past 8192 a tile is
    // no tile, and browsers refuse such images on some devices.
    if (!whole_number(value, 1, 8192, number)) {
      return "invalid tile size '" + value + "' (a whole number from 1 to 8192)";
    }
    options.tile_size = static_cast<int32_t>(number);
  } else if (name == "overlap") {
    if (!whole_number(value, 0, 64, number)) {
      return "invalid overlap '" + value + "' (a whole number from 0 to 64)";
    }
    options.overlap = static_cast<int32_t>(number);
  } else if (name == "tile-format") {
    if (value == "jpeg" || value == "jpg") {
      options.encoding = tile_encoding::jpeg;
    } else if (value == "png") {
      options.encoding = tile_encoding::png;
    } else if (value == "webp") {
      options.encoding = tile_encoding::webp;
    } else {
      return "invalid tile format '" + value + "' (jpeg, png or webp)";
    }
  } else if (name == "quality") {
    if (!whole_number(value, 1, 100, number)) {
      return "invalid quality '" + value + "' (a whole number from 1 to 100)";
    }
    options.quality = static_cast<int>(number);
  } else if (name == "iiif-id") {
    if (value.empty()) return std::string("invalid IIIF id '' (the URL the layout is served at)");
    // The tiles' URLs are the id and a path after it.
    options.iiif_id = value.back() == '/' ? value.substr(0, value.size() - 1) : value;
  }
  return std::nullopt;
}

std::optional<std::string> check_pyramid_options(const pyramid_options& options,
                                                 const std::string& output_path) {
  if (options.given.empty()) return std::nullopt;
  const std::optional<pyramid_layout> layout = pyramid_layout_for(output_path);
  if (!layout) {
    return "option '" + options.given.front() +
           "' needs a pyramid output (NAME.dzi, or DIR/info.json for IIIF)";
  }
  if (*layout == pyramid_layout::iiif && options.overlap && *options.overlap != 0) {
    return std::string("option '--overlap' goes with a Deep Zoom output (.dzi): IIIF tiles "
                       "don't overlap");
  }
  if (*layout == pyramid_layout::deep_zoom && !options.iiif_id.empty()) {
    return std::string("option '--iiif-id' goes with a IIIF output (DIR/info.json)");
  }
  if (*layout == pyramid_layout::deep_zoom && options.overlap && options.tile_size &&
      *options.overlap >= *options.tile_size) {
    return "overlap " + std::to_string(*options.overlap) + " must be less than the tile size " +
           std::to_string(*options.tile_size);
  }
  return std::nullopt;
}
