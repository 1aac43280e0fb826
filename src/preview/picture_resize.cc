#include "preview/picture_resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The source pixels that output pixel `i` of `out` covers along a line of
// `in` pixels, with the length of each that it covers (out/in of a source
// pixel for each whole one): the weights sum to in / out.
struct coverage {
  int32_t first;
  std::vector<double> weights;
};

std::vector<coverage> coverages(int32_t in, int32_t out) {
  std::vector<coverage> result(static_cast<std::size_t>(out));
  const double step = static_cast<double>(in) / out;
  for (int32_t i = 0; i < out; ++i) {
    const double start = i * step;
    // The last pixel ends at the line's end, whatever the rounding of step.
    const double end = i + 1 == out ? in : std::min<double>(in, (i + 1) * step);
    coverage& c = result[static_cast<std::size_t>(i)];
    c.first = static_cast<int32_t>(std::floor(start));
    for (int32_t s = c.first; s < in && s < end; ++s) {
      c.weights.push_back(std::min<double>(s + 1, end) - std::max<double>(s, start));
    }
  }
  return result;
}

}  // namespace

rgba_picture shrink_picture(const rgba_picture& picture, int32_t width, int32_t height) {
  const std::vector<coverage> across = coverages(picture.width, width);
  const std::vector<coverage> down = coverages(picture.height, height);
  // Sums of alpha-weighted red, green, blue and of alpha, per output pixel.
  std::vector<double> sums(static_cast<std::size_t>(width) * height * 4, 0.0);
  std::vector<double> row(static_cast<std::size_t>(width) * 4);
  int32_t out_row = 0;
  for (int32_t y = 0; y < picture.height; ++y) {
    // The source row averaged across, once for every output row it feeds.
    const uint8_t* in = picture.rgba.data() + static_cast<std::size_t>(y) * picture.width * 4;
    for (int32_t x = 0; x < width; ++x) {
      const coverage& c = across[static_cast<std::size_t>(x)];
      double r = 0, g = 0, b = 0, a = 0;
      for (std::size_t k = 0; k < c.weights.size(); ++k) {
        const uint8_t* p = in + (static_cast<std::size_t>(c.first) + k) * 4;
        const double w = c.weights[k] * p[3];
        r += w * p[0];
        g += w * p[1];
        b += w * p[2];
        a += w;
      }
      double* to = &row[static_cast<std::size_t>(x) * 4];
      to[0] = r, to[1] = g, to[2] = b, to[3] = a;
    }
    while (out_row < height && down[static_cast<std::size_t>(out_row)].first +
                                       static_cast<int32_t>(down[static_cast<std::size_t>(out_row)].weights.size()) <= y) {
      ++out_row;
    }
    for (int32_t o = out_row; o < height; ++o) {
      const coverage& c = down[static_cast<std::size_t>(o)];
      if (y < c.first) break;
      const std::size_t k = static_cast<std::size_t>(y - c.first);
      if (k >= c.weights.size()) continue;
      double* to = &sums[static_cast<std::size_t>(o) * width * 4];
      for (std::size_t i = 0; i < row.size(); ++i) to[i] += c.weights[k] * row[i];
    }
  }
  rgba_picture out;
  out.width = width;
  out.height = height;
  out.rgba.resize(sums.size());
  // The weights of one output pixel sum to its area in source pixels.
  const double area = (static_cast<double>(picture.width) / width) *
                      (static_cast<double>(picture.height) / height);
  for (std::size_t p = 0; p < sums.size(); p += 4) {
    const double alpha = sums[p + 3];
    for (int c = 0; c < 3; ++c) {
      out.rgba[p + c] = alpha > 0 ? static_cast<uint8_t>(std::lround(sums[p + c] / alpha)) : 0;
    }
    out.rgba[p + 3] = static_cast<uint8_t>(std::lround(std::min(255.0, alpha / area)));
  }
  return out;
}
