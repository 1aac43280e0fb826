/*
 * Turns the raw attribute list of an OpenEXR header into names, types and value positions, with
 * small decoders for the values. The walk hands its visitor only where a value lies; the visitor
 * reads the bytes itself and may then pass them to a decoder. The decoders check neither size nor
 * range, so the caller must match the attribute's size first and judge the result after.
 */
#include "join/formats/exr/exr_header.h"

exr_name_read read_exr_name(byte_reader& file, uint64_t& at, std::size_t longest,
                            std::string& text) {
  text.clear();
  unsigned char c;
  for (;;) {
    if (!file.read(at, &c, 1)) return exr_name_read::ended;
    ++at;
    if (c == 0) return exr_name_read::read;
    // Tested after the NUL, so a name of exactly `longest` bytes passes: with 31, the 32nd byte
    // must be the NUL.
    if (text.size() == longest) return exr_name_read::too_long;
    text += static_cast<char>(c);
  }
}

exr_header_walk walk_exr_header(byte_reader& file, std::size_t longest,
                                const std::function<bool(const exr_attribute&)>& visit) {
  uint64_t at = 8;
  std::string name, type;
  for (;;) {
    switch (read_exr_name(file, at, longest, name)) {
      case exr_name_read::ended: return {exr_header_fault::name_ended, at};
      case exr_name_read::too_long: return {exr_header_fault::name_too_long, at};
      case exr_name_read::read: break;
    }
    if (name.empty()) return {exr_header_fault::none, at};
    switch (read_exr_name(file, at, longest, type)) {
      case exr_name_read::ended: return {exr_header_fault::type_ended, at};
      case exr_name_read::too_long: return {exr_header_fault::type_too_long, at};
      case exr_name_read::read: break;
    }
    unsigned char size_bytes[4];
    if (!file.read(at, size_bytes, 4)) return {exr_header_fault::size_missing, at};
    at += 4;
    const int32_t size = little_endian32(size_bytes);
    if (size < 0) return {exr_header_fault::negative_size, at};
    // Subtracting from the file's size, not adding to `at`, keeps the comparison free of overflow.
    if (file.size() - at < static_cast<uint64_t>(size)) return {exr_header_fault::value_ended, at};
    // The attribute refers to `name` and `type`, which the next turn overwrites, so a visitor must
    // copy what it keeps.
    if (!visit({name, type, at, static_cast<uint32_t>(size)})) {
      return {exr_header_fault::stopped, at};
    }
    at += static_cast<uint64_t>(size);
  }
}

exr_box exr_box_value(const unsigned char value[16]) {
  return {little_endian32(value), little_endian32(value + 4), little_endian32(value + 8),
          little_endian32(value + 12)};
}

exr_tile_description exr_tile_value(const unsigned char value[9]) {
  // The last byte packs both modes: 0x12 gives level mode 2 and rounding mode 1.
  return {static_cast<uint32_t>(little_endian32(value)),
          static_cast<uint32_t>(little_endian32(value + 4)), value[8] & 0x0fu,
          static_cast<unsigned>(value[8] >> 4)};
}

int exr_lines_per_block(int compression) {
  // By compression: NONE, RLE, ZIPS, ZIP, PIZ, PXR24, B44, B44A, DWAA, DWAB.
  constexpr int lines[exr_compression_count] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
  return compression >= 0 && compression < exr_compression_count ? lines[compression] : 1;
}
