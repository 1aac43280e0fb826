/*
 * Computes the numbers the tests expect from GMP integers and rationals, so no result depends on a
 * working precision. Texts and doubles first become exact rationals. These pass to round_to_bits
 * or to one of the two text writers, which scale the value until the wanted digits form an integer
 * and leave the rounding to nearest_integer. reference_tile_centre chains these steps in a fixed
 * order of roundings. No state is kept between calls, and rejected input is reported as
 * std::invalid_argument.
 */
#include "exact_reference.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

namespace {

mpz_class power_of_ten(unsigned long exponent) {
  mpz_class result;
  mpz_ui_pow_ui(result.get_mpz_t(), 10, exponent);
  return result;
}

mpz_class shifted_left(const mpz_class& value, unsigned long bits) {
  mpz_class result;
  mpz_mul_2exp(result.get_mpz_t(), value.get_mpz_t(), bits);
  return result;
}

// The integer nearest to num / den (both positive), ties to the even one:
// the remainder is compared with half the divisor in integers.
mpz_class nearest_integer(const mpz_class& num, const mpz_class& den) {
  mpz_class quotient, remainder;
  mpz_fdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), num.get_mpz_t(),
              den.get_mpz_t());
  const int half = cmp(mpz_class(remainder * 2), den);
  // For 7/2 the quotient is 3 and the doubled remainder equals the divisor, so the odd 3 goes up
  // to 4; for 5/2 the even 2 stays.
  if (half > 0 || (half == 0 && mpz_odd_p(quotient.get_mpz_t()))) ++quotient;
  return quotient;
}

// Sign of |x| − 10^k, for x non-zero.
int compare_with_power_of_ten(const mpq_class& magnitude, long k) {
  // The power goes to whichever side keeps both integers: for k = -2 the test is num × 100 against
  // den.
  const mpz_class& num = magnitude.get_num();
  const mpz_class& den = magnitude.get_den();
  if (k >= 0) return cmp(num, mpz_class(den * power_of_ten(k)));
  return cmp(mpz_class(num * power_of_ten(-k)), den);
}

// x × 10^k, exactly.
mpq_class times_power_of_ten(const mpq_class& x, long k) {
  mpq_class result(x);
  if (k >= 0) {
    result.get_num() *= power_of_ten(k);
  } else {
    result.get_den() *= power_of_ten(-k);
  }
  // GMP expects rationals in lowest terms; without this, later comparisons and arithmetic on the
  // result could be wrong.
  result.canonicalize();
  return result;
}

mpz_class nearest_integer(const mpq_class& nonnegative) {
  return nearest_integer(nonnegative.get_num(), nonnegative.get_den());
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The digits are collected as one integer and the point only shifts the exponent: "-1.25e2" gives
// digits "125", two fraction digits and exponent 2, so 125 × 10^0, negated at the end.
mpq_class exact_decimal(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string digits;
  long fraction_digits = 0;
  bool seen_point = false;
  for (; i < text.size(); ++i) {
    if (is_digit(text[i])) {
      digits += text[i];
      if (seen_point) ++fraction_digits;
    } else if (text[i] == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  // ".5" and "5." both pass, since one digit on either side of the point is enough; a lone "." or
  // sign does not.
  if (digits.empty()) throw std::invalid_argument("no digits in \"" + text + "\"");
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative_exponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negative_exponent = text[i] == '-';
      ++i;
    }
    const std::size_t first = i;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      // Tested before the multiplication, so exponent cannot pass 1000000009, which fits even a
      // 32-bit long.
      if (exponent > 100000000) {
        throw std::invalid_argument("exponent too large in \"" + text + "\"");
      }
      exponent = exponent * 10 + (text[i] - '0');
    }
    if (i == first) throw std::invalid_argument("no exponent digits in \"" + text + "\"");
    if (negative_exponent) exponent = -exponent;
  }
  if (i != text.size()) throw std::invalid_argument("trailing text in \"" + text + "\"");

  mpq_class value(mpz_class(digits, 10));
  value = times_power_of_ten(value, exponent - fraction_digits);
  return negative ? mpq_class(-value) : value;
}

mpq_class times_power_of_two(const mpq_class& x, long k) {
  mpq_class result = x;
  if (k >= 0) {
    mpz_mul_2exp(result.get_num_mpz_t(), result.get_num_mpz_t(), static_cast<unsigned long>(k));
  } else {
    mpz_mul_2exp(result.get_den_mpz_t(), result.get_den_mpz_t(), static_cast<unsigned long>(-k));
  }
  result.canonicalize();
  return result;
}

mpq_class exact_double(double value) {
  // For an infinity or a NaN the difference is NaN, which compares unequal to 0.
  if (!(value - value == 0)) throw std::invalid_argument("not a finite double");
  // A double is m × 2^k with an integer m of at most 53 bits; frexp gives the
  // significand in [1/2, 1), and 2^53 times it is that integer exactly.
  int exponent = 0;
  const double fraction = std::frexp(value, &exponent);
  const long long significand = static_cast<long long>(std::ldexp(fraction, 53));
  // For 3.0, frexp gives 0.75 and exponent 2, so this is 0.75 × 2^53 × 2^(2 - 53) = 3. Zero gives
  // a zero significand and stays zero.
  return times_power_of_two(mpq_class(mpz_class(static_cast<long>(significand))),
                            static_cast<long>(exponent) - 53);
}

mpq_class round_to_bits(const mpq_class& x, long bits) {
  if (bits < 1) throw std::invalid_argument("precision below one bit");
  // Zero has no binary exponent, so the search for E below needs a non-zero x.
  if (sgn(x) == 0) return mpq_class(0);
  const mpz_class num = abs(x.get_num());
  const mpz_class& den = x.get_den();

  // E with 2^(E-1) <= |x| < 2^E. From the bit lengths |x| lies in
  // (2^(E0-1), 2^(E0+1)); one comparison with 2^E0 settles it.
  const long e0 = static_cast<long>(mpz_sizeinbase(num.get_mpz_t(), 2)) -
                  static_cast<long>(mpz_sizeinbase(den.get_mpz_t(), 2));
  const bool at_least_2_e0 = e0 >= 0 ? num >= shifted_left(den, e0)
                                     : shifted_left(num, -e0) >= den;
  const long e = at_least_2_e0 ? e0 + 1 : e0;

  // |x| × 2^(bits − E) lies in [2^(bits-1), 2^bits): its nearest integer is
  // the rounded significand (2^bits after a carry, still exact).
  const long shift = bits - e;
  // Rounding 5 to two bits: E is 3 and shift is -1, so 5/2 is a tie that goes to 2, and the result
  // is 4. Rounding 7 gives 7/2, which goes to 4 = 2^bits, and the result is 8.
  const mpz_class significand =
      shift >= 0 ? nearest_integer(shifted_left(num, shift), den)
                 : nearest_integer(num, shifted_left(den, -shift));
  mpq_class result{significand};
  if (shift >= 0) {
    result.get_den() = shifted_left(result.get_den(), shift);
  } else {
    result.get_num() = shifted_left(result.get_num(), -shift);
  }
  result.canonicalize();
  return sgn(x) < 0 ? mpq_class(-result) : result;
}

std::string fixed_text(const mpq_class& x, long decimals) {
  if (decimals < 0) throw std::invalid_argument("negative count of decimals");
  // For x = -1/8 and two decimals the scaled value 12.5 rounds to 12; padding to three digits
  // gives "012" and the text "-0.12".
  const mpz_class scaled = nearest_integer(times_power_of_ten(abs(x), decimals));
  std::string digits = scaled.get_str(10);
  const std::size_t width = static_cast<std::size_t>(decimals) + 1;
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  const std::size_t integer_digits = digits.size() - static_cast<std::size_t>(decimals);
  std::string text = sgn(x) < 0 ? "-" : "";
  text += digits.substr(0, integer_digits);
  text += '.';
  text += digits.substr(integer_digits);
  return text;
}

// In base 10 mpz_sizeinbase may be one too high, for the numerator as well as the denominator, so
// the estimate can miss in either direction and both correcting loops are needed.
std::string zoom_text(const mpq_class& x) {
  if (sgn(x) == 0) return "0.000000000000000000E00";
  const mpq_class magnitude = abs(x);
  // The decimal exponent X with 10^X <= |x| < 10^(X+1): estimated from the
  // digit counts, then corrected by exact comparison.
  long exponent = static_cast<long>(mpz_sizeinbase(magnitude.get_num().get_mpz_t(), 10)) -
                  static_cast<long>(mpz_sizeinbase(magnitude.get_den().get_mpz_t(), 10));
  while (compare_with_power_of_ten(magnitude, exponent + 1) >= 0) ++exponent;
  while (compare_with_power_of_ten(magnitude, exponent) < 0) --exponent;

  // Scaling by 18 - exponent puts 19 digits before the point: 1234.5 has exponent 3, becomes
  // 1234500000000000000 and is written 1.234500000000000000E03.
  mpz_class digits = nearest_integer(times_power_of_ten(magnitude, 18 - exponent));
  // Rounding up a run of nines gives 10^19, which has 20 digits; the same value is written as
  // 10^18 with the next exponent.
  if (digits == power_of_ten(19)) {
    digits = power_of_ten(18);
    ++exponent;
  }
  const std::string d = digits.get_str(10);
  std::string exponent_digits = std::to_string(exponent < 0 ? -exponent : exponent);
  if (exponent_digits.size() < 2) exponent_digits.insert(0, "0");
  std::string text = sgn(x) < 0 ? "-" : "";
  text += d.substr(0, 1) + "." + d.substr(1) + "E";
  if (exponent < 0) text += "-";
  return text + exponent_digits;
}

long reference_bits(long digits) {
  if (digits < 1) throw std::invalid_argument("digits below one");
  const mpz_class thousand_d = mpz_class(1000) * digits;
  mpz_class quotient, remainder;
  mpz_fdiv_qr_ui(quotient.get_mpz_t(), remainder.get_mpz_t(), thousand_d.get_mpz_t(), 301);
  // This is 1000 × digits / 301 rounded up, plus one: 53 digits give 176 with a remainder, so 178
  // bits, and 301 digits divide evenly and give 1001.
  return quotient.get_si() + (remainder == 0 ? 1 : 2);
}

long reference_tile_bits(long centre_bits) {
  const long centre_digits = 301 * centre_bits / 1000;
  // The floor of 53 digits keeps the result at 178 bits or more.
  return reference_bits(std::max(centre_digits, 53L));
}

mpq_class reference_tile_centre(const std::string& centre_text, long centre_bits,
                                double offset, const std::string& zoom_text_in) {
  const mpq_class centre = round_to_bits(exact_decimal(centre_text), centre_bits);
  const mpq_class zoom = round_to_bits(exact_decimal(zoom_text_in), 178);
  // round_to_bits has no underflow, so zoom is zero here only if the text itself stands for zero.
  if (sgn(zoom) == 0) throw std::invalid_argument("zero zoom has no exact quotient");
  // The quotient is rounded before it is added, and the sum once more. Merging these roundings
  // could change the last bit of the centre.
  const mpq_class quotient = round_to_bits(exact_double(offset) / zoom, 178);
  return round_to_bits(centre + quotient, reference_tile_bits(centre_bits));
}
