// Written by hand: libpng and the OpenEXR library check these things only
// while they decode, one file at a time, and stop at the first fault.
#include "join/formats/image_structure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Walks the container structure of a PNG or OpenEXR file without decoding a pixel, and answers
// with an empty string or the first reason to refuse it. Both image_structure_problem overloads
// wrap their input in a byte_reader, and structure_of hands that to png_structure or
// exr_structure. The PNG walk goes chunk by chunk from the signature to IEND, then compares the
// compressed size with the declared rows. The OpenEXR walk must first read the header, since the
// size and place of the offset table follow from it, and then visits the block behind each entry.
// File sizes and offsets are 64-bit and are checked against the bytes left before they are used.
constexpr const char* truncated = "the file ends early (truncated?)";

// A file's bytes, read at any offset: from memory or from an open file.
class byte_reader {
 public:
  // Neither constructor takes ownership: the bytes or the descriptor must stay valid as long as
  // the reader is used, and closing the descriptor is left to the caller.
  byte_reader(const unsigned char* bytes, std::size_t size) : memory_(bytes), size_(size) {}
  byte_reader(int fd, uint64_t size) : fd_(fd), size_(size) {}

  uint64_t size() const { return size_; }
  // An error of the file system, or 0.
  int error() const { return error_; }

  // Reads `count` bytes at `at`; false when they pass the end or the read
  // fails (error() then tells).
  bool read(uint64_t at, unsigned char* to, std::size_t count) {
    // Compares with the bytes left instead of computing at + count, which could wrap around for an
    // offset taken from a damaged file.
    if (at > size_ || count > size_ - at) return false;
    if (memory_ != nullptr) {
      std::memcpy(to, memory_ + at, count);
      return true;
    }
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped until the
    // count is reached. It leaves the descriptor's own file position alone.
    while (count > 0) {
      const ssize_t got = ::pread(fd_, to, count, static_cast<off_t>(at));
      // A signal interrupted the read before any byte came: try again, this is not a failure.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // A file that shrinks while it is read ends early like a cut one.
        if (got < 0) error_ = errno;
        return false;
      }
      to += got;
      at += static_cast<uint64_t>(got);
      count -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  // Chooses the mode: non-null reads from memory, null reads through fd_.
  const unsigned char* memory_ = nullptr;
  int fd_ = -1;
  uint64_t size_ = 0;
  // Set by a failed read and not cleared again, so structure_of can still see it after the checks
  // have returned their own reason.
  int error_ = 0;
};

uint32_t big_endian32(const unsigned char* p) {
  // Each byte is widened to unsigned before the shift: as a promoted int, a top byte of 0x80 or
  // more shifted by 24 would not fit.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

int32_t little_endian32(const unsigned char* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

uint64_t little_endian64(const unsigned char* p) {
  uint64_t value = 0;
  // Starts at the last byte, the most significant one, and shifts it up as the lower ones follow.
  for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// A sum that would wrap stays at UINT64_MAX, so an absurd size from a damaged header remains huge
// and fails the later comparison with the file size instead of wrapping to a small number that
// passes.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t saturating_multiply(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// ---------------------------------------------------------------------------
// PNG

constexpr unsigned char png_signature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};

// Deflate's best: a 258-byte match coded in two bits (one for the length,
// one for the distance) is 1032 bytes of output a byte of input.
constexpr uint64_t deflate_max_ratio = 1032;

int png_channels(int color_type) {
  switch (color_type) {
    case 0: return 1;  // grey
    case 2: return 3;  // RGB
    case 3: return 1;  // palette index
    case 4: return 2;  // grey + alpha
    case 6: return 4;  // RGBA
  }
  // An unknown colour type has no channels. png_structure does not get this far with one, because
  // valid_bit_depth refuses it first.
  return 0;
}

bool valid_bit_depth(int color_type, int depth) {
  switch (color_type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
  }
  return false;
}

// Compares with the ASCII letters directly, so the locale plays no part. A type that passes is
// also printable, which lets chunk_name put it into a message.
bool chunk_type_valid(const unsigned char* type) {
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = type[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// "chunk 3 (IDAT)": chunks are counted from 1, the signature not counted.
std::string chunk_name(std::size_t index, const std::string& type) {
  return "chunk " + std::to_string(index) + " (" + type + ")";
}

std::string thousands(uint64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right so that the positions still to come do not move: 1234567 becomes 1234,567
  // and then 1,234,567.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string png_structure(byte_reader& file) {
  unsigned char signature[8];
  if (!file.read(0, signature, sizeof signature) ||
      std::memcmp(signature, png_signature, sizeof signature) != 0) {
    return "not a PNG file";
  }
  // The offset of the next chunk's header. It moves on only after a chunk's checksum has matched,
  // so it stands on a chunk boundary at the top of each round.
  uint64_t at = 8;
  std::size_t index = 0;
  unsigned char ihdr[13] = {};
  bool have_palette = false;
  // in_idat is true while the current run of IDAT chunks lasts; idat_ended becomes true at the
  // first other chunk after it. Together they show a second run, and at the end whether there was
  // image data at all.
  bool in_idat = false;
  bool idat_ended = false;
  uint64_t idat_bytes = 0;
  // Chunk data passes through this 64 KiB buffer in pieces, so a chunk that declares gigabytes
  // costs no more memory than a small one.
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    // The file stops exactly between two chunks. With bytes left over but fewer than a header
    // needs, the read below reports the truncation instead.
    if (at == file.size()) {
      if (index == 0) return truncated;
      return "no IEND chunk at the end (truncated?)";
    }
    unsigned char head[8];
    if (!file.read(at, head, sizeof head)) return truncated;
    ++index;
    const uint32_t length = big_endian32(head);
    if (!chunk_type_valid(head + 4)) {
      return "a damaged chunk header at byte " + thousands(at) + " (damaged file)";
    }
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    // PNG limits a chunk's length to 2^31 - 1.
    if (length > 0x7fffffffu) return chunk_name(index, type) + " has a damaged length";
    // What follows the 8-byte header must hold the data and the 4-byte checksum. The subtraction
    // cannot wrap, because the header has just been read. Testing here also spares reading a long
    // chunk whose end is missing.
    if (file.size() - at - 8 < uint64_t{length} + 4) return truncated;
    // Fixing the length at 13 here is what makes the copy into ihdr below valid: the whole chunk
    // then arrives in a single piece.
    if (index == 1 && (type != "IHDR" || length != sizeof ihdr)) {
      return "the IHDR chunk is missing or damaged";
    }

    // The checksum covers the type and the data, read in pieces.
    uLong crc = crc32(0, head + 4, 4);
    for (uint64_t done = 0; done < length;) {
      const std::size_t piece =
          static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), length - done));
      if (!file.read(at + 8 + done, buffer.data(), piece)) return truncated;
      if (index == 1) std::memcpy(ihdr, buffer.data(), sizeof ihdr);
      crc = crc32(crc, buffer.data(), static_cast<uInt>(piece));
      done += piece;
    }
    unsigned char stored[4];
    if (!file.read(at + 8 + length, stored, sizeof stored)) return truncated;
    if (big_endian32(stored) != static_cast<uint32_t>(crc)) {
      return chunk_name(index, type) + " has a wrong checksum (damaged file)";
    }
    // 12 is the length, type and checksum fields, 4 bytes each, around the data.
    at += uint64_t{length} + 12;

    if (index == 1) {
      const uint32_t width = big_endian32(ihdr);
      const uint32_t height = big_endian32(ihdr + 4);
      const int depth = ihdr[8];
      const int color_type = ihdr[9];
      // Beyond size and depth, PNG defines only method 0 for compression (byte 10) and for
      // filtering (byte 11), and 0 or 1 for interlacing (byte 12). The row computation at the end
      // relies on these values having been checked.
      if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu ||
          !valid_bit_depth(color_type, depth) || ihdr[10] != 0 || ihdr[11] != 0 ||
          ihdr[12] > 1) {
        return "the IHDR chunk is damaged (its size, depth or method is not valid)";
      }
      continue;
    }
    if (type == "IHDR") return "a second IHDR chunk (damaged file)";
    if (type == "IDAT") {
      // The sequence IDAT, tEXt, IDAT is refused at its second IDAT: the image data must be one
      // unbroken run, though the run may consist of many chunks.
      if (idat_ended) {
        return "the image data (IDAT chunks) is split by other chunks (damaged file)";
      }
      // The palette has to come before the image data, so the first IDAT is the moment to decide;
      // a PLTE found later would not help.
      if (ihdr[9] == 3 && !have_palette) return "a palette image without a PLTE chunk";
      in_idat = true;
      idat_bytes += length;
      continue;
    }
    // Every chunk type other than IDAT ends the run, IEND included. That is why idat_ended is
    // already set after the loop even when nothing stands between the last IDAT and IEND.
    if (in_idat) {
      in_idat = false;
      idat_ended = true;
    }
    if (type == "PLTE") have_palette = true;
    if (type == "acTL" && !idat_ended) {
      return "an animated PNG (acTL chunk), which the joiner can't join: save every tile as "
             "a still image";
    }
    if (type == "IEND") {
      // The offset has already moved past IEND's checksum, so it must now equal the file size.
      if (at != file.size()) return "data after the IEND chunk (damaged file)";
      break;
    }
    // A critical chunk (its first letter upper case) that a decoder does
    // not know means an image that it cannot read.
    if (head[4] >= 'A' && head[4] <= 'Z' && type != "PLTE") {
      return chunk_name(index, type) + " is an unknown critical chunk";
    }
  }
  if (!idat_ended) return "no image data (IDAT chunk)";

  const uint32_t width = big_endian32(ihdr);
  const uint32_t height = big_endian32(ihdr + 4);
  const uint64_t rows = png_declared_row_bytes(width, height, ihdr[8], ihdr[9], ihdr[12] == 1);
  // For example, 1000 x 1000 pixels of 8-bit RGB need 1000 rows of 3001 bytes, 3,001,000 in all;
  // divided by 1032 that is 2907, so image data of 2906 bytes is refused. The division rounds down
  // in the file's favour, and dividing the rows rather than multiplying the data avoids an
  // overflow.
  if (rows / deflate_max_ratio > idat_bytes) {
    return "its " + thousands(idat_bytes) + " bytes of image data can't hold the " +
           std::to_string(width) + " x " + std::to_string(height) + " pixels it declares (" +
           thousands(rows) + " bytes of rows; deflate packs at most 1032 bytes into one)";
  }
  return {};
}

// ---------------------------------------------------------------------------
// OpenEXR

constexpr uint32_t exr_tiled_flag = 0x200;
constexpr uint32_t exr_long_names_flag = 0x400;
// Deep and multi-part files arrange their headers and blocks differently from what the code below
// reads, so either flag makes read_exr_header stop early.
constexpr uint32_t exr_deep_flag = 0x800;
constexpr uint32_t exr_multi_part_flag = 0x1000;

// Scanlines in one block, by compression (NONE, RLE, ZIPS, ZIP, PIZ,
// PXR24, B44, B44A, DWAA, DWAB).
constexpr int exr_lines_per_block_table[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};

// The defaults mean that nothing has been read: the empty window (0 to -1) gives a width and
// height of 0, and compression -1 is outside the table. A missing attribute therefore fails the
// same range checks as a bad one.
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
    // The offset advances past each byte read, also when the name turns out too long. The caller
    // uses this to tell the two failures apart: at the end of the file it is a truncation, before
    // it a damaged header.
    if (!file.read(at, &c, 1)) return false;
    ++at;
    if (c == 0) return true;
    // Tested after the terminator, so a name of exactly the longest length passes: with a limit of
    // 31, a 32nd byte that is not NUL fails.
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
  // A file too short for 8 bytes is still tested on its first 4, so that a short file of another
  // kind is called not OpenEXR rather than truncated. Below 4 bytes nothing can be told, and it
  // counts as truncated.
  if ((whole || file.read(0, start, 4)) && little_endian32(start) != 20000630) {
    return "not an OpenEXR file";
  }
  if (!whole) return truncated;
  const uint32_t version = static_cast<uint32_t>(little_endian32(start + 4));
  if ((version & (exr_deep_flag | exr_multi_part_flag)) != 0 || (version & 0xff) != 2) {
    // An empty reason alone would mean a header ready for use; checkable set to false tells
    // exr_structure to stop, because the header's fields have not been filled.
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
      return at >= file.size() ? truncated : "damaged OpenEXR header";
    }
    // An empty name, a single NUL byte, ends the attribute list. The offset then stands on the
    // first byte of the offset table.
    if (name.empty()) break;
    unsigned char size_bytes[4];
    if (!exr_name(file, at, longest, type) || !file.read(at, size_bytes, 4)) {
      return at >= file.size() ? truncated : "damaged OpenEXR header";
    }
    at += 4;
    const int32_t size = little_endian32(size_bytes);
    if (size < 0) return "damaged OpenEXR header";
    if (file.size() - at < static_cast<uint64_t>(size)) return truncated;
    unsigned char value[16];
    // An attribute counts only when its name, type and size all agree, which also keeps each read
    // within value. A dataWindow of another size is skipped like an unknown attribute, and the
    // file is then refused for having no window.
    if (name == "dataWindow" && type == "box2i" && size == 16) {
      if (!file.read(at, value, 16)) return truncated;
      header.x_min = little_endian32(value);
      header.y_min = little_endian32(value + 4);
      header.x_max = little_endian32(value + 8);
      header.y_max = little_endian32(value + 12);
      have_window = true;
    } else if (name == "compression" && type == "compression" && size == 1) {
      if (!file.read(at, value, 1)) return truncated;
      header.compression = value[0];
    } else if (name == "tiles" && type == "tiledesc" && size == 9) {
      if (!file.read(at, value, 9)) return truncated;
      header.tile_width = static_cast<uint32_t>(little_endian32(value));
      header.tile_height = static_cast<uint32_t>(little_endian32(value + 4));
      header.level_mode = value[8] & 0x0f;
      header.rounding_mode = value[8] >> 4;
    }
    // Moves by the declared size, whether or not the value was read, so unknown attributes are
    // stepped over.
    at += static_cast<uint64_t>(size);
  }
  // Widened to 64 bits first: a window from -2^31 to 2^31 - 1 is 2^32 wide, which does not fit in
  // 32 bits.
  const int64_t width = int64_t{header.x_max} - header.x_min + 1;
  const int64_t height = int64_t{header.y_max} - header.y_min + 1;
  if (!have_window || width < 1 || height < 1 || header.compression < 0 ||
      header.compression >= static_cast<int>(std::size(exr_lines_per_block_table))) {
    return "damaged OpenEXR header";
  }
  // A tile side of 0 would divide by zero in ceil_div. The level and rounding modes are limited to
  // the values exr_block_count tells apart.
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
  // For a size of 5 the loop stops at 4 levels, since 8 is the first power of two not below it.
  // Rounding up keeps 4 (sizes 5, 3, 2, 1); rounding down gives 3 (sizes 5, 2, 1).
  return levels;
}

int64_t exr_level_size(int64_t size, int level, int rounding_mode) {
  const int64_t divisor = int64_t{1} << level;
  const int64_t sized = rounding_mode == 0 ? size / divisor : (size + divisor - 1) / divisor;
  // A side never shrinks below 1. In a mipmap the shorter side reaches 1 first and stays there
  // while the longer one goes on shrinking.
  return std::max<int64_t>(1, sized);
}

uint64_t ceil_div(int64_t a, int64_t b) { return static_cast<uint64_t>((a + b - 1) / b); }

// The number of blocks the offset table lists.
uint64_t exr_block_count(const exr_header& header) {
  const int64_t width = int64_t{header.x_max} - header.x_min + 1;
  const int64_t height = int64_t{header.y_max} - header.y_min + 1;
  // A last block with fewer lines still has its entry: 1080 lines in blocks of 16 make 68 blocks,
  // not 67.
  if (!header.tiled) return ceil_div(height, exr_lines_per_block_table[header.compression]);
  const int x_levels = header.level_mode == 0 ? 1 : exr_level_count(width, header.rounding_mode);
  const int y_levels = header.level_mode == 0 ? 1 : exr_level_count(height, header.rounding_mode);
  uint64_t blocks = 0;
  auto tiles = [&](int lx, int ly) {
    return saturating_multiply(
        ceil_div(exr_level_size(width, lx, header.rounding_mode), header.tile_width),
        ceil_div(exr_level_size(height, ly, header.rounding_mode), header.tile_height));
  };
  // For example, 100 x 50 pixels in 32 x 32 tiles, rounded down, have 7 levels: 4 x 2 = 8 tiles,
  // then 2 for 50 x 25, then 1 for each of the five smaller levels, 15 in all.
  if (header.level_mode == 1) {
    // Mipmap levels shrink both sides at once, as many as the larger needs.
    for (int level = 0; level < std::max(x_levels, y_levels); ++level) {
      blocks = saturating_add(blocks, tiles(level, level));
    }
  } else {
    // A ripmap shrinks each side on its own, so every pair of levels has its tiles. A file with a
    // single level comes here too, with one level on each axis.
    for (int ly = 0; ly < y_levels; ++ly) {
      for (int lx = 0; lx < x_levels; ++lx) blocks = saturating_add(blocks, tiles(lx, ly));
    }
  }
  return blocks;
}

std::string exr_structure(byte_reader& file) {
  exr_header header;
  bool checkable = true;
  const std::string problem = read_exr_header(file, header, checkable);
  if (!problem.empty() || !checkable) return problem;
  const uint64_t blocks = exr_block_count(header);
  // Each entry takes 8 bytes. This test must come before the multiplication below: it bounds
  // blocks by the file's size, so table_end cannot overflow even when the count was saturated.
  if (blocks > (file.size() - header.table_start) / 8) {
    return "the offset table ends past the end of the file (truncated?)";
  }
  const uint64_t table_end = header.table_start + blocks * 8;
  // A tile block starts with four 32-bit coordinates and its data size, a scanline block with its
  // first line and its data size. In both the size is the last 4 bytes of the block header, which
  // is where it is read from below.
  const std::size_t block_header = header.tiled ? 20 : 8;
  const int lines = exr_lines_per_block_table[header.compression];
  // Holds at most 8192 entries (64 KiB) at a time, so the memory used does not grow with the
  // table. The count is at least 1, because the window is not empty, and so the loop's step is not
  // 0.
  std::vector<unsigned char> table(static_cast<std::size_t>(std::min<uint64_t>(blocks, 8192) * 8));
  for (uint64_t first = 0; first < blocks; first += table.size() / 8) {
    const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(table.size() / 8,
                                                                          blocks - first));
    if (!file.read(header.table_start + first * 8, table.data(), count * 8)) return truncated;
    for (std::size_t i = 0; i < count; ++i) {
      const uint64_t block = first + i;
      const uint64_t offset = little_endian64(table.data() + i * 8);
      const std::string which = (header.tiled ? "tile block " : "line block ") +
                                std::to_string(block);
      // An entry of 0, which says that no block was written, is caught here too.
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
      // Neither subtraction can wrap, since the block header was just read in full at this offset.
      if (file.size() - offset - block_header < static_cast<uint64_t>(size)) {
        return which + " lies past the end of the file (truncated?)";
      }
    }
  }
  return {};
}

std::string structure_of(byte_reader& file, image_container container) {
  std::string problem =
      container == image_container::png ? png_structure(file) : exr_structure(file);
  // To the checks a failed read looks like a file that ends early. The system's own reason
  // replaces that, so an I/O error is not reported as a truncated image.
  if (file.error() != 0) problem = std::strerror(file.error());
  return problem;
}

bool ends_with_folded(const std::string& text, const char* ending) {
  const std::size_t length = std::strlen(ending);
  if (text.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[text.size() - length + i];
    // Only the path's letters are folded, and only ASCII ones, so the ending passed in has to be
    // in lower case.
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != ending[i]) return false;
  }
  return true;
}

}  // namespace

int exr_lines_per_block(int compression) {
  return compression >= 0 && compression < static_cast<int>(std::size(exr_lines_per_block_table))
             ? exr_lines_per_block_table[compression]
             : 1;
}

bool container_for_path(const std::string& path, image_container& container) {
  if (ends_with_folded(path, ".png")) {
    container = image_container::png;
    return true;
  }
  if (ends_with_folded(path, ".exr")) {
    container = image_container::exr;
    return true;
  }
  // The container is left as it was when no extension matches, so the caller must look at the
  // result before using it.
  return false;
}

std::string image_structure_problem(const std::string& path, image_container container) {
  // Without blocking, so that a FIFO is refused rather than waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat status;
  std::string problem;
  // Asks the open descriptor rather than the path, so the type and size belong to the very file
  // that is then read.
  if (::fstat(fd, &status) != 0) {
    problem = std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    problem = "a directory, not an image";
  } else if (!S_ISREG(status.st_mode)) {
    problem = "not a regular file";
  } else {
    // The size is taken once, here. Bytes appended later are not seen, and if the file shrinks,
    // reading past its new end counts as truncation.
    byte_reader file(fd, static_cast<uint64_t>(status.st_size));
    problem = structure_of(file, container);
  }
  ::close(fd);
  return problem;
}

std::string image_structure_problem(const unsigned char* bytes, std::size_t size,
                                    image_container container) {
  byte_reader file(bytes, size);
  return structure_of(file, container);
}

uint64_t png_declared_row_bytes(uint32_t width, uint32_t height, int bit_depth, int color_type,
                                bool interlaced) {
  const uint64_t pixel_bits = static_cast<uint64_t>(png_channels(color_type)) *
                              static_cast<uint64_t>(bit_depth);
  auto rows = [&](uint64_t w, uint64_t h) {
    // An Adam7 pass can be empty in a small image. It then has no rows at all, and so no filter
    // bytes either.
    if (w == 0 || h == 0) return uint64_t{0};
    // Bits are rounded up to whole bytes, and the filter byte is added: 10 pixels of 1 bit take 2
    // + 1 = 3 bytes.
    const uint64_t row = (w * pixel_bits + 7) / 8 + 1;  // w < 2^32, pixel bits <= 64
    return saturating_multiply(row, h);
  };
  if (!interlaced) return rows(width, height);
  // Adam7's seven passes: first column and row, and their steps.
  static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  uint64_t total = 0;
  for (const auto& pass : passes) {
    // Counts the columns from the pass's first one at its step, rounded up. The comparison comes
    // first because the subtraction is unsigned: at width 4 the second pass, which starts at
    // column 4, has none, and at width 5 it has one.
    const uint64_t w = width > uint32_t(pass[0]) ? (width - pass[0] + pass[2] - 1) / pass[2] : 0;
    const uint64_t h = height > uint32_t(pass[1]) ? (height - pass[1] + pass[3] - 1) / pass[3] : 0;
    // An 8 x 8 image of 8-bit grey gives 2 + 2 + 3 + 6 + 10 + 20 + 36 = 79 bytes over the seven
    // passes, against 72 without interlacing: the pixels are the same, but there are 15 filter
    // bytes instead of 8.
    total = saturating_add(total, rows(w, h));
  }
  return total;
}
