// Tile centre texts derived from the view centre's anchor, on arbitrary
// centres, zooms and offsets. The input is:
//   byte 0     the centre's precision: 20 + 4 × byte decimal digits
//   byte 1     bit 0: a negative centre; bit 1: move by exact steps of 2^e
//              instead of offset / zoom
//   byte 2     a signed shift of the zoom's (or the step's) binary exponent
//   bytes 3–10 the offset: a double's bytes, or the steps as an integer
//   the rest   the centre's digits (each byte mod 11: a digit, or 10 for the
//              point), so runs of 9s and 0s that carry and borrow are easy to
//              reach.
// Properties: for four values near the centre (the offset, its negation, a
// half of it and none), format_from_anchor gives format_coordinate's text
// byte for byte, both into a fresh string and rewriting one string in turn.
#include "numeric/decimal_anchor.h"
#include "fuzz_support.h"
#include "numeric/number_text.h"
#include "numeric/precise.h"
#include "test_coordinates.h"

#include <mpfr.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

coord_float centre_from(const std::string& digits, bool negative, unsigned long bits) {
  coord_float centre;
  mpfr_set_prec(centre.backend().data(), static_cast<mpfr_prec_t>(bits));
  const std::string text = (negative ? "-" : "") + (digits.empty() ? "0" : digits);
  if (mpfr_set_str(centre.backend().data(), text.c_str(), 10, MPFR_RNDN) != 0) {
    mpfr_set_zero(centre.backend().data(), 1);
  }
  return centre;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 11) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const unsigned long digits = 20 + 4ul * data[0];
  const bool negative = (data[1] & 1) != 0;
  const bool exact_steps = (data[1] & 2) != 0;
  const long shift = static_cast<std::int8_t>(data[2]);
  std::uint64_t raw = 0;
  std::memcpy(&raw, data + 3, sizeof raw);

  std::string text;
  bool point = false;
  for (std::size_t i = 11; i < size; ++i) {
    const int symbol = data[i] % 11;
    if (symbol < 10) {
      text += static_cast<char>('0' + symbol);
    } else if (!point) {
      text += '.';
      point = true;
    }
  }
  if (text == ".") text = "0";

  const coord_float centre = centre_from(text, negative, digits_to_bits(digits));
  const unsigned long bits = offset_bits(centre);
  const decimal_anchor anchor = make_decimal_anchor(centre, bits);

  // The zoom puts one pixel some 60 bits above the centre's last bit.
  zoom_float zoom;
  mpfr_set_ui_2exp(zoom.backend().data(), 1, static_cast<long>(bits) - 60 + shift, MPFR_RNDN);
  double offset = 0;
  std::memcpy(&offset, &raw, sizeof offset);
  if (!exact_steps && !std::isfinite(offset)) return 0;

  std::string running;
  std::size_t unchanged = 0;
  anchor_workspace work;  // kept from variant to variant, as the tile loop keeps it
  for (int variant = 0; variant < 4; ++variant) {
    coord_float value;
    if (exact_steps) {
      const std::int64_t steps = static_cast<std::int64_t>(raw >> (16 * variant));
      value = moved(centre, variant == 3 ? 0 : (variant == 1 ? -steps : steps),
                    -static_cast<long>(bits) + shift, bits);
    } else {
      const double offsets[] = {offset, -offset, offset / 2, 0.0};
      value = offset_coordinate(centre, offsets[variant], zoom);
    }
    const std::string expected = format_coordinate(value);
    std::string fresh;
    format_from_anchor(anchor, value, fresh);
    if (fresh != expected) {
      property_failed("format_from_anchor differs from format_coordinate", input);
    }
    format_from_anchor(anchor, value, running, unchanged, work);
    if (running != expected) {
      property_failed("a text rewritten in place differs from format_coordinate", input);
    }
  }
  return 0;
}
