// One step z ← z² + c in MPFR, each operation rounded once at the
// operands' precision, for the truth renderer and the tools that find the
// test views' places. `scratch` is a number of the same precision.
#pragma once

#include <mpfr.h>

inline void mpfr_square_add(mpfr_ptr x, mpfr_ptr y, mpfr_srcptr cr, mpfr_srcptr ci,
                            mpfr_ptr scratch) {
  mpfr_mul(scratch, x, y, MPFR_RNDN);
  mpfr_sqr(x, x, MPFR_RNDN);
  mpfr_mul_2ui(scratch, scratch, 1, MPFR_RNDN);
  mpfr_add(scratch, scratch, ci, MPFR_RNDN);  // 2xy + Im c, before y is overwritten
  mpfr_fms(x, y, y, x, MPFR_RNDN);            // y² − x²
  mpfr_sub(x, cr, x, MPFR_RNDN);              // x² − y² + Re c
  mpfr_swap(y, scratch);
}
