// PNG row filters (filter method 0): each row is written as a filter-type
// byte and the row's bytes minus a prediction from the pixel to the left and
// the row above, which makes smooth images far more compressible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The first five are the PNG filter types in the order of their type bytes
// (0 to 4); adaptive chooses one of them for each row.
enum class png_filter { none, sub, up, average, paeth, adaptive };

// The filter used unless one is asked for, chosen on the benchmark's print
// (doc/performance.md, "PNG filters"): none at 8 bits, where filtering
// gains nothing and costs time (as vips's files have none); sub at 16 bits,
// where every filter takes a third off and sub is the fastest of them and
// about as small as the smallest.
png_filter default_png_filter(int bit_depth);

// Every filter, in the enumeration's order, for a list of them.
constexpr png_filter every_png_filter[] = {png_filter::none,    png_filter::sub,
                                           png_filter::up,      png_filter::average,
                                           png_filter::paeth,   png_filter::adaptive};

// The filter's name on the command line: "none", "sub", "up", "average",
// "paeth", "adaptive".
constexpr const char* png_filter_name(png_filter filter) {
  switch (filter) {
    case png_filter::none: return "none";
    case png_filter::sub: return "sub";
    case png_filter::up: return "up";
    case png_filter::average: return "average";
    case png_filter::paeth: return "paeth";
    case png_filter::adaptive: return "adaptive";
  }
  return "?";
}

// The filter named so; false for other text.
bool parse_png_filter(const std::string& text, png_filter& filter);

// Writes row filtered into out: out[0] the filter type, out[1 .. row_bytes]
// the filtered bytes. prior is the raw row above (all zeros above the first
// row of an image); pixel_bytes the bytes of one whole pixel (1 to 8), which
// is the distance to "the pixel to the left". adaptive picks, per row, the
// filter whose output has the smallest sum of bytes read as signed magnitudes
// (the usual heuristic: small residuals compress well); ties go to the lower
// filter type. scratch holds row_bytes + 1 bytes, used by adaptive only.
// `allowed` limits adaptive's choice to the filter types whose bit
// (1 << type) is set; none is always among them.
constexpr unsigned every_png_filter_type = 0x1f;
void filter_row(png_filter filter, const uint8_t* row, const uint8_t* prior,
                size_t row_bytes, size_t pixel_bytes, uint8_t* out,
                uint8_t* scratch, unsigned allowed = every_png_filter_type);
