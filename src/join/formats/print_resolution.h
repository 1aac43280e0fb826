// How large the print's pixels are: given on the command line (--dpi) or
// taken from tile (0, 0)'s PNG pHYs chunk, written as a TIFF's resolution
// tags or a PNG's pHYs, and shown as the print's size in the closing line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct print_resolution {
  enum class unit { none, metre, inch };
  // Pixels per unit: whole numbers from either source (pHYs holds pixels per
  // metre, --dpi pixels per inch).
  uint32_t x = 0;
  uint32_t y = 0;
  unit per = unit::none;  // none: only the pixels' aspect ratio is known
};

bool operator==(const print_resolution& a, const print_resolution& b);

// XResolution and YResolution in pixels per ResolutionUnit; `none` gives
// only the pixels' aspect ratio.
struct tiff_resolution {
  enum class unit { none = 1, inch = 2, centimetre = 3 };  // ResolutionUnit's values
  double x = 0;
  double y = 0;
  unit per = unit::inch;
};

// `dots` pixels per inch both ways.
print_resolution resolution_from_dpi(uint32_t dots);

// The resolution a pHYs chunk's 9 bytes of data say (unit 0: aspect ratio
// only, 1: metre); nothing when they are malformed or say no size at all.
std::optional<print_resolution> resolution_from_phys(const std::string& data);

// pHYs data in pixels per metre: from inches, N / 0.0254 rounded (300 dpi
// is 11,811); an aspect ratio stays one.
std::string phys_data(const print_resolution& resolution);

// The TIFF tags: inches as they are; pixels per metre as whole pixels per
// inch when that is what they were made from (11,811 is 300 dpi rounded),
// else exactly as pixels per centimetre; an aspect ratio with unit none.
tiff_resolution tiff_resolution_of(const print_resolution& resolution);

// ", 44.0 x 24.8 cm at 1440 dpi" for a print of width × height pixels, or
// nothing for an aspect ratio alone. The dots per inch are shown whole when
// the resolution was given in them or made from them, else to a tenth.
std::string print_size_text(int64_t width, int64_t height, const print_resolution& resolution);
