#include "join/formats/pyramid/pyramid_pixels.h"

void unpack_samples(const unsigned char* row, std::size_t samples, bool sixteen_bit,
                    uint16_t* out) {
  if (sixteen_bit) {
    for (std::size_t i = 0; i < samples; ++i) {
      out[i] = static_cast<uint16_t>(row[2 * i] << 8 | row[2 * i + 1]);
    }
  } else {
    for (std::size_t i = 0; i < samples; ++i) out[i] = row[i];
  }
}

void halve_rows(const uint16_t* upper, const uint16_t* lower, int32_t width, int channels,
                uint16_t* out) {
  const int32_t pairs = width / 2;
  const std::size_t step = static_cast<std::size_t>(channels);
  for (int32_t x = 0; x < pairs; ++x) {
    const std::size_t left = static_cast<std::size_t>(2 * x) * step;
    for (std::size_t c = 0; c < step; ++c) {
      const uint32_t sum = uint32_t{upper[left + c]} + upper[left + step + c] + lower[left + c] +
                           lower[left + step + c];
      out[static_cast<std::size_t>(x) * step + c] = static_cast<uint16_t>((sum + 2) >> 2);
    }
  }
  if (width % 2 != 0) {
    // The odd last column stands for itself twice.
    const std::size_t last = static_cast<std::size_t>(width - 1) * step;
    for (std::size_t c = 0; c < step; ++c) {
      const uint32_t sum = 2 * (uint32_t{upper[last + c]} + lower[last + c]);
      out[static_cast<std::size_t>(pairs) * step + c] = static_cast<uint16_t>((sum + 2) >> 2);
    }
  }
}
