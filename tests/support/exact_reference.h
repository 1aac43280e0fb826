// Exact rational arithmetic over GMP integers, written independently of MPFR
// and of the tool's own code: the reference that number texts and tile
// centres are checked against. Every rounding here is to nearest with ties to
// even, done by integer comparison of the discarded remainder.
#pragma once

#include <gmpxx.h>

#include <string>

// The exact value of a decimal text: [blanks][sign]digits[.digits][(e|E)[sign]digits].
// Aborts the test (throws std::invalid_argument) on anything else.
mpq_class exact_decimal(const std::string& text);

// The exact value of a finite double.
mpq_class exact_double(double value);

// x × 2^k, exactly.
mpq_class times_power_of_two(const mpq_class& x, long k);

// x rounded to a binary significand of `bits` bits.
mpq_class round_to_bits(const mpq_class& x, long bits);

// x rounded to `decimals` digits after the point, in fixed notation: "-" for a
// negative x even when it rounds to zero, an unsigned zero for x = 0.
std::string fixed_text(const mpq_class& x, long decimals);

// x rounded to 19 significant digits: D.DDDDDDDDDDDDDDDDDDE[-]XX (at least two
// exponent digits, no "+"), 0.000000000000000000E00 for zero.
std::string zoom_text(const mpq_class& x);

// digits_to_bits of the tool, computed here from its definition.
long reference_bits(long digits);

// The tile centre that a run writes, from the texts it reads:
// round(round(centre) + round(offset / round(zoom, 178), 178), P), where the
// centre is rounded at `centre_bits` and P = reference_bits(max(floor(301 ×
// centre_bits / 1000), 53)). Returns the exact rounded value. A zoom that is
// zero at 178 bits has no finite quotient: throws std::invalid_argument.
mpq_class reference_tile_centre(const std::string& centre_text, long centre_bits,
                                double offset, const std::string& zoom_text_in);

// The precision, in bits, of that tile centre.
long reference_tile_bits(long centre_bits);
