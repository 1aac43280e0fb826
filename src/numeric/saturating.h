// Sizes that stop at the top instead of wrapping: a file's header may
// declare any width, height or count, and a product that wrapped past 2^64
// would look small and pass a limit it should fail.
#pragma once

#include <cstdint>

// a + b, or UINT64_MAX when the sum does not fit.
inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// a × b, or UINT64_MAX when the product does not fit.
inline uint64_t saturating_multiply(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}
