/*
 * Fills coord_float values by calling MPFR on their backend, so each result has exactly the
 * precision asked for.
 */
#include "test_coordinates.h"

#include <mpfr.h>

coord_float coord_at(const std::string& text, long bits) {
  coord_float value;
  mpfr_set_prec(value.backend().data(), static_cast<mpfr_prec_t>(bits));
  mpfr_set_str(value.backend().data(), text.c_str(), 10, MPFR_RNDN);
  return value;
}

coord_float moved(const coord_float& centre, std::int64_t steps, long exponent, long bits) {
  coord_float value;
  // mpfr_set_prec discards the value, so it must come before the addition that fills it.
  mpfr_set_prec(value.backend().data(), static_cast<mpfr_prec_t>(bits));
  mpfr_t step;
  mpfr_init2(step, 64);  // any int64_t steps exactly
  mpfr_set_sj_2exp(step, steps, exponent, MPFR_RNDN);
  mpfr_add(value.backend().data(), centre.backend().data(), step, MPFR_RNDN);
  mpfr_clear(step);
  return value;
}
