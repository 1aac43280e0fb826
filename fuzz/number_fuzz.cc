// The two number parsers on arbitrary text. The first byte picks the working
// precision (16 to 1036 digits, so coordinates of 55 to 3444 bits); the rest
// is the text. Properties:
//   - parse_zoom and parse_coord accept the text exactly when
//     is_number_syntax does, and a refusal carries the text byte for byte;
//   - an accepted value has the precision of its type (178 bits for Zoom,
//     digits_to_bits(working precision) for a coordinate);
//   - an accepted finite value written by format_coordinate at its precision
//     B and parsed again at B bits is the same value, whenever the fixed text
//     carries at least ceil(B log10 2) + 1 significant digits: then the
//     decimal spacing is finer than the binary one, so the nearest B-bit
//     value to the text is the value written.
#include "fuzz_support.h"
#include "number_syntax.h"
#include "numeric/number_text.h"
#include "numeric/precise.h"

#include <gmp.h>
#include <mpfr.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

// Digits from the first non-zero one to the end, the point not counted.
std::size_t significant_digits(const std::string& fixed) {
  const std::size_t first = fixed.find_first_of("123456789");
  if (first == std::string::npos) return 0;
  std::size_t count = 0;
  for (std::size_t i = first; i < fixed.size(); ++i) {
    if (fixed[i] >= '0' && fixed[i] <= '9') ++count;
  }
  return count;
}

// digits ≥ ceil(B log10 2) + 1, i.e. 10^(digits - 1) ≥ 2^B, in exact integers.
bool carries_enough_digits(std::size_t digits, unsigned long bits) {
  if (digits == 0) return false;
  mpz_t ten_power;
  mpz_t two_power;
  mpz_init(ten_power);
  mpz_init(two_power);
  mpz_ui_pow_ui(ten_power, 10, digits - 1);
  mpz_ui_pow_ui(two_power, 2, bits);
  const bool enough = mpz_cmp(ten_power, two_power) >= 0;
  mpz_clear(ten_power);
  mpz_clear(two_power);
  return enough;
}

// Above this binary exponent the fixed text of a value has thousands of
// integer digits; the round trip is the same there, only slower to fuzz.
constexpr mpfr_exp_t largest_round_trip_exponent = 16384;

template <typename parse_function>
std::optional<std::string> parse_or_message(parse_function parse,
                                            const std::string& text,
                                            mpfr_ptr value) {
  try {
    const auto parsed = parse(text);
    mpfr_set_prec(value, mpfr_get_prec(parsed.backend().data()));
    mpfr_set(value, parsed.backend().data(), MPFR_RNDN);
    return std::nullopt;
  } catch (const number_parse_error& error) {
    return error.message();
  }
}

// Checks one parser: acceptance, refusal text, precision and round trip.
template <typename parse_function>
void check_parser(const char* name, parse_function parse, const std::string& text,
                  unsigned long bits, const std::string& input) {
  mpfr_t value;
  mpfr_init2(value, 2);
  const std::optional<std::string> refusal = parse_or_message(parse, text, value);
  const bool syntax = is_number_syntax(text);
  if (refusal.has_value() == syntax) {
    property_failed(std::string(name) + (syntax ? " refuses" : " accepts") +
                        " a text the grammar " + (syntax ? "accepts" : "refuses"),
                    input);
  }
  if (refusal) {
    if (*refusal != "Unable to parse string \"" + text +
                        "\"as a valid floating point number.") {
      property_failed(std::string(name) + " refusal names the text", input);
    }
    mpfr_clear(value);
    return;
  }
  if (static_cast<unsigned long>(mpfr_get_prec(value)) != bits) {
    property_failed(std::string(name) + " gives its precision", input);
  }
  if (mpfr_number_p(value) && mpfr_get_exp(value) <= largest_round_trip_exponent) {
    coord_float held;
    mpfr_set_prec(held.backend().data(), static_cast<mpfr_prec_t>(bits));
    mpfr_set(held.backend().data(), value, MPFR_RNDN);
    const std::string fixed = format_coordinate(held);
    if (carries_enough_digits(significant_digits(fixed), bits)) {
      mpfr_t again;
      mpfr_init2(again, 2);
      if (parse_or_message(parse, fixed, again) || !mpfr_equal_p(again, value)) {
        property_failed(std::string(name) + " reads back its fixed text " + fixed,
                        input);
      }
      mpfr_clear(again);
    }
  }
  mpfr_clear(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string text = input.substr(1);
  const unsigned digits = 16u + 4u * data[0];

  // Set directly rather than through a zoom, so that every count in the
  // range is reached, not only those that choose_working_precision gives.
  coord_float::default_precision(digits);
  if (working_precision() != digits) property_failed("working precision set", input);

  check_parser("parse_zoom", parse_zoom, text, 178, input);
  check_parser("parse_coord", parse_coord, text, digits_to_bits(digits), input);
  return 0;
}
