// The TIFF writer's files are read back with libtiff's decoder, which
// undoes the deflate and the predictor itself: every sample, every tag, the
// classic or BigTIFF layout and the one directory are checked against what
// was written. The predictor and the BigTIFF choice are also tested alone.
#include "join/formats/tiff/tiff_writer.h"
#include "tiff_test_images.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// A sample of the test image: a smooth ramp and a little hashed noise, all
// 16 bits, the top byte for 8-bit images.
uint16_t sample(uint32_t x, uint32_t y, int channel) {
  const uint32_t noise = ((x + 131 * y) * 2654435761u + channel * 40503u) >> 28;
  return static_cast<uint16_t>((x * 40 + y * 25 + channel * 9000 + noise) & 0xFFFF);
}

// Rows as the writer takes them: 16-bit samples native-endian.
bytes test_image(const tiff_image_format& format) {
  bytes out;
  for (uint32_t y = 0; y < format.height; ++y) {
    for (uint32_t x = 0; x < format.width; ++x) {
      for (int c = 0; c < format.samples_per_pixel; ++c) {
        const uint16_t v = sample(x, y, c);
        if (format.bits_per_sample == 16) {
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

// A file of its own in the temporary directory, removed afterwards.
class temporary_file {
 public:
  temporary_file() {
    char name[] = "/tmp/tiff_writer_test.XXXXXX";
    fd_ = mkstemp(name);
    path_ = name;
  }
  ~temporary_file() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bytes contents() const {
    bytes out;
    FILE* f = std::fopen(path_.c_str(), "rb");
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return out;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

struct write_setup {
  tiff_image_format format;
  tiff_write_options options;
  unsigned threads = 1;
  size_t band_rows = 0;  // rows per write_rows call; 0: all at once
};

std::string describe(const write_setup& s) {
  std::ostringstream out;
  out << s.format.width << "x" << s.format.height << " spp " << s.format.samples_per_pixel
      << " bits " << s.format.bits_per_sample << " compression "
      << (s.options.compression == tiff_compression::deflate ? "deflate" : "none") << " level "
      << (s.options.level ? std::to_string(*s.options.level) : "default") << " strip "
      << s.options.strip_rows << " bigtiff " << s.options.force_bigtiff << " threads " << s.threads << " band " << s.band_rows;
  return out.str();
}

// Writes into `file`; returns whether the writer chose BigTIFF.
bool write_tiff(const write_setup& setup, const bytes& pixels, const temporary_file& file) {
  job_pool pool(setup.threads);
  tiff_parallel_writer writer(file.fd(), setup.format, setup.options, pool);
  const size_t row_bytes = tiff_row_bytes(setup.format);
  const size_t band = setup.band_rows == 0 ? setup.format.height : setup.band_rows;
  for (size_t row = 0; row < setup.format.height; row += band) {
    const size_t n = std::min<size_t>(band, setup.format.height - row);
    writer.write_rows(pixels.data() + row * row_bytes, n);
  }
  writer.finish();
  return writer.bigtiff();
}

// 16-bit samples as the rows hold them, native-endian.
bytes native16(std::initializer_list<uint16_t> values) {
  bytes out(values.size() * 2);
  std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

// The samples of the rows as numbers.
std::vector<uint16_t> samples_of(const bytes& pixels, const tiff_image_format& format) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < pixels.size(); i += format.bits_per_sample / 8) {
    uint16_t wide = pixels[i];
    if (format.bits_per_sample == 16) std::memcpy(&wide, &pixels[i], 2);
    out.push_back(wide);
  }
  return out;
}

// Reads the file back with libtiff and checks its layout, its tags and
// every sample.
void expect_read_back(const write_setup& setup, const bytes& pixels, const std::string& path,
                      bool bigtiff) {
  const test_tiff got = read_test_tiff(path);
  const tiff_image_format& f = setup.format;
  EXPECT_EQ(bigtiff, got.bigtiff);
  EXPECT_FALSE(got.big_endian);
  EXPECT_EQ(1, got.directories);
  EXPECT_EQ(f.width, got.width);
  EXPECT_EQ(f.height, got.height);
  EXPECT_EQ(f.bits_per_sample, got.bits_per_sample);
  EXPECT_EQ(f.samples_per_pixel, got.samples_per_pixel);
  EXPECT_EQ(PLANARCONFIG_CONTIG, got.planar_config);
  EXPECT_EQ(f.samples_per_pixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK, got.photometric);
  const uint32_t strip_rows = setup.options.strip_rows != 0
                                  ? std::min(setup.options.strip_rows, f.height)
                                  : tiff_strip_rows(f);
  EXPECT_EQ(strip_rows, got.rows_per_strip);
  const bool deflate = setup.options.compression == tiff_compression::deflate;
  EXPECT_EQ(deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE, got.compression);
  EXPECT_EQ(deflate ? std::optional<uint16_t>(PREDICTOR_HORIZONTAL) : std::nullopt, got.predictor);
  const bool alpha = f.samples_per_pixel == 2 || f.samples_per_pixel == 4;
  EXPECT_EQ(alpha ? std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA} : std::vector<uint16_t>{},
            got.extra_samples);
  EXPECT_TRUE(samples_of(pixels, f) == got.samples) << "libtiff decodes other samples";
}

bytes write_and_check(const write_setup& setup) {
  SCOPED_TRACE(describe(setup));
  const bytes pixels = test_image(setup.format);
  temporary_file file;
  const bool bigtiff = write_tiff(setup, pixels, file);
  EXPECT_EQ(setup.options.force_bigtiff, bigtiff);
  expect_read_back(setup, pixels, file.path(), bigtiff);
  return file.contents();
}

TEST(TiffParallelWriter, EveryKindCompressionAndLayout) {
  for (uint16_t spp : {1, 2, 3, 4}) {
    for (uint16_t bits : {8, 16}) {
      for (tiff_compression compression : {tiff_compression::deflate, tiff_compression::none}) {
        for (bool bigtiff : {false, true}) {
          write_setup s;
          s.format = {29, 17, spp, bits};
          s.options.compression = compression;
          s.options.force_bigtiff = bigtiff;
          s.options.strip_rows = 4;
          s.threads = 3;
          write_and_check(s);
        }
      }
    }
  }
}

// Strips of one row up to more than the whole image, so that the last strip
// is full, short, or the only one; bands that cut strips anywhere.
TEST(TiffParallelWriter, EveryStripSizeAndBand) {
  for (uint32_t strip : {1u, 2u, 5u, 22u, 23u, 24u, 0u}) {
    for (size_t band : {1, 7, 0}) {
      write_setup s;
      s.format = {41, 23, 3, 8};
      s.options.strip_rows = strip;
      s.threads = 4;
      s.band_rows = band;
      write_and_check(s);
    }
  }
  write_setup one_pixel;
  one_pixel.format = {1, 1, 1, 16};
  write_and_check(one_pixel);
  write_setup wide;  // a row above the default strip's size: one row a strip
  wide.format = {100000, 3, 4, 16};
  wide.threads = 2;
  write_and_check(wide);
}

// The level reaches zlib: stored strips are larger than the raw rows, the
// highest level smaller; every level decodes to the same samples.
TEST(TiffParallelWriter, EveryLevel) {
  std::vector<size_t> sizes;
  for (int level = 0; level <= 9; ++level) {
    write_setup s;
    s.format = {300, 40, 3, 16};
    s.options.level = level;
    s.options.strip_rows = 7;
    s.threads = 4;
    sizes.push_back(write_and_check(s).size());
  }
  EXPECT_GT(sizes[0], 300u * 40 * 6);
  EXPECT_LT(sizes[9], sizes[1]);
}

// Unset, the level is the one chosen by measurement, at either depth: the
// same bytes as that level given, other bytes than its neighbour's.
TEST(TiffParallelWriter, DefaultLevelIsSeven) {
  for (uint16_t bits : {uint16_t{8}, uint16_t{16}}) {
    write_setup unset;
    unset.format = {300, 40, 3, bits};
    const bytes by_default = write_and_check(unset);
    write_setup seven = unset;
    seven.options.level = 7;
    write_setup six = unset;
    six.options.level = 6;
    EXPECT_TRUE(by_default == write_and_check(seven)) << bits;
    EXPECT_FALSE(by_default == write_and_check(six)) << bits;
  }
}

// The cut into strips is fixed by the image and the options, never by the
// threads or by how the caller hands rows over: the file is the same bytes.
TEST(TiffParallelWriter, SameBytesForAnyThreadsAndBands) {
  write_setup base;
  base.format = {257, 301, 3, 16};
  base.options.strip_rows = 9;
  const bytes reference = write_and_check(base);
  for (unsigned threads : {2u, 7u, 32u}) {
    for (size_t band : {1, 8, 9, 100, 0}) {
      write_setup s = base;
      s.threads = threads;
      s.band_rows = band;
      temporary_file file;
      write_tiff(s, test_image(s.format), file);
      EXPECT_TRUE(reference == file.contents()) << describe(s);
    }
  }
}

TEST(TiffParallelWriter, ResolutionAndIccProfileTags) {
  const std::string profile = std::string("\0\0\2\0icc profile bytes", 21) + std::string(3000, '\x7f');
  for (const tiff_resolution& resolution :
       {tiff_resolution{300, 300, tiff_resolution::unit::inch},
        tiff_resolution{118.11, 118.11, tiff_resolution::unit::centimetre},
        tiff_resolution{2, 3, tiff_resolution::unit::none}}) {
    write_setup s;
    s.format = {8, 8, 3, 8};
    s.options.resolution = resolution;
    s.options.icc_profile = profile;
    temporary_file file;
    write_tiff(s, test_image(s.format), file);
    const test_tiff got = read_test_tiff_tags(file.path());
    EXPECT_FLOAT_EQ(resolution.x, got.x_resolution.value_or(0));
    EXPECT_FLOAT_EQ(resolution.y, got.y_resolution.value_or(0));
    EXPECT_EQ(static_cast<uint16_t>(resolution.per), got.resolution_unit.value_or(0));
    EXPECT_EQ(profile, got.icc_profile);
  }
  // Neither tag unless asked for.
  write_setup plain;
  plain.format = {8, 8, 1, 8};
  temporary_file file;
  write_tiff(plain, test_image(plain.format), file);
  const test_tiff got = read_test_tiff_tags(file.path());
  EXPECT_FALSE(got.x_resolution.has_value());
  EXPECT_FALSE(got.resolution_unit.has_value());
  EXPECT_EQ("", got.icc_profile);
}

TEST(TiffParallelWriter, RefusesWhatItCannotWrite) {
  job_pool pool(1);
  temporary_file file;
  const tiff_write_options options;
  for (const tiff_image_format& format :
       {tiff_image_format{4, 4, 5, 8}, tiff_image_format{4, 4, 0, 8},
        tiff_image_format{4, 4, 3, 4}, tiff_image_format{0, 4, 3, 8},
        tiff_image_format{4, 0, 3, 8}}) {
    EXPECT_THROW(tiff_parallel_writer(file.fd(), format, options, pool), std::invalid_argument);
  }
  tiff_write_options bad_level;
  bad_level.level = 10;
  EXPECT_THROW(tiff_parallel_writer(file.fd(), {4, 4, 3, 8}, bad_level, pool),
               std::invalid_argument);

  tiff_parallel_writer writer(file.fd(), {4, 3, 1, 8}, options, pool);
  const uint8_t rows[16] = {};
  writer.write_rows(rows, 2);
  EXPECT_THROW(writer.finish(), std::logic_error);
  EXPECT_THROW(writer.write_rows(rows, 2), std::invalid_argument);
  writer.write_rows(rows, 1);
  writer.finish();
}

// A full disk stops the write with the system's reason, from whichever call
// was writing, and the writer can still be destroyed with strips in flight.
TEST(TiffParallelWriter, FullDiskReachesTheCaller) {
  for (unsigned threads : {1u, 8u}) {
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    job_pool pool(threads);
    const tiff_image_format format{500, 400, 3, 8};
    tiff_write_options options;
    options.strip_rows = 2;
    const bytes pixels = test_image(format);
    try {
      tiff_parallel_writer writer(fd, format, options, pool);
      writer.write_rows(pixels.data(), format.height);
      writer.finish();
      ADD_FAILURE() << "no exception with " << threads << " threads";
    } catch (const tiff_write_error& e) {
      EXPECT_STREQ("No space left on device", e.what());
    }
    close(fd);
  }
}

// ---------------------------------------------------------------------------
// The pieces alone

TEST(TiffStrips, HorizontalPredictor) {
  struct predictor_case {
    tiff_image_format format;
    bytes rows;
    bytes predicted;
  };
  const predictor_case cases[] = {
      // 8-bit RGB: each sample less the one a pixel to its left, modulo 256.
      {{3, 1, 3, 8}, {10, 20, 30, 15, 18, 40, 255, 0, 1}, {10, 20, 30, 5, 254, 10, 240, 238, 217}},
      // Two rows: each starts afresh.
      {{2, 2, 1, 8}, {7, 9, 200, 100}, {7, 2, 200, 156}},
      // 16-bit grey, native in, little-endian out: 0x00FF − 0x0100
      // borrows from the high byte.
      {{3, 1, 1, 16}, native16({0x0100, 0x00FF, 0x0200}), {0x00, 0x01, 0xFF, 0xFF, 0x01, 0x01}},
      // 16-bit grey + alpha: the channels are differenced apart.
      {{2, 1, 2, 16}, native16({0x1234, 0xFFFF, 0x1235, 0x0000}),
       {0x34, 0x12, 0xFF, 0xFF, 0x01, 0x00, 0x01, 0x00}},
      // One pixel: nothing to its left.
      {{1, 1, 4, 8}, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const predictor_case& c : cases) {
    bytes rows = c.rows;
    predict_rows(rows.data(), c.format.height, c.format);
    EXPECT_EQ(c.predicted, rows) << c.format.width << "x" << c.format.height << " spp "
                                 << c.format.samples_per_pixel << " bits "
                                 << c.format.bits_per_sample;
  }
}

TEST(TiffStrips, UncompressedSamplesInTheFilesByteOrder) {
  bytes wide = native16({0x1234, 0xABCD});
  order_samples(wide.data(), 1, {2, 1, 1, 16});
  EXPECT_EQ((bytes{0x34, 0x12, 0xCD, 0xAB}), wide);
  bytes narrow = {0x12, 0x34, 0xAB, 0xCD};
  order_samples(narrow.data(), 1, {4, 1, 1, 8});
  EXPECT_EQ((bytes{0x12, 0x34, 0xAB, 0xCD}), narrow);
}

// Classic TIFF holds offsets below 4 GiB. An image of 65536 × 65535 8-bit
// grey pixels is 2^32 − 65536 raw bytes: uncompressed it fits with its
// tables; deflated it might not, since zlib's bound is a little larger than
// the raw bytes; one more row never fits.
TEST(TiffStrips, BigTiffOnlyWhenTheFileCouldPassFourGibibytes) {
  struct bigtiff_case {
    tiff_image_format format;
    tiff_compression compression;
    uint64_t other_tag_bytes;
    bool bigtiff;
  };
  const auto none = tiff_compression::none;
  const auto deflate = tiff_compression::deflate;
  const bigtiff_case cases[] = {
      {{65536, 65535, 1, 8}, none, 0, false},
      {{65536, 65535, 1, 8}, deflate, 0, true},
      {{65536, 65536, 1, 8}, none, 0, true},
      {{65536, 65535, 1, 8}, none, 60000, true},  // a large ICC profile
      {{24960, 14040, 3, 16}, deflate, 0, false},  // 2.1 GB raw
      {{38400, 21600, 3, 16}, deflate, 0, true},   // 4.98 GB raw
      {{1, 1, 1, 8}, deflate, 0, false},
  };
  for (const bigtiff_case& c : cases) {
    const uint32_t strip_rows = tiff_strip_rows(c.format);
    EXPECT_EQ(c.bigtiff, tiff_needs_bigtiff(c.format, strip_rows, c.compression, c.other_tag_bytes))
        << c.format.width << "x" << c.format.height << " bound "
        << tiff_size_bound(c.format, strip_rows, c.compression, c.other_tag_bytes);
  }
}

// Each strip is a zlib stream of its own: zlib inflates it back alone. Even
// noise that deflate cannot shrink stays within zlib's bound, which the
// BigTIFF choice counts on, whichever library deflates it. The levels
// change on one thread, whose compressor must follow: level 0 stores.
TEST(TiffStrips, DeflatedStripIsOneZlibStreamWithinTheBound) {
  bytes noise(300000);
  uint32_t state = 1;
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 23);
  for (const tiff_image_format& format :
       {tiff_image_format{100, 30, 3, 8}, tiff_image_format{100, 30, 3, 16}}) {
    for (const bytes& raw : {test_image(format), noise}) {
      for (int level : {9, 0, 6, 6}) {
        const strip_deflater deflater = tiff_strip_deflater(format);
        const bytes deflated = deflate_strip(raw.data(), raw.size(), level, deflater);
        EXPECT_LE(deflated.size(), compressBound(raw.size())) << level;
        if (level == 0) {
          EXPECT_GT(deflated.size(), raw.size());
        }
        bytes back(raw.size() + 1);
        uLongf size = back.size();
        ASSERT_EQ(Z_OK, uncompress(back.data(), &size, deflated.data(), deflated.size())) << level;
        back.resize(size);
        EXPECT_TRUE(raw == back) << level;
      }
    }
  }
}

}  // namespace
