// Fixed texts of many values near one centre. Every tile centre is the view
// centre moved by a tiny offset, so its text shares all but the last few
// dozen digits with the view centre's. A full binary-to-decimal conversion of
// a million-digit value costs far more than writing its digits; instead the
// view centre is converted once per run and each tile's text is derived from
// the exact difference between the two values.
#pragma once

#include "numeric/precise.h"

#include <gmpxx.h>

#include <cstddef>
#include <string>

// What every tile text of one coordinate shares, made once per run and then
// only read. With D = coordinate_decimals(bits) decimals:
//   centre × 10^D = floor_scaled + remainder / 2^fraction_bits
// exactly, with 0 <= remainder < 2^fraction_bits.
struct decimal_anchor {
  unsigned long bits = 0;       // precision of the values formatted against it
  unsigned long decimals = 0;   // D
  bool finite_nonzero = false;  // the centre is finite and non-zero
  coord_float centre;
  mpz_class ten_power;  // 10^D
  mpz_class floor_scaled;
  mpz_class remainder;
  unsigned long fraction_bits = 0;
  // floor_scaled with the point before its last D digits and at least one
  // digit before it ("-" first when negative): what tile texts are edited from.
  std::string floor_text;
};

// Costs about one full conversion of `centre`. `bits` is the precision of the
// values that will be formatted: offset_coordinate's result precision.
decimal_anchor make_decimal_anchor(const coord_float& centre, unsigned long bits);

// Exactly format_coordinate(value), byte for byte, for any value. When value
// has the anchor's precision and lies near its centre, the cost is that of
// copying the text plus a few small-integer operations; anything else takes
// a full conversion. The text is written into `text`, reusing its storage.
void format_from_anchor(const decimal_anchor& anchor, const coord_float& value,
                        std::string& text);

// Scratch integers and digits for format_from_anchor. A caller that formats
// value after value keeps one and passes it to every call: the storage grows
// to what the values need and is then reused, so a call allocates nothing
// (but in the rare exact rounding near a tie, or a full conversion).
struct anchor_workspace {
  mpz_class delta;
  mpz_class r_part;
  mpz_class t_part;
  mpz_class low;
  mpz_class high;
  mpz_class low_rounded;
  mpz_class high_rounded;
  mpz_class fraction;
  mpz_class step;
  mpz_class magnitude;
  std::string digits;
};

// The same for successive values written into one string, rewriting only the
// places that differ from the anchor's text or from the previous call's, in
// the caller's workspace. `unchanged` carries from call to call how much of
// the text's start is the anchor's own: start it at 0 and leave the text
// alone between calls.
void format_from_anchor(const decimal_anchor& anchor, const coord_float& value,
                        std::string& text, std::size_t& unchanged,
                        anchor_workspace& work);
