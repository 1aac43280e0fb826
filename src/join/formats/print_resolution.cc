/*
 * Converts pixel densities between whole dots per inch, pHYs chunk bytes in pixels per metre, and
 * TIFF resolution values, and words a print's size for display. A print_resolution keeps the unit
 * it was given in, and each conversion is made only on the way out. Going from inches to metres
 * rounds, so whole_dpi undoes that rounding for both the TIFF values and the text.
 */
#include "join/formats/print_resolution.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double metres_per_inch = 0.0254;

// Reads four bytes, most significant first, without a bounds check: the caller must have checked
// the length. The cast through unsigned char keeps a byte of 0x80 or more from sign-extending over
// the others.
uint32_t get_u32(const std::string& data, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[at + i])); };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

void put_u32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

uint32_t per_metre_from_inch(uint32_t dots) {
  return static_cast<uint32_t>(std::lround(dots / metres_per_inch));
}

// The whole dots per inch that `per_metre` was rounded from, if any.
std::optional<uint32_t> whole_dpi(uint32_t per_metre) {
  // Goes to the nearest whole dpi and back, and accepts it only if the same number returns: 11,811
  // gives 300, which gives 11,811 again, while 11,800 also gives 300 and is refused. Densities
  // that round to 0 dpi have no answer.
  const long dots = std::lround(per_metre * metres_per_inch);
  if (dots > 0 && per_metre_from_inch(static_cast<uint32_t>(dots)) == per_metre) {
    return static_cast<uint32_t>(dots);
  }
  return std::nullopt;
}

std::string dpi_text(const print_resolution& resolution, uint32_t per_unit) {
  char text[32];
  if (resolution.per == print_resolution::unit::inch) {
    std::snprintf(text, sizeof text, "%u", per_unit);
  } else if (const auto dots = whole_dpi(per_unit)) {
    std::snprintf(text, sizeof text, "%u", *dots);
  } else {
    // 11,800 per metre is shown as 299.7.
    std::snprintf(text, sizeof text, "%.1f", per_unit * metres_per_inch);
  }
  return text;
}

}  // namespace

bool operator==(const print_resolution& a, const print_resolution& b) {
  return a.x == b.x && a.y == b.y && a.per == b.per;
}

print_resolution resolution_from_dpi(uint32_t dots) {
  return {dots, dots, print_resolution::unit::inch};
}

std::optional<print_resolution> resolution_from_phys(const std::string& data) {
  // The length check must come before the fixed offsets are read. Zero densities are refused below
  // because print_size_text divides by them.
  if (data.size() != 9) return std::nullopt;
  const uint32_t x = get_u32(data, 0);
  const uint32_t y = get_u32(data, 4);
  const unsigned char unit = static_cast<unsigned char>(data[8]);
  if (x == 0 || y == 0 || unit > 1) return std::nullopt;
  return print_resolution{x, y, unit == 1 ? print_resolution::unit::metre : print_resolution::unit::none};
}

std::string phys_data(const print_resolution& resolution) {
  std::string out;
  const bool inch = resolution.per == print_resolution::unit::inch;
  put_u32(out, inch ? per_metre_from_inch(resolution.x) : resolution.x);
  put_u32(out, inch ? per_metre_from_inch(resolution.y) : resolution.y);
  // Inches were converted above, so they share unit byte 1 with metres.
  out.push_back(resolution.per == print_resolution::unit::none ? 0 : 1);
  return out;
}

tiff_resolution tiff_resolution_of(const print_resolution& resolution) {
  using unit = print_resolution::unit;
  switch (resolution.per) {
    case unit::inch:
      return {double(resolution.x), double(resolution.y), tiff_resolution::unit::inch};
    case unit::metre: {
      const auto x = whole_dpi(resolution.x);
      const auto y = whole_dpi(resolution.y);
      // One unit serves both axes, so both must come from whole dpi; otherwise both go out per
      // centimetre, 11,800 per metre as 118.
      if (x && y) return {double(*x), double(*y), tiff_resolution::unit::inch};
      return {resolution.x / 100.0, resolution.y / 100.0, tiff_resolution::unit::centimetre};
    }
    case unit::none:
      break;
  }
  return {double(resolution.x), double(resolution.y), tiff_resolution::unit::none};
}

std::string print_size_text(int64_t width, int64_t height, const print_resolution& resolution) {
  if (resolution.per == print_resolution::unit::none) return "";
  // 3,000 pixels at 300 dpi are 10 inches, or 25.4 cm.
  const double centimetres_per_unit = resolution.per == print_resolution::unit::inch ? 2.54 : 100.0;
  char size[64];
  std::snprintf(size, sizeof size, ", %.1f x %.1f cm at ",
                double(width) / resolution.x * centimetres_per_unit,
                double(height) / resolution.y * centimetres_per_unit);
  std::string text = size + dpi_text(resolution, resolution.x);
  if (resolution.y != resolution.x) text += " x " + dpi_text(resolution, resolution.y);
  return text + " dpi";
}
