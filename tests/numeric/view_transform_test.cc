#include "numeric/view_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The inputs as the tile job setup derives them from a location document.
view_matrix from_document(double rotate_degrees, double stretch_degrees,
                          double stretch_amount, double scale = 1.0) {
  return make_view_matrix(scale, rotate_degrees / degrees_per_radian,
                          std::exp2(stretch_amount),
                          stretch_degrees / degrees_per_radian);
}

std::vector<double> elements(const view_matrix& m) {
  return {m.m00, m.m01, m.m10, m.m11};
}

TEST(ViewTransform, DegreeDivisorIsTheDoubleNearestToOneRadian) {
  // 180/π in long double (64-bit significand), then rounded once to double.
  EXPECT_EQ(static_cast<double>(180.0L / std::acos(-1.0L)), degrees_per_radian);
}

TEST(ViewTransform, DocumentAngles) {
  struct row {
    double rotate;
    double stretch_angle;
    double stretch_amount;
    bool exact;
    std::vector<double> expected;
  };
  // The elements of the reference table: exact where it gives them exactly,
  // else to three decimals.
  const row rows[] = {
      {0, 0, 0, true, {1, 0, 0, 1}},
      {30, 0, 0, false, {0.866, -0.500, 0.500, 0.866}},
      {0, 0, 1, true, {2, 0, 0, 0.5}},
      {0, 45, 1, false, {1.250, 0.750, 0.750, 1.250}},
      {30, 45, 1, false, {1.458, 0.025, 1.275, 0.708}},
      {-20, 10, 0.5, false, {1.268, 0.590, -0.136, 0.726}},
  };
  for (const row& r : rows) {
    const std::vector<double> actual =
        elements(from_document(r.rotate, r.stretch_angle, r.stretch_amount));
    for (std::size_t i = 0; i < 4; ++i) {
      if (r.exact) {
        EXPECT_EQ(r.expected[i], actual[i])
            << "RotateAngle " << r.rotate << ", StretchAngle "
            << r.stretch_angle << ", StretchAmount " << r.stretch_amount
            << ", element " << i;
      } else {
        EXPECT_NEAR(r.expected[i], actual[i], 1e-3)
            << "RotateAngle " << r.rotate << ", StretchAngle "
            << r.stretch_angle << ", StretchAmount " << r.stretch_amount
            << ", element " << i;
      }
    }
  }
}

TEST(ViewTransform, QuarterTurnKeepsTheCosineOfTheNearestDoubleToHalfPi) {
  const view_matrix m = from_document(90, 0, 0);
  // cos of the double nearest π/2 is about 6.123e-17, not zero.
  EXPECT_NE(0.0, m.m00);
  EXPECT_NEAR(6.123233995736766e-17, m.m00, 1e-30);
  EXPECT_EQ(m.m00, m.m11);
  EXPECT_EQ(-1.0, m.m01);
  EXPECT_EQ(1.0, m.m10);
}

TEST(ViewTransform, WithoutStretchItIsAScaledRotation) {
  for (const double degrees : {-135.0, 17.0, 30.0, 200.0}) {
    for (const double stretch_angle : {0.0, 33.0}) {
      const view_matrix m = from_document(degrees, stretch_angle, 0, 2.5);
      const double t = degrees / degrees_per_radian;
      EXPECT_NEAR(2.5 * std::cos(t), m.m00, 1e-15) << degrees;
      EXPECT_NEAR(-2.5 * std::sin(t), m.m01, 1e-15) << degrees;
      EXPECT_NEAR(2.5 * std::sin(t), m.m10, 1e-15) << degrees;
      EXPECT_NEAR(2.5 * std::cos(t), m.m11, 1e-15) << degrees;
    }
  }
}

TEST(ViewTransform, DeterminantIsTheSquareOfTheScale) {
  struct row {
    double scale, rotate, stretch_angle, stretch_amount;
  };
  const row rows[] = {
      {1, 30, 45, 1}, {3, -20, 10, 0.5}, {0.25, 100, -70, 3}, {7, 0, 45, -2}};
  for (const row& r : rows) {
    const view_matrix m =
        from_document(r.rotate, r.stretch_angle, r.stretch_amount, r.scale);
    const double k = std::exp2(std::fabs(r.stretch_amount));
    // Elements reach s·k, so their products carry rounding of about s²k²·ε.
    EXPECT_NEAR(r.scale * r.scale, m.m00 * m.m11 - m.m01 * m.m10,
                1e-14 * r.scale * r.scale * k * k)
        << "s " << r.scale << ", RotateAngle " << r.rotate
        << ", StretchAngle " << r.stretch_angle << ", StretchAmount "
        << r.stretch_amount;
  }
}

// The products written out element by element, innermost first, so that a
// different grouping of the same matrix product shows in the last bit.
struct hand_evaluation {
  double scale, rotation, stretch, stretch_angle;
  double ct = std::cos(rotation), st = std::sin(rotation);
  double cf = std::cos(stretch_angle), u = std::sin(-stretch_angle), w = -u;
  double kinv = 1.0 / stretch;
  // G = R(−φ) · R(θ)
  double g00 = cf * ct + w * st, g01 = cf * -st + w * ct;
  double g10 = u * ct + cf * st, g11 = u * -st + cf * ct;
  // H = diag(k, 1/k) · G
  double h00 = stretch * g00 + 0.0 * g10, h01 = stretch * g01 + 0.0 * g11;
  double h10 = 0.0 * g00 + kinv * g10, h11 = 0.0 * g01 + kinv * g11;
  // P = R(φ) · H
  double p00 = cf * h00 + u * h10, p01 = cf * h01 + u * h11;
  double p10 = w * h00 + cf * h10, p11 = w * h01 + cf * h11;
};

TEST(ViewTransform, ElementsFollowTheFixedGroupingBitForBit) {
  const double s = 3.0;
  const double theta = 30 / degrees_per_radian;
  const double phi = 45 / degrees_per_radian;
  const double k = std::exp2(0.5);
  const hand_evaluation e{s, theta, k, phi};
  const view_matrix m = make_view_matrix(s, theta, k, phi);
  EXPECT_EQ(e.p00 * s, m.m00);
  EXPECT_EQ(e.p01 * s, m.m01);
  EXPECT_EQ(e.p10 * s, m.m10);
  EXPECT_EQ(e.p11 * s, m.m11);

  // The case is chosen so that it tells evaluations apart: (R(φ)·D)·G is the
  // same product in exact arithmetic and differs here in m00, and so does a
  // fused multiply-add for g00.
  const double cd00 = e.cf * k + e.u * 0.0;
  const double cd01 = e.cf * 0.0 + e.u * e.kinv;
  const double regrouped_m00 = (cd00 * e.g00 + cd01 * e.g10) * s;
  EXPECT_NE(regrouped_m00, m.m00);
  const double fused_g00 = std::fma(e.cf, e.ct, e.w * e.st);
  const double fused_m00 = (e.cf * (k * fused_g00 + 0.0 * e.g10) +
                            e.u * (0.0 * fused_g00 + e.kinv * e.g10)) *
                           s;
  EXPECT_NE(fused_m00, m.m00);
}

TEST(ViewTransform, NonFiniteInputsPropagate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const double angle : {inf, -inf, nan}) {
    for (const view_matrix& m :
         {make_view_matrix(1, angle, 2, 0.3), make_view_matrix(1, 0.3, 2, angle)}) {
      for (const double x : elements(m)) EXPECT_TRUE(std::isnan(x)) << angle;
    }
  }
  // k = 2^2000 overflows to infinity and 1/k is zero; k = 2^-2000 underflows
  // to zero and 1/k is infinite. Infinity times a zero entry is NaN.
  const view_matrix overflow = from_document(0, 0, 2000);
  EXPECT_EQ(inf, overflow.m00);
  EXPECT_TRUE(std::isnan(overflow.m01));
  EXPECT_TRUE(std::isnan(overflow.m10));
  EXPECT_TRUE(std::isnan(overflow.m11));
  const view_matrix underflow = from_document(0, 0, -2000);
  EXPECT_TRUE(std::isnan(underflow.m00));
  EXPECT_TRUE(std::isnan(underflow.m01));
  EXPECT_TRUE(std::isnan(underflow.m10));
  EXPECT_EQ(inf, underflow.m11);
}

}  // namespace
