#include "joined_print.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cctype>
#include <optional>
#include <string>

void expect_final_samples(const std::vector<uint16_t>& samples, const std::vector<uint32_t>& rows,
                          int64_t width, png_kind kind) {
  const int channels = test_channels(kind.color_type);
  ASSERT_EQ(rows.size() * width * channels, samples.size());
  std::size_t wrong = 0;
  std::size_t i = 0;
  for (uint32_t row : rows) {
    for (int64_t column = 0; column < width; ++column) {
      for (int ch = 0; ch < channels; ++ch, ++i) {
        if (samples[i] != final_sample(row, column, ch, kind.bit_depth) && wrong++ < 5) {
          ADD_FAILURE() << "sample (" << row << ", " << column << ", " << ch << ") is "
                        << samples[i];
        }
      }
    }
  }
  EXPECT_EQ(0u, wrong) << "wrong samples";
}

std::vector<uint32_t> all_rows(uint32_t height) {
  std::vector<uint32_t> rows;
  for (uint32_t y = 0; y < height; ++y) rows.push_back(y);
  return rows;
}

void expect_tiff_tags(const test_tiff& out, png_kind kind, bool deflate) {
  const int channels = test_channels(kind.color_type);
  EXPECT_EQ(channels, out.samples_per_pixel);
  EXPECT_EQ(kind.bit_depth, out.bits_per_sample);
  EXPECT_EQ(PLANARCONFIG_CONTIG, out.planar_config);
  EXPECT_EQ(channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK, out.photometric);
  EXPECT_EQ(deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE, out.compression);
  EXPECT_EQ(deflate ? std::optional<uint16_t>(PREDICTOR_HORIZONTAL) : std::nullopt, out.predictor);
  const bool alpha = channels == 2 || channels == 4;
  EXPECT_EQ(alpha ? std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA} : std::vector<uint16_t>{},
            out.extra_samples);
  EXPECT_EQ(1, out.directories);
}

void expect_final_print(const std::filesystem::path& path, int width, int height, png_kind kind) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".png") {
    const test_png out = read_test_png(path.string());
    ASSERT_EQ(width, out.width);
    ASSERT_EQ(height, out.height);
    EXPECT_EQ(kind.color_type, out.color_type);
    EXPECT_EQ(kind.bit_depth, out.bit_depth);
    EXPECT_FALSE(out.interlaced);
    expect_final_samples(out.samples, all_rows(static_cast<uint32_t>(height)), width, kind);
  } else {
    ASSERT_TRUE(extension == ".tif" || extension == ".tiff") << path;
    const test_tiff out = read_test_tiff(path.string());
    ASSERT_EQ(static_cast<uint32_t>(width), out.width);
    ASSERT_EQ(static_cast<uint32_t>(height), out.height);
    expect_tiff_tags(out, kind);
    EXPECT_FALSE(out.bigtiff);
    expect_final_samples(out.samples, all_rows(static_cast<uint32_t>(height)), width, kind);
  }
}
