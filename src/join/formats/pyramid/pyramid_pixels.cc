/*
 * Turns rows of the print into 16-bit samples and averages them down in 2 × 2 blocks. A print of
 * 8- or 16-bit integers enters through unpack_samples, one of half or float samples through
 * encode_linear_row; both leave interleaved rows that halve_rows can read. The only state kept is
 * a constant pair of tables for half samples, so several threads can convert separate rows at
 * once.
 */
#include "join/formats/pyramid/pyramid_pixels.h"

#include <Imath/half.h>

#include <cmath>
#include <cstring>

void unpack_samples(const unsigned char* row, std::size_t samples, bool sixteen_bit,
                    uint16_t* out) {
  if (sixteen_bit) {
    std::memcpy(out, row, samples * sizeof *out);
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
      // Four samples of 65535 sum to 262140, and (262140 + 2) >> 2 is 65535 again, so the cast
      // loses nothing.
      out[static_cast<std::size_t>(x) * step + c] = static_cast<uint16_t>((sum + 2) >> 2);
    }
  }
  if (width % 2 != 0) {
    // The odd last column stands for itself twice.
    const std::size_t last = static_cast<std::size_t>(width - 1) * step;
    for (std::size_t c = 0; c < step; ++c) {
      // Doubling keeps the divisor at 4: 10 above 13 gives 46, and (46 + 2) >> 2 is 12. At width 5
      // this reads column 4 and writes output pixel 2.
      const uint32_t sum = 2 * (uint32_t{upper[last + c]} + lower[last + c]);
      out[static_cast<std::size_t>(pairs) * step + c] = static_cast<uint16_t>((sum + 2) >> 2);
    }
  }
}

uint16_t srgb_sample(float linear) {
  // Written as a negation because every comparison with NaN is false; `linear <= 0` would let NaN
  // through to lround.
  if (!(linear > 0)) return 0;
  if (linear >= 1) return 65535;
  const double v = linear;
  const double encoded = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return static_cast<uint16_t>(std::lround(encoded * 65535));
}

uint16_t linear_sample(float value) {
  if (!(value > 0)) return 0;
  if (value >= 1) return 65535;
  return static_cast<uint16_t>(std::lround(static_cast<double>(value) * 65535));
}

namespace {

// Every half's web sample, colour and alpha: the print's samples are
// mostly half, and a table spares a power per sample.
struct half_tables {
  std::vector<uint16_t> colour = std::vector<uint16_t>(65536);
  std::vector<uint16_t> alpha = std::vector<uint16_t>(65536);
  half_tables() {
    // The counter is wider than 16 bits, as a uint16_t would wrap to 0 and never end the loop.
    for (uint32_t bits = 0; bits < 65536; ++bits) {
      Imath::half h;
      h.setBits(static_cast<uint16_t>(bits));
      colour[bits] = srgb_sample(h);
      alpha[bits] = linear_sample(h);
    }
  }
};

}  // namespace

void encode_linear_row(const unsigned char* row, int32_t width, std::size_t pixel_bytes,
                       const std::vector<linear_channel>& channels, uint16_t* out) {
  // Built once, by the first call; C++ makes other threads that arrive meanwhile wait for it.
  static const half_tables tables;
  for (int32_t x = 0; x < width; ++x) {
    const unsigned char* pixel = row + static_cast<std::size_t>(x) * pixel_bytes;
    for (const linear_channel& channel : channels) {
      if (channel.half) {
        uint16_t bits = 0;
        std::memcpy(&bits, pixel + channel.offset, sizeof bits);
        *out++ = (channel.alpha ? tables.alpha : tables.colour)[bits];
      } else {
        float value = 0;
        // Copied rather than read through a float pointer, as the offset may be unaligned: a float
        // after one half starts at byte 2.
        std::memcpy(&value, pixel + channel.offset, sizeof value);
        *out++ = channel.alpha ? linear_sample(value) : srgb_sample(value);
      }
    }
  }
}
