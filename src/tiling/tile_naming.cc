#include "tiling/tile_naming.h"

#include <cstdio>

namespace {

std::string zero_filled_index(int32_t index) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", static_cast<int>(index));
  return text;
}

}  // namespace

std::string make_output_base(const std::string& location_path) {
  std::string::size_type dot = location_path.rfind('.');
  return dot == std::string::npos ? location_path : location_path.substr(0, dot);
}

std::string tile_file_name(const std::string& output_base, int32_t row,
                           int32_t column, const std::string& extension) {
  return output_base + "-" + zero_filled_index(row) + "-" +
         zero_filled_index(column) + extension;
}
