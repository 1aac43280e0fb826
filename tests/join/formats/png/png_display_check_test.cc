// Display chunks that libpng finds invalid, for an 8-bit RGB image.
#include "join/formats/png/png_display_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(PngDisplayCheck, NamesTheChunksLibpngFindsInvalid) {
  // The explicit length of 13 keeps the NUL bytes, as a plain literal would end at the first one.
  // The fields are width 3, height 2, bit depth 8 and colour type 2 (RGB), then three zero method
  // bytes.
  const std::string ihdr("\0\0\0\3\0\0\0\2\x08\x02\0\0\0", 13);
  struct display_case {
    const char* name;
    std::vector<png_chunk> chunks;
    std::vector<std::string> invalid;
  };
  // gAMA holds gamma times 100000 as a big-endian number: 0xb18f is 45455, so 0.45455.
  const std::string gamma_45455("\0\0\xb1\x8f", 4);
  // In the last case 0x2710 is 10000, a gamma of 0.1, far from the 0.45455 or so that sRGB
  // implies. Only the gAMA is expected back, not the sRGB.
  const std::vector<display_case> cases = {
      {"none", {}, {}},
      {"sound gAMA, sBIT, pHYs",
       {{"gAMA", gamma_45455},
        {"sBIT", std::string("\x05\x06\x05", 3)},
        {"pHYs", std::string("\0\0\x0b\x13\0\0\x0b\x13\x01", 9)}},
       {}},
      {"gamma of 0", {{"gAMA", std::string(4, '\0')}}, {"gAMA"}},
      {"gAMA too short", {{"gAMA", std::string("\0\0\xb1", 3)}}, {"gAMA"}},
      {"sBIT of 9 bits in an 8-bit image", {{"sBIT", std::string("\x09\x08\x08", 3)}}, {"sBIT"}},
      {"sRGB intent 7", {{"sRGB", std::string("\x07", 1)}}, {"sRGB"}},
      {"iCCP that is no zlib stream", {{"iCCP", std::string("name\0\0junkjunk", 14)}}, {"iCCP"}},
      {"cHRM of zeros", {{"cHRM", std::string(32, '\0')}}, {"cHRM"}},
      {"pHYs too short, gAMA sound",
       {{"gAMA", gamma_45455}, {"pHYs", std::string("\0\0\x0b\x13", 4)}},
       {"pHYs"}},
      {"a gAMA that contradicts sRGB",
       {{"sRGB", std::string("\x00", 1)}, {"gAMA", std::string("\0\0\x27\x10", 4)}},
       {"gAMA"}},
  };
  for (const display_case& c : cases) {
    EXPECT_EQ(invalid_display_chunks(ihdr, "", c.chunks), c.invalid) << c.name;
  }
}
