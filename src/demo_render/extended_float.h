// A float with a double's significand and an exponent of its own, for the
// pixel offsets of views deeper than a double's range: at Zoom 1e1000 a
// pixel's offset from the centre is about 1e-1003, far below the smallest
// double (4.9e-324), and the squares and products the iteration makes of it
// go further still.
//
// The value is mantissa × 2^exponent with 0.5 <= |mantissa| < 1, or zero
// (mantissa 0, exponent 0). Every operation rounds its significand once, as
// the double operation on the significands does (products and quotients) or
// to within one unit more for sums, where the smaller addend is first
// scaled to the larger's exponent. The exponent is 64 bits: a product of
// two offsets at the deepest Zoom the documents can hold (about 2^(2^30))
// still fits, with room for the iteration's sums of exponents.
//
// Public functions: the arithmetic operators (+, −, ×, ÷, unary −),
// comparisons of magnitudes, to_extended, to_double, from an MPFR value
// (extended_from_mpfr), ldexp, sqrt and the exponent of the value's leading
// bit (binary_exponent).
#pragma once

#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>

struct extended_float {
  double mantissa = 0;
  int64_t exponent = 0;
};

// 2^n as a double, for a normal power (−1022 <= n <= 1023).
inline double power_of_two(int n) {
  const uint64_t bits = static_cast<uint64_t>(n + 1023) << 52;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// m × 2^e brought to the form above; zero and non-finite m pass through
// (a non-finite value never arises from finite inputs here). A normal m
// only has its exponent field replaced, as frexp would do it, without
// frexp's call: every operation below ends here.
inline extended_float normalized(double m, int64_t e) {
  if (m == 0) return {m, 0};
  uint64_t bits;
  std::memcpy(&bits, &m, sizeof bits);
  const int field = static_cast<int>((bits >> 52) & 0x7ff);
  if (field == 0x7ff) return {m, 0};
  if (field == 0) {  // subnormal
    int shift = 0;
    const double f = std::frexp(m, &shift);
    return {f, e + shift};
  }
  bits = (bits & ~(uint64_t{0x7ff} << 52)) | (uint64_t{1022} << 52);
  double f;
  std::memcpy(&f, &bits, sizeof f);
  return {f, e + (field - 1022)};
}

inline extended_float to_extended(double value) { return normalized(value, 0); }

// The nearest double: 0 below its range (subnormals kept), ±inf above.
inline double to_double(extended_float value) {
  if (value.mantissa == 0) return 0;
  if (value.exponent > 1100) return std::copysign(INFINITY, value.mantissa);
  if (value.exponent < -1100) return std::copysign(0.0, value.mantissa);
  // A normal result is the exact product with a power of two.
  if (value.exponent >= -1021 && value.exponent <= 1023) {
    return value.mantissa * power_of_two(static_cast<int>(value.exponent));
  }
  return std::ldexp(value.mantissa, static_cast<int>(value.exponent));
}

// REQUIRES: value is finite. Rounded to nearest at 53 bits.
inline extended_float extended_from_mpfr(mpfr_srcptr value) {
  if (mpfr_zero_p(value)) return {};
  long e = 0;
  const double m = mpfr_get_d_2exp(&e, value, MPFR_RNDN);
  return normalized(m, e);  // m may round up to ±1
}

inline extended_float operator-(extended_float a) { return {-a.mantissa, a.exponent}; }

inline extended_float operator*(extended_float a, extended_float b) {
  if (a.mantissa == 0 || b.mantissa == 0) return {};
  double m = a.mantissa * b.mantissa;  // 0.25 <= |m| < 1: exact but for rounding
  int64_t e = a.exponent + b.exponent;
  if (std::fabs(m) < 0.5) {
    m *= 2;
    --e;
  }
  return {m, e};
}

inline extended_float operator/(extended_float a, extended_float b) {
  if (a.mantissa == 0) return {};
  return normalized(a.mantissa / b.mantissa, a.exponent - b.exponent);
}

inline extended_float operator+(extended_float a, extended_float b) {
  if (a.mantissa == 0) return b;
  if (b.mantissa == 0) return a;
  if (a.exponent < b.exponent) {
    const extended_float t = a;
    a = b;
    b = t;
  }
  const int64_t gap = a.exponent - b.exponent;
  // Past 60 bits the smaller addend is below half a unit of the larger.
  if (gap > 60) return a;
  // b's significand scaled by 2^−gap stays normal: the product is exact.
  return normalized(a.mantissa + b.mantissa * power_of_two(-static_cast<int>(gap)), a.exponent);
}

inline extended_float operator-(extended_float a, extended_float b) { return a + (-b); }

// value × 2^n, exact.
inline extended_float ldexp(extended_float value, int64_t n) {
  if (value.mantissa == 0) return value;
  return {value.mantissa, value.exponent + n};
}

// REQUIRES: value >= 0.
inline extended_float sqrt(extended_float value) {
  if (value.mantissa == 0) return value;
  // An even exponent halves exactly; an odd one lends a factor 2 to the
  // significand first.
  const bool odd = (value.exponent & 1) != 0;
  const double m = std::sqrt(odd ? value.mantissa * 2 : value.mantissa);
  return normalized(m, (value.exponent - (odd ? 1 : 0)) / 2);
}

// The e with 2^(e−1) <= |value| < 2^e; a very negative number for zero.
inline int64_t binary_exponent(extended_float value) {
  return value.mantissa == 0 ? INT64_MIN / 4 : value.exponent;
}

// a < b as numbers.
inline bool operator<(extended_float a, extended_float b) {
  const bool a_negative = a.mantissa < 0;
  const bool b_negative = b.mantissa < 0;
  if (a.mantissa == 0 || b.mantissa == 0 || a_negative != b_negative) {
    return a.mantissa < b.mantissa;
  }
  if (a.exponent != b.exponent) return a_negative ? a.exponent > b.exponent : a.exponent < b.exponent;
  return a.mantissa < b.mantissa;
}
inline bool operator>(extended_float a, extended_float b) { return b < a; }
