/*
 * Checks 64-bit addition and multiplication that stop at UINT64_MAX against a table of exact and
 * clipped results.
 */
#include "numeric/saturating.h"

#include <gtest/gtest.h>

namespace {

// At the edge of uint64_t, where a wrapped result would look small.
TEST(Saturating, StopsAtTheTopAndIsExactBelowIt) {
  // With UINT64_MAX and 2, wrapping would give 1 for the sum and UINT64_MAX − 1 for the product.
  struct {
    uint64_t a, b, sum, product;
  } cases[] = {
      {0, 0, 0, 0},
      {0, UINT64_MAX, UINT64_MAX, 0},
      {UINT64_MAX - 1, 1, UINT64_MAX, UINT64_MAX - 1},
      {UINT64_MAX, 1, UINT64_MAX, UINT64_MAX},
      {UINT64_MAX, 2, UINT64_MAX, UINT64_MAX},
      // 2^32 × 2^32 is 2^64, one past the top; 2^32 × (2^32 − 1) fits.
      {uint64_t{1} << 32, uint64_t{1} << 32, uint64_t{1} << 33, UINT64_MAX},
      {uint64_t{1} << 32, (uint64_t{1} << 32) - 1, (uint64_t{1} << 33) - 1,
       UINT64_MAX - (uint64_t{1} << 32) + 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.sum, saturating_add(c.a, c.b)) << c.a << " + " << c.b;
    // The swapped calls catch an overflow check that holds for one operand order only.
    EXPECT_EQ(c.sum, saturating_add(c.b, c.a)) << c.b << " + " << c.a;
    EXPECT_EQ(c.product, saturating_multiply(c.a, c.b)) << c.a << " * " << c.b;
    EXPECT_EQ(c.product, saturating_multiply(c.b, c.a)) << c.b << " * " << c.a;
  }
}

}  // namespace
