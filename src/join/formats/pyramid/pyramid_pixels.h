// The pyramid's pixel rules. Samples are held as 16-bit numbers whatever
// the print's depth (an 8-bit sample is its own value), so that one mean
// serves both depths and a 16-bit print is averaged at full precision
// before it is reduced to the web's 8 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A row of `samples` samples as the joiner moves it (8-bit, or 16-bit
// native-endian) into 16-bit numbers.
void unpack_samples(const unsigned char* row, std::size_t samples, bool sixteen_bit,
                    uint16_t* out);

// One row of the level below from two rows of `width` pixels of `channels`
// samples: each output pixel is the mean (a + b + c + d + 2) >> 2 of a 2 × 2
// block, the last column repeated when `width` is odd. For the last row of a
// level of odd height pass the same row as both. `out` holds ⌈width / 2⌉
// pixels.
void halve_rows(const uint16_t* upper, const uint16_t* lower, int32_t width, int channels,
                uint16_t* out);

// A 16-bit sample to 8 bits, rounded to nearest: (v·255 + 32767) / 65535.
inline uint8_t reduce_to_8_bits(uint16_t value) {
  return static_cast<uint8_t>((uint32_t{value} * 255 + 32767) / 65535);
}

// Where one of the pyramid's channels lies in a pixel of an OpenEXR print
// (native half or float samples), and how it is made a web sample.
struct linear_channel {
  std::size_t offset = 0;  // bytes into the pixel
  bool half = true;        // half, else 32-bit float
  bool alpha = false;      // alpha stays linear; colour is made sRGB
};

// Linear light to a 16-bit sRGB sample: clamped to [0, 1] (NaN to 0),
// through the sRGB transfer function (IEC 61966-2-1: 12.92 v up to
// 0.0031308, else 1.055 v^(1/2.4) − 0.055), rounded to nearest.
uint16_t srgb_sample(float linear);
// Alpha, clamped to [0, 1] (NaN to 0) and rounded to 16 bits as it is.
uint16_t linear_sample(float value);

// A row of `width` pixels of `pixel_bytes` each into 16-bit samples, the
// `channels` of each pixel in turn. The levels are then made as for a
// 16-bit print, and reduced to 8 bits the same way.
void encode_linear_row(const unsigned char* row, int32_t width, std::size_t pixel_bytes,
                       const std::vector<linear_channel>& channels, uint16_t* out);
