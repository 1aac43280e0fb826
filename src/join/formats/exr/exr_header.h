// The one reader of an OpenEXR header's bytes, shared by the structure walk
// and the check made before the library opens a tile. Each says in its own
// words what it finds: this reader tells only what it met and where.
#pragma once

#include "join/formats/byte_reader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The file's first four bytes.
constexpr int32_t exr_magic = 20000630;

// Bits of the version field, the file's second four bytes.
constexpr uint32_t exr_tiled_flag = 0x200;
constexpr uint32_t exr_long_names_flag = 0x400;
constexpr uint32_t exr_deep_flag = 0x800;
constexpr uint32_t exr_multi_part_flag = 0x1000;

// The compressions OpenEXR 3.1 knows: NONE … DWAB.
constexpr int exr_compression_count = 10;

// The longest attribute name and type a file of `version` may hold.
inline std::size_t exr_longest_name(uint32_t version) {
  return (version & exr_long_names_flag) ? 255 : 31;
}

enum class exr_name_read { read, ended, too_long };

// A NUL-terminated name of at most `longest` bytes at `at`, which is left
// past the last byte read.
exr_name_read read_exr_name(byte_reader& file, uint64_t& at, std::size_t longest,
                            std::string& text);

// One attribute: its name and type, and where its value lies (whole: the
// walk checks that it ends inside the bytes before it is visited).
struct exr_attribute {
  const std::string& name;
  const std::string& type;
  uint64_t at;
  uint32_t size;
};

// Where the walk stopped: the first fault, or none.
enum class exr_header_fault {
  none,           // the empty name that ends the header was read
  stopped,        // the visitor stopped the walk
  name_ended,     // the bytes end inside a name
  name_too_long,  // a name longer than the version allows
  type_ended,     // the same for a type
  type_too_long,
  size_missing,   // fewer than four bytes for a value's size
  negative_size,
  value_ended,    // a value passes the end of the bytes
};

struct exr_header_walk {
  exr_header_fault fault = exr_header_fault::none;
  uint64_t at = 0;  // past the header when whole; else where the fault lies
};

// Walks the attributes from byte 8, calling `visit` for each until it
// returns false.
exr_header_walk walk_exr_header(byte_reader& file, std::size_t longest,
                                const std::function<bool(const exr_attribute&)>& visit);

// A box2i value: the corners of a window, both inclusive.
struct exr_box {
  int32_t x_min = 0, y_min = 0, x_max = -1, y_max = -1;
  bool operator!=(const exr_box& o) const {
    return x_min != o.x_min || y_min != o.y_min || x_max != o.x_max || y_max != o.y_max;
  }
};
exr_box exr_box_value(const unsigned char value[16]);

// A tiledesc value: the tiles' size, and how levels are made and rounded.
struct exr_tile_description {
  uint32_t width = 0, height = 0;
  unsigned level_mode = 0;     // one level, mipmap, ripmap
  unsigned rounding_mode = 0;  // down, up
};
exr_tile_description exr_tile_value(const unsigned char value[9]);

// The scanlines in one block of an OpenEXR scanline file compressed with
// `compression` (the file's compression attribute: 0 none … 9 DWAB), or 1
// for a value it does not know.
int exr_lines_per_block(int compression);
