#include "tiling/tile_naming.h"

#include <limits>

namespace {

// The index as printf's "%04d" writes it: at least four characters, zeros
// after a minus sign. Written by hand because the tile loop formats two
// indices per document and a formatted print costs more than the rest of
// the name.
void append_index(std::string& name, int32_t index) {
  char digits[12];
  char* end = digits + sizeof digits;
  char* first = end;
  // The magnitude in unsigned arithmetic, so that INT32_MIN has one too.
  uint32_t magnitude = index < 0 ? 0u - static_cast<uint32_t>(index) : static_cast<uint32_t>(index);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  const std::size_t count = static_cast<std::size_t>(end - first);
  const std::size_t width = index < 0 ? 3 : 4;
  if (index < 0) name += '-';
  if (count < width) name.append(width - count, '0');
  name.append(first, count);
}

}  // namespace

std::string make_output_base(const std::string& location_path) {
  std::string::size_type dot = location_path.rfind('.');
  return dot == std::string::npos ? location_path : location_path.substr(0, dot);
}

std::string tile_file_name(const std::string& output_base, int32_t row,
                           int32_t column, const std::string& extension) {
  std::string name;
  assign_tile_file_name(name, output_base, row, column, extension);
  return name;
}

void assign_tile_file_name(std::string& name, const std::string& output_base,
                           int32_t row, int32_t column, const std::string& extension) {
  name.assign(output_base);
  name += '-';
  append_index(name, row);
  name += '-';
  append_index(name, column);
  name += extension;
}

bool parse_tile_file_name(const std::string& name, const std::string& prefix, int32_t& row,
                          int32_t& column, std::string& extension) {
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  // "-RRRR-CCCC": two runs of digits, each after a "-".
  std::size_t at = prefix.size();
  int32_t indices[2];
  for (int32_t& index : indices) {
    if (at >= name.size() || name[at] != '-') return false;
    ++at;
    long long value = 0;
    std::size_t digits = 0;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && digits <= 10) {
      value = value * 10 + (name[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || value > std::numeric_limits<int32_t>::max()) return false;
    index = static_cast<int32_t>(value);
  }
  const std::string rest = name.substr(at);
  if (tile_file_name(prefix, indices[0], indices[1], rest) != name) return false;
  row = indices[0];
  column = indices[1];
  extension = rest;
  return true;
}

