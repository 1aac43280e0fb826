// The one PNG encoder: libpng decodes what it writes, for every colour type,
// depth, filter and deflater, and the settings that the programs' files
// depend on (chunk sizes, the first row's filter, the filters a thin image
// leaves out, the fitted window) show in the file's bytes.
#include "imaging/png_encoder.h"

#include "imaging/png_decoding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Rows in the program's layout: 16-bit samples native-endian.
bytes test_rows(const png_image_format& format) {
  // Counts samples, not bytes: 13 × 7 RGBA at 16 bits is 104 bytes a row, 728 in all, so 364
  // samples.
  const size_t count = png_row_bytes(format) * format.height / (format.bit_depth / 8);
  bytes out;
  for (size_t i = 0; i < count; ++i) {
    // Keeps bits 13 to 28 of the product, so the two bytes of a sample mostly differ and a swapped
    // byte order shows: sample 1 is 0xF1BB.
    const uint16_t v = static_cast<uint16_t>((i * 2654435761u) >> 13);
    if (format.bit_depth == 16) {
      out.resize(out.size() + 2);
      std::memcpy(&out[out.size() - 2], &v, 2);
    } else {
      // The added i >> 4 keeps the pattern from repeating every 256 samples: sample 0 is 0 and
      // sample 256 is 16.
      out.push_back(static_cast<uint8_t>(i * 7 + (i >> 4)));
    }
  }
  return out;
}

// Returns "" or libpng's error. The decoded format is dropped, so callers compare the rows.
std::string decode(const std::string& file, bytes& rows) {
  png_image_format format;
  return decode_with_libpng(reinterpret_cast<const uint8_t*>(file.data()), file.size(), format,
                            rows);
}

// The size is the one the chunk's length field gives: data bytes alone, without the 12 bytes of
// length, type and CRC.
struct chunk_seen {
  std::string type;
  size_t size;
};

// The chunks in order, and the IDAT data joined.
std::vector<chunk_seen> chunks_of(const std::string& file, std::string& idat) {
  std::vector<chunk_seen> out;
  // Starts past the 8-byte signature. A chunk takes at least 12 bytes, so an empty IEND that ends
  // exactly at the end of the file is still listed.
  for (size_t at = 8; at + 12 <= file.size();) {
    // Goes through uint8_t first, since a plain char above 127 may be negative and would spread
    // its sign over the higher bytes.
    const auto byte = [&](size_t i) { return uint32_t(uint8_t(file[at + i])); };
    const size_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    out.push_back({file.substr(at + 4, 4), size});
    if (out.back().type == "IDAT") idat += file.substr(at + 8, size);
    at += 12 + size;
  }
  return out;
}

// The filter type byte of each row of the inflated image data.
bytes filter_types(const std::string& idat, size_t row_bytes, uint32_t height) {
  // Each row is inflated with its filter type byte in front, hence the stride of row_bytes + 1.
  // The filters are not undone, as only that first byte is wanted.
  bytes raw((row_bytes + 1) * height);
  uLongf size = raw.size();
  EXPECT_EQ(Z_OK, uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()),
                             idat.size()));
  bytes types;
  for (uint32_t y = 0; y < height; ++y) types.push_back(raw[y * (row_bytes + 1)]);
  return types;
}

TEST(PngEncoder, LibpngDecodesEveryColourDepthFilterAndDeflater) {
  const png_deflater deflaters[] = {png_deflater::zlib_stream,
                                              png_deflater::libdeflate_whole};
  for (uint8_t colour : {0, 2, 4, 6}) {
    for (uint8_t depth : {8, 16}) {
      for (png_filter filter : every_png_filter) {
        for (auto deflater : deflaters) {
          const png_image_format format{13, 7, depth, colour};
          png_encoding encoding;
          encoding.filter = filter;
          encoding.deflater = deflater;
          // Caps each IDAT at 64 bytes, so a longer stream is split and the decoder has to join it
          // again.
          encoding.idat_bytes = 64;
          const bytes rows = test_rows(format);
          bytes decoded;
          ASSERT_EQ("", decode(encode_png(format, {}, encoding, rows.data()), decoded));
          EXPECT_TRUE(rows == decoded) << "colour " << int{colour} << " depth " << int{depth}
                                       << " filter " << int(filter) << " deflater "
                                       << int(deflater);
        }
      }
    }
  }
}

TEST(PngEncoder, ChunksInOrderAndIdatOfTheSizeAsked) {
  const png_image_format format{40, 30, 16, 2};
  const bytes rows = test_rows(format);
  for (auto deflater :
       {png_deflater::zlib_stream, png_deflater::libdeflate_whole}) {
    png_encoding encoding;
    encoding.deflater = deflater;
    encoding.idat_bytes = 100;
    std::string idat;
    const auto chunks =
        chunks_of(encode_png(format, {{"sRGB", std::string(1, '\0')}}, encoding, rows.data()),
                  idat);
    // IHDR, sRGB and IEND with at least two IDATs, so that one or more of them must be full. With
    // exactly five chunks, index 2 has to hold 100 bytes and index 3, the last IDAT, may hold
    // fewer.
    ASSERT_GE(chunks.size(), 5u);
    EXPECT_EQ("IHDR", chunks[0].type);
    EXPECT_EQ("sRGB", chunks[1].type);
    EXPECT_EQ("IEND", chunks.back().type);
    for (size_t i = 2; i + 1 < chunks.size(); ++i) {
      EXPECT_EQ("IDAT", chunks[i].type);
      // Every IDAT full but the last.
      if (i + 2 < chunks.size()) {
        EXPECT_EQ(100u, chunks[i].size) << i;
      }
      EXPECT_LE(chunks[i].size, 100u);
    }
  }
}

TEST(PngEncoder, RowFiltersAsAsked) {
  struct filter_case {
    const char* what;
    png_image_format format;
    png_filter filter;
    bool first_row_unfiltered;
    bool fitted_filters;
    bytes types;  // of every row, or of the first only when one is given
  };
  // The types are PNG's numbers: 0 none, 1 sub, 2 up, 4 paeth. Sub predicts from the pixel to the
  // left and up from the row above, so on one column or one row respectively they predict from
  // nothing, and fitted filters fall back to none. Sub on one row has left neighbours and stays.
  const filter_case cases[] = {
      {"up, first row unfiltered", {6, 4, 8, 2}, png_filter::up, true, false, {0, 2, 2, 2}},
      {"up, first row too", {6, 4, 8, 2}, png_filter::up, false, false, {2, 2, 2, 2}},
      {"sub on one column: none", {1, 4, 8, 2}, png_filter::sub, false, true, {0, 0, 0, 0}},
      {"sub on one column unfitted", {1, 3, 8, 0}, png_filter::sub, false, false, {1, 1, 1}},
      {"up on one row: none", {9, 1, 16, 6}, png_filter::up, false, true, {0}},
      {"paeth on one row: none", {9, 1, 8, 4}, png_filter::paeth, false, true, {0}},
      {"sub on one row stays", {9, 1, 8, 4}, png_filter::sub, false, true, {1}},
  };
  for (const filter_case& c : cases) {
    png_encoding encoding;
    encoding.filter = c.filter;
    encoding.first_row_unfiltered = c.first_row_unfiltered;
    encoding.fitted_filters = c.fitted_filters;
    const bytes rows = test_rows(c.format);
    std::string idat;
    chunks_of(encode_png(c.format, {}, encoding, rows.data()), idat);
    // For 6 × 4 RGB at 8 bits a row is 18 bytes, so the types are read at offsets 0, 19, 38 and
    // 57.
    EXPECT_EQ(c.types, filter_types(idat, png_row_bytes(c.format), c.format.height)) << c.what;
  }
  // Adaptive on one row chooses between none and sub alone; on one column
  // between none and up.
  for (const png_image_format format : {png_image_format{300, 1, 8, 2}, png_image_format{1, 300, 8, 0}}) {
    png_encoding encoding = streamed_png_encoding(png_filter::adaptive);
    const bytes rows = test_rows(format);
    std::string idat;
    chunks_of(encode_png(format, {}, encoding, rows.data()), idat);
    // Which of the two a row gets is left to the encoder; a type outside the pair fails.
    for (uint8_t type : filter_types(idat, png_row_bytes(format), format.height)) {
      EXPECT_TRUE(type == 0 || type == (format.height == 1 ? 1 : 2)) << int{type};
    }
  }
}

TEST(PngEncoder, WindowFittedToASmallImage) {
  // 5 × 4 grey: 24 filtered bytes, so the smallest window (512 bytes) is
  // said in the header, whose check bits stay good.
  const png_image_format small{5, 4, 8, 0};
  const bytes rows = test_rows(small);
  std::string idat;
  const std::string file = encode_png(small, {}, streamed_png_encoding(png_filter::sub), rows.data());
  chunks_of(file, idat);
  ASSERT_GE(idat.size(), 2u);
  // The first two bytes of a zlib stream. The low four bits of the first are the method, 8 for
  // deflate; the high four are the base-2 logarithm of the window size less 8, so 7 means 32 KiB
  // and 0 means 256 bytes.
  const unsigned cmf = uint8_t(idat[0]), flags = uint8_t(idat[1]);
  EXPECT_EQ(8u, cmf & 0x0f);
  EXPECT_LT(cmf >> 4, 7u);
  // The zlib header rule: both bytes read as one big-endian number must divide by 31, as 0x7801 =
  // 30721 = 31 × 991 does. Changing the window code therefore means changing the check bits too.
  EXPECT_EQ(0u, (cmf * 256 + flags) % 31);
  bytes decoded;
  EXPECT_EQ("", decode(file, decoded));
  EXPECT_TRUE(rows == decoded);
  // Past 16 KiB of filtered bytes the window is deflate's whole 32 KiB.
  const png_image_format large{200, 100, 8, 2};
  const bytes more = test_rows(large);
  std::string large_idat;
  chunks_of(encode_png(large, {}, streamed_png_encoding(png_filter::sub), more.data()), large_idat);
  // 100 rows of 601 bytes make 60100 filtered bytes. 0x78 is window code 7 with method 8.
  EXPECT_EQ(0x78, uint8_t(large_idat[0]));
}

TEST(PngEncoder, Refusals) {
  const png_image_format format{4, 2, 8, 2};
  const auto sink = [](const uint8_t*, size_t) {};
  png_encoding encoding;
  encoding.level = 10;
  // One above zlib's highest level, 9. Bad settings are refused by the constructor, before a row
  // is written.
  EXPECT_THROW(png_encoder(format, {}, encoding, sink), std::invalid_argument);
  // PNG has no bit depth of 12, and the next case has a width of zero, which PNG does not allow
  // either.
  EXPECT_THROW(png_encoder({4, 2, 12, 2}, {}, png_encoding{}, sink), std::invalid_argument);
  EXPECT_THROW(png_encoder({0, 2, 8, 2}, {}, png_encoding{}, sink), std::invalid_argument);
  EXPECT_THROW(png_encoder(format, {{"tEXt", "x"}}, png_encoding{}, sink), std::invalid_argument);

  png_encoder encoder(format, {}, png_encoding{}, sink);
  const bytes row(png_row_bytes(format));
  encoder.write_row(row.data());
  // Only one of the two rows is in. The refusal must leave the encoder usable, as the missing row
  // is written next and the last finish has to succeed.
  EXPECT_THROW(encoder.finish(), std::logic_error);
  encoder.write_row(row.data());
  // A third row is one too many for a height of 2; refusing it must not spoil the finished image.
  EXPECT_THROW(encoder.write_row(row.data()), std::logic_error);
  EXPECT_NO_THROW(encoder.finish());
}

}  // namespace
