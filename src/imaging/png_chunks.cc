/*
 * Writes the parts of a PNG file that surround its pixels, passing each piece to the caller's sink
 * in file order and keeping no state between calls. A chunk's CRC starts from its type letters and
 * runs on through its data. Image data compressed elsewhere can come with the CRCs of its pieces
 * already worked out, and the combine functions of zlib then join checksums without reading the
 * data again.
 */
#include "imaging/png_chunks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace {

const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// PNG's CRC covers the type and the data but not the length, so this value is the start from which
// the data's CRC continues.
uint32_t crc_of_type(const char* type) {
  return crc32(0, reinterpret_cast<const Bytef*>(type), 4);
}

}  // namespace

void png_put_u32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

bool operator==(const png_chunk& a, const png_chunk& b) {
  return a.type == b.type && a.data == b.data;
}

const char* const png_display_chunk_types[6] = {"gAMA", "cHRM", "sRGB", "iCCP", "sBIT", "pHYs"};

bool is_png_display_chunk(const std::string& type) {
  // The table holds C strings, but `type` is a std::string, so the comparison is by text and not
  // by pointer.
  return std::find(std::begin(png_display_chunk_types), std::end(png_display_chunk_types),
                   type) != std::end(png_display_chunk_types);
}

png_chunk png_compressed_text_chunk(const std::string& keyword, const std::string& text) {
  png_chunk chunk{"iTXt", keyword};
  // Keyword's NUL, compressed, zlib; empty language tag and translated
  // keyword, each ended by its NUL.
  chunk.data.append("\0\1\0\0\0", 5);
  const std::size_t at = chunk.data.size();
  // The compressed length is not known in advance, so the data first grows by zlib's worst case.
  // compress2 replaces `size` with the length it really wrote, and the second resize cuts the rest
  // off. With that much room and a valid level, running out of memory is the failure left.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  chunk.data.resize(at + size);
  const int status = compress2(reinterpret_cast<Bytef*>(&chunk.data[at]), &size,
                               reinterpret_cast<const Bytef*>(text.data()),
                               static_cast<uLong>(text.size()), Z_BEST_COMPRESSION);
  if (status != Z_OK) throw std::bad_alloc();
  chunk.data.resize(at + size);
  return chunk;
}

const char* png_channel_names(int colour_type) {
  switch (colour_type) {
    case 0: return "Y";
    case 2: return "RGB";
    case 4: return "YA";
    case 6: return "RGBA";
    default: return "";
  }
}

// Zero doubles as the mark of a colour type that is not written; write_png_head refuses a format
// on it.
size_t png_channel_count(int colour_type) { return std::strlen(png_channel_names(colour_type)); }

void write_png_signature(const png_byte_sink& sink) { sink(png_signature, sizeof png_signature); }

void write_png_chunk(const png_byte_sink& sink, const char* type, const uint8_t* data,
                     size_t size) {
  uint8_t head[8];
  png_put_u32(head, static_cast<uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  sink(head, sizeof head);
  // An empty chunk skips the sink and the data CRC, so `data` may be null, as it is for IEND.
  if (size > 0) sink(data, size);
  uint8_t tail[4];
  // crc32 with no buffer would return its initial value, not the type's CRC.
  const uint32_t crc = size > 0 ? crc32_z(crc_of_type(type), data, size) : crc_of_type(type);
  png_put_u32(tail, crc);
  sink(tail, sizeof tail);
}

void png_zlib_header(int level, uint8_t out[2]) {
  const int level_hint = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const unsigned cmf = 0x78;
  unsigned flg = static_cast<unsigned>(level_hint) << 6;
  // The low five bits make the two bytes, read as one big-endian number, a multiple of 31. Level 6
  // gives 0x7880, which leaves 3, so 28 is added and the header is 78 9C. A remainder of 0 adds
  // 31, which still fits the five bits.
  flg += 31 - ((cmf * 256 + flg) % 31);
  out[0] = static_cast<uint8_t>(cmf);
  out[1] = static_cast<uint8_t>(flg);
}

uint32_t png_idat_crc(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(crc_of_type("IDAT"), data, size));
}

void write_png_idat_chunks(const png_byte_sink& sink, const std::vector<uint8_t>& data,
                           const std::vector<uint32_t>& chunk_crcs, bool ends_stream,
                           uint32_t adler) {
  uint8_t trailer[4];
  png_put_u32(trailer, adler);
  // The CRC list sets the number of chunks, so it must hold one entry per started piece of
  // png_max_idat_data: 2.5 GiB need three. An empty list writes nothing, not even the Adler-32.
  for (size_t i = 0; i < chunk_crcs.size(); ++i) {
    const size_t at = i * png_max_idat_data;
    const size_t n = std::min(data.size() - at, png_max_idat_data);
    const bool with_trailer = ends_stream && i + 1 == chunk_crcs.size();
    uint32_t crc = chunk_crcs[i];
    uint8_t head[8];
    png_put_u32(head, static_cast<uint32_t>(n + (with_trailer ? 4 : 0)));
    std::memcpy(head + 4, "IDAT", 4);
    sink(head, sizeof head);
    sink(data.data() + at, n);
    if (with_trailer) {
      sink(trailer, sizeof trailer);
      // Extends the known CRC by the four trailer bytes, from their own CRC and length, without
      // going over the piece's data again.
      crc = static_cast<uint32_t>(crc32_combine(crc, crc32(0, trailer, 4), 4));
    }
    uint8_t tail[4];
    png_put_u32(tail, crc);
    sink(tail, sizeof tail);
  }
}

uint32_t png_combine_adler(uint32_t first, uint32_t second, uint64_t second_bytes) {
  // The order of the pieces matters, and only the second one's length enters the sum.
  return static_cast<uint32_t>(adler32_combine(first, second, static_cast<z_off_t>(second_bytes)));
}
