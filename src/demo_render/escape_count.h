// The escape count of a point and the colour it gets.
#pragma once

#include <cstdint>

struct escape {
  // N: the first k >= 1 with |z_k|² > 4, where z_0 = 0 and
  // z_{k+1} = z_k² + c; `iterations` when no z_k up to then is that large.
  uint32_t count;
  // NF = K + 1 − log2 log2 |z_K|, K the first k with |z_k| > 256: the
  // larger bailout makes the fraction smooth across the bands of equal N.
  // `iterations` for a point that did not escape.
  float smooth;
  bool inside;  // no escape within `iterations`
};

// REQUIRES: iterations >= 1.
escape escape_count(double re, double im, int32_t iterations);

// The escape of a point c = (re, im) whose iterate z_k = (x, y) is the first
// with |z_k|² > 4: N = k, and NF from the few steps more, in doubles, to
// |z_K| > 256. Shared by the direct iteration and the deep one, whose full
// value Z_k + z_k is z_k here.
escape escape_from(double x, double y, double re, double im, int32_t k);

// Red, green and blue from 0 to 1, encoded for display (sRGB).
struct colour {
  double red;
  double green;
  double blue;
};

// A fixed cyclic palette along the square root of the smooth count, so that
// the bands widen slowly towards the set; the inside is black.
colour palette_colour(const escape& point);

// The sRGB encoding undone, for image formats that hold linear light.
double linear_light(double encoded);
