/*
 * Checks print resolutions on their way from PNG pHYs data and dots per inch to pHYs data, TIFF
 * tags and the text of a print size. The expected pHYs bytes are put together here by hand, so
 * reading and writing are each held against the same independent layout.
 */
#include "join/formats/print_resolution.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using unit = print_resolution::unit;

// Nine bytes: x, then y, each with its high byte first, then the unit. 11811 is 0x2E23 and becomes
// 00 00 2E 23.
std::string phys(uint32_t x, uint32_t y, char unit_byte) {
  std::string data;
  for (uint32_t v : {x, y}) {
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<char>(v >> shift));
  }
  data.push_back(unit_byte);
  return data;
}

// A zero density, an unknown unit and data one byte short must each give no resolution, not a
// partial one.
TEST(PrintResolution, ReadsPhys) {
  struct phys_case {
    std::string data;
    std::optional<print_resolution> resolution;
  };
  const phys_case cases[] = {
      {phys(11811, 11811, 1), print_resolution{11811, 11811, unit::metre}},
      {phys(2, 3, 0), print_resolution{2, 3, unit::none}},
      {phys(0, 11811, 1), std::nullopt},
      {phys(11811, 11811, 2), std::nullopt},
      {phys(11811, 11811, 1).substr(0, 8), std::nullopt},
  };
  for (const phys_case& c : cases) {
    const auto got = resolution_from_phys(c.data);
    EXPECT_EQ(c.resolution.has_value(), got.has_value());
    // Presence is compared above, so a mismatch there is reported without reading an empty
    // optional.
    if (c.resolution && got) {
      EXPECT_EQ(*c.resolution, *got);
    }
  }
}

// 300 dpi is 11,811.02 pixels per metre; 72 dpi 2,834.65.
TEST(PrintResolution, DotsPerInchBecomePixelsPerMetreRounded) {
  EXPECT_EQ(phys(11811, 11811, 1), phys_data(resolution_from_dpi(300)));
  EXPECT_EQ(phys(2835, 2835, 1), phys_data(resolution_from_dpi(72)));
  EXPECT_EQ(phys(11811, 5000, 1), phys_data({11811, 5000, unit::metre}));
  EXPECT_EQ(phys(2, 3, 0), phys_data({2, 3, unit::none}));
}

// Metre figures turn into inches only when a whole dpi rounds back to them: 72 dpi is 2,834.65 per
// metre, which rounds to 2,835, and 10,000 is exactly 254 dpi.
TEST(PrintResolution, TiffTags) {
  struct tiff_case {
    print_resolution resolution;
    tiff_resolution tags;
  };
  const tiff_case cases[] = {
      {resolution_from_dpi(1440), {1440, 1440, tiff_resolution::unit::inch}},
      // Made from whole dots per inch: those again.
      {{11811, 11811, unit::metre}, {300, 300, tiff_resolution::unit::inch}},
      {{2835, 10000, unit::metre}, {72, 254, tiff_resolution::unit::inch}},
      // 3,779 is 95.99 dpi, and 96 dpi would be 3,780: kept exactly, per cm.
      {{3779, 3779, unit::metre}, {37.79, 37.79, tiff_resolution::unit::centimetre}},
      {{2, 3, unit::none}, {2, 3, tiff_resolution::unit::none}},
  };
  for (const tiff_case& c : cases) {
    const tiff_resolution got = tiff_resolution_of(c.resolution);
    EXPECT_DOUBLE_EQ(c.tags.x, got.x) << c.resolution.x;
    EXPECT_DOUBLE_EQ(c.tags.y, got.y) << c.resolution.y;
    EXPECT_EQ(c.tags.per, got.per) << c.resolution.x;
  }
}

// 24960 / 1440 × 2.54 is 44.03 cm, shown as 44.0. A density that is not a whole dpi keeps one
// decimal, unequal axes are both named, and without a unit there is no size to state.
TEST(PrintResolution, PrintSizeText) {
  struct size_case {
    int64_t width;
    int64_t height;
    print_resolution resolution;
    std::string text;
  };
  const size_case cases[] = {
      {24960, 14040, resolution_from_dpi(1440), ", 44.0 x 24.8 cm at 1440 dpi"},
      {3000, 2000, {11811, 11811, unit::metre}, ", 25.4 x 16.9 cm at 300 dpi"},
      {3779, 3779, {3779, 3779, unit::metre}, ", 100.0 x 100.0 cm at 96.0 dpi"},
      {600, 600, {300, 600, unit::inch}, ", 5.1 x 2.5 cm at 300 x 600 dpi"},
      {600, 600, {2, 3, unit::none}, ""},
  };
  for (const size_case& c : cases) {
    EXPECT_EQ(c.text, print_size_text(c.width, c.height, c.resolution)) << c.width;
  }
}

}  // namespace
