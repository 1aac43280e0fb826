// The pyramid's pixel rules. Samples are held as 16-bit numbers whatever
// the print's depth (an 8-bit sample is its own value), so that one mean
// serves both depths and a 16-bit print is averaged at full precision
// before it is reduced to the web's 8 bits.
#pragma once

#include <cstddef>
#include <cstdint>

// A row of `samples` samples as the joiner moves it (8-bit, or 16-bit
// big-endian as PNG stores them) into 16-bit numbers.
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
