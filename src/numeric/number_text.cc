#include "numeric/number_text.h"

#include <mpfr.h>

#include <cmath>
#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace {

// Owns a string that MPFR allocated.
struct mpfr_string_deleter {
  void operator()(char* text) const { mpfr_free_str(text); }
};
using mpfr_string = std::unique_ptr<char, mpfr_string_deleter>;

// The states that carry no digits, or an empty string for a regular value.
// A zero of either sign is handled by the callers: its text has digits.
std::string special_text(mpfr_srcptr value) {
  if (mpfr_nan_p(value)) return "nan";
  if (mpfr_inf_p(value)) return mpfr_signbit(value) ? "-inf" : "inf";
  return std::string();
}

std::string scientific_19(mpfr_srcptr value) {
  if (mpfr_zero_p(value)) return "0.000000000000000000E00";
  std::string text = special_text(value);
  if (!text.empty()) return text;

  // mpfr_get_str gives 19 correctly rounded digits d1 d2 … with the value
  // 0.d1d2… × 10^exponent, so the scientific exponent is one less. A carry to
  // a new leading digit is already in both the digits and the exponent.
  mpfr_exp_t exponent = 0;
  const mpfr_string digits(mpfr_get_str(nullptr, &exponent, 10, 19, value, MPFR_RNDN));
  const char* d = digits.get();
  if (*d == '-') {
    text += '-';
    ++d;
  }
  text += d[0];
  text += '.';
  text.append(d + 1);
  text += 'E';
  const long shown = static_cast<long>(exponent) - 1;
  if (shown < 0) text += '-';
  const std::string magnitude = std::to_string(shown < 0 ? -shown : shown);
  if (magnitude.size() < 2) text += '0';
  return text + magnitude;
}

}  // namespace

unsigned long coordinate_decimals(unsigned long bits) { return bits_to_digits(bits) + 3; }

std::string format_coordinate(const coord_float& value) {
  mpfr_srcptr v = value.backend().data();
  const unsigned long decimals =
      coordinate_decimals(static_cast<unsigned long>(mpfr_get_prec(v)));
  if (mpfr_zero_p(v)) return "0." + std::string(decimals, '0');
  std::string text = special_text(v);
  if (!text.empty()) return text;

  // MPFR's fixed conversion rounds the exact binary value once, to nearest
  // with ties to even, and keeps the sign of a negative value whose digits
  // are all zero.
  char* raw = nullptr;
  const int length = mpfr_asprintf(&raw, "%.*RNf", static_cast<int>(decimals), v);
  if (length < 0) throw std::length_error("coordinate text too long");
  const mpfr_string owned(raw);
  return std::string(raw, static_cast<std::size_t>(length));
}

std::string format_zoom(const zoom_float& value) { return scientific_19(value.backend().data()); }

std::string format_zoom(const coord_float& value) { return scientific_19(value.backend().data()); }

std::string format_double(double value) {
  // The stream would write a NaN with its sign bit set as "-nan".
  if (std::isnan(value)) return "nan";
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

std::string format_int(int value) { return std::to_string(value); }
