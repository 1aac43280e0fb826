// The PNG framing and one strip's compression, each alone: the chunks are
// checked with zlib's own CRC, the zlib header against the one zlib's
// deflate writes, and strips are inflated by zlib.
#include "imaging/png_chunks.h"
#include "join/formats/png/png_strip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

png_byte_sink collect(bytes& out) {
  return [&out](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); };
}

uint32_t read_u32(const bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

uint32_t crc_of(const std::string& type_and_data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(type_and_data.data()),
            static_cast<uInt>(type_and_data.size())));
}

TEST(PngChunks, LengthTypeDataAndCrc) {
  for (const std::string& data : {std::string(), std::string("\x00\x01\xff", 3),
                                  std::string(70000, 'x')}) {
    bytes file;
    write_png_chunk(collect(file), "tEXt", reinterpret_cast<const uint8_t*>(data.data()),
                    data.size());
    ASSERT_EQ(12 + data.size(), file.size());
    EXPECT_EQ(data.size(), read_u32(file, 0));
    EXPECT_EQ("tEXt", std::string(file.begin() + 4, file.begin() + 8));
    EXPECT_EQ(data, std::string(file.begin() + 8, file.end() - 4));
    EXPECT_EQ(crc_of("tEXt" + data), read_u32(file, 8 + data.size())) << data.size();
  }
}

TEST(PngChunks, SignatureAsPngWantsIt) {
  bytes file;
  write_png_signature(collect(file));
  EXPECT_EQ((bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}), file);
}

// The header that zlib's own deflate writes, at every level and with each
// strategy the writer uses.
TEST(PngChunks, ZlibHeaderAsZlibWritesIt) {
  for (int level = 0; level <= 9; ++level) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED}) {
      z_stream z{};
      ASSERT_EQ(Z_OK, deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy));
      uint8_t input = 7;
      uint8_t out[64];
      z.next_in = &input;
      z.avail_in = 1;
      z.next_out = out;
      z.avail_out = sizeof out;
      ASSERT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
      deflateEnd(&z);
      uint8_t header[2];
      png_zlib_header(level, header);
      EXPECT_EQ(out[0], header[0]) << "level " << level;
      EXPECT_EQ(out[1], header[1]) << "level " << level << " strategy " << strategy;
    }
  }
}

// IDAT chunks of a strip: the data as it is, the CRCs given, and the stream's
// Adler-32 appended (its CRC extended) only where the stream ends.
TEST(PngChunks, IdatChunksCarryTheAdlerOnlyAtTheEnd) {
  const bytes data = {1, 2, 3, 4, 5};
  const std::string as_text(data.begin(), data.end());
  for (bool ends : {false, true}) {
    bytes file;
    write_png_idat_chunks(collect(file), data, {png_idat_crc(data.data(), data.size())}, ends,
                          0x01020304);
    const std::string payload = as_text + (ends ? std::string("\x01\x02\x03\x04") : "");
    ASSERT_EQ(12 + payload.size(), file.size()) << ends;
    EXPECT_EQ(payload.size(), read_u32(file, 0));
    EXPECT_EQ("IDAT", std::string(file.begin() + 4, file.begin() + 8));
    EXPECT_EQ(payload, std::string(file.begin() + 8, file.end() - 4));
    EXPECT_EQ(crc_of("IDAT" + payload), read_u32(file, 8 + payload.size())) << ends;
  }
}

TEST(PngChunks, AdlerOfTwoPiecesIsTheAdlerOfBoth) {
  const std::string a = "filtered rows of one strip", b = "and of the next one";
  const auto adler_of = [](const std::string& s) {
    return static_cast<uint32_t>(
        adler32(1, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
  };
  EXPECT_EQ(adler_of(a + b), png_combine_adler(adler_of(a), adler_of(b), b.size()));
  EXPECT_EQ(adler_of(b), png_combine_adler(1, adler_of(b), b.size()));
}

// Rows of 3 bytes: a gradient, so that every filter leaves something.
bytes raw_rows(size_t rows, size_t row_bytes) {
  bytes raw(rows * row_bytes);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7 + i / row_bytes);
  return raw;
}

bytes with_adler(bytes stream, uint32_t adler) {
  for (int shift : {24, 16, 8, 0}) stream.push_back(static_cast<uint8_t>(adler >> shift));
  return stream;
}

bytes inflate_all(const bytes& stream) {
  bytes out(1 << 16);
  z_stream z{};
  inflateInit(&z);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return status == Z_STREAM_END ? out : bytes();
}

// A strip cut anywhere, each piece compressed alone with the rows before it
// as context: the pieces concatenate into one zlib stream that zlib inflates
// (checking the combined Adler-32) to the rows filtered as one image.
TEST(PngStrip, PiecesCutAnywhereMakeOneStream) {
  const size_t row_bytes = 6;  // two RGB pixels
  const size_t rows = 9;
  const bytes raw = raw_rows(rows, row_bytes);
  for (png_filter filter : {png_filter::none, png_filter::sub, png_filter::paeth,
                            png_filter::adaptive}) {
    png_strip_settings settings;
    settings.row_bytes = row_bytes;
    settings.pixel_bytes = 3;
    settings.dictionary_rows = png_dictionary_rows(row_bytes);
    settings.filter = filter;
    settings.level = 9;
    buffer_pool buffers(1 << 16, 4);
    const png_compressed_strip whole =
        compress_png_strip({raw.data(), 0, 0, rows}, settings, true, true, buffers);
    const bytes expected = inflate_all(with_adler(whole.deflated, whole.adler));
    ASSERT_EQ(rows * (row_bytes + 1), expected.size());
    for (size_t cut = 1; cut < rows; ++cut) {
      const png_compressed_strip first =
          compress_png_strip({raw.data(), 0, 0, cut}, settings, true, false, buffers);
      // The second piece gets every row before it as context.
      const png_compressed_strip second =
          compress_png_strip({raw.data(), cut, cut, rows - cut}, settings, false, true, buffers);
      bytes stream = first.deflated;
      stream.insert(stream.end(), second.deflated.begin(), second.deflated.end());
      const uint32_t adler = png_combine_adler(first.adler, second.adler, second.filtered_bytes);
      EXPECT_EQ(expected, inflate_all(with_adler(stream, adler))) << "cut after row " << cut;
      EXPECT_EQ(png_idat_crc(second.deflated.data(), second.deflated.size()),
                second.chunk_crcs.at(0));
    }
  }
}

}  // namespace
