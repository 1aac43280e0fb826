// Written by hand: the OpenEXR library checks these things only while it
// decodes, one file at a time, and stops at the first fault.
#include "join/formats/exr/exr_structure.h"

#include "join/formats/exr/exr_header.h"
#include "numeric/saturating.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The defaults stand for "not found": compression −1 and tiles of size 0 fail the range checks in
// read_exr_header when the attribute is missing.
struct exr_header {
  bool tiled = false;
  exr_box window;
  int compression = -1;
  exr_tile_description tiles;
  uint64_t table_start = 0;
};

// The header's fields that place the offset table and size it; the reason
// when they cannot be read.
std::string read_exr_header(byte_reader& file, exr_header& header, bool& checkable) {
  checkable = true;
  unsigned char start[8] = {};
  const bool whole = file.read(0, start, sizeof start);
  // A file too short for eight bytes still has its first four compared, so a tiny file of another
  // kind is called that and not truncated.
  if ((whole || file.read(0, start, 4)) && little_endian32(start) != exr_magic) {
    return "not an OpenEXR file";
  }
  if (!whole) return truncated_file;
  const uint32_t version = static_cast<uint32_t>(little_endian32(start + 4));
  if ((version & (exr_deep_flag | exr_multi_part_flag)) != 0 || (version & 0xff) != 2) {
    // An empty reason with `checkable` false makes the caller stop without reporting a problem,
    // since the layout assumed below does not fit these files.
    checkable = false;
    return {};
  }
  header.tiled = (version & exr_tiled_flag) != 0;
  bool have_window = false;
  bool value_read = true;
  const exr_header_walk walk =
      walk_exr_header(file, exr_longest_name(version), [&](const exr_attribute& attribute) {
        unsigned char value[16];
        const std::string& name = attribute.name;
        const std::string& type = attribute.type;
        // An attribute with the right name but another type or size is passed over, so it counts
        // as missing. If one is repeated, the last wins.
        if (name == "dataWindow" && type == "box2i" && attribute.size == 16) {
          value_read = file.read(attribute.at, value, 16);
          header.window = exr_box_value(value);
          have_window = true;
        } else if (name == "compression" && type == "compression" && attribute.size == 1) {
          value_read = file.read(attribute.at, value, 1);
          header.compression = value[0];
        } else if (name == "tiles" && type == "tiledesc" && attribute.size == 9) {
          value_read = file.read(attribute.at, value, 9);
          header.tiles = exr_tile_value(value);
        }
        return value_read;
      });
  switch (walk.fault) {
    case exr_header_fault::none: break;
    case exr_header_fault::stopped:
    case exr_header_fault::value_ended: return truncated_file;
    case exr_header_fault::negative_size: return "damaged OpenEXR header";
    // A name cut off by the end of the bytes leaves `walk.at` at the file's size, which tells a
    // truncated file from a damaged one.
    default: return walk.at >= file.size() ? truncated_file : "damaged OpenEXR header";
  }
  const exr_box& window = header.window;
  // Both corners are inclusive, hence the + 1. The sum needs 64 bits: corners at the int32 limits
  // give a width of 2^32.
  const int64_t width = int64_t{window.x_max} - window.x_min + 1;
  const int64_t height = int64_t{window.y_max} - window.y_min + 1;
  if (!have_window || width < 1 || height < 1 || header.compression < 0 ||
      header.compression >= exr_compression_count) {
    return "damaged OpenEXR header";
  }
  const exr_tile_description& tiles = header.tiles;
  // Besides refusing damage, this keeps the tile sizes that exr_block_count divides by above zero.
  // A scanline file leaves them at 0 and never divides by them.
  if (header.tiled && (tiles.width < 1 || tiles.height < 1 || tiles.width > 0x7fffffffu ||
                       tiles.height > 0x7fffffffu || tiles.level_mode > 2 ||
                       tiles.rounding_mode > 1)) {
    return "damaged OpenEXR tile description";
  }
  // The walk ended just past the header's closing NUL, and the offset table starts there.
  header.table_start = walk.at;
  return {};
}

// The levels of one axis: log2 of the size, rounded as the file says, + 1.
int exr_level_count(int64_t size, int rounding_mode) {
  // For size 5 the loop stops at 4 levels (8 >= 5). Rounding up keeps them, with sizes 5, 3, 2, 1;
  // rounding down drops one, leaving 5, 2, 1. Size 8 has 4 levels either way.
  int levels = 1;
  while ((int64_t{1} << (levels - 1)) < size && levels < 32) ++levels;
  // Now 2^(levels − 1) >= size: levels − 1 is log2 rounded up.
  if (rounding_mode == 0 && (int64_t{1} << (levels - 1)) != size) --levels;
  return levels;
}

int64_t exr_level_size(int64_t size, int level, int rounding_mode) {
  const int64_t divisor = int64_t{1} << level;
  const int64_t sized = rounding_mode == 0 ? size / divisor : (size + divisor - 1) / divisor;
  // The shorter side of a mipmap reaches 1 before the longer one does; without this floor,
  // rounding down would make it 0 and its level would count no tiles.
  return std::max<int64_t>(1, sized);
}

// Needs a >= 0 and b > 0. 100 lines in blocks of 16 give 115 / 16 = 7, the last block being partly
// filled.
uint64_t ceil_div(int64_t a, int64_t b) { return static_cast<uint64_t>((a + b - 1) / b); }

// The number of blocks the offset table lists.
uint64_t exr_block_count(const exr_header& header) {
  const exr_box& window = header.window;
  const exr_tile_description& tile = header.tiles;
  const int64_t width = int64_t{window.x_max} - window.x_min + 1;
  const int64_t height = int64_t{window.y_max} - window.y_min + 1;
  if (!header.tiled) return ceil_div(height, exr_lines_per_block(header.compression));
  const int x_levels = tile.level_mode == 0 ? 1 : exr_level_count(width, tile.rounding_mode);
  const int y_levels = tile.level_mode == 0 ? 1 : exr_level_count(height, tile.rounding_mode);
  uint64_t blocks = 0;
  auto tiles = [&](int lx, int ly) {
    // Saturating, because a damaged header can claim 2^32 by 2^32 pixels in 1 by 1 tiles: the 2^64
    // blocks would wrap to 0 and pass the caller's size check.
    return saturating_multiply(
        ceil_div(exr_level_size(width, lx, tile.rounding_mode), tile.width),
        ceil_div(exr_level_size(height, ly, tile.rounding_mode), tile.height));
  };
  if (tile.level_mode == 1) {
    // Mipmap levels shrink both sides at once, as many as the larger needs.
    for (int level = 0; level < std::max(x_levels, y_levels); ++level) {
      blocks = saturating_add(blocks, tiles(level, level));
    }
  } else {
    // A ripmap pairs each width level with each height level: 8 by 2 pixels has 4 · 2 = 8 levels,
    // where a mipmap has 4. A file with one level also comes here and runs the body once.
    for (int ly = 0; ly < y_levels; ++ly) {
      for (int lx = 0; lx < x_levels; ++lx) blocks = saturating_add(blocks, tiles(lx, ly));
    }
  }
  return blocks;
}

}  // namespace

// Follows each offset table entry to its block and checks the block's header and claimed size
// against the file, without decoding pixels. Returns the first problem met, or an empty string,
// which is also the answer for files read_exr_header marks as not checkable.
std::string exr_structure_problem(byte_reader& file) {
  exr_header header;
  bool checkable = true;
  const std::string problem = read_exr_header(file, header, checkable);
  if (!problem.empty() || !checkable) return problem;
  const uint64_t blocks = exr_block_count(header);
  // Dividing the bytes left, not multiplying `blocks`, avoids overflow and also refuses a
  // saturated count. Once this passes, `blocks * 8` below fits within the file's size.
  if (blocks > (file.size() - header.table_start) / 8) {
    return "the offset table ends past the end of the file (truncated?)";
  }
  const uint64_t table_end = header.table_start + blocks * 8;
  // A tile block starts with four int32 coordinates and its size, a line block with its first y
  // and its size. The size is the last four bytes of either.
  const std::size_t block_header = header.tiled ? 20 : 8;
  const int lines = exr_lines_per_block(header.compression);
  // The table is read at most 8192 entries (64 KiB) at a time, so memory stays bounded however
  // long it is: 10000 blocks take reads of 8192 and 1808.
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
      // Block data can only follow the table, so an entry left at zero is caught here too.
      if (offset < table_end) {
        return "damaged offset table (" + which + " points inside the header)";
      }
      unsigned char head[20];
      if (offset >= file.size() || !file.read(offset, head, block_header)) {
        return which + " lies past the end of the file (truncated?)";
      }
      const int32_t size = little_endian32(head + block_header - 4);
      // Entries run in order of rising y: with y_min 10 and 16 lines a block, block 3 must start
      // at y 58. The 64-bit sum cannot wrap near the int32 limits.
      if (!header.tiled &&
          int64_t{little_endian32(head)} != int64_t{header.window.y_min} + int64_t(block) * lines) {
        return "damaged offset table (" + which + " points at another block)";
      }
      if (size < 0) return "damaged " + which + " (a negative size)";
      // The block's header was just read whole, so the subtraction cannot go below zero; `size` is
      // known not to be negative before the cast.
      if (file.size() - offset - block_header < static_cast<uint64_t>(size)) {
        return which + " lies past the end of the file (truncated?)";
      }
    }
  }
  return {};
}
