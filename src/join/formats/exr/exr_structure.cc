// Written by hand: the OpenEXR library checks these things only while it
// decodes, one file at a time, and stops at the first fault.
#include "join/formats/exr/exr_structure.h"

#include "numeric/saturating.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {


constexpr uint32_t exr_tiled_flag = 0x200;
constexpr uint32_t exr_long_names_flag = 0x400;
constexpr uint32_t exr_deep_flag = 0x800;
constexpr uint32_t exr_multi_part_flag = 0x1000;

// Scanlines in one block, by compression (NONE, RLE, ZIPS, ZIP, PIZ,
// PXR24, B44, B44A, DWAA, DWAB).
constexpr int exr_lines_per_block_table[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};

struct exr_header {
  bool tiled = false;
  int32_t x_min = 0, y_min = 0, x_max = -1, y_max = -1;
  int compression = -1;
  uint32_t tile_width = 0, tile_height = 0;
  int level_mode = 0;      // one level, mipmap, ripmap
  int rounding_mode = 0;   // down, up
  uint64_t table_start = 0;
};

// A NUL-terminated name of at most `longest` bytes at `at`.
bool exr_name(byte_reader& file, uint64_t& at, std::size_t longest, std::string& text) {
  text.clear();
  unsigned char c;
  for (;;) {
    if (!file.read(at, &c, 1)) return false;
    ++at;
    if (c == 0) return true;
    if (text.size() == longest) return false;
    text += static_cast<char>(c);
  }
}

// The header's fields that place the offset table and size it; the reason
// when they cannot be read.
std::string read_exr_header(byte_reader& file, exr_header& header, bool& checkable) {
  checkable = true;
  unsigned char start[8] = {};
  const bool whole = file.read(0, start, sizeof start);
  if ((whole || file.read(0, start, 4)) && little_endian32(start) != 20000630) {
    return "not an OpenEXR file";
  }
  if (!whole) return truncated_file;
  const uint32_t version = static_cast<uint32_t>(little_endian32(start + 4));
  if ((version & (exr_deep_flag | exr_multi_part_flag)) != 0 || (version & 0xff) != 2) {
    checkable = false;
    return {};
  }
  header.tiled = (version & exr_tiled_flag) != 0;
  const std::size_t longest = (version & exr_long_names_flag) ? 255 : 31;
  uint64_t at = 8;
  bool have_window = false;
  std::string name, type;
  for (;;) {
    if (!exr_name(file, at, longest, name)) {
      return at >= file.size() ? truncated_file : "damaged OpenEXR header";
    }
    if (name.empty()) break;
    unsigned char size_bytes[4];
    if (!exr_name(file, at, longest, type) || !file.read(at, size_bytes, 4)) {
      return at >= file.size() ? truncated_file : "damaged OpenEXR header";
    }
    at += 4;
    const int32_t size = little_endian32(size_bytes);
    if (size < 0) return "damaged OpenEXR header";
    if (file.size() - at < static_cast<uint64_t>(size)) return truncated_file;
    unsigned char value[16];
    if (name == "dataWindow" && type == "box2i" && size == 16) {
      if (!file.read(at, value, 16)) return truncated_file;
      header.x_min = little_endian32(value);
      header.y_min = little_endian32(value + 4);
      header.x_max = little_endian32(value + 8);
      header.y_max = little_endian32(value + 12);
      have_window = true;
    } else if (name == "compression" && type == "compression" && size == 1) {
      if (!file.read(at, value, 1)) return truncated_file;
      header.compression = value[0];
    } else if (name == "tiles" && type == "tiledesc" && size == 9) {
      if (!file.read(at, value, 9)) return truncated_file;
      header.tile_width = static_cast<uint32_t>(little_endian32(value));
      header.tile_height = static_cast<uint32_t>(little_endian32(value + 4));
      header.level_mode = value[8] & 0x0f;
      header.rounding_mode = value[8] >> 4;
    }
    at += static_cast<uint64_t>(size);
  }
  const int64_t width = int64_t{header.x_max} - header.x_min + 1;
  const int64_t height = int64_t{header.y_max} - header.y_min + 1;
  if (!have_window || width < 1 || height < 1 || header.compression < 0 ||
      header.compression >= static_cast<int>(std::size(exr_lines_per_block_table))) {
    return "damaged OpenEXR header";
  }
  if (header.tiled && (header.tile_width < 1 || header.tile_height < 1 ||
                       header.tile_width > 0x7fffffffu || header.tile_height > 0x7fffffffu ||
                       header.level_mode > 2 || header.rounding_mode > 1)) {
    return "damaged OpenEXR tile description";
  }
  header.table_start = at;
  return {};
}

// The levels of one axis: log2 of the size, rounded as the file says, + 1.
int exr_level_count(int64_t size, int rounding_mode) {
  int levels = 1;
  while ((int64_t{1} << (levels - 1)) < size && levels < 32) ++levels;
  // Now 2^(levels − 1) >= size: levels − 1 is log2 rounded up.
  if (rounding_mode == 0 && (int64_t{1} << (levels - 1)) != size) --levels;
  return levels;
}

int64_t exr_level_size(int64_t size, int level, int rounding_mode) {
  const int64_t divisor = int64_t{1} << level;
  const int64_t sized = rounding_mode == 0 ? size / divisor : (size + divisor - 1) / divisor;
  return std::max<int64_t>(1, sized);
}

uint64_t ceil_div(int64_t a, int64_t b) { return static_cast<uint64_t>((a + b - 1) / b); }

// The number of blocks the offset table lists.
uint64_t exr_block_count(const exr_header& header) {
  const int64_t width = int64_t{header.x_max} - header.x_min + 1;
  const int64_t height = int64_t{header.y_max} - header.y_min + 1;
  if (!header.tiled) return ceil_div(height, exr_lines_per_block_table[header.compression]);
  const int x_levels = header.level_mode == 0 ? 1 : exr_level_count(width, header.rounding_mode);
  const int y_levels = header.level_mode == 0 ? 1 : exr_level_count(height, header.rounding_mode);
  uint64_t blocks = 0;
  auto tiles = [&](int lx, int ly) {
    return saturating_multiply(
        ceil_div(exr_level_size(width, lx, header.rounding_mode), header.tile_width),
        ceil_div(exr_level_size(height, ly, header.rounding_mode), header.tile_height));
  };
  if (header.level_mode == 1) {
    // Mipmap levels shrink both sides at once, as many as the larger needs.
    for (int level = 0; level < std::max(x_levels, y_levels); ++level) {
      blocks = saturating_add(blocks, tiles(level, level));
    }
  } else {
    for (int ly = 0; ly < y_levels; ++ly) {
      for (int lx = 0; lx < x_levels; ++lx) blocks = saturating_add(blocks, tiles(lx, ly));
    }
  }
  return blocks;
}

}  // namespace

std::string exr_structure_problem(byte_reader& file) {
  exr_header header;
  bool checkable = true;
  const std::string problem = read_exr_header(file, header, checkable);
  if (!problem.empty() || !checkable) return problem;
  const uint64_t blocks = exr_block_count(header);
  if (blocks > (file.size() - header.table_start) / 8) {
    return "the offset table ends past the end of the file (truncated?)";
  }
  const uint64_t table_end = header.table_start + blocks * 8;
  const std::size_t block_header = header.tiled ? 20 : 8;
  const int lines = exr_lines_per_block_table[header.compression];
  std::vector<unsigned char> table(static_cast<std::size_t>(std::min<uint64_t>(blocks, 8192) * 8));
  for (uint64_t first = 0; first < blocks; first += table.size() / 8) {
    const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(table.size() / 8,
                                                                          blocks - first));
    if (!file.read(header.table_start + first * 8, table.data(), count * 8)) return truncated_file;
    for (std::size_t i = 0; i < count; ++i) {
      const uint64_t block = first + i;
      const uint64_t offset = little_endian64(table.data() + i * 8);
      const std::string which = (header.tiled ? "tile block " : "line block ") +
                                std::to_string(block);
      if (offset < table_end) {
        return "damaged offset table (" + which + " points inside the header)";
      }
      unsigned char head[20];
      if (offset >= file.size() || !file.read(offset, head, block_header)) {
        return which + " lies past the end of the file (truncated?)";
      }
      const int32_t size = little_endian32(head + block_header - 4);
      if (!header.tiled &&
          int64_t{little_endian32(head)} != int64_t{header.y_min} + int64_t(block) * lines) {
        return "damaged offset table (" + which + " points at another block)";
      }
      if (size < 0) return "damaged " + which + " (a negative size)";
      if (file.size() - offset - block_header < static_cast<uint64_t>(size)) {
        return which + " lies past the end of the file (truncated?)";
      }
    }
  }
  return {};
}

int exr_lines_per_block(int compression) {
  return compression >= 0 && compression < static_cast<int>(std::size(exr_lines_per_block_table))
             ? exr_lines_per_block_table[compression]
             : 1;
}
