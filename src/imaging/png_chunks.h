// A PNG file's framing, apart from its pixels: the signature, chunks with
// their CRCs, the zlib header in front of the image data and the IDAT
// chunks that carry it. Pure functions of their arguments, writing through
// a byte sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Receives the file's bytes in order; throws to abandon the write.
using png_byte_sink = std::function<void(const uint8_t* bytes, size_t size)>;

// A chunk as it stands in the file: its four-letter type and its data.
struct png_chunk {
  std::string type;
  std::string data;
};

bool operator==(const png_chunk& a, const png_chunk& b);

// The chunks that say how to show the pixels, which a joined image keeps
// from its first tile, in the order PNG wants them before the image data.
extern const char* const png_display_chunk_types[6];  // gAMA cHRM sRGB iCCP sBIT pHYs

bool is_png_display_chunk(const std::string& type);

// An iTXt chunk holding `text` compressed (compression flag 1, method 0:
// zlib at its best level), with no language tag or translated keyword.
// `keyword` is 1 to 79 Latin-1 characters, as PNG wants it. Throws
// std::bad_alloc when zlib cannot get memory.
png_chunk png_compressed_text_chunk(const std::string& keyword, const std::string& text);

// The channels of a colour type, as letters in sample order: 0 "Y", 2
// "RGB", 4 "YA", 6 "RGBA"; "" for the others (palette, unknown).
const char* png_channel_names(int colour_type);

// The samples a pixel of the colour type holds: 1 to 4, 0 for the others.
size_t png_channel_count(int colour_type);

// The longest IDAT data written, well below PNG's limit of 2^31 − 1 with room
// for the zlib header and the Adler-32.
constexpr size_t png_max_idat_data = size_t{1} << 30;

// `value` as PNG writes every number: four bytes, big-endian.
void png_put_u32(uint8_t* out, uint32_t value);

// The eight bytes that open every PNG file.
void write_png_signature(const png_byte_sink& sink);

// Length, type, data and the CRC of type and data.
void write_png_chunk(const png_byte_sink& sink, const char* type, const uint8_t* data,
                     size_t size);

// The two bytes in front of a zlib stream as zlib's deflate writes them for
// `level`: deflate with a 32 KiB window, no preset dictionary, the level hint.
void png_zlib_header(int level, uint8_t out[2]);

// The CRC of "IDAT" followed by `size` bytes of data.
uint32_t png_idat_crc(const uint8_t* data, size_t size);

// `data` as IDAT chunks of at most png_max_idat_data bytes each, whose CRCs
// (png_idat_crc of each piece) are known already. With ends_stream the last
// chunk also carries `adler`, the Adler-32 that ends the zlib stream.
void write_png_idat_chunks(const png_byte_sink& sink, const std::vector<uint8_t>& data,
                           const std::vector<uint32_t>& chunk_crcs, bool ends_stream,
                           uint32_t adler);

// The Adler-32 of two pieces one after the other, from each piece's and the
// second one's length.
uint32_t png_combine_adler(uint32_t first, uint32_t second, uint64_t second_bytes);
