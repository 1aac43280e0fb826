/*
 * Writes and reads whole PNG files for tests with libpng, and builds or splits their chunks
 * without it. Pixels travel as one flat array, row after row with the channels interleaved, one
 * element per sample whatever the bit depth. The writer packs that array into rows, and the reader
 * unpacks rows into it, then goes through the file a second time to list its chunks. The byte
 * builders at the end check neither chunk order nor content, so a test can also assemble a file
 * that a decoder should refuse.
 */
#include "png_test_images.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// The test helpers use libpng's simplest error path: a failure is fatal to
// the test, and the jump lands in the function that called libpng.
struct file_closer {
  // Owned: closed on return and also when an exception leaves the function, as after a libpng
  // error.
  FILE* file;
  ~file_closer() {
    if (file) std::fclose(file);
  }
};

// The uint8_t casts matter where char is signed: 0x89 would otherwise widen to 0xFFFFFF89 and
// spoil the higher bytes. The caller makes sure that four bytes exist from `at` on.
uint32_t big_endian(const std::string& bytes, std::size_t at) {
  return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
         (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

}  // namespace

// Samples stored per pixel. A palette image has one, the index, although its colours have three
// parts.
int test_channels(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    case PNG_COLOR_TYPE_PALETTE: return 1;
  }
  throw std::logic_error("colour type");
}

void write_test_png(const std::string& path, const test_png& image, int level) {
  file_closer out{std::fopen(path.c_str(), "wb")};
  if (!out.file) throw std::runtime_error("can't create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const int channels = test_channels(image.color_type);
  // Packed rows as libpng wants them, built before any libpng call.
  const int bits = image.bit_depth;
  // Rounded up to whole bytes: 5 grey pixels of 2 bits are 10 bits, so (10 + 7) / 8 gives 2 bytes.
  const std::size_t row_bytes =
      (static_cast<std::size_t>(image.width) * channels * bits + 7) / 8;
  std::vector<std::vector<png_byte>> rows(image.height, std::vector<png_byte>(row_bytes, 0));
  for (int y = 0; y < image.height; ++y) {
    for (int i = 0; i < image.width * channels; ++i) {
      const unsigned v = image.samples[static_cast<std::size_t>(y) * image.width * channels + i];
      if (bits == 16) {
        // PNG stores 16-bit samples high byte first, whatever the machine's own order.
        rows[y][2 * i] = static_cast<png_byte>(v >> 8);
        rows[y][2 * i + 1] = static_cast<png_byte>(v);
      } else if (bits == 8) {
        rows[y][i] = static_cast<png_byte>(v);
      } else {
        const int bit = i * bits;
        // Small samples fill each byte from its high end. With 2 bits, sample 5 starts at bit 10,
        // so it goes into byte 1 shifted left by 8 - 2 - 2 = 4. The OR relies on rows that start
        // zeroed and on values that fit the depth; a larger one would spill into its neighbour.
        rows[y][bit / 8] |= static_cast<png_byte>(v << (8 - bits - bit % 8));
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  std::vector<png_color> palette;
  // Three bytes make one entry, and an incomplete last entry is dropped: 7 bytes give 2 colours.
  for (std::size_t i = 0; i + 2 < image.palette.size(); i += 3) {
    palette.push_back({image.palette[i], image.palette[i + 1], image.palette[i + 2]});
  }
  // A libpng error in the calls below jumps back to here with a nonzero value. The vectors are all
  // built above this point, so the jump skips no destructor and the throw frees them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng failed writing " + path);
  }
  png_init_io(png, out.file);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, image.width, image.height, bits, image.color_type,
               image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  // The extra chunks land after IHDR and any PLTE and before the first IDAT. Each type must have
  // four characters, since libpng reads four bytes from the pointer.
  for (const test_chunk& chunk : image.chunks) {
    png_write_chunk(png, reinterpret_cast<png_const_bytep>(chunk.type.data()),
                    reinterpret_cast<png_const_bytep>(chunk.data.data()), chunk.data.size());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

test_png read_test_png(const std::string& path) {
  file_closer in{std::fopen(path.c_str(), "rb")};
  if (!in.file) throw std::runtime_error("can't open " + path);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Raised to the format's own maximum, because libpng's default limits refuse very wide or tall
  // images.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  // Declared before setjmp, so that a jump out of libpng leaves them intact to be destroyed
  // normally.
  test_png image;
  std::vector<std::vector<png_byte>> rows;
  std::vector<png_bytep> pointers;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("libpng failed reading " + path);
  }
  png_init_io(png, in.file);
  png_read_info(png, info);
  image.width = static_cast<int>(png_get_image_width(png, info));
  image.height = static_cast<int>(png_get_image_height(png, info));
  image.color_type = png_get_color_type(png, info);
  image.bit_depth = png_get_bit_depth(png, info);
  image.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  // Has to come before png_read_update_info, which settles the row layout that png_get_rowbytes
  // then reports.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  rows.assign(image.height, std::vector<png_byte>(png_get_rowbytes(png, info)));
  for (auto& row : rows) pointers.push_back(row.data());
  png_read_image(png, pointers.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  const int channels = test_channels(image.color_type);
  for (const auto& row : rows) {
    for (int i = 0; i < image.width * channels; ++i) {
      image.samples.push_back(image.bit_depth == 16
                                  ? static_cast<uint16_t>((row[2 * i] << 8) | row[2 * i + 1])
                                  : row[i]);
    }
  }
  // This list includes IHDR, IDAT and IEND, unlike the extra chunks that write_test_png takes, so
  // an image read here can't simply be written back with its chunks.
  image.chunks = chunks_of(path);
  return image;
}

std::vector<test_chunk> chunks_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<test_chunk> chunks;
  // Starts behind the 8-byte signature, which isn't checked. Twelve bytes are the length, type and
  // CRC of an empty chunk; a shorter remainder ends the walk without an error. An IHDR at 8 with
  // 13 bytes of data puts the next chunk at 8 + 12 + 13 = 33.
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const uint32_t length = big_endian(bytes, at);
    if (at + 12 + length > bytes.size()) throw std::runtime_error(path + ": chunk runs past the end");
    test_chunk chunk{bytes.substr(at + 4, 4), bytes.substr(at + 8, length)};
    // The CRC covers the type and the data but not the length field, hence length + 4 bytes from
    // the type on.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), length + 4));
    if (crc != big_endian(bytes, at + 8 + length)) {
      throw std::runtime_error(path + ": bad CRC in " + chunk.type);
    }
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

namespace {

std::string big_endian_bytes(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

}  // namespace

std::string png_bytes(const std::vector<test_chunk>& chunks) {
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  for (const test_chunk& chunk : chunks) {
    const std::string body = chunk.type + chunk.data;
    // Length and CRC are computed here, so they match even when the chunk's content is nonsense.
    // The length counts the data alone, the CRC the type as well.
    bytes += big_endian_bytes(static_cast<uint32_t>(chunk.data.size())) + body +
             big_endian_bytes(static_cast<uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  }
  return bytes;
}

std::string ihdr_data(uint32_t width, uint32_t height, int bit_depth, int color_type,
                      bool interlaced) {
  // The braces make a string of five characters, zeros included, for 13 bytes in all. The two
  // zeros are the compression and filter methods, the last byte is 1 for Adam7.
  return big_endian_bytes(width) + big_endian_bytes(height) +
         std::string{static_cast<char>(bit_depth), static_cast<char>(color_type), 0, 0,
                     static_cast<char>(interlaced ? 1 : 0)};
}

std::string zlib_stream(const std::string& raw) {
  // compressBound gives the worst case, so the buffer suffices even for data that doesn't shrink.
  // compress2 then overwrites size with the length really used, and the resize cuts off the rest.
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9) != Z_OK) {
    throw std::runtime_error("zlib refused to compress");
  }
  out.resize(size);
  return out;
}
