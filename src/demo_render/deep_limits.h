// What a deep render takes, from the view's numbers alone, and the most it
// may take: the view reader refuses a view past these before anything is
// computed, and the reference and its tables are made to them.
//
// Public functions: needs_extended_range, reference_orbit_bits,
// deep_memory_bytes, and the caps deepest_reference_bits and
// deep_memory_cap.
#pragma once

#include "numeric/precise.h"

#include <cstdint>

// True when the view's offsets need more range than a double's: a Zoom of
// 2^965 (about 1e290) or more. A pixel's offset is then under 2^−980, and
// the radii of the steps, a 2^−40 of differences that start there, near
// the double's smallest normal 2^−1022.
bool needs_extended_range(const zoom_float& zoom);

// The bits the reference orbit at (re, im) is iterated at: the centre's own
// (every digit of its text, the more precise of re and im) or the Zoom's binary exponent e plus 80, whichever is
// more. A pixel is at least 4 / (65535 · Zoom) > 2^−(e+15) from its
// neighbour; 65 bits more keep the reference's rounding error, which the
// orbit amplifies as it amplifies the pixels' differences, that far below a
// pixel's difference from the reference.
unsigned long reference_orbit_bits(const zoom_float& zoom, const coord_float& re,
                                   const coord_float& im);

// Bytes for each point of the orbit (a double pair and an extended_float
// margin) and each entry of the tables of steps (two complex coefficients
// and the bound on |z|² they hold under, doubles or extended_float); the
// tables hold about one entry a point. step_tables.cc checks them against
// its own types.
constexpr uint64_t orbit_point_bytes = 32;
constexpr uint64_t step_entry_bytes = 40;
constexpr uint64_t extended_step_entry_bytes = 80;

// What a deep render holds whatever the image's size: the orbit of
// `iterations` (its longest), its tables and the reference's MPFR numbers
// of `bits`, in bytes.
uint64_t deep_memory_bytes(int32_t iterations, bool extended, unsigned long bits);

// The most bits the reference is iterated at: 2^22 (1,262,612 digits, a
// Zoom up to about 1e1262000). A product at that precision takes GMP tens
// of milliseconds, so that an orbit of a few thousand points takes
// minutes; deeper it would run for hours. (MPFR itself holds far more; the
// exponent range of its numbers, 2^30, already bounds the Zoom.)
constexpr unsigned long deepest_reference_bits = 1ul << 22;

// The most a deep render may hold (deep_memory_bytes): 4 GB, a laptop's
// memory to spare.
constexpr uint64_t deep_memory_cap = 4'000'000'000;
