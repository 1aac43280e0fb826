#include "numeric/precise.h"

#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// A coordinate of exactly `bits` bits, value zero. Setting the precision
// directly keeps the result independent of the library's default.
coord_float coord_with_bits(unsigned long bits) {
  coord_float value;
  mpfr_set_prec(value.backend().data(), static_cast<mpfr_prec_t>(bits));
  mpfr_set_zero(value.backend().data(), 1);
  return value;
}

void set_from_text(mpfr_ptr target, const std::string& text) {
  if (!read_decimal_text(target, text)) throw number_parse_error(text);
}

}  // namespace

// mpfr_set_str accepts a text only when its number syntax covers all of it.
bool read_decimal_text(mpfr_ptr target, const std::string& text) {
  return !text.empty() && text.find('\0') == std::string::npos &&
         mpfr_set_str(target, text.c_str(), 10, MPFR_RNDN) == 0;
}

unsigned long digits_to_bits(unsigned long digits) {
  // 64-bit: 1000 × d stays far below the limit for any digit count that
  // MPFR's exponent range can call for (about 3.2e8).
  const std::uint64_t scaled = static_cast<std::uint64_t>(digits) * 1000u;
  return static_cast<unsigned long>(scaled / 301u + (scaled % 301u == 0 ? 1u : 2u));
}

unsigned long bits_to_digits(unsigned long bits) {
  return static_cast<unsigned long>(static_cast<std::uint64_t>(bits) * 301u / 1000u);
}

unsigned working_precision() { return coord_float::default_precision(); }

number_parse_error::number_parse_error(const std::string& text)
    : message_("Unable to parse string \"" + text + "\"as a valid floating point number.") {}

zoom_float parse_zoom(const std::string& text) {
  zoom_float zoom;
  set_from_text(zoom.backend().data(), text);
  return zoom;
}

void choose_working_precision(const zoom_float& zoom, int factor) {
  std::int32_t h = 53;
  mpfr_srcptr z = zoom.backend().data();
  if (mpfr_regular_p(z)) {
    // The quotient offset / zoom has its leading bit near 2^-e; a tile offset
    // spans up to N times a pixel, so ceil(log2 N) more bits keep every
    // offset inside the coordinate's significand.
    const std::int32_t e_plus_53 = static_cast<std::int32_t>(mpfr_get_exp(z)) + 53;
    const double sum = static_cast<double>(e_plus_53) +
                       std::ceil(std::log2(static_cast<double>(factor)));
    h = std::max<std::int32_t>(static_cast<std::int32_t>(sum), 53);
  }
  // 0.30102999566398114 is the double one unit in the last place below the
  // double nearest log10 2. The precision decides every written digit, so
  // the constant is kept exactly: the nearer double gives one digit more for
  // a few dozen h in the exponent range (h = 249228622 is the first).
  const double digits = std::ceil(static_cast<double>(h) * 0.30102999566398114);
  coord_float::default_precision(static_cast<unsigned>(digits));
}

coord_float parse_coord(const std::string& text) {
  return parse_coord_with_bits(text, digits_to_bits(working_precision()));
}

coord_float parse_coord_with_bits(const std::string& text, unsigned long bits) {
  coord_float value = coord_with_bits(bits);
  set_from_text(value.backend().data(), text);
  return value;
}

unsigned long offset_bits(const coord_float& centre) {
  const unsigned long centre_digits =
      bits_to_digits(static_cast<unsigned long>(mpfr_get_prec(centre.backend().data())));
  return digits_to_bits(std::max(centre_digits, 53ul));
}

coord_float offset_coordinate(const coord_float& centre, double offset,
                              const zoom_float& zoom) {
  coord_float result = coord_with_bits(offset_bits(centre));
  assign_offset_coordinate(result, centre, offset, zoom);
  return result;
}

void assign_offset_coordinate(coord_float& result, const coord_float& centre,
                              double offset, const zoom_float& zoom) {
  // Both steps round once, at the precision written here: the quotient at
  // 178 bits, then the sum at P bits. Boost's own mixed-precision rules are
  // not used, so the last bits cannot depend on how an expression is spelt.
  // The quotient lives on the stack: the tile loop makes two per tile.
  MPFR_DECL_INIT(q, 178);
  mpfr_set_d(q, offset, MPFR_RNDN);  // exact: 53 bits fit in 178
  mpfr_div(q, q, zoom.backend().data(), MPFR_RNDN);

  mpfr_ptr sum = result.backend().data();
  const auto bits = static_cast<mpfr_prec_t>(offset_bits(centre));
  // Setting the precision keeps the storage when it is already this size.
  if (mpfr_get_prec(sum) != bits) mpfr_set_prec(sum, bits);
  mpfr_add(sum, centre.backend().data(), q, MPFR_RNDN);
}

zoom_float scale_zoom(const zoom_float& zoom, int factor) {
  zoom_float product;
  mpfr_mul_ui(product.backend().data(), zoom.backend().data(),
              static_cast<unsigned long>(factor), MPFR_RNDN);
  return product;
}
