/*
 * Computes a checkerboard from pixel coordinates alone, in the sample kind of each channel.
 * stand_in_source counts its own rows, so successive read_row calls give the image from top to
 * bottom, and it fills each pixel by calling stand_in_sample once per channel.
 */
#include "join/stand_in_tile.h"

#include <Imath/half.h>

#include <cstring>

namespace {

constexpr int32_t square = 16;

bool is_alpha(const std::string& name) {
  // The length test leaves out a bare ".A", which has no layer name before the point.
  return name == "A" || (name.size() > 2 && name.compare(name.size() - 2, 2, ".A") == 0);
}

}  // namespace

void stand_in_sample(const channel_description& channel, int32_t y, int32_t x, unsigned char* at) {
  // Squares whose row and column indices sum to an odd number are light: pixel (0, 0) gives 0,
  // dark, and (0, 16) gives 1, light.
  const bool light = ((y / square) + (x / square)) % 2 == 1;
  const uint32_t grey = light ? 192 : 64;
  const bool alpha = is_alpha(channel.name);
  switch (channel.kind) {
    case sample_kind::uint8:
      at[0] = static_cast<unsigned char>(alpha ? 255 : grey);
      break;
    case sample_kind::uint16: {
      // 257 stretches the 8-bit range onto the 16-bit one, as 255 × 257 = 65535; 64 becomes 16448.
      const uint16_t value = static_cast<uint16_t>(alpha ? 65535 : grey * 257);
      std::memcpy(at, &value, sizeof value);
      break;
    }
    case sample_kind::half: {
      const uint16_t bits = Imath::half(alpha ? 1.0f : static_cast<float>(grey) / 255.0f).bits();
      std::memcpy(at, &bits, sizeof bits);
      break;
    }
    case sample_kind::float32: {
      const float value = alpha ? 1.0f : static_cast<float>(grey) / 255.0f;
      std::memcpy(at, &value, sizeof value);
      break;
    }
    case sample_kind::uint32:
      std::memcpy(at, &grey, sizeof grey);
      break;
  }
}

stand_in_source::stand_in_source(const image_description& tile) : tile_(tile) {
  tile_.display = nullptr;
  tile_.interlaced = false;
}

void stand_in_source::read_row(unsigned char* first, std::size_t pixel_stride) {
  const int32_t y = next_row_++;
  for (int32_t x = 0; x < tile_.width; ++x) {
    // The stride may exceed the bytes of the channels; the bytes between pixels are left
    // untouched.
    unsigned char* at = first + static_cast<std::size_t>(x) * pixel_stride;
    for (const channel_description& channel : tile_.channels) {
      stand_in_sample(channel, y, x, at);
      at += sample_bytes(channel.kind);
    }
  }
}
