// Coordinates made straight through MPFR at a stated precision, independent
// of parse_coord and of the working precision, for tests and fuzz targets.
#pragma once

#include "numeric/precise.h"

#include <cstdint>
#include <string>

// The value that parsing `text` at `bits` bits gives; `text` must be a
// number MPFR reads.
coord_float coord_at(const std::string& text, long bits);

// centre + steps × 2^exponent, rounded once at `bits` bits, as a tile centre
// is rounded.
coord_float moved(const coord_float& centre, std::int64_t steps, long exponent, long bits);
