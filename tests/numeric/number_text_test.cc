/*
 * Checks the texts written for coordinates, zooms, plain doubles and ints, character for
 * character. Expected texts come either from tables of finished strings or from exact rationals
 * that the reference helpers turn into text, so MPFR's own decimal output does not judge itself.
 * Coordinates are built at a chosen bit precision because their number of decimals follows from
 * it, while a zoom gets 19 significant digits at whatever precision it has. The random tests use
 * fixed seeds, so a failing value comes back on the next run.
 */
#include "numeric/number_text.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>

#include "exact_reference.h"
#include "test_coordinates.h"

namespace {

// m × 2^k at `bits` bits, exactly (m must fit).
coord_float coord_exact(const mpz_class& m, long k, long bits) {
  // Setting the precision discards the old value, so it comes before the assignment. A result of 0
  // from MPFR means nothing was rounded: m = 5 fits 3 bits, while at 2 bits the check would report
  // it. EXPECT is needed here, since ASSERT returns void and does not compile in a function with a
  // result.
  coord_float value;
  mpfr_set_prec(value.backend().data(), bits);
  EXPECT_EQ(0, mpfr_set_z_2exp(value.backend().data(), m.get_mpz_t(), k, MPFR_RNDN));
  return value;
}

std::string zeros(std::size_t count) { return std::string(count, '0'); }

// Decimals after the point for a precision, by integer division: 178 bits give 53578 / 1000 = 53,
// plus 3 makes 56; 55 bits give 16 + 3 = 19.
long decimals_for(long bits) { return 301 * bits / 1000 + 3; }

}  // namespace

// A true zero loses its minus sign, but a negative value that merely rounds to zero keeps it:
// -1e-60 at 56 decimals gives "-0.000…". The text shows the stored binary value, not the decimal
// that was typed, which is why 0.1 at 178 bits ends in …93.
TEST(FormatCoordinate, WorkedExamples) {
  const struct {
    std::string text;
    long bits;
    std::string expected;
  } cases[] = {
      {"-0.75", 178, "-0.75000000000000000000000000000000000000000000000000000000"},
      {"-0.75", 68, "-0.75000000000000000000000"},
      {"0.1", 178, "0.09999999999999999999999999999999999999999999999999999993"},
      {"-0.743643887037158704752191506114774", 178,
       "-0.74364388703715870475219150611477399999999999999999999961"},
      {"123.456", 178, "123.45600000000000000000000000000000000000000000000000010424"},
      {"0." + std::string(59, '9'), 178, "1." + zeros(56)},
      {"-1e-60", 178, "-0." + zeros(56)},
      {"0", 178, "0." + zeros(56)},
      {"-0", 178, "0." + zeros(56)},
      {"-0", 55, "0." + zeros(19)},
      {"2", 200, "2." + zeros(63)},
      {"-1e-30", 55, "-0." + zeros(19)},
      {"inf", 55, "inf"},
      {"-inf", 178, "-inf"},
      {"nan", 3324, "nan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, format_coordinate(coord_at(c.text, c.bits))) << c.text << " at " << c.bits;
  }
  // The sign bit of a NaN is set by hand, as it must not reach the text as "-nan".
  coord_float negative_nan = coord_at("nan", 178);
  mpfr_setsign(negative_nan.backend().data(), negative_nan.backend().data(), 1, MPFR_RNDN);
  EXPECT_EQ("nan", format_coordinate(negative_nan));
}

TEST(FormatCoordinate, DecimalsFollowEachValuesOwnPrecision) {
  // The same third at different precisions gets d + 3 decimals each.
  const struct {
    long digits, bits, decimals;
  } cases[] = {{16, 55, 19}, {20, 68, 23}, {53, 178, 56}, {100, 334, 103}, {1000, 3324, 1003}};
  for (const auto& c : cases) {
    ASSERT_EQ(c.bits, reference_bits(c.digits));
    // Dividing in place rounds to nearest at the precision coord_at gave the value, so the stored
    // number is -1/3 rounded once, which is what round_to_bits computes below.
    coord_float third = coord_at("-1", c.bits);
    mpfr_div_ui(third.backend().data(), third.backend().data(), 3, MPFR_RNDN);
    const mpq_class exact = round_to_bits(mpq_class(-1, 3), c.bits);
    const std::string text = format_coordinate(third);
    EXPECT_EQ(fixed_text(exact, c.decimals), text) << c.bits;
    EXPECT_EQ(static_cast<std::size_t>(c.decimals) + 3, text.size()) << c.bits;  // "-0." + p digits
  }
}

TEST(FormatCoordinate, HalfwayTakesTheEvenDigit) {
  // 2^-20 = 0.00000095367431640625 and 3 × 2^-20 = 0.00000286102294921875
  // both end exactly on a 5 in the 20th decimal; at 55 bits p = 19.
  EXPECT_EQ("0.0000009536743164062", format_coordinate(coord_exact(1, -20, 55)));
  // The 19th decimal is 7 with exactly a 5 behind it, so the tie goes up to the even 8; in the
  // case above it is 2 and stays. The sign has no influence, as the negative twin shows.
  EXPECT_EQ("0.0000028610229492188", format_coordinate(coord_exact(3, -20, 55)));
  EXPECT_EQ("-0.0000028610229492188", format_coordinate(coord_exact(-3, -20, 55)));
}

TEST(FormatCoordinate, CarryRunsIntoTheIntegerPart) {
  // 1 − 2^-200000 has 200000 significant bits; its 60203 decimals are all
  // nines until rounding carries.
  const long bits = 200000;
  // The tiny power is stored first and then subtracted from 1 in the same variable. The 0 asserted
  // for the subtraction proves that all 200000 one bits fit; had it been rounded, the value could
  // already be 1 and no carry would be tested.
  coord_float below_one;
  mpfr_set_prec(below_one.backend().data(), bits);
  mpfr_set_ui_2exp(below_one.backend().data(), 1, -bits, MPFR_RNDN);
  ASSERT_EQ(0, mpfr_ui_sub(below_one.backend().data(), 1, below_one.backend().data(), MPFR_RNDN));
  ASSERT_EQ(60203, decimals_for(bits));
  EXPECT_EQ("1." + zeros(60203), format_coordinate(below_one));
  mpfr_neg(below_one.backend().data(), below_one.backend().data(), MPFR_RNDN);
  EXPECT_EQ("-1." + zeros(60203), format_coordinate(below_one));
}

// At 334 bits there are 103 decimals, so 5e-104 is half a unit of the last one. Its binary value
// lies slightly beside that half, and this tiny difference decides the last digit. A shorter
// decimal such as "5e-104" would look like a tie and could round the other way.
TEST(FormatCoordinate, ValuesBelowTheLastDecimalRoundExactly) {
  // A value under one unit of the last decimal must be rounded from its exact
  // binary value, not from a short decimal re-reading of it.
  const struct {
    std::string text;
    long bits;
  } cases[] = {{"5e-104", 334},  {"-5e-104", 334}, {"4.9999999e-104", 334}, {"5e-57", 178},
               {"-5e-57", 178},  {"5e-20", 55},    {"1.5e-19", 55},         {"1e30", 55},
               {"-123456789012345678901234567890.5", 68}};
  for (const auto& c : cases) {
    // The reference repeats both roundings in rational arithmetic: first the decimal text to the
    // given bits, as coord_at does, then that binary value to its decimals.
    EXPECT_EQ(fixed_text(round_to_bits(exact_decimal(c.text), c.bits), decimals_for(c.bits)),
              format_coordinate(coord_at(c.text, c.bits)))
        << c.text << " at " << c.bits;
  }
}

TEST(FormatCoordinate, AgreesWithExactArithmeticOnRandomValues) {
  gmp_randclass random(gmp_randinit_mt);
  random.seed(7001);
  // Gives 0 to n - 1, so the precisions below run from 2 to 1201 bits.
  auto below = [&](long n) { return mpz_class(random.get_z_range(n)).get_si(); };
  for (int round = 0; round < 500; ++round) {
    const long bits = 2 + below(1200);
    // A random significand of up to `bits` bits, at magnitudes from far
    // below the last decimal to far above 1.
    mpz_class significand = random.get_z_bits(1 + below(bits));
    if (below(2)) significand = -significand;
    // The exponent runs from -bits - 450 to 149. At 100 bits that is -550 to 149, so a full
    // 100-bit significand lies anywhere from about 2^-450, which prints as zeros, to about 2^249.
    const long exponent = below(bits + 600) - bits - 450;
    const coord_float value = coord_exact(significand, exponent, bits);
    EXPECT_EQ(fixed_text(times_power_of_two(mpq_class(significand), exponent), decimals_for(bits)),
              format_coordinate(value))
        << significand << " x 2^" << exponent << " at " << bits << " bits";
  }
}

// The form is one digit, 18 decimals, then E with at least two exponent digits and no plus sign.
// Unlike a coordinate's text, a rounding carry must also change the exponent: the 20th digit 7
// lifts 9.99…e9 to 1.000…E10, while a 4 there leaves it at E09.
TEST(FormatZoom, WorkedExamples) {
  const struct {
    std::string text;
    unsigned long factor;
    std::string expected;
  } cases[] = {
      {"1", 1, "1.000000000000000000E00"},
      {"0.5", 1, "5.000000000000000000E-01"},
      {"1e-5", 1, "1.000000000000000000E-05"},
      {"12345", 1, "1.234500000000000000E04"},
      {"1e100", 1, "1.000000000000000000E100"},
      {"1e100", 3, "3.000000000000000000E100"},
      {"2.5e10", 3, "7.500000000000000000E10"},
      {"1.23456789012345678901234567890e50", 2, "2.469135780246913578E50"},
      {"1e1000", 1, "1.000000000000000000E1000"},
      {"-1e-100", 1, "-1.000000000000000000E-100"},
      {"-2.5", 1, "-2.500000000000000000E00"},
      {"0", 1, "0.000000000000000000E00"},
      {"-0", 1, "0.000000000000000000E00"},
      {"inf", 1, "inf"},
      {"-inf", 3, "-inf"},
      {"nan", 1, "nan"},
      // Rounding to 19 digits across a power of ten, and just short of it.
      {"9.9999999999999999997e9", 1, "1.000000000000000000E10"},
      {"9.9999999999999999994e9", 1, "9.999999999999999999E09"},
      {"-9.99999999999999999951e-11", 1, "-1.000000000000000000E-10"},
  };
  for (const auto& c : cases) {
    zoom_float value;
    mpfr_set_str(value.backend().data(), c.text.c_str(), 10, MPFR_RNDN);
    // The product is rounded at the zoom's own precision, far finer than 19 digits, so the table
    // can hold plain decimal products. Multiplying by 1 leaves signed zeros, infinities and NaN as
    // they were parsed.
    mpfr_mul_ui(value.backend().data(), value.backend().data(), c.factor, MPFR_RNDN);
    EXPECT_EQ(c.expected, format_zoom(value)) << c.text << " x " << c.factor;
  }
}

// A coord_float is passed here because its precision can be set freely, down to 2 bits.
TEST(FormatZoom, AnyPrecisionGivesNineteenDigits) {
  std::mt19937_64 random(99);
  for (long bits : {2L, 55L, 64L, 178L, 1058L}) {
    for (int round = 0; round < 100; ++round) {
      // The shift leaves at most 63 bits, which are stored exactly from 64 bits on but are usually
      // rounded at 2 and 55.
      const mpz_class significand(static_cast<unsigned long>(random() >> 1));
      const long exponent = static_cast<long>(random() % 7000) - 3500;
      coord_float value;
      mpfr_set_prec(value.backend().data(), bits);
      mpfr_set_z_2exp(value.backend().data(), significand.get_mpz_t(), exponent, MPFR_RNDN);
      mpz_class m;
      // The value is read back after that rounding, since the expected text must describe what was
      // stored and not the significand drawn above.
      const long e = mpfr_get_z_2exp(m.get_mpz_t(), value.backend().data());
      EXPECT_EQ(zoom_text(times_power_of_two(mpq_class(m), e)), format_zoom(value))
          << significand << " x 2^" << exponent << " at " << bits << " bits";
    }
  }
}

// Six significant digits with trailing zeros dropped, as printf's %g writes them: 1 / 12 gives
// 0.0833333. Exponents below -4 or from 6 on switch to the e form, hence 1e-05 and 1e+06.
TEST(FormatDouble, PercentG) {
  const struct {
    double jitter_scale;
    int factor;
    std::string expected;
  } cases[] = {{1, 1, "1"},          {1, 2, "0.5"},       {1, 3, "0.333333"},
               {1, 7, "0.142857"},   {1, 12, "0.0833333"}, {0.5, 3, "0.166667"},
               {-1, 3, "-0.333333"}, {1, 100000, "1e-05"}, {1000000, 1, "1e+06"},
               {1234567, 1, "1.23457e+06"}, {0, 5, "0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, format_double(c.jitter_scale / c.factor)) << c.jitter_scale << " / " << c.factor;
  }
}

// The form is chosen after rounding to six digits: 999999.7 becomes 1000000 and so 1e+06, while
// 999999.4 stays 999999. Negative zero keeps its sign here, unlike in the coordinate and zoom
// texts, but a NaN loses it.
TEST(FormatDouble, EdgesOfTheTwoForms) {
  const struct {
    double value;
    std::string expected;
  } cases[] = {{0.00001, "1e-05"},      {0.0001, "0.0001"},     {0.000123456789, "0.000123457"},
               {999999.7, "1e+06"},     {999999.4, "999999"},   {100000, "100000"},
               {-0.0, "-0"},            {1e300, "1e+300"},      {4.9406564584124654e-324, "4.94066e-324"},
               {INFINITY, "inf"},       {-INFINITY, "-inf"},    {NAN, "nan"},
               {std::copysign(NAN, -1.0), "nan"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, format_double(c.value)) << c.expected;
  }
}

// INT_MIN is included because its magnitude does not fit an int, so code that negates first would
// overflow.
TEST(FormatInt, PlainDecimal) {
  const struct {
    int value;
    std::string expected;
  } cases[] = {{0, "0"},       {7, "7"},       {-7, "-7"},
               {1000000, "1000000"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, format_int(c.value)) << c.expected;
  }
}
