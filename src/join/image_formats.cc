// The formats the joiner reads and writes: one line each.
#include "join/image_rows.h"
#include "join/exr_format.h"
#include "join/png_format.h"

#include <cctype>
#include <iterator>

namespace {

const image_format formats[] = {
    {".png", "PNG", open_png_source, create_png_sink},
    {".exr", "OpenEXR", open_exr_source, create_exr_sink},
};

// `end` must be lower case, as only `text` is folded: "A.PNG" matches ".png". The cast to unsigned
// char matters because tolower is undefined for negative values.
bool ends_with_ignoring_case(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[text.size() - end.size() + i]);
    if (std::tolower(c) != end[i]) return false;
  }
  return true;
}

}  // namespace

// The result points into the static table, so callers never free it; null means that no extension
// matched.
const image_format* format_for_path(const std::string& path) {
  for (const image_format& format : formats) {
    if (ends_with_ignoring_case(path, format.extension)) return &format;
  }
  return nullptr;
}

std::string known_extensions() {
  std::string text;
  for (std::size_t i = 0; i < std::size(formats); ++i) {
    // The last entry is joined by " or ", earlier ones by commas: ".png or .exr" here.
    if (i > 0) text += i + 1 == std::size(formats) ? " or " : ", ";
    text += formats[i].extension;
  }
  return text;
}
