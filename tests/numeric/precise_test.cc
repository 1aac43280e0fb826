/*
 * Checks the arithmetic that leads from typed numbers to tile centres: converting digits to bits,
 * parsing, choosing the working precision, offsetting a centre and scaling a zoom. Results are
 * turned into exact rationals and compared with references computed from the same input texts, so
 * a single wrong last bit fails. The working precision is shared state:
 * coord_float::default_precision sets it in decimal digits, and parse_coord uses the value in
 * force when it runs. For that reason tests that parse coordinates set it first, and several check
 * afterwards that the call under test left it alone. Zooms stay at 178 bits throughout.
 */
#include "numeric/precise.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "exact_reference.h"
#include "numeric/number_text.h"
#include "test_coordinates.h"

using namespace std::string_literals;

namespace {

// The exact rational value of a finite MPFR number.
mpq_class exact_value(mpfr_srcptr x) {
  // The value must be finite, since an infinity or NaN has no significand to extract. Callers test
  // for those before they come here.
  mpz_class significand;
  const mpfr_exp_t exponent = mpfr_get_z_2exp(significand.get_mpz_t(), x);
  return times_power_of_two(mpq_class(significand), exponent);
}

template <class Number>
long bits_of(const Number& x) {
  return static_cast<long>(mpfr_get_prec(x.backend().data()));
}

// A text that reads back as the same double.
std::string double_text(double value) {
  // Seventeen significant digits identify a double uniquely, and the longest such text, with sign
  // and three-digit exponent, takes 24 characters and fits the buffer.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Returns the message as a std::string, so that bytes after an embedded NUL are compared as well.
std::string parse_message(const std::string& text) {
  try {
    parse_zoom(text);
  } catch (const number_parse_error& error) {
    return error.message();
  }
  // No expected message equals this text, so input that was wrongly accepted shows up as a
  // mismatch.
  return "(parsed)";
}

}  // namespace

TEST(DigitsToBits, MatchesTable) {
  const struct {
    unsigned long digits, bits;
  } cases[] = {{16, 55},  {17, 58},   {20, 68},    {27, 91},   {47, 158},
               {53, 178}, {118, 394}, {318, 1058}, {1000, 3324}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.bits, digits_to_bits(c.digits)) << c.digits;
    EXPECT_EQ(c.digits, bits_to_digits(c.bits)) << c.bits;
  }
}

TEST(DigitsToBits, RoundTripsAndHoldsBeyond32Bits) {
  for (unsigned long d = 1; d <= 5000; ++d) {
    ASSERT_EQ(static_cast<unsigned long>(reference_bits(static_cast<long>(d))), digits_to_bits(d)) << d;
    // A digit count must survive the trip through bits, because precisions are set in digits but
    // stored in bits; losing one digit on the way would shrink a value's precision on each
    // conversion.
    ASSERT_EQ(d, bits_to_digits(digits_to_bits(d))) << d;
  }
  // 1000 × d passes 2^32 from about 4.3 million digits on; the largest
  // exponent calls for some 323 million. Multiples of 301 take the "+ 1".
  for (unsigned long d : {4294968ul, 5000000ul, 301000000ul, 323228522ul, 1000000000ul}) {
    // The first count in the list is the smallest whose 1000-fold exceeds 2^32: 4294968 × 1000 =
    // 4294968000 against 4294967296. Arithmetic in 32 bits would wrap from there on.
    EXPECT_EQ(static_cast<unsigned long>(reference_bits(static_cast<long>(d))), digits_to_bits(d)) << d;
    EXPECT_EQ(d, bits_to_digits(digits_to_bits(d))) << d;
  }
  // 301 × 9966777409 = 3000000000109, which is cut to 3000000000. Here the argument itself is
  // already beyond 32 bits.
  EXPECT_EQ(3000000000ul, bits_to_digits(9966777409ul));  // 301 × b / 1000 computed by hand
}

// Leading white space is skipped, but anything left after the number makes the text fail, even one
// space. Forms that MPFR reads, such as "1@3" for 1000 and "@inf@", are accepted, while
// hexadecimal is refused.
TEST(ParseNumber, AcceptsOnlyAWholeNumberText) {
  // expected: the decimal value the text denotes, or "inf", "-inf", "nan";
  // empty when the text must fail.
  const struct {
    std::string text, expected;
  } cases[] = {
      {"1.5", "1.5"},
      {"  1.5", "1.5"},
      {"\t\n\v\f\r 2", "2"},
      {"1.5 ", ""},
      {"1.5\n", ""},
      {"1,5", ""},
      {"0x10", ""},
      {"1e", ""},
      {"1e+", ""},
      {"e5", ""},
      {"", ""},
      {" ", ""},
      {".", ""},
      {"-", ""},
      {"1.2.3", ""},
      {"1 2", ""},
      {"1e5x", ""},
      {".5", ".5"},
      {"5.", "5"},
      {"+5", "5"},
      {"-5", "-5"},
      {"-.25e+2", "-25"},
      {"1e-5", "1e-5"},
      {"1E+5", "1e5"},
      {"2e-0400", "2e-400"},
      {"1@3", "1000"},
      {"0.1", "0.1"},
      {"-0.743643887037158704752191506114774", "-0.743643887037158704752191506114774"},
      {"inf", "inf"},
      {"INF", "inf"},
      {"-Infinity", "-inf"},
      {"+iNfInItY", "inf"},
      {"@inf@", "inf"},
      {"infinit", ""},
      {"nan", "nan"},
      {"NaN", "nan"},
      {"-NAN", "nan"},
      {"nan(abc_19)", "nan"},
      {"nan(a-b)", ""},
      {"@nan@", "nan"},
      {"1\0"s "5", ""},
      {"\0"s, ""},
  };
  for (const auto& c : cases) {
    for (long bits : {178L, 55L, 3324L}) {
      // The setting takes digits, so the bits are converted; 178, 55 and 3324 become 53, 16 and
      // 1000, which lead back to the same bits.
      coord_float::default_precision(static_cast<unsigned>(bits_to_digits(bits)));
      try {
        const coord_float coord = parse_coord(c.text);
        const zoom_float zoom = parse_zoom(c.text);
        // Reached when both parsers accepted the text, which is an error if the table expects a
        // failure.
        ASSERT_FALSE(c.expected.empty()) << "accepted: " << c.text;
        for (mpfr_srcptr value : {coord.backend().data(), zoom.backend().data()}) {
          // One loop checks both results, so the address tells which one is at hand: the zoom has
          // 178 bits whatever the working precision, the coordinate has the precision just set.
          const long precision = value == zoom.backend().data() ? 178 : bits;
          EXPECT_EQ(precision, mpfr_get_prec(value)) << c.text;
          if (c.expected == "nan") {
            EXPECT_TRUE(mpfr_nan_p(value)) << c.text;
          } else if (c.expected == "inf" || c.expected == "-inf") {
            EXPECT_TRUE(mpfr_inf_p(value)) << c.text;
            EXPECT_EQ(c.expected == "-inf", mpfr_signbit(value) != 0) << c.text;
          } else {
            // A single rounding from the exact decimal is required. Going through a double or
            // another intermediate precision could differ in the last bit.
            EXPECT_EQ(round_to_bits(exact_decimal(c.expected), precision), exact_value(value))
                << c.text << " at " << precision << " bits";
          }
        }
      } catch (const number_parse_error&) {
        // An exception is right just for the rows with an empty expectation.
        EXPECT_TRUE(c.expected.empty()) << "refused: " << c.text;
      }
    }
  }
}

// The text is quoted unchanged, with its trailing space or NUL, and no space follows the closing
// quote.
TEST(ParseNumber, MessageShowsTheTextByteForByte) {
  EXPECT_EQ("Unable to parse string \"\"as a valid floating point number.", parse_message(""));
  EXPECT_EQ("Unable to parse string \"1.5 \"as a valid floating point number.", parse_message("1.5 "));
  // The literal is split after \0 because "\05" would be read as one octal escape. The s suffix
  // keeps the full length, where a plain C string would end at the NUL.
  EXPECT_EQ("Unable to parse string \"1\0" "5\"as a valid floating point number."s,
            parse_message("1\0" "5"s));
  coord_float::default_precision(16);
  try {
    parse_coord("0x1p3");
    ADD_FAILURE() << "0x1p3 parsed";
  } catch (const number_parse_error& error) {
    // The text must also be available through the standard what(), for handlers that know no more
    // than std::exception.
    EXPECT_EQ("Unable to parse string \"0x1p3\"as a valid floating point number.",
              std::string(error.what()));
  }
}

// The sign of a zero zoom matters later: an offset of 1 divided by -0 gives -inf, and by 0 gives
// inf.
TEST(ParseNumber, ZeroKeepsItsSign) {
  EXPECT_TRUE(mpfr_zero_p(parse_zoom("-0").backend().data()));
  EXPECT_TRUE(mpfr_signbit(parse_zoom("-0").backend().data()));
  EXPECT_FALSE(mpfr_signbit(parse_zoom("0.000").backend().data()));
}

TEST(ParseNumber, CoordinateTakesTheWorkingPrecisionOfTheMoment) {
  // 60 significant digits, more than 16 or 53 digits hold: rounded when parsed.
  const std::string re = "-1.76877851023145234567890123456789012345678901234567890123456";
  // 16 and 53 digits are too few for the text and 118 and 1000 are more than enough, but even then
  // the binary value is a rounded one, so the reference rounds at all four precisions.
  for (unsigned digits : {16u, 53u, 118u, 1000u}) {
    coord_float::default_precision(digits);
    const coord_float value = parse_coord(re);
    const long bits = reference_bits(digits);
    EXPECT_EQ(bits, bits_of(value)) << digits;
    EXPECT_EQ(round_to_bits(exact_decimal(re), bits), exact_value(value.backend().data())) << digits;
    // Parsing must leave the shared setting as it was.
    EXPECT_EQ(digits, working_precision());
  }
}

// With e the zoom's MPFR exponent and N the factor, h = e + 53 + ceil(log2 N), but at least 53,
// and the digits are h × 0.30103 rounded up. For 1e100 and N = 10, h = 333 + 53 + 4 = 390 gives
// 117.4, so 118 digits and 394 bits. Zooms without an exponent get the minimum whatever the
// factor. Tile centres have at least 178 bits, even when the coordinate has fewer.
TEST(ChooseWorkingPrecision, FollowsZoomAndFactor) {
  const long none = -1;  // no exponent: zero, infinity or NaN
  const struct {
    std::string zoom;
    long exponent;
    int factor;
    unsigned digits;
    long re_bits, tile_bits;
  } cases[] = {
      {"0.75", 0, 1, 16, 55, 178},
      {"1", 1, 1, 17, 58, 178},
      {"1", 1, 2, 17, 58, 178},
      {"1e10", 34, 4, 27, 91, 178},
      {"1e30", 100, 3, 47, 158, 178},
      {"1e36", 120, 2, 53, 178, 178},
      {"1e100", 333, 10, 118, 394, 394},
      {"1e300", 997, 16, 318, 1058, 1058},
      {"0", none, 1, 16, 55, 178},
      {"-0", none, 7, 16, 55, 178},
      {"inf", none, 2, 16, 55, 178},
      {"-inf", none, INT_MAX, 16, 55, 178},
      {"nan", none, 1000, 16, 55, 178},
      // The exponent is that of the 178-bit value: 59 nines round up to 1.
      {"0.99999999999999999999999999999999999999999999999999999999999", 1, 1, 17, 58, 178},
      {"0.999", 0, 1, 16, 55, 178},
      // A negative zoom counts by its magnitude.
      {"-1e100", 333, 10, 118, 394, 394},
      // A zoom far below 1 is held at the minimum h = 53.
      {"1e-30", -99, 1, 16, 55, 178},
      // The boundaries of 53 digits: e + ceil(log2 N) = 119, 120, 123, 124
      // (5e35 has e = 119); h × 0.30102999566398114 rounded up by hand.
      {"5e35", 119, 1, 52, 174, 178},
      {"1e36", 120, 1, 53, 178, 178},
      {"1e36", 120, 8, 53, 178, 178},
      {"1e36", 120, 9, 54, 181, 181},
      // ceil(log2 N) of the largest int is 31: h = 54 + 31 = 85.
      {"1", 1, INT_MAX, 26, 88, 178},
  };
  for (const auto& c : cases) {
    const zoom_float zoom = parse_zoom(c.zoom);
    if (c.exponent != none) {
      // Checks the table's own premise: MPFR's mantissa lies in [0.5, 1), so 1 has exponent 1 and
      // 0.75 has exponent 0.
      EXPECT_EQ(c.exponent, mpfr_get_exp(zoom.backend().data())) << c.zoom;
    }
    // A value that no row expects, so a call that leaves the precision untouched is noticed.
    coord_float::default_precision(999);
    choose_working_precision(zoom, c.factor);
    EXPECT_EQ(c.digits, working_precision()) << c.zoom << " N=" << c.factor;
    // Parsed after the choice, since the new precision applies to values made from then on and
    // does not change existing ones.
    const coord_float re = parse_coord("-0.75");
    EXPECT_EQ(c.re_bits, bits_of(re)) << c.zoom << " N=" << c.factor;
    EXPECT_EQ(c.tile_bits, bits_of(offset_coordinate(re, 0.25, zoom))) << c.zoom << " N=" << c.factor;
  }
}

TEST(ChooseWorkingPrecision, HugeExponents) {
  // Zooms 2^(e-1), made directly rather than parsed from ~10^8-digit texts.
  // Expected digits: ceil(h × 0.30102999566398114) with h = e + 53 +
  // ceil(log2 N), computed with exact rational arithmetic.
  const struct {
    long exponent;
    int factor;
    unsigned digits;
  } cases[] = {
      // h × the constant is 75025291 exactly; the double nearest log10 2
      // would give 75025292.
      {249228569, 1, 75025291},
      {249228538, INT_MAX, 75025291},
      // The largest exponent MPFR allows, 2^30 − 1: h must not wrap.
      {1073741823, INT_MAX, 323228522},
  };
  for (const auto& c : cases) {
    zoom_float zoom;
    // 1 × 2^(e-1) equals 0.5 × 2^e, which gives exactly the exponent e. The first two rows reach
    // the same h by different ways: 249228569 + 53 and 249228538 + 53 + 31 are both 249228622.
    mpfr_set_ui_2exp(zoom.backend().data(), 1, c.exponent - 1, MPFR_RNDN);
    ASSERT_EQ(c.exponent, mpfr_get_exp(zoom.backend().data()));
    choose_working_precision(zoom, c.factor);
    EXPECT_EQ(c.digits, working_precision()) << c.exponent << " N=" << c.factor;
  }
}

TEST(OffsetCoordinate, RoundsTheQuotientAt178BitsThenTheSumAtP) {
  // 1/3 rounded at 178 bits and placed in a 394-bit sum keeps the 178-bit
  // rounding: dividing at 394 bits would give other last bits.
  coord_float::default_precision(118);
  // With a zero centre the sum is the quotient itself, so the tile shows the quotient's rounding
  // unmixed.
  const coord_float centre = parse_coord("0");
  const coord_float tile = offset_coordinate(centre, 1.0, parse_zoom("3"));
  ASSERT_EQ(394, bits_of(tile));
  EXPECT_EQ(reference_tile_centre("0", 394, 1.0, "3"), exact_value(tile.backend().data()));
  EXPECT_EQ(round_to_bits(mpq_class(1, 3), 178), exact_value(tile.backend().data()));
  // Proves that the example tells the two precisions apart; without it the equality above could
  // hold for either way of dividing.
  EXPECT_NE(round_to_bits(mpq_class(1, 3), 394), exact_value(tile.backend().data()));
  EXPECT_EQ(118u, working_precision());
}

TEST(OffsetCoordinate, PrecisionFollowsTheCentreNotTheWorkingPrecision) {
  // P = digits_to_bits(max(bits_to_digits(B), 53)); a centre of 180 bits
  // reports 54 digits and so gives 181 bits.
  coord_float::default_precision(16);
  // 2 and 55 bits are raised to the minimum of 178. 179 bits also give 178, one fewer than the
  // centre has, because 301 × 179 / 1000 is cut to 53 digits. The value -0.5 fits all of these
  // precisions, so the centre itself is exact throughout.
  for (long centre_bits : {2L, 55L, 178L, 179L, 180L, 394L, 3324L}) {
    const coord_float centre = coord_at("-0.5", centre_bits);
    const coord_float tile = offset_coordinate(centre, 1e-3, parse_zoom("7"));
    EXPECT_EQ(reference_tile_bits(centre_bits), bits_of(tile)) << centre_bits;
    EXPECT_EQ(reference_tile_centre("-0.5", centre_bits, 1e-3, "7"), exact_value(tile.backend().data()))
        << centre_bits;
    EXPECT_EQ(16u, working_precision());
    // The centre is an input and must keep its own precision while the wider sum is formed.
    EXPECT_EQ(centre_bits, bits_of(centre));
  }
}

// The quotient follows the usual floating-point rules: a zero quotient leaves the centre, 0 / 0
// and inf / inf give NaN, and a nonzero offset over a signed zero gives an infinity whose sign
// comes from both operands.
TEST(OffsetCoordinate, SpecialValuesPassThrough) {
  coord_float::default_precision(16);
  const coord_float centre = parse_coord("0.3");
  const mpq_class centre_value = exact_value(centre.backend().data());
  const struct {
    double offset;
    std::string zoom, expected;  // "centre", "nan", "inf", "-inf"
  } cases[] = {
      {0.0, "1e10", "centre"},     {-0.0, "-5", "centre"},   {2.5, "inf", "centre"},
      {-2.5, "-inf", "centre"},    {0.0, "0", "nan"},        {1.0, "nan", "nan"},
      {0.0, "nan", "nan"},         {1.0, "0", "inf"},        {-1.0, "0", "-inf"},
      {1.0, "-0", "-inf"},         {INFINITY, "2", "inf"},   {-INFINITY, "-2", "inf"},
      {NAN, "2", "nan"},           {INFINITY, "inf", "nan"},
  };
  for (const auto& c : cases) {
    const coord_float tile = offset_coordinate(centre, c.offset, parse_zoom(c.zoom));
    mpfr_srcptr v = tile.backend().data();
    EXPECT_EQ(178, mpfr_get_prec(v)) << c.offset << " / " << c.zoom;
    if (c.expected == "centre") {
      // exact_value needs a finite number, so the test stops here if the tile is not one.
      ASSERT_TRUE(mpfr_number_p(v)) << c.offset << " / " << c.zoom;
      EXPECT_EQ(centre_value, exact_value(v)) << c.offset << " / " << c.zoom;
    } else if (c.expected == "nan") {
      EXPECT_TRUE(mpfr_nan_p(v)) << c.offset << " / " << c.zoom;
    } else {
      EXPECT_TRUE(mpfr_inf_p(v)) << c.offset << " / " << c.zoom;
      EXPECT_EQ(c.expected == "-inf", mpfr_signbit(v) != 0) << c.offset << " / " << c.zoom;
    }
  }
}

TEST(OffsetCoordinate, NegativeZoomTurnsTheQuotient) {
  coord_float::default_precision(27);
  const coord_float centre = parse_coord("0.125");
  const coord_float up = offset_coordinate(centre, 0.75, parse_zoom("1e10"));
  const coord_float down = offset_coordinate(centre, 0.75, parse_zoom("-1e10"));
  const mpq_class c = exact_value(centre.backend().data());
  // The differences are taken between exact rationals, so no rounding in the subtraction can hide
  // an error. The equation would also hold if both tiles stayed at the centre or the two signs
  // were swapped; the comparison below it excludes both.
  EXPECT_EQ(c - exact_value(up.backend().data()), exact_value(down.backend().data()) - c);
  EXPECT_LT(exact_value(down.backend().data()), c);
}

TEST(OffsetCoordinate, ValueAndTextAgreeWithExactArithmeticOnRandomViews) {
  std::mt19937_64 random(20240611);
  // Gives 0 to n - 1, so the working precisions below run from 16 to 415 digits.
  auto below = [&](long n) { return static_cast<long>(random() % static_cast<unsigned long>(n)); };
  auto digit_run = [&](long count) {
    std::string digits;
    for (long i = 0; i < count; ++i) digits += static_cast<char>('0' + below(10));
    return digits;
  };
  for (int round = 0; round < 400; ++round) {
    const unsigned digits = static_cast<unsigned>(16 + below(400));
    // Up to twice as many decimals as the working precision holds, so many centres are really
    // rounded when parsed. The integer part may be empty, which also tests texts like ".5".
    std::string centre_text = (below(2) ? "-" : "") + digit_run(below(3)) + "." +
                              digit_run(1 + below(2 * digits));
    // About a quarter of the centres are scaled by 10^-120 to 10^9, so that the offset can
    // outweigh the centre as well as vanish beside it.
    if (below(4) == 0) centre_text += "e" + std::to_string(below(130) - 120);
    const std::string zoom_text = std::to_string(1 + below(9)) + "." + digit_run(below(60)) + "e" +
                                  std::to_string(below(350) - 10);
    // The top 53 random bits become a fraction in [-0.5, 0.5), scaled by 2^-60 to 2^39. The steps
    // are exact in double, so reference and code start from the same offset.
    double offset = std::ldexp(static_cast<double>(random() >> 11) / 9007199254740992.0 - 0.5,
                               static_cast<int>(below(100) - 60));
    if (below(20) == 0) offset = 0.0;
    // Holds all inputs of the round, the offset with 17 digits, so a failing view can be rebuilt
    // from the message alone.
    const std::string what = "centre " + centre_text + " at " + std::to_string(digits) +
                             " digits, offset " + double_text(offset) + ", zoom " + zoom_text;

    // Must come before parse_coord, which rounds the centre to this precision; the reference
    // applies the same rounding through centre_bits.
    coord_float::default_precision(digits);
    const coord_float centre = parse_coord(centre_text);
    const coord_float tile = offset_coordinate(centre, offset, parse_zoom(zoom_text));
    const long centre_bits = reference_bits(digits);
    ASSERT_EQ(reference_tile_bits(centre_bits), bits_of(tile)) << what;
    // Worked out from the texts, not from the parsed values, so an error in parsing would show
    // here too.
    const mpq_class expected = reference_tile_centre(centre_text, centre_bits, offset, zoom_text);
    ASSERT_EQ(expected, exact_value(tile.backend().data())) << what;
    // The text a tile document receives, p = floor(301 P / 1000) + 3 decimals.
    ASSERT_EQ(fixed_text(expected, 301 * reference_tile_bits(centre_bits) / 1000 + 3),
              format_coordinate(tile))
        << what;
    ASSERT_EQ(digits, working_precision()) << what;
  }
}

TEST(ScaleZoom, MultipliesAt178Bits) {
  // Set far from 178 bits on purpose: the product must keep the zoom's precision and not take up
  // the coordinates' one.
  coord_float::default_precision(1000);
  const struct {
    std::string zoom;
    int factor;
  } cases[] = {{"1e100", 2}, {"1e100", 4}, {"1e100", 3}, {"0.1", 12},
               {"-2.5e10", 3}, {"1e300", INT_MAX}, {"7", 1}};
  for (const auto& c : cases) {
    const zoom_float zoom = parse_zoom(c.zoom);
    const mpq_class before = exact_value(zoom.backend().data());
    const zoom_float product = scale_zoom(zoom, c.factor);
    EXPECT_EQ(178, bits_of(product)) << c.zoom << " x " << c.factor;
    // The reference multiplies the already rounded zoom exactly and rounds once, so the parsed
    // value is the starting point here, not the decimal text.
    EXPECT_EQ(round_to_bits(before * c.factor, 178), exact_value(product.backend().data()))
        << c.zoom << " x " << c.factor;
    // The zoom passed in must not change, as the caller may go on using it.
    EXPECT_EQ(before, exact_value(zoom.backend().data())) << c.zoom;
  }
  // Powers of two are exact; 3 is not.
  const mpq_class z = exact_value(parse_zoom("1e100").backend().data());
  EXPECT_EQ(z * 4, exact_value(scale_zoom(parse_zoom("1e100"), 4).backend().data()));
  // Shows that rounding really takes place for 3: the exact product needs more than 178 bits,
  // whereas a factor of 4 merely raises the exponent by 2.
  EXPECT_NE(z * 3, exact_value(scale_zoom(parse_zoom("1e100"), 3).backend().data()));
}

// A positive factor cannot change a sign or turn a special value into a finite one, so infinities,
// zero and NaN come through as they are.
TEST(ScaleZoom, SpecialValuesStay) {
  EXPECT_TRUE(mpfr_inf_p(scale_zoom(parse_zoom("inf"), 3).backend().data()));
  EXPECT_TRUE(mpfr_signbit(scale_zoom(parse_zoom("-inf"), 3).backend().data()));
  EXPECT_TRUE(mpfr_zero_p(scale_zoom(parse_zoom("0"), 5).backend().data()));
  EXPECT_TRUE(mpfr_nan_p(scale_zoom(parse_zoom("nan"), 2).backend().data()));
}
