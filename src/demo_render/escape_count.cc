#include "demo_render/escape_count.h"

#include <cmath>

namespace {

// The smooth count's bailout, |z|² > 2^16, is reached within a few dozen
// steps of |z| > 2 for any c of the shallow views rendered here; the bound
// only guards against a point that crawls along the escape radius.
constexpr double smooth_bailout = 65536.0;
constexpr int smooth_steps = 64;

struct palette_stop {
  double at;
  double red, green, blue;  // 0 to 255
};

// Night blue, sea green, pale sand, amber, dark red, and round again.
constexpr palette_stop palette[] = {
    {0.00, 10, 18, 58},    {0.22, 22, 112, 138}, {0.45, 244, 236, 200},
    {0.64, 226, 140, 36},  {0.84, 100, 24, 44},  {1.00, 10, 18, 58},
};

// Palette cycles per unit of sqrt(NF).
constexpr double palette_rate = 0.3;

}  // namespace

escape escape_count(double re, double im, int32_t iterations) {
  double x = 0, y = 0, xx = 0, yy = 0;
  for (int32_t k = 1; k <= iterations; ++k) {
    y = (2.0 * x) * y + im;
    x = (xx - yy) + re;
    xx = x * x;
    yy = y * y;
    if (xx + yy > 4.0) return escape_from(x, y, re, im, k);
  }
  return {static_cast<uint32_t>(iterations), static_cast<float>(iterations), true};
}

escape escape_from(double x, double y, double re, double im, int32_t k) {
  double xx = x * x;
  double yy = y * y;
  escape result{static_cast<uint32_t>(k), 0.0f, false};
  int32_t big = k;
  for (int step = 0; step < smooth_steps && xx + yy <= smooth_bailout; ++step) {
    y = (2.0 * x) * y + im;
    x = (xx - yy) + re;
    xx = x * x;
    yy = y * y;
    ++big;
  }
  // log2 |z| = log2 (|z|²) / 2.
  result.smooth = static_cast<float>(big + 1 - std::log2(std::log2(xx + yy) / 2.0));
  return result;
}

colour palette_colour(const escape& point) {
  if (point.inside) return {0, 0, 0};
  const double along = std::sqrt(std::fmax(point.smooth, 0.0f)) * palette_rate;
  const double t = along - std::floor(along);
  int stop = 0;
  while (palette[stop + 1].at < t) ++stop;
  const palette_stop& a = palette[stop];
  const palette_stop& b = palette[stop + 1];
  const double f = (t - a.at) / (b.at - a.at);
  const auto blend = [f](double from, double to) { return (from + (to - from) * f) / 255.0; };
  return {blend(a.red, b.red), blend(a.green, b.green), blend(a.blue, b.blue)};
}

double linear_light(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}
