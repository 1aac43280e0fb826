// High-precision view coordinates. A deep view's centre carries thousands of
// significant digits, and a tile centre is that centre moved by a tiny offset,
// so every value here has a stated precision and every operation rounds once,
// to nearest with ties to even, at that precision. Each intermediate is made
// at its precision explicitly through MPFR rather than through the number
// library's mixed-precision rules, so results never depend on how an
// expression happens to be written.
//
// The pipeline, on the bundled example (Zoom 2.5e50, N = 3): the zoom's
// binary exponent is 168 (2^167 <= 2.5e50 < 2^168), so
// choose_working_precision takes h = 168 + 53 + ceil(log2 3) = 223 bits and
// working_precision() = ceil(223 × 0.30102999566398114) = 68 digits. Re and
// Im are parsed at digits_to_bits(68) = 227 bits; each tile centre, from
// offset_coordinate, has offset_bits = digits_to_bits(max(68, 53)) = 227 bits
// too, and its text (number_text.h) has bits_to_digits(227) + 3 = 71 decimals.
#pragma once

#include <boost/multiprecision/mpfr.hpp>

#include <exception>
#include <mpfr.h>

#include <string>

// The magnification: a fixed 178-bit significand (53 decimal digits).
using zoom_float =
    boost::multiprecision::number<boost::multiprecision::mpfr_float_backend<53>>;

// A coordinate: each value carries its own precision. A value created without
// one gets digits_to_bits(working_precision()) bits.
using coord_float =
    boost::multiprecision::number<boost::multiprecision::mpfr_float_backend<0>>;

// Bits of a value created at `digits` decimal digits:
// floor(1000 d / 301) + 2, or + 1 when 1000 d is a multiple of 301.
// This is Boost.Multiprecision's own conversion (digits10_2_2 in
// boost/multiprecision/detail/digits.hpp), by which a coord_float made at the
// default precision of d digits gets its bits; 0.301 stands for log10 2.
// bits_to_digits(digits_to_bits(d)) == d for every d >= 1.
unsigned long digits_to_bits(unsigned long digits);

// Decimal digits that `bits` bits report: floor(301 b / 1000), the inverse
// in the same library (digits2_2_10).
unsigned long bits_to_digits(unsigned long bits);

// The process-wide precision, in decimal digits, of newly created coordinates.
unsigned working_precision();

// A number text that does not parse. message() is
//   Unable to parse string "TEXT"as a valid floating point number.
// with TEXT byte for byte (it may hold NUL bytes, so use message(), not what()).
class number_parse_error : public std::exception {
 public:
  explicit number_parse_error(const std::string& text);
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Sets `target`, at its own precision, to the number a decimal text stands
// for; false when the text is not one number as a whole. mpfr_set_str reads
// a C string, so a NUL inside the text counts as not a number rather than
// cutting it short.
bool read_decimal_text(mpfr_ptr target, const std::string& text);

// Parses the Zoom text at 178 bits. Throws number_parse_error.
zoom_float parse_zoom(const std::string& text);

// Sets working_precision() from the zoom's binary exponent and the factor N:
// enough digits that an offset of a fraction of a pixel over N tiles still
// lands in its own last bits. Called once, before the first coord_float.
// REQUIRES: factor >= 1 (log2 of anything less has no integer ceiling).
void choose_working_precision(const zoom_float& zoom, int factor);

// Parses a Re or Im text at digits_to_bits(working_precision()) bits.
// Throws number_parse_error.
coord_float parse_coord(const std::string& text);

// Parses a coordinate text at exactly `bits` bits, for a reader that keeps
// every digit a document carries whatever the working precision.
// Throws number_parse_error.
coord_float parse_coord_with_bits(const std::string& text, unsigned long bits);

// The precision of offset_coordinate's results for this centre:
// digits_to_bits(max(bits_to_digits(precision of centre), 53)).
unsigned long offset_bits(const coord_float& centre);

// centre + offset / zoom: the quotient rounded once at 178 bits, the sum once
// at offset_bits(centre).
coord_float offset_coordinate(const coord_float& centre, double offset,
                              const zoom_float& zoom);

// The same value written into `result`, reusing its storage: the tile loop
// makes two centres per tile and allocates nothing for them after the first.
void assign_offset_coordinate(coord_float& result, const coord_float& centre,
                              double offset, const zoom_float& zoom);

// zoom × N rounded at 178 bits (exact for N a power of two).
zoom_float scale_zoom(const zoom_float& zoom, int factor);
