// The stand-in's samples in every kind a tile can have, against values
// worked out by hand: 64 and 192 (× 257, / 255), and the opaque alpha.
#include "join/stand_in_tile.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct sample_case {
  channel_description channel;
  int y;
  int x;
  std::vector<unsigned char> bytes;  // as the row layout holds them
};

std::vector<unsigned char> half_bytes(float value) {
  const uint16_t bits = Imath::half(value).bits();
  std::vector<unsigned char> bytes(2);
  std::memcpy(bytes.data(), &bits, 2);
  return bytes;
}

template <class T>
std::vector<unsigned char> native_bytes(T value) {
  std::vector<unsigned char> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

TEST(StandInSample, GreysSquaresAndOpaqueAlphaInEveryKind) {
  const std::vector<sample_case> cases = {
      // The top left square is dark, its neighbours right and below light,
      // the one diagonally dark again.
      {{"R", sample_kind::uint8}, 0, 0, {64}},
      {{"R", sample_kind::uint8}, 15, 15, {64}},
      {{"R", sample_kind::uint8}, 0, 16, {192}},
      {{"R", sample_kind::uint8}, 16, 0, {192}},
      {{"R", sample_kind::uint8}, 16, 16, {64}},
      {{"A", sample_kind::uint8}, 0, 16, {255}},
      // 16-bit: 64 × 257 = 0x4040, 192 × 257 = 0xc0c0 (the same bytes in
      // either order).
      {{"Y", sample_kind::uint16}, 3, 3, {0x40, 0x40}},
      {{"Y", sample_kind::uint16}, 3, 20, {0xc0, 0xc0}},
      {{"Y", sample_kind::uint16}, 3, 40, {0x40, 0x40}},
      {{"A", sample_kind::uint16}, 3, 3, {0xff, 0xff}},
      // OpenEXR: the same greys as fractions of 255, alpha 1.
      {{"G", sample_kind::half}, 0, 0, half_bytes(64.0f / 255.0f)},
      {{"G", sample_kind::half}, 0, 17, half_bytes(192.0f / 255.0f)},
      {{"A", sample_kind::half}, 0, 0, half_bytes(1.0f)},
      {{"diffuse.A", sample_kind::half}, 0, 0, half_bytes(1.0f)},
      {{"Z", sample_kind::float32}, 31, 0, native_bytes(192.0f / 255.0f)},
      {{"AO", sample_kind::float32}, 0, 0, native_bytes(64.0f / 255.0f)},
      {{"N", sample_kind::uint32}, 0, 16, native_bytes(uint32_t{192})},
      {{"A", sample_kind::uint32}, 0, 0, native_bytes(uint32_t{64})},
  };
  for (const sample_case& c : cases) {
    std::vector<unsigned char> got(sample_bytes(c.channel.kind));
    stand_in_sample(c.channel, c.y, c.x, got.data());
    EXPECT_EQ(c.bytes, got) << c.channel.name << " " << sample_kind_name(c.channel.kind)
                            << " at (" << c.y << ", " << c.x << ")";
  }
}

}  // namespace
