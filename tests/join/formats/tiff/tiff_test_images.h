// TIFF files read back for the tests with libtiff's own decoder, which
// undoes the deflate and the predictor itself, never through the joiner's
// code: the tags that matter and the samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct test_tiff {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samples_per_pixel = 0;
  uint16_t bits_per_sample = 0;
  bool bigtiff = false;
  bool big_endian = false;
  int directories = 0;
  uint16_t compression = 0;
  std::optional<uint16_t> predictor;
  uint16_t photometric = 0;
  uint16_t planar_config = 0;
  uint32_t rows_per_strip = 0;
  std::vector<uint16_t> extra_samples;
  std::optional<float> x_resolution;
  std::optional<float> y_resolution;
  std::optional<uint16_t> resolution_unit;
  std::string icc_profile;
  // Samples of the rows read, in row order, pixel order, channel order.
  std::vector<uint16_t> samples;
};

// Reads the tags, then the rows asked for (all when `rows` is empty).
// Throws std::runtime_error with libtiff's message.
test_tiff read_test_tiff(const std::string& path, const std::vector<uint32_t>& rows = {});

// The tags alone, no samples.
test_tiff read_test_tiff_tags(const std::string& path);
