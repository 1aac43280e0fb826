/*
 * Every lookup here walks one fixed list of format records and returns the first that fits, or
 * nullptr, so the list's order settles any tie. What a format can do is read from its function
 * pointers: a null open_source or encode_image keeps a record out of the lookup that needs it. The
 * two name functions turn the same walk into words for messages.
 */
#include "join/formats/format_registry.h"

#include "document/path_parts.h"
#include "join/formats/exr/exr_format.h"
#include "join/formats/png/png_format.h"
#include "join/formats/pyramid/pyramid_format.h"
#include "join/formats/tiff/tiff_format.h"

#include <cstring>

// The formats the joiner reads and writes: one line each, in the order the
// messages list them.
const std::vector<const image_format*>& image_formats() {
  static const std::vector<const image_format*> formats = {
      &png_format_record,
      &exr_format_record,
      &tiff_format_record,
      &pyramid_format_record,
  };
  return formats;
}

const image_format* format_for_path(const std::string& path) {
  for (const image_format* format : image_formats()) {
    for (const char* extension : format->extensions) {
      if (ends_with_folded(path, extension)) return format;
    }
  }
  return nullptr;
}

const image_format* memory_encoder_for(const char* extension) {
  for (const image_format* format : image_formats()) {
    if (format->encode_image == nullptr) continue;
    for (const char* own : format->extensions) {
      // Matched exactly, unlike a path's ending: ".PNG" does not find a record that says ".png".
      if (std::strcmp(own, extension) == 0) return format;
    }
  }
  return nullptr;
}

const image_format* tile_format_named(const std::string& name) {
  for (const image_format* format : image_formats()) {
    // The + 1 steps over the dot, so ".png" answers to "png". Only the first extension counts, and
    // front() needs a format that reads to have at least one.
    if (format->open_source != nullptr && name == format->extensions.front() + 1) return format;
  }
  return nullptr;
}

std::string tile_format_names() {
  std::vector<std::string> names;
  for (const image_format* format : image_formats()) {
    if (format->open_source != nullptr) names.push_back(format->extensions.front() + 1);
  }
  return or_list(names);
}

std::string known_extensions() {
  std::vector<std::string> all;
  for (const image_format* format : image_formats()) {
    all.insert(all.end(), format->extensions.begin(), format->extensions.end());
  }
  return or_list(all);
}
