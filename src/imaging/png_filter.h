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

// The filter used unless one is asked for. Measured with the benchmark
// (bench/join_run.sh) on its render-like 13 × 13 print of 24,960 × 14,040
// pixels, level 6, 15 threads; compressed sizes in MB and seconds:
//   8-bit RGB:  none 171.5 (2.3 s), sub 172.0 (3.2 s), up 186.4 (3.2 s),
//               average 187.3 (3.9 s), paeth 186.8 (4.2 s), adaptive 179.2
//               (2.8 s): filtering gains nothing on 8 bits and costs time,
//               so none, which also matches vips's files;
//   16-bit RGB: none 1119 (11.9 s), sub 747 (15.0 s), up 752 (22.9 s),
//               average 745 (31.4 s), paeth 753 (21.7 s), adaptive 752
//               (19.1 s): every filter takes a third off, and sub is the
//               fastest of them and within 0.3 % of the smallest.
png_filter default_png_filter(int bit_depth);

// "none", "sub", "up", "average", "paeth", "adaptive"; false for other text.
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
constexpr unsigned every_png_filter = 0x1f;
void filter_row(png_filter filter, const uint8_t* row, const uint8_t* prior,
                size_t row_bytes, size_t pixel_bytes, uint8_t* out,
                uint8_t* scratch, unsigned allowed = every_png_filter);
