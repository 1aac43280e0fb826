#include "numeric/decimal_anchor.h"

#include "numeric/number_text.h"

#include <mpfr.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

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

// x / 2^w rounded down into `floor`, and on which side of one half its
// fraction lies; `fraction` is scratch.
half_side split_at(const mpz_class& x, unsigned long w, mpz_class& floor, mpz_class& fraction) {
  if (w == 0) {
    floor = x;
    return half_side::below;
  }
  mpz_fdiv_q_2exp(floor.get_mpz_t(), x.get_mpz_t(), w);
  mpz_fdiv_r_2exp(fraction.get_mpz_t(), x.get_mpz_t(), w);
  if (!mpz_tstbit(fraction.get_mpz_t(), w - 1)) return half_side::below;
  return any_bit_below(fraction, w - 1) ? half_side::above : half_side::tie;
}

// round(y) into `rounded`, when a cheap estimate settles it: only the top bits
// of R and of 10^D take part. False when y may lie at or across a rounding
// boundary. Every integer is one of the workspace's, so nothing is allocated
// once their storage has grown.
bool estimate_rounding(const mpz_class& remainder, unsigned long k,
                       const mpz_class& ten_power, const mpz_class& delta, long e,
                       mpz_class& rounded, anchor_workspace& work) {
  const unsigned long w = mpz_sizeinbase(delta.get_mpz_t(), 2) + guard_bits;
  // y × 2^w, estimated as R part + Δ part, each truncated towards −∞.
  mpz_ptr r_part = work.r_part.get_mpz_t();
  if (k >= w) {
    mpz_fdiv_q_2exp(r_part, remainder.get_mpz_t(), k - w);
  } else {
    mpz_mul_2exp(r_part, remainder.get_mpz_t(), w - k);
  }
  mpz_ptr t_part = work.t_part.get_mpz_t();
  const long shift = e + static_cast<long>(w);
  if (sgn(delta) == 0) {
    // The value is the centre: y is R / 2^k alone.
    mpz_set_ui(t_part, 0);
  } else if (shift >= 0) {
    mpz_mul_2exp(t_part, ten_power.get_mpz_t(), static_cast<unsigned long>(shift));
  } else {
    mpz_fdiv_q_2exp(t_part, ten_power.get_mpz_t(), static_cast<unsigned long>(-shift));
  }
  mpz_ptr low = work.low.get_mpz_t();
  mpz_ptr high = work.high.get_mpz_t();
  mpz_mul(low, delta.get_mpz_t(), t_part);
  mpz_add(low, low, r_part);
  // The R part lost less than 1 and the Δ part less than |Δ|, on the side of
  // Δ's sign: y × 2^w lies in [low, high].
  mpz_add_ui(high, low, 1);
  if (sgn(delta) < 0) {
    mpz_add(low, low, delta.get_mpz_t());
  } else {
    mpz_add(high, high, delta.get_mpz_t());
  }
  const half_side low_side = split_at(work.low, w, work.low_rounded, work.fraction);
  const half_side high_side = split_at(work.high, w, work.high_rounded, work.fraction);
  if (low_side == half_side::tie || high_side == half_side::tie) return false;
  if (low_side == half_side::above) mpz_add_ui(work.low_rounded.get_mpz_t(), work.low_rounded.get_mpz_t(), 1);
  if (high_side == half_side::above) mpz_add_ui(work.high_rounded.get_mpz_t(), work.high_rounded.get_mpz_t(), 1);
  if (work.low_rounded != work.high_rounded) return false;
  mpz_swap(rounded.get_mpz_t(), work.low_rounded.get_mpz_t());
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
  mpz_class floor;
  mpz_class fraction;
  const half_side side = split_at(y, m, floor, fraction);
  if (side == half_side::above) {
    floor += 1;
  } else if (side == half_side::tie) {
    // Ties go to the even one of F + floor and F + floor + 1.
    const bool odd = mpz_odd_p(floor_scaled.get_mpz_t()) != mpz_odd_p(floor.get_mpz_t());
    if (odd) floor += 1;
  }
  return floor;
}

// value − base exactly as Δ × 2^e with Δ odd (or zero), when that needs at
// most difference_bits bits.
bool exact_difference(mpfr_srcptr value, mpfr_srcptr base, mpz_class& delta, long& e) {
  // On the stack: a tile loop takes two differences per tile.
  MPFR_DECL_INIT(difference, difference_bits);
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

// The decimal digits of |x| into `digits`, reusing its storage; `magnitude`
// is scratch and may be x itself.
void set_magnitude_digits(std::string& digits, const mpz_class& x, mpz_class& magnitude) {
  mpz_abs(magnitude.get_mpz_t(), x.get_mpz_t());
  // Room for every digit, which mpz_sizeinbase may count one too many, and
  // the terminating NUL that mpz_get_str writes.
  digits.resize(mpz_sizeinbase(magnitude.get_mpz_t(), 10) + 1);
  mpz_get_str(&digits[0], 10, magnitude.get_mpz_t());
  digits.resize(std::strlen(digits.c_str()));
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
                        std::string& text, std::size_t& unchanged,
                        anchor_workspace& work) {
  mpfr_srcptr v = value.backend().data();
  if (!mpfr_regular_p(v) || static_cast<unsigned long>(mpfr_get_prec(v)) != anchor.bits) {
    text = format_coordinate(value);
    unchanged = 0;
    return;
  }
  // Measure from the centre when the two are close, else from zero: a value
  // with few significant bits is as cheap either way.
  mpz_class& delta = work.delta;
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

  mpz_class& step = work.step;
  if (!estimate_rounding(remainder, k, anchor.ten_power, delta, e, step, work)) {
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
    set_magnitude_digits(work.digits, step, work.magnitude);
    unchanged = step_sign == floor_sign ? add_in_place(text, first, work.digits)
                                        : subtract_in_place(text, first, work.digits);
    return;
  }
  mpz_add(work.magnitude.get_mpz_t(), floor_scaled.get_mpz_t(), step.get_mpz_t());
  set_magnitude_digits(work.digits, work.magnitude, work.magnitude);
  assemble(text, mpfr_signbit(v) != 0, work.digits, anchor.decimals);
  unchanged = 0;
}

void format_from_anchor(const decimal_anchor& anchor, const coord_float& value,
                        std::string& text) {
  std::size_t unchanged = 0;
  anchor_workspace work;
  format_from_anchor(anchor, value, text, unchanged, work);
}
