// PNG files for the joiner's tests, written and decoded with libpng directly
// (never through the joiner's own code), and the chunks of a file as they
// stand in it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct test_chunk {
  std::string type;
  std::string data;
};

struct test_png {
  int width = 0;
  int height = 0;
  int color_type = 0;  // PNG_COLOR_TYPE_*
  int bit_depth = 8;
  bool interlaced = false;
  // Samples in row order, pixel order, channel order; for a palette image
  // one index per pixel.
  std::vector<uint16_t> samples;
  std::vector<uint8_t> palette;  // RGB triples, palette images only
  std::vector<test_chunk> chunks;  // written before the image data
};

int test_channels(int color_type);

// Writes `image`; deflate level 0 keeps big test images quick to make.
void write_test_png(const std::string& path, const test_png& image, int level = 6);

// Decodes without any transformation (8- and 16-bit images).
test_png read_test_png(const std::string& path);

// Every chunk of a PNG file in file order, with its data; checks each CRC.
std::vector<test_chunk> chunks_of(const std::string& path);

// A PNG file of exactly these chunks after the signature, each with its
// length and a correct CRC: for files libpng would refuse to write.
std::string png_bytes(const std::vector<test_chunk>& chunks);

// The 13 bytes of an IHDR chunk.
std::string ihdr_data(uint32_t width, uint32_t height, int bit_depth, int color_type,
                      bool interlaced);

// `raw` as one zlib stream at level 9.
std::string zlib_stream(const std::string& raw);
