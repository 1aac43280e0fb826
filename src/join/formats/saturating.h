// Sizes that cannot wrap: a header claiming a huge image saturates to the
// largest figure and is then refused, never wrapped to a small one.
#pragma once

#include <cstdint>

inline uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

inline uint64_t saturating_multiply(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}
