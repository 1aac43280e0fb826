// The decimal texts of the values wztile writes into tile documents. The
// renderer reads them back, so each text is fixed to the character.
#pragma once

#include "numeric/precise.h"

#include <string>

// The number of decimals of a coordinate text for a value of `bits` bits:
// bits_to_digits(bits) + 3. The three guard digits beyond those that the
// precision reports follow Boost.Multiprecision's max_digits10 for an MPFR
// number, digits10 + 3 (boost/multiprecision/mpfr.hpp). Every path that
// writes a coordinate text takes its length from here, so the fast one
// (decimal_anchor.h) and the direct conversion cannot drift apart.
unsigned long coordinate_decimals(unsigned long bits);

// Fixed point with coordinate_decimals(B) decimals, B being the value's own
// precision in bits: the exact binary value rounded to nearest, ties to even.
// A negative value keeps its "-" even when every digit rounds to zero; a zero
// of either sign is unsigned; "inf", "-inf", "nan".
std::string format_coordinate(const coord_float& value);

// 19 significant digits, scientific, upper-case "E", no "+" in the exponent,
// at least two exponent digits: 1.000000000000000000E00, 2.5e-7 gives
// 2.500000000000000000E-07. Zero is 0.000000000000000000E00.
std::string format_zoom(const zoom_float& value);
std::string format_zoom(const coord_float& value);

// The C %g conversion with precision 6; a NaN of either sign is "nan".
std::string format_double(double value);

// Plain decimal, "-" for negative values.
std::string format_int(int value);
