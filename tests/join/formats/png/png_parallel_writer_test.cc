// The parallel PNG writer's files are taken apart here without its code: the
// chunks are walked and their CRCs recomputed, the concatenated IDAT data is
// inflated by zlib as one stream (which checks the Adler-32 and refuses a
// preset dictionary), and libpng decodes the pixels.
#include "join/formats/png/png_parallel_writer.h"

#include "imaging/png_decoding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

int channels_of(uint8_t colour_type) {
  return colour_type == 0 ? 1 : colour_type == 2 ? 3 : colour_type == 4 ? 2 : 4;
}

// A sample of the test image: a smooth ramp, a pattern that repeats every
// 97 pixels (so that deflate finds matches far back, across strip cuts) and
// a little hashed noise; all 16 bits, the top byte for 8-bit images.
uint16_t sample(uint32_t x, uint32_t y, int channel) {
  const uint32_t position = x + 131 * y;
  uint32_t noise = (position * 2654435761u + channel * 40503u) >> 28;
  const uint32_t ramp = (x * 40 + y * 25 + channel * 9000) & 0xFFFF;
  const uint32_t pattern = ((position % 97) * 613) & 0xFFFF;
  return static_cast<uint16_t>((ramp + pattern / 4 + noise) & 0xFFFF);
}

// The raw rows of the test image in the program's layout, 16-bit samples
// native-endian.
bytes test_image(const png_image_format& format) {
  const int channels = channels_of(format.colour_type);
  bytes out;
  out.reserve(png_row_bytes(format) * format.height);
  for (uint32_t y = 0; y < format.height; ++y) {
    for (uint32_t x = 0; x < format.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const uint16_t v = sample(x, y, c);
        if (format.bit_depth == 16) {
          out.resize(out.size() + 2);
          std::memcpy(&out[out.size() - 2], &v, 2);
        } else {
          out.push_back(static_cast<uint8_t>(v >> 8));
        }
      }
    }
  }
  return out;
}

struct write_setup {
  png_image_format format;
  png_write_options options;
  unsigned threads = 1;
  size_t band_rows = 0;  // rows per write_rows call; 0: all at once
  std::vector<png_chunk> chunks;
};

bytes write_png(const write_setup& setup, const bytes& pixels) {
  bytes file;
  job_pool pool(setup.threads);
  png_parallel_writer writer(setup.format, setup.chunks, setup.options, pool,
                             [&file](const uint8_t* data, size_t size) {
                               file.insert(file.end(), data, data + size);
                             });
  const size_t row_bytes = png_row_bytes(setup.format);
  const size_t band = setup.band_rows == 0 ? setup.format.height : setup.band_rows;
  for (size_t row = 0; row < setup.format.height; row += band) {
    const size_t n = std::min<size_t>(band, setup.format.height - row);
    writer.write_rows(pixels.data() + row * row_bytes, n);
  }
  writer.finish();
  return file;
}

uint32_t get_u32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct walked_file {
  std::vector<std::string> types;  // every chunk in file order
  std::vector<bytes> data;
  bytes idat;                      // the IDAT data concatenated
  std::string fault;               // empty when the structure is sound
};

// Walks the chunks, checking the signature, every CRC and the file's end.
walked_file walk_chunks(const bytes& file) {
  walked_file out;
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) {
    out.fault = "no PNG signature";
    return out;
  }
  size_t at = 8;
  while (at < file.size()) {
    if (file.size() - at < 12) {
      out.fault = "truncated chunk at " + std::to_string(at);
      return out;
    }
    const uint32_t length = get_u32(&file[at]);
    if (length > 0x7FFFFFFFu || file.size() - at - 12 < length) {
      out.fault = "bad chunk length at " + std::to_string(at);
      return out;
    }
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    const uint32_t crc = crc32(0, &file[at + 4], 4 + length);
    if (crc != get_u32(&file[at + 8 + length])) {
      out.fault = "CRC mismatch in " + type + " at " + std::to_string(at);
      return out;
    }
    out.types.push_back(type);
    out.data.emplace_back(file.begin() + at + 8, file.begin() + at + 8 + length);
    if (type == "IDAT") out.idat.insert(out.idat.end(), out.data.back().begin(), out.data.back().end());
    at += 12 + length;
  }
  if (out.types.empty() || out.types.back() != "IEND") out.fault = "no IEND at the end";
  return out;
}

// The two bytes that zlib's deflate puts in front of a stream at `level`.
bytes zlib_header_of(int level) {
  const uint8_t input[] = {1, 2, 3};
  bytes out(compressBound(sizeof input));
  uLongf size = out.size();
  if (compress2(out.data(), &size, input, sizeof input, level) != Z_OK) return {};
  return bytes(out.begin(), out.begin() + 2);
}

// Inflates the IDAT data as one zlib stream. zlib checks the Adler-32 at its
// end and stops with Z_NEED_DICT if the header asks for a preset dictionary.
std::string inflate_stream(const bytes& stream, bytes& out, size_t expected) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return "inflateInit failed";
  out.assign(expected + 1, 0);  // one more: a stream that runs long shows
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const size_t produced = z.total_out;
  const size_t unused = z.avail_in;
  inflateEnd(&z);
  out.resize(produced);
  if (status != Z_STREAM_END) return "inflate status " + std::to_string(status);
  if (unused != 0) return std::to_string(unused) + " bytes after the stream's end";
  if (produced != expected) return "inflated " + std::to_string(produced) + " bytes";
  return "";
}

std::string describe(const write_setup& s) {
  std::ostringstream out;
  out << s.format.width << "x" << s.format.height << " depth " << int{s.format.bit_depth}
      << " colour " << int{s.format.colour_type} << " filter " << int(s.options.filter)
      << " level " << s.options.level << " strip " << s.options.strip_rows << " threads "
      << s.threads << " band " << s.band_rows;
  return out.str();
}

// Writes, then checks the whole file: structure and CRCs, the chunk order,
// the zlib stream with its Adler-32, the filter types used, and libpng's
// pixels against the input. Returns the file.
bytes write_and_check(const write_setup& setup) {
  SCOPED_TRACE(describe(setup));
  const bytes pixels = test_image(setup.format);
  const bytes file = write_png(setup, pixels);

  const walked_file walked = walk_chunks(file);
  EXPECT_EQ("", walked.fault);
  std::vector<std::string> expected_types = {"IHDR"};
  for (const png_chunk& chunk : setup.chunks) expected_types.push_back(chunk.type);
  size_t first_idat = expected_types.size();
  for (size_t i = first_idat; i + 1 < walked.types.size(); ++i) expected_types.push_back("IDAT");
  expected_types.push_back("IEND");
  EXPECT_EQ(expected_types, walked.types);
  for (size_t i = 0; i < setup.chunks.size() && i + 1 < walked.data.size(); ++i) {
    EXPECT_EQ(setup.chunks[i].data, std::string(walked.data[i + 1].begin(), walked.data[i + 1].end()))
        << setup.chunks[i].type;
  }
  EXPECT_GT(walked.types.size(), first_idat + 1) << "no IDAT chunk";

  const size_t row_bytes = png_row_bytes(setup.format);
  bytes filtered;
  EXPECT_EQ("", inflate_stream(walked.idat, filtered, (row_bytes + 1) * setup.format.height));
  if (filtered.size() == (row_bytes + 1) * setup.format.height) {
    size_t wrong_types = 0;
    for (uint32_t y = 0; y < setup.format.height; ++y) {
      const uint8_t type = filtered[y * (row_bytes + 1)];
      const bool adaptive = setup.options.filter == png_filter::adaptive;
      if (adaptive ? type > 4 : type != static_cast<uint8_t>(setup.options.filter)) {
        ++wrong_types;
      }
    }
    EXPECT_EQ(0u, wrong_types) << "rows with an unexpected filter type";
  }

  png_image_format decoded;
  bytes decoded_pixels;
  EXPECT_EQ("", decode_with_libpng(file.data(), file.size(), decoded, decoded_pixels));
  EXPECT_EQ(setup.format.width, decoded.width);
  EXPECT_EQ(setup.format.height, decoded.height);
  EXPECT_EQ(setup.format.bit_depth, decoded.bit_depth);
  EXPECT_EQ(setup.format.colour_type, decoded.colour_type);
  EXPECT_TRUE(pixels == decoded_pixels) << "libpng decodes other pixels";
  return file;
}

const png_filter all_filters[] = {png_filter::none, png_filter::sub,
                                  png_filter::up, png_filter::average,
                                  png_filter::paeth, png_filter::adaptive};

TEST(PngParallelWriter, EveryFilterColourTypeAndDepth) {
  for (png_filter filter : all_filters) {
    for (uint8_t colour : {0, 2, 4, 6}) {
      for (uint8_t depth : {8, 16}) {
        write_setup s;
        s.format = {29, 17, depth, colour};
        s.options.filter = filter;
        s.options.strip_rows = 4;
        s.threads = 3;
        write_and_check(s);
      }
    }
  }
}

// Strips of one row up to more than the whole image, so that the last strip
// is full, short, or the only one; the 3-byte rows make the 32 KiB
// dictionary reach back over thousands of rows and many strips.
TEST(PngParallelWriter, EveryStripSize) {
  for (uint32_t width : {1u, 41u, 3000u}) {
    const uint32_t height = width == 1 ? 12000 : 23;
    for (size_t strip : {1, 2, 3, 5, 22, 23, 24, 0}) {
      for (png_filter filter : {png_filter::none, png_filter::paeth}) {
        write_setup s;
        s.format = {width, height, 8, 2};
        s.options.filter = filter;
        s.options.strip_rows = width == 1 && strip != 0 ? strip * 250 : strip;
        s.threads = 4;
        write_and_check(s);
      }
    }
  }
}

TEST(PngParallelWriter, SmallestShapes) {
  const png_image_format shapes[] = {
      {1, 1, 8, 0}, {1, 1, 16, 6}, {1000, 1, 16, 2}, {1, 300, 8, 4}, {2, 2, 8, 2}};
  for (const png_image_format& shape : shapes) {
    for (png_filter filter : all_filters) {
      for (size_t strip : {1, 0}) {
        write_setup s;
        s.format = shape;
        s.options.filter = filter;
        s.options.strip_rows = strip;
        s.threads = 2;
        write_and_check(s);
      }
    }
  }
}

TEST(PngParallelWriter, EveryLevel) {
  for (int level = 0; level <= 9; ++level) {
    write_setup s;
    s.format = {300, 40, 8, 2};
    s.options.level = level;
    s.options.strip_rows = 7;
    s.threads = 4;
    const bytes file = write_and_check(s);
    // The stream's header is the one zlib's own deflate writes at that level.
    const walked_file walked = walk_chunks(file);
    ASSERT_GE(walked.idat.size(), 2u);
    EXPECT_EQ(zlib_header_of(level), bytes(walked.idat.begin(), walked.idat.begin() + 2))
        << "level " << level;
  }
}

// The cut into strips is fixed by the image and the options, never by the
// threads or by how the caller hands rows over: the file is the same bytes.
TEST(PngParallelWriter, SameBytesForAnyThreadsAndBands) {
  for (png_filter filter : {png_filter::up, png_filter::adaptive}) {
    write_setup base;
    base.format = {257, 301, 16, 2};
    base.options.filter = filter;
    base.options.strip_rows = 9;
    base.threads = 1;
    const bytes reference = write_and_check(base);
    for (unsigned threads : {2u, 7u, 32u}) {
      for (size_t band : {1, 8, 9, 100, 0}) {
        write_setup s = base;
        s.threads = threads;
        s.band_rows = band;
        EXPECT_TRUE(reference == write_png(s, test_image(s.format))) << describe(s);
      }
    }
  }
}

TEST(PngParallelWriter, DisplayChunksPassThroughInOrder) {
  write_setup s;
  s.format = {10, 10, 8, 2};
  s.chunks = {{"sRGB", std::string(1, '\0')},
              {"gAMA", std::string("\0\0\xB1\x8F", 4)},
              {"cHRM", std::string(32, '\7')},
              {"sBIT", "\5\6\5"},
              {"pHYs", std::string("\0\0\x0B\x13\0\0\x0B\x13\1", 9)}};
  write_and_check(s);
  s.chunks = {{"iCCP", std::string("p\0\0\1\2\3", 6)}};
  const walked_file walked = walk_chunks(write_png(s, test_image(s.format)));
  EXPECT_EQ((std::vector<std::string>{"IHDR", "iCCP", "IDAT", "IEND"}), walked.types);
}

TEST(PngParallelWriter, RefusesWhatItCannotWrite) {
  job_pool pool(1);
  auto sink = [](const uint8_t*, size_t) {};
  const png_write_options options;
  EXPECT_THROW(png_parallel_writer({4, 4, 8, 3}, {}, options, pool, sink), std::invalid_argument);
  EXPECT_THROW(png_parallel_writer({4, 4, 4, 0}, {}, options, pool, sink), std::invalid_argument);
  EXPECT_THROW(png_parallel_writer({0, 4, 8, 2}, {}, options, pool, sink), std::invalid_argument);
  EXPECT_THROW(png_parallel_writer({4, 0x80000000u, 8, 2}, {}, options, pool, sink),
               std::invalid_argument);
  EXPECT_THROW(png_parallel_writer({4, 4, 8, 2}, {{"tEXt", std::string("a\0b", 3)}}, options, pool, sink),
               std::invalid_argument);
  png_write_options bad_level;
  bad_level.level = 10;
  EXPECT_THROW(png_parallel_writer({4, 4, 8, 2}, {}, bad_level, pool, sink), std::invalid_argument);

  png_parallel_writer writer({4, 3, 8, 0}, {}, options, pool, sink);
  const uint8_t rows[16] = {};
  writer.write_rows(rows, 2);
  EXPECT_THROW(writer.finish(), std::logic_error);
  EXPECT_THROW(writer.write_rows(rows, 2), std::invalid_argument);
  writer.write_rows(rows, 1);
  writer.finish();
}

// A sink that fails (a full disk) stops the write with its own exception,
// from whichever call was writing, and the writer can still be destroyed
// with strips in flight.
TEST(PngParallelWriter, SinkFailureReachesTheCaller) {
  for (unsigned threads : {1u, 8u}) {
    job_pool pool(threads);
    size_t written = 0;
    auto sink = [&written](const uint8_t*, size_t size) {
      written += size;
      if (written > 5000) throw std::runtime_error("No space left on device");
    };
    png_write_options options;
    options.strip_rows = 2;
    const png_image_format format{500, 400, 8, 2};
    const bytes pixels = test_image(format);
    try {
      png_parallel_writer writer(format, {}, options, pool, sink);
      writer.write_rows(pixels.data(), format.height);
      writer.finish();
      ADD_FAILURE() << "no exception with " << threads << " threads";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("No space left on device", e.what());
    }
  }
}

TEST(PngFilter, ParsesEveryName) {
  const char* names[] = {"none", "sub", "up", "average", "paeth", "adaptive"};
  for (size_t i = 0; i < 6; ++i) {
    png_filter filter = png_filter::none;
    EXPECT_TRUE(parse_png_filter(names[i], filter)) << names[i];
    EXPECT_EQ(all_filters[i], filter) << names[i];
  }
  png_filter filter = png_filter::up;
  for (const char* bad : {"", "Up", "paeth ", "5"}) {
    EXPECT_FALSE(parse_png_filter(bad, filter)) << bad;
  }
}

}  // namespace
