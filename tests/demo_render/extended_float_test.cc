// The extended-exponent float against MPFR: every operation on operands far
// outside a double's range, compared with the same operation done exactly
// enough in MPFR on the same operands.
#include "demo_render/extended_float.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <string>

namespace {

// Parsed at 300 bits first, so the text may lie far outside a double's range. MPFR_DECL_INIT keeps
// the digits on the stack, so there is nothing to clear.
extended_float from_text(const char* text) {
  MPFR_DECL_INIT(value, 300);
  mpfr_set_str(value, text, 10, MPFR_RNDN);
  return extended_from_mpfr(value);
}

// The extended value exactly, at 300 bits.
void to_mpfr(mpfr_ptr out, extended_float value) {
  // Both steps are exact: a double's 53 bits fit in 300, and scaling by a power of two changes
  // only the exponent.
  mpfr_set_d(out, value.mantissa, MPFR_RNDN);
  mpfr_mul_2si(out, out, static_cast<long>(value.exponent), MPFR_RNDN);
}

// |got − want| / |want|, or |got| when want is 0.
double relative_error(extended_float got, mpfr_srcptr want) {
  MPFR_DECL_INIT(g, 300);
  MPFR_DECL_INIT(d, 300);
  to_mpfr(g, got);
  mpfr_sub(d, g, want, MPFR_RNDN);
  // Dividing by a zero want would give NaN or infinity and fail the bound even for a correct 0, as
  // in 0.75 − 0.75.
  if (!mpfr_zero_p(want)) mpfr_div(d, d, want, MPFR_RNDN);
  return std::fabs(mpfr_get_d(d, MPFR_RNDN));
}

TEST(ExtendedFloat, ArithmeticAgreesWithMpfr) {
  struct operands {
    const char* a;
    const char* b;
  } cases[] = {
      {"3.1415926535897932384626e-1000", "-2.7182818284590452353602e-1003"},
      {"-1.25e999", "4.5e-999"},
      {"7.0e-320", "3.0e-320"},        // subnormal doubles, normal here
      {"1.5", "-1.4999999999999999"},  // cancellation
      {"0.75", "0.75"},
      {"-6.02e23", "1.0e-100000"},     // an addend below half a unit
      {"1.0e300000", "-3.0e-300000"},
      {"0", "2.5e-5000"},
  };
  for (const operands& c : cases) {
    const extended_float a = from_text(c.a);
    const extended_float b = from_text(c.b);
    MPFR_DECL_INIT(ma, 300);
    MPFR_DECL_INIT(mb, 300);
    MPFR_DECL_INIT(want, 300);
    // The expected results start from the rounded operands, not from the text, so the error of
    // reading the decimals is not charged to the operation.
    to_mpfr(ma, a);
    to_mpfr(mb, b);
    const std::string both = std::string(c.a) + ", " + c.b;
    mpfr_add(want, ma, mb, MPFR_RNDN);
    // Sums and differences are allowed 2^-52, twice the 2^-53 that correct rounding to 53 bits can
    // cost and that the other operations are held to.
    EXPECT_LE(relative_error(a + b, want), 0x1p-52) << both << " +";
    mpfr_sub(want, ma, mb, MPFR_RNDN);
    EXPECT_LE(relative_error(a - b, want), 0x1p-52) << both << " −";
    mpfr_mul(want, ma, mb, MPFR_RNDN);
    EXPECT_LE(relative_error(a * b, want), 0x1p-53) << both << " ×";
    // The zero operand is an a, never a b; a case with b = 0 would divide by zero here.
    mpfr_div(want, ma, mb, MPFR_RNDN);
    EXPECT_LE(relative_error(a / b, want), 0x1p-53) << both << " ÷";
    mpfr_abs(want, ma, MPFR_RNDN);
    mpfr_sqrt(want, want, MPFR_RNDN);
    // Negative operands such as -1.25e999 are negated first, to match the mpfr_abs above.
    EXPECT_LE(relative_error(sqrt(a.mantissa < 0 ? -a : a), want), 0x1p-53) << both << " √";
    EXPECT_EQ(mpfr_less_p(ma, mb) != 0, a < b) << both << " <";
    EXPECT_EQ(mpfr_greater_p(ma, mb) != 0, a > b) << both << " >";
    // Every result normalised: 0.5 <= |m| < 1, or zero.
    for (const extended_float r : {a + b, a - b, a * b, a / b}) {
      EXPECT_TRUE(r.mantissa == 0 || (std::fabs(r.mantissa) >= 0.5 && std::fabs(r.mantissa) < 1))
          << both << ": " << r.mantissa;
    }
  }
}

TEST(ExtendedFloat, DoublesInAndOut) {
  struct conversion_case {
    const char* text;
    double as_double;
  } cases[] = {{"0", 0},
               {"1", 1},
               {"-0.1", -0.1},
               {"1.7976931348623157e308", 1.7976931348623157e308},
               {"4.9406564584124654e-324", 4.9406564584124654e-324},  // the least subnormal
               {"1e-400", 0},
               {"-1e-400", -0.0},
               {"3e400", INFINITY},
               {"-3e400", -INFINITY}};
  for (const conversion_case& c : cases) {
    const double got = to_double(from_text(c.text));
    EXPECT_EQ(c.as_double, got) << c.text;
    // EXPECT_EQ takes 0 and -0.0 as equal, so the sign is compared apart; -1e-400 must come out as
    // -0.0.
    EXPECT_EQ(std::signbit(c.as_double), std::signbit(got)) << c.text;
  }
  for (const double value : {0.3, -1e-300, 6.5e200, 2.0}) {
    EXPECT_EQ(value, to_double(to_extended(value))) << value;
  }
  EXPECT_EQ(0, binary_exponent(to_extended(0.75)));  // 2^-1 <= 0.75 < 2^0
  EXPECT_EQ(-3321, binary_exponent(from_text("1.5e-1000")));  // log2 = -3321.3
  // Neither factor fits a double, 0.75 · 2^-1100 being too small and 2^1100 too large, but their
  // exponents cancel in the product.
  EXPECT_EQ(to_double(ldexp(to_extended(0.75), -1100) * ldexp(to_extended(1), 1100)), 0.75);
}

}  // namespace
