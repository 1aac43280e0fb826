#include "numeric/decimal_anchor.h"

#include "numeric/number_text.h"

#include <mpfr.h>

#include <algorithm>
#include <cstddef>

// A value v of D decimals has the text of N = round(v × 10^D), to nearest with
// ties to even. With the centre c anchored as c × 10^D = F + R / 2^k and the
// exact difference δ = v − c = Δ × 2^e, v × 10^D = F + y with
//   y = R / 2^k + Δ × 10^D × 2^e,
// so N = F + round(y) (ties by the parity of the sum). For a tile near the
// centre, round(y) is a small integer, and N's digits are F's digits edited
// in their last places.
namespace {

// Differences are taken exactly at this many bits or not at all; a tile
// centre's difference from the view centre needs far fewer.
constexpr mpfr_prec_t difference_bits = 512;

// Guard bits kept below the unit of y: the truncations in estimate_rounding
// are then off by far less than the distance to a rounding boundary, except
// with a chance of about 2^-60, when the exact computation decides.
constexpr unsigned long guard_bits = 64;

// Whether a non-negative x has a bit set below bit `index`.
bool any_bit_below(const mpz_class& x, unsigned long index) {
  return mpz_sgn(x.get_mpz_t()) != 0 && mpz_scan1(x.get_mpz_t(), 0) < index;
}

// How x / 2^w rounds: the floor, and whether the fraction is below, at or
// above one half.
enum class half_side { below, tie, above };

struct scaled_rounding {
  mpz_class floor;
  half_side side;
};

scaled_rounding split_at(const mpz_class& x, unsigned long w) {
  scaled_rounding result;
  if (w == 0) {
    result.floor = x;
    result.side = half_side::below;
    return result;
  }
  mpz_class fraction;
  mpz_fdiv_q_2exp(result.floor.get_mpz_t(), x.get_mpz_t(), w);
  mpz_fdiv_r_2exp(fraction.get_mpz_t(), x.get_mpz_t(), w);
  if (!mpz_tstbit(fraction.get_mpz_t(), w - 1)) {
    result.side = half_side::below;
  } else {
    result.side = any_bit_below(fraction, w - 1) ? half_side::above : half_side::tie;
  }
  return result;
}

// round(y), when a cheap estimate settles it: only the top bits of R and of
// 10^D take part. False when y may lie at or across a rounding boundary.
bool estimate_rounding(const mpz_class& remainder, unsigned long k,
                       const mpz_class& ten_power, const mpz_class& delta, long e,
                       mpz_class& rounded) {
  const unsigned long w = mpz_sizeinbase(delta.get_mpz_t(), 2) + guard_bits;
  // y × 2^w, estimated as R part + Δ part, each truncated towards −∞.
  mpz_class r_part;
  if (k >= w) {
    mpz_fdiv_q_2exp(r_part.get_mpz_t(), remainder.get_mpz_t(), k - w);
  } else {
    mpz_mul_2exp(r_part.get_mpz_t(), remainder.get_mpz_t(), w - k);
  }
  mpz_class t_part;
  const long shift = e + static_cast<long>(w);
  if (sgn(delta) == 0) {
    // The value is the centre: y is R / 2^k alone.
  } else if (shift >= 0) {
    mpz_mul_2exp(t_part.get_mpz_t(), ten_power.get_mpz_t(),
                 static_cast<unsigned long>(shift));
  } else {
    mpz_fdiv_q_2exp(t_part.get_mpz_t(), ten_power.get_mpz_t(),
                    static_cast<unsigned long>(-shift));
  }
  const mpz_class estimate = r_part + delta * t_part;
  // The R part lost less than 1 and the Δ part less than |Δ|, on the side of
  // Δ's sign: y × 2^w lies in [low, high].
  mpz_class low = estimate;
  mpz_class high = estimate + 1;
  if (sgn(delta) < 0) {
    low += delta;
  } else {
    high += delta;
  }
  const scaled_rounding at_low = split_at(low, w);
  const scaled_rounding at_high = split_at(high, w);
  if (at_low.side == half_side::tie || at_high.side == half_side::tie) return false;
  const mpz_class round_low = at_low.floor + (at_low.side == half_side::above ? 1 : 0);
  const mpz_class round_high = at_high.floor + (at_high.side == half_side::above ? 1 : 0);
  if (round_low != round_high) return false;
  rounded = round_low;
  return true;
}

// round(F + y) − F computed in full: every bit of R and 10^D.
mpz_class exact_rounding(const mpz_class& floor_scaled, const mpz_class& remainder,
                         unsigned long k, const mpz_class& ten_power,
                         const mpz_class& delta, long e) {
  const unsigned long m = std::max(k, e < 0 ? static_cast<unsigned long>(-e) : 0ul);
  mpz_class y;
  mpz_class product = delta * ten_power;
  mpz_mul_2exp(y.get_mpz_t(), remainder.get_mpz_t(), m - k);
  mpz_mul_2exp(product.get_mpz_t(), product.get_mpz_t(),
               static_cast<unsigned long>(static_cast<long>(m) + e));
  y += product;
  scaled_rounding split = split_at(y, m);
  if (split.side == half_side::above) {
    split.floor += 1;
  } else if (split.side == half_side::tie) {
    // Ties go to the even one of F + floor and F + floor + 1.
    const bool odd = mpz_odd_p(floor_scaled.get_mpz_t()) != mpz_odd_p(split.floor.get_mpz_t());
    if (odd) split.floor += 1;
  }
  return split.floor;
}

// value − base exactly as Δ × 2^e with Δ odd (or zero), when that needs at
// most difference_bits bits.
bool exact_difference(mpfr_srcptr value, mpfr_srcptr base, mpz_class& delta, long& e) {
  mpfr_t difference;
  mpfr_init2(difference, difference_bits);
  const int inexact = base ? mpfr_sub(difference, value, base, MPFR_RNDN)
                           : mpfr_set(difference, value, MPFR_RNDN);
  const bool exact = inexact == 0;
  if (exact) {
    if (mpfr_zero_p(difference)) {
      delta = 0;
      e = 0;
    } else {
      e = mpfr_get_z_2exp(delta.get_mpz_t(), difference);
      const unsigned long zeros = mpz_scan1(delta.get_mpz_t(), 0);
      mpz_fdiv_q_2exp(delta.get_mpz_t(), delta.get_mpz_t(), zeros);
      e += static_cast<long>(zeros);
    }
  }
  mpfr_clear(difference);
  return exact;
}

// Adds the decimal digits of `amount` into the digits of text[first …],
// skipping the point. Returns the first index written, or 0 when a carry
// out of the first digit moved everything.
std::size_t add_in_place(std::string& text, std::size_t first, const std::string& amount) {
  std::size_t i = text.size();
  std::size_t j = amount.size();
  int carry = 0;
  while (j > 0 || carry != 0) {
    if (i == first) {
      text.insert(first, 1, '1');
      return 0;
    }
    --i;
    if (text[i] == '.') continue;
    int digit = text[i] - '0' + carry + (j > 0 ? amount[--j] - '0' : 0);
    carry = digit >= 10 ? 1 : 0;
    text[i] = static_cast<char>('0' + digit - 10 * carry);
  }
  return i;
}

// Subtracts a smaller `amount` likewise; 0 when leading zeros were removed.
std::size_t subtract_in_place(std::string& text, std::size_t first, const std::string& amount) {
  std::size_t i = text.size();
  std::size_t j = amount.size();
  int borrow = 0;
  while (j > 0 || borrow != 0) {
    --i;
    if (text[i] == '.') continue;
    int digit = text[i] - '0' - borrow - (j > 0 ? amount[--j] - '0' : 0);
    borrow = digit < 0 ? 1 : 0;
    text[i] = static_cast<char>('0' + digit + 10 * borrow);
  }
  // A borrow may have emptied leading places of the integer part.
  std::size_t end = first;
  while (text[end] == '0' && text[end + 1] != '.') ++end;
  if (end == first) return i;
  text.erase(first, end - first);
  return 0;
}

// sign, then the digits of `magnitude` (at least D + 1 of them, zero-filled)
// with the point before the last D.
void assemble(std::string& text, bool negative, const std::string& magnitude,
              unsigned long decimals) {
  const std::size_t fill = magnitude.size() < decimals + 1 ? decimals + 1 - magnitude.size() : 0;
  const std::size_t integer_digits = fill + magnitude.size() - decimals;
  text.clear();
  text.reserve(fill + magnitude.size() + 2);
  if (negative) text += '-';
  if (fill >= integer_digits) {
    // Only zeros before the point: the magnitude starts among the decimals.
    text.append(integer_digits, '0');
    text += '.';
    text.append(fill - integer_digits, '0');
    text += magnitude;
  } else {
    text.append(fill, '0');
    text.append(magnitude, 0, integer_digits - fill);
    text += '.';
    text.append(magnitude, integer_digits - fill, std::string::npos);
  }
}

}  // namespace

decimal_anchor make_decimal_anchor(const coord_float& centre, unsigned long bits) {
  decimal_anchor anchor;
  anchor.bits = bits;
  anchor.decimals = coordinate_decimals(bits);
  anchor.centre = centre;
  mpz_ui_pow_ui(anchor.ten_power.get_mpz_t(), 10, anchor.decimals);
  mpfr_srcptr c = centre.backend().data();
  anchor.finite_nonzero = mpfr_regular_p(c) != 0;
  if (anchor.finite_nonzero) {
    mpz_class mantissa;
    const long e = mpfr_get_z_2exp(mantissa.get_mpz_t(), c);
    const mpz_class scaled = mantissa * anchor.ten_power;
    if (e >= 0) {
      mpz_mul_2exp(anchor.floor_scaled.get_mpz_t(), scaled.get_mpz_t(),
                   static_cast<unsigned long>(e));
    } else {
      anchor.fraction_bits = static_cast<unsigned long>(-e);
      mpz_fdiv_q_2exp(anchor.floor_scaled.get_mpz_t(), scaled.get_mpz_t(), anchor.fraction_bits);
      mpz_fdiv_r_2exp(anchor.remainder.get_mpz_t(), scaled.get_mpz_t(), anchor.fraction_bits);
    }
  }
  const mpz_class magnitude = abs(anchor.floor_scaled);
  assemble(anchor.floor_text, sgn(anchor.floor_scaled) < 0, magnitude.get_str(), anchor.decimals);
  return anchor;
}

void format_from_anchor(const decimal_anchor& anchor, const coord_float& value,
                        std::string& text, std::size_t& unchanged) {
  mpfr_srcptr v = value.backend().data();
  if (!mpfr_regular_p(v) || static_cast<unsigned long>(mpfr_get_prec(v)) != anchor.bits) {
    text = format_coordinate(value);
    unchanged = 0;
    return;
  }
  // Measure from the centre when the two are close, else from zero: a value
  // with few significant bits is as cheap either way.
  mpz_class delta;
  long e = 0;
  const bool from_centre =
      anchor.finite_nonzero && exact_difference(v, anchor.centre.backend().data(), delta, e);
  if (!from_centre && !exact_difference(v, nullptr, delta, e)) {
    text = format_coordinate(value);
    unchanged = 0;
    return;
  }
  const mpz_class zero;
  const mpz_class& floor_scaled = from_centre ? anchor.floor_scaled : zero;
  const mpz_class& remainder = from_centre ? anchor.remainder : zero;
  const unsigned long k = from_centre ? anchor.fraction_bits : 0;

  mpz_class step;
  if (!estimate_rounding(remainder, k, anchor.ten_power, delta, e, step)) {
    step = exact_rounding(floor_scaled, remainder, k, anchor.ten_power, delta, e);
  }

  const int floor_sign = sgn(floor_scaled);
  if (floor_sign != 0 && mpz_cmpabs(step.get_mpz_t(), floor_scaled.get_mpz_t()) < 0) {
    // The result keeps F's sign and most of its digits: restore the anchor's
    // text where the last call changed it, then edit its last places.
    const std::string& base = anchor.floor_text;
    if (text.size() != base.size()) unchanged = 0;
    unchanged = std::min(unchanged, base.size());
    text.replace(unchanged, std::string::npos, base, unchanged, std::string::npos);
    unchanged = text.size();
    const int step_sign = sgn(step);
    if (step_sign == 0) return;
    const std::size_t first = floor_sign < 0 ? 1 : 0;
    const std::string amount = mpz_class(abs(step)).get_str();
    unchanged = step_sign == floor_sign ? add_in_place(text, first, amount)
                                        : subtract_in_place(text, first, amount);
    return;
  }
  const mpz_class rounded = floor_scaled + step;
  assemble(text, mpfr_signbit(v) != 0, mpz_class(abs(rounded)).get_str(), anchor.decimals);
  unchanged = 0;
}

void format_from_anchor(const decimal_anchor& anchor, const coord_float& value,
                        std::string& text) {
  std::size_t unchanged = 0;
  format_from_anchor(anchor, value, text, unchanged);
}
