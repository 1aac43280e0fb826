/*
 * Averages blocks of pixels into single pixels, channel by channel, over rows whose channels are
 * interleaved. shrink_rows goes through the output pixels and their channels, and is_real picks
 * the floating-point or the integer path for each. The load and store helpers copy with memcpy
 * because a sample may start at an address not aligned for its type, as a 32-bit channel after an
 * 8-bit one does.
 */
#include "join/shrink_rows.h"

#include <Imath/half.h>

#include <algorithm>
#include <cstring>

namespace {

// One sample of any kind, widened so that sums of up to 65535² samples stay
// exact (integers) or lose nothing a channel can hold (floating point).
double load_real(sample_kind kind, const unsigned char* at) {
  // A half is read as its 16 bits and widened through float, which represents every half exactly.
  if (kind == sample_kind::half) {
    uint16_t bits;
    std::memcpy(&bits, at, sizeof bits);
    Imath::half value;
    value.setBits(bits);
    return static_cast<float>(value);
  }
  // Any kind but half is read as a 32-bit float here, so is_real must hold for the kind.
  float value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

uint64_t load_integer(sample_kind kind, const unsigned char* at) {
  switch (kind) {
    case sample_kind::uint8: return at[0];
    case sample_kind::uint16: {
      uint16_t value;
      std::memcpy(&value, at, sizeof value);
      return value;
    }
    default: {
      uint32_t value;
      std::memcpy(&value, at, sizeof value);
      return value;
    }
  }
}

// The narrowing casts lose nothing for the means stored here: a rounded mean is never above the
// largest sample of its block.
void store_integer(sample_kind kind, uint64_t value, unsigned char* at) {
  switch (kind) {
    case sample_kind::uint8: at[0] = static_cast<unsigned char>(value); break;
    case sample_kind::uint16: {
      const auto narrow = static_cast<uint16_t>(value);
      std::memcpy(at, &narrow, sizeof narrow);
      break;
    }
    default: {
      const auto narrow = static_cast<uint32_t>(value);
      std::memcpy(at, &narrow, sizeof narrow);
    }
  }
}

void store_real(sample_kind kind, double value, unsigned char* at) {
  if (kind == sample_kind::half) {
    const uint16_t bits = Imath::half(static_cast<float>(value)).bits();
    std::memcpy(at, &bits, sizeof bits);
    return;
  }
  const auto narrow = static_cast<float>(value);
  std::memcpy(at, &narrow, sizeof narrow);
}

bool is_real(sample_kind kind) {
  return kind == sample_kind::half || kind == sample_kind::float32;
}

}  // namespace

int32_t shrunk_size(int32_t size, int32_t factor) {
  // The sum is taken in 64 bits so that a size near the int32_t limit cannot overflow. Size 10
  // with factor 4 gives 13 / 4 = 3.
  return static_cast<int32_t>((int64_t{size} + factor - 1) / factor);
}

void shrink_rows(const std::vector<channel_description>& channels, int32_t width,
                 int32_t factor, const unsigned char* const* rows, int32_t count,
                 unsigned char* out) {
  std::vector<std::size_t> offsets;
  std::size_t pixel = 0;
  // Offsets follow the order of `channels`, without padding, and `pixel` ends as the size of a
  // whole pixel: three 8-bit channels give offsets 0, 1 and 2 and a pixel of 3 bytes.
  for (const channel_description& channel : channels) {
    offsets.push_back(pixel);
    pixel += sample_bytes(channel.kind);
  }
  const int32_t out_width = shrunk_size(width, factor);
  for (int32_t x = 0; x < out_width; ++x) {
    const int32_t first = x * factor;
    // The right edge cuts the last block: with width 10 and factor 4, x = 2 covers columns 8 and 9
    // only, so 4 rows give 8 samples. The divisor is never zero, since x < out_width leaves at
    // least one column and count is at least 1.
    const int32_t last = std::min(width, first + factor);
    const uint64_t samples = static_cast<uint64_t>(last - first) * static_cast<uint64_t>(count);
    for (std::size_t c = 0; c < channels.size(); ++c) {
      const sample_kind kind = channels[c].kind;
      unsigned char* const target = out + static_cast<std::size_t>(x) * pixel + offsets[c];
      if (is_real(kind)) {
        double sum = 0;
        for (int32_t r = 0; r < count; ++r) {
          for (int32_t column = first; column < last; ++column) {
            sum += load_real(kind, rows[r] + static_cast<std::size_t>(column) * pixel + offsets[c]);
          }
        }
        store_real(kind, sum / static_cast<double>(samples), target);
      } else {
        uint64_t sum = 0;
        for (int32_t r = 0; r < count; ++r) {
          for (int32_t column = first; column < last; ++column) {
            sum += load_integer(kind,
                                rows[r] + static_cast<std::size_t>(column) * pixel + offsets[c]);
          }
        }
        // Adding half the divisor rounds to nearest, with halves going up: 4 samples summing to 10
        // give 12 / 4 = 3, and a sum of 9 gives 11 / 4 = 2.
        store_integer(kind, (sum + samples / 2) / samples, target);
      }
    }
  }
}
