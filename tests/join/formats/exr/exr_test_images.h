// OpenEXR files for the joiner's tests, written and decoded with the OpenEXR
// library directly, never through the joiner's own code.
#pragma once

#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfPixelType.h>

#include <string>
#include <vector>

struct test_exr_channel {
  std::string name;
  Imf::PixelType type;
  // Sample values in row order; half and uint channels hold values they
  // represent exactly.
  std::vector<double> samples;
};

struct test_exr {
  int width = 0;
  int height = 0;
  std::vector<test_exr_channel> channels;
  Imf::Compression compression = Imf::ZIP_COMPRESSION;
  int tile_size = 0;  // 0: scanline file; else square tiles of this side
  float pixel_aspect_ratio = 1;
  bool chromaticities = false;  // a non-default set, to see it carried
  std::string owner;            // a descriptive attribute when not empty
};

void write_test_exr(const std::string& path, const test_exr& image);

// Decodes the whole file; also reports its header.
test_exr read_test_exr(const std::string& path, Imf::Header* header = nullptr);
