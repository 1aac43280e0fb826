// The texts derived from an anchor must be format_coordinate's, byte for
// byte, for every value: near the centre (the fast path), far from it, at
// rounding ties, across carries and borrows through the whole text.
#include "numeric/decimal_anchor.h"

#include "numeric/number_text.h"
#include "test_coordinates.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <random>
#include <string>

namespace {

std::string random_digits(std::mt19937_64& random, std::size_t count) {
  std::string digits;
  std::uniform_int_distribution<int> digit(0, 9);
  for (std::size_t i = 0; i < count; ++i) digits += static_cast<char>('0' + digit(random));
  return digits;
}

void expect_same_text(const decimal_anchor& anchor, const coord_float& value,
                      const std::string& what) {
  const std::string expected = format_coordinate(value);
  std::string text = "stale text that must be replaced";
  format_from_anchor(anchor, value, text);
  ASSERT_EQ(expected.size(), text.size()) << what;
  EXPECT_TRUE(expected == text) << what << "\n expected " << expected << "\n got      " << text;
}

}  // namespace

// Hand-picked centres and moves where the derived text must carry or borrow
// through every digit, change sign, lose or gain integer digits, or round a
// tie (m × 2^-(D+1) with m odd lies exactly half way between two texts of
// D decimals).
TEST(DecimalAnchor, CarriesBorrowsSignsAndTies) {
  const struct {
    std::string centre;
    long bits;
    long steps;
    long exponent;
  } cases[] = {
      {"1", 178, 1, -57},           // D = 56: 1 + 2^-57 is a tie, to even
      {"1", 178, 3, -57},           // a tie rounding the other way
      {"-1", 178, 1, -57},          // negative ties
      {"-1", 178, -3, -57},
      {"0", 178, 5, -57},           // a tie measured from zero
      {"1", 68, -1, -60},           // 1 − tiny: 0.999…
      {"-1", 68, 1, -60},           // −0.999…
      {"10", 68, -1, -60},          // 10 → 9.999…: the integer part shrinks
      {"9.99999999999999999999999", 80, 1, -70},   // carry into a new digit
      {"-9.99999999999999999999999", 80, -1, -70},
      {"1e-40", 68, -1, -120},      // crosses zero: sign from the value
      {"-1e-40", 68, 1, -120},
      {"1e-30", 68, -1, -200},      // centre far below the offset
      {"12345678901234567890123", 80, 1, 2},   // integer centre, no fraction
      {"0.75", 178, 0, 0},          // the value is the centre
      {"3", 68, 1, 60},             // a move much larger than the centre
  };
  for (const auto& c : cases) {
    const coord_float centre = coord_at(c.centre, c.bits);
    const unsigned long bits = offset_bits(centre);
    const decimal_anchor anchor = make_decimal_anchor(centre, bits);
    const coord_float value = moved(centre, c.steps, c.exponent, bits);
    expect_same_text(anchor, value,
                     c.centre + " + " + std::to_string(c.steps) + " × 2^" +
                         std::to_string(c.exponent));
  }
}

// One string rewritten tile after tile keeps no trace of earlier texts, also
// when a carry or borrow changed its length or a fallback rewrote it whole.
TEST(DecimalAnchor, SuccessiveTextsInOneString) {
  const coord_float centre = coord_at("-9.9999999999999999999999999999999999999999999999999999999", 200);
  const unsigned long bits = offset_bits(centre);
  const decimal_anchor anchor = make_decimal_anchor(centre, bits);
  std::string text = "-99999.0";
  std::size_t unchanged = 0;
  anchor_workspace work;  // kept, as the tile loop keeps it
  const long steps[] = {0, -1, 1, -1, 3, 0, -5, 1000, 1, 0};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const coord_float value = i == 7 ? coord_at("inf", bits) : moved(centre, steps[i], -180, bits);
    format_from_anchor(anchor, value, text, unchanged, work);
    EXPECT_EQ(format_coordinate(value), text) << "call " << i << ", steps " << steps[i];
  }
}

// Values the anchor cannot speed up still get format_coordinate's text.
TEST(DecimalAnchor, OtherValuesFallBack) {
  const coord_float centre = coord_at("-0.5", 200);
  const decimal_anchor anchor = make_decimal_anchor(centre, offset_bits(centre));
  for (const char* text : {"0", "-0", "inf", "-inf", "nan", "123456.5", "-1e-300"}) {
    expect_same_text(anchor, coord_at(text, offset_bits(centre)), text);
  }
  // Another precision than the anchor's.
  expect_same_text(anchor, coord_at("-0.5000001", 300), "300 bits");

  const decimal_anchor at_zero = make_decimal_anchor(coord_at("0", 3324), 3324);
  expect_same_text(at_zero, moved(coord_at("0", 3324), -7, -3300, 3324), "zero centre");
  expect_same_text(at_zero, moved(coord_at("0", 3324), 5, -3000, 3324), "zero centre");
}

// Tile centres as the tool makes them: random full-precision centres, random
// zooms and offsets, the precision that the zoom asks for, up to 100,000 digits.
TEST(DecimalAnchor, RandomTileCentresMatchFullConversion) {
  std::mt19937_64 random(20261220);
  const struct {
    int runs;
    long min_digits;
    long max_digits;
  } sizes[] = {{400, 20, 60}, {200, 60, 400}, {20, 400, 5000}, {3, 50000, 100000}};
  // Kept over every centre, small and large, as the tile loop keeps them
  // over its tiles.
  anchor_workspace work;
  coord_float reused;
  for (const auto& size : sizes) {
    std::uniform_int_distribution<long> digits_of(size.min_digits, size.max_digits);
    for (int run = 0; run < size.runs; ++run) {
      const long digits = digits_of(random);
      const long bits = static_cast<long>(digits_to_bits(static_cast<unsigned long>(digits)));
      // Integer parts from none to a few digits; a few centres hug zero.
      std::string text = (random() % 2 ? "-" : "");
      const int integer_digits = static_cast<int>(random() % 4);
      text += integer_digits == 0 ? "0" : random_digits(random, integer_digits);
      text += "." + random_digits(random, static_cast<std::size_t>(digits));
      if (random() % 10 == 0) text += "e-" + std::to_string(random() % 50);
      const coord_float centre = coord_at(text, bits);
      const unsigned long tile_bits = offset_bits(centre);
      const decimal_anchor anchor = make_decimal_anchor(centre, tile_bits);
      std::string running;
      std::size_t unchanged = 0;

      // The zoom puts one pixel about 60 bits above the last bit.
      const long zoom_exponent = std::max(1L, bits - 60 - static_cast<long>(random() % 40));
      zoom_float zoom;
      mpfr_set_ui_2exp(zoom.backend().data(), 1, zoom_exponent, MPFR_RNDN);
      mpfr_mul_d(zoom.backend().data(), zoom.backend().data(),
                 1.0 + std::uniform_real_distribution<double>(0, 1)(random), MPFR_RNDN);
      std::uniform_real_distribution<double> offset_of(-2.0, 2.0);
      for (int tile = 0; tile < 8; ++tile) {
        const double offset = tile == 0 ? 0.0 : offset_of(random) / (1 << (random() % 12));
        const coord_float value = offset_coordinate(centre, offset, zoom);
        const std::string what = text.substr(0, 40) + "… (" + std::to_string(digits) +
                                 " digits) offset " + std::to_string(offset) +
                                 " zoom 2^" + std::to_string(zoom_exponent);
        expect_same_text(anchor, value, what);
        format_from_anchor(anchor, value, running, unchanged, work);
        EXPECT_TRUE(running == format_coordinate(value)) << what << ", rewritten in place";
        // A centre written into storage left by one of another precision.
        assign_offset_coordinate(reused, centre, offset, zoom);
        EXPECT_EQ(mpfr_get_prec(value.backend().data()), mpfr_get_prec(reused.backend().data()));
        EXPECT_TRUE(mpfr_equal_p(value.backend().data(), reused.backend().data())) << what;
        if (HasFailure()) return;
      }
    }
  }
}
