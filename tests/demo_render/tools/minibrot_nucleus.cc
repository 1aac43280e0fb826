// Finds a minibrot near a point, for the deep test views: the period p is
// the n at which the point's orbit comes nearest 0, and the nucleus is then the root of z_p(c) = 0 found by Newton's method in MPFR,
//   c ← c − z_p(c) / z_p'(c),   z_{n+1}' = 2 z_n z_n' + 1,
// started from the point.
// Prints the period, the nucleus's digits and 1 / |z_p'(nucleus)|², about
// the minibrot's size, from which its views' Zoom is chosen.
//
//   build/tests/minibrot_nucleus RE IM BITS
#include "mpfr_square.h"

#include <mpfr.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: minibrot_nucleus RE IM BITS\n");
    return 2;
  }
  const mpfr_prec_t bits = std::atol(argv[3]);
  mpfr_t cr, ci, x, y, dx, dy, t, u;
  mpfr_inits2(bits, cr, ci, x, y, dx, dy, t, u, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_str(cr, argv[1], 10, MPFR_RNDN);
  mpfr_set_str(ci, argv[2], 10, MPFR_RNDN);

  // The period, from the point's own orbit in MPFR: the n > 3 where |z_n|
  // is least before the orbit escapes (or in its first million steps).
  long period = 0;
  double nearest = INFINITY;
  mpfr_set_zero(x, 1);
  mpfr_set_zero(y, 1);
  for (long n = 1; n < 1000000; ++n) {
    mpfr_square_add(x, y, cr, ci, t);
    const double a = mpfr_get_d(x, MPFR_RNDN), b = mpfr_get_d(y, MPFR_RNDN);
    const double size = a * a + b * b;
    if (size > 4) break;
    if (n > 3 && size < nearest) {
      nearest = size;
      period = n;
    }
  }
  for (int step = 0; step < 64; ++step) {
    mpfr_set_zero(x, 1);
    mpfr_set_zero(y, 1);
    mpfr_set_zero(dx, 1);
    mpfr_set_zero(dy, 1);
    for (long n = 0; n < period; ++n) {
      // z' ← 2 z z' + 1, then z ← z² + c.
      mpfr_mul(t, x, dx, MPFR_RNDN);
      mpfr_mul(u, y, dy, MPFR_RNDN);
      mpfr_sub(t, t, u, MPFR_RNDN);
      mpfr_mul(u, x, dy, MPFR_RNDN);
      mpfr_fma(u, y, dx, u, MPFR_RNDN);
      mpfr_mul_2ui(dx, t, 1, MPFR_RNDN);
      mpfr_add_ui(dx, dx, 1, MPFR_RNDN);
      mpfr_mul_2ui(dy, u, 1, MPFR_RNDN);
      mpfr_square_add(x, y, cr, ci, t);
    }
    // c ← c − z / z' = c − z conj(z') / |z'|².
    mpfr_sqr(t, dx, MPFR_RNDN);
    mpfr_fma(t, dy, dy, t, MPFR_RNDN);
    mpfr_mul(u, x, dx, MPFR_RNDN);
    mpfr_fma(u, y, dy, u, MPFR_RNDN);
    mpfr_div(u, u, t, MPFR_RNDN);
    mpfr_sub(cr, cr, u, MPFR_RNDN);
    mpfr_mul(u, y, dx, MPFR_RNDN);
    mpfr_fms(u, x, dy, u, MPFR_RNDN);  // x dy − y dx = −Im(z conj z')
    mpfr_div(u, u, t, MPFR_RNDN);
    mpfr_add(ci, ci, u, MPFR_RNDN);
  }
  std::printf("period %ld\n", period);
  mpfr_printf("Re %.*Rf\nIm %.*Rf\n", static_cast<int>(bits * 0.30103) + 2, cr,
              static_cast<int>(bits * 0.30103) + 2, ci);
  mpfr_sqr(t, dx, MPFR_RNDN);
  mpfr_fma(t, dy, dy, t, MPFR_RNDN);
  mpfr_ui_div(t, 1, t, MPFR_RNDN);
  mpfr_printf("size about %.3Re\n", t);
  return 0;
}
