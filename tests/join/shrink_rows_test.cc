/*
 * Checks the block-mean shrinking of packed rows in three ways: hand-worked examples, output
 * sizes, and random images compared with a slow reference. The code under test is driven band by
 * band through one helper that slices a whole image into row pointers, while the reference picks
 * every sample out of the whole image by its coordinates. Both sides yield plain bytes in the same
 * layout, rows from the top, pixels from the left, channels interleaved without padding, so a
 * single vector comparison covers values, order and size.
 */
#include "join/shrink_rows.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// 16-bit samples as the rows hold them, native-endian.
bytes native16(std::initializer_list<uint16_t> values) {
  // Native order lets the same hand-written numbers serve as input and as expected output on
  // machines of either byte order.
  bytes out(values.size() * 2);
  std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

// Shrinks a whole image of `height` packed rows band by band, as the join
// will: `factor` rows at a time, the last band what is left.
bytes shrink_image(const std::vector<channel_description>& channels, int32_t width,
                   int32_t height, int32_t factor, const bytes& image) {
  // Channels may differ in width, so the bytes of one pixel are summed over them instead of
  // multiplying one sample size by the channel count.
  std::size_t pixel = 0;
  for (const channel_description& c : channels) pixel += sample_bytes(c.kind);
  const std::size_t in_row = pixel * static_cast<std::size_t>(width);
  const std::size_t out_row = pixel * static_cast<std::size_t>(shrunk_size(width, factor));
  // Sized in full beforehand, since each band writes straight to its own output row; the number of
  // bands the loop runs must equal the shrunk height.
  bytes out(out_row * static_cast<std::size_t>(shrunk_size(height, factor)));
  for (int32_t band = 0; band * factor < height; ++band) {
    std::vector<const unsigned char*> rows;
    // The bound by height shortens the last band: height 3 at factor 2 gives band 0 the rows 0 and
    // 1, and band 1 only row 2.
    for (int32_t r = band * factor; r < std::min(height, (band + 1) * factor); ++r) {
      rows.push_back(image.data() + static_cast<std::size_t>(r) * in_row);
    }
    // The count of rows goes along because the last band may hold fewer than factor, and its mean
    // must divide by the rows really there.
    shrink_rows(channels, width, factor, rows.data(), static_cast<int32_t>(rows.size()),
                out.data() + static_cast<std::size_t>(band) * out_row);
  }
  return out;
}

const std::vector<channel_description> grey8 = {{"Y", sample_kind::uint8}};
const std::vector<channel_description> grey16 = {{"Y", sample_kind::uint16}};

// Small fixtures whose means are worked by hand: the rounding of the mean,
// the byte order of 16-bit samples, and the blocks cut by the edges.
TEST(ShrinkRows, HandWorkedBlocks) {
  struct example {
    const char* what;
    std::vector<channel_description> channels;
    int32_t width, height, factor;
    bytes image, expected;
  };
  const std::vector<example> examples = {
      // 1 + 2 + 2 + 2 = 7, (7 + 2) / 4 = 2; 1 + 1 + 1 + 2 = 5, (5 + 2) / 4 = 1.
      {"8-bit rounding", grey8, 4, 2, 2, {1, 2, 1, 1, 2, 2, 1, 2}, {2, 1}},
      // A half exactly rounds up: (1 + 2 + 2) / 2 = 2 for the pair 1, 2.
      {"8-bit half up", grey8, 2, 1, 2, {1, 2}, {2}},
      // Width 3 at factor 2: the right block is one column; height 3: the
      // last band one row. 9, 7 | 1 / 3, 3 | 5 / 200, 100 | 0.
      {"8-bit edges", grey8, 3, 3, 2, {9, 7, 1, 3, 3, 5, 200, 100, 0}, {6, 3, 150, 0}},
      // 0x0102 and 0x0304 native-endian: (258 + 772 + 1) / 2 = 515 = 0x0203.
      {"16-bit native", grey16, 2, 1, 2, native16({0x0102, 0x0304}), native16({0x0203})},
      // 65535 × 4 does not overflow 16 bits in the sum.
      {"16-bit top", grey16, 2, 2, 2, bytes(8, 0xff), {0xff, 0xff}},
      // Grey and alpha averaged apart: (10 + 21) / 2 → 16, (255 + 0) / 2 → 128.
      {"8-bit channels apart", {{"Y", sample_kind::uint8}, {"A", sample_kind::uint8}}, 2, 1, 2,
       {10, 255, 21, 0}, {16, 128}},
      {"factor 1 keeps the image", grey8, 3, 1, 1, {5, 6, 7}, {5, 6, 7}},
  };
  for (const example& e : examples) {
    EXPECT_EQ(e.expected, shrink_image(e.channels, e.width, e.height, e.factor, e.image))
        << e.what;
  }
}

TEST(ShrinkRows, SizesRoundUp) {
  // Each case is size, factor, expected size. Zero stays zero, so the rounding must not simply add
  // one, and 65535 by 2 is 32767.5, giving 32768.
  const int32_t cases[][3] = {{6, 3, 2}, {7, 3, 3}, {1, 8, 1}, {0, 2, 0}, {65535, 65535, 1},
                              {65535, 2, 32768}};
  for (const auto& c : cases) {
    EXPECT_EQ(c[2], shrunk_size(c[0], c[1])) << c[0] << " / " << c[1];
  }
}

// The straightforward reference: every output sample from its block in the
// whole image, each sample decoded on its own.
struct reference_image {
  int32_t width, height;
  std::vector<channel_description> channels;
  bytes data;

  std::size_t pixel() const {
    std::size_t p = 0;
    for (const channel_description& c : channels) p += sample_bytes(c.kind);
    return p;
  }
  // Finds a sample by skipping the channels before it. With half, uint32 and float32 channels a
  // pixel takes 10 bytes, so channel 2 of pixel (1, 1) at width 12 starts at (12 + 1) × 10 + 6 =
  // 136.
  const unsigned char* at(int32_t x, int32_t y, std::size_t channel) const {
    std::size_t offset = 0;
    for (std::size_t c = 0; c < channel; ++c) offset += sample_bytes(channels[c].kind);
    return data.data() + (static_cast<std::size_t>(y) * width + x) * pixel() + offset;
  }
};

// Samples are copied out with memcpy because packed pixels of mixed channels leave them unaligned.
// Any kind other than half is read as a 4-byte float, so callers pass only the two real kinds.
double real_at(sample_kind kind, const unsigned char* p) {
  if (kind == sample_kind::half) {
    Imath::half h;
    uint16_t bits;
    std::memcpy(&bits, p, 2);
    h.setBits(bits);
    return float(h);
  }
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// Any kind other than uint8 and uint16 is read as four bytes, so real kinds must not come here.
uint64_t integer_at(sample_kind kind, const unsigned char* p) {
  if (kind == sample_kind::uint8) return p[0];
  if (kind == sample_kind::uint16) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Blocks at the right and bottom edges are cut by the image bounds, and n counts only the pixels
// inside, so an edge block is the mean of what it has.
bytes reference_shrink(const reference_image& image, int32_t factor) {
  bytes out;
  for (int32_t by = 0; by < image.height; by += factor) {
    for (int32_t bx = 0; bx < image.width; bx += factor) {
      for (std::size_t c = 0; c < image.channels.size(); ++c) {
        const sample_kind kind = image.channels[c].kind;
        uint64_t isum = 0, n = 0;
        double rsum = 0;
        for (int32_t y = by; y < std::min(image.height, by + factor); ++y) {
          for (int32_t x = bx; x < std::min(image.width, bx + factor); ++x) {
            ++n;
            if (kind == sample_kind::half || kind == sample_kind::float32) {
              rsum += real_at(kind, image.at(x, y, c));
            } else {
              isum += integer_at(kind, image.at(x, y, c));
            }
          }
        }
        unsigned char sample[4];
        if (kind == sample_kind::half) {
          const uint16_t bits = Imath::half(float(rsum / n)).bits();
          std::memcpy(sample, &bits, 2);
        } else if (kind == sample_kind::float32) {
          const float f = float(rsum / n);
          std::memcpy(sample, &f, 4);
        } else {
          // Adding n / 2 first rounds to nearest with halves up: three samples with sum 5 give (5
          // + 1) / 3 = 2. The sum is 64 bits wide because a few uint32 samples already exceed 32
          // bits.
          const uint64_t mean = (isum + n / 2) / n;
          if (kind == sample_kind::uint8) sample[0] = uint8_t(mean);
          if (kind == sample_kind::uint16) {
            const uint16_t v = uint16_t(mean);
            std::memcpy(sample, &v, 2);
          }
          if (kind == sample_kind::uint32) {
            const uint32_t v = uint32_t(mean);
            std::memcpy(sample, &v, 4);
          }
        }
        out.insert(out.end(), sample, sample + sample_bytes(kind));
      }
    }
  }
  return out;
}

// Random images of every channel kind, sizes that are and are not multiples
// of the factor, against the reference.
TEST(ShrinkRows, MatchesTheBlockMeanOfTheWholeImage) {
  const std::vector<std::vector<channel_description>> layouts = {
      {{"R", sample_kind::uint8}, {"G", sample_kind::uint8}, {"B", sample_kind::uint8}},
      {{"Y", sample_kind::uint16}, {"A", sample_kind::uint16}},
      {{"R", sample_kind::half}, {"N", sample_kind::uint32}, {"NF", sample_kind::float32}},
  };
  // Width, height, factor: an exact fit, one column and row left over, a factor larger than both
  // sides so that one pixel remains, a narrow tall image, and the identity.
  const int32_t sizes[][3] = {{12, 9, 3}, {13, 10, 3}, {7, 5, 8}, {5, 17, 4}, {9, 9, 1}};
  // A fixed seed, with values taken straight from the generator and not through a distribution,
  // gives the same images on each run.
  std::mt19937 random(27);
  for (std::size_t l = 0; l < layouts.size(); ++l) {
    for (const auto& size : sizes) {
      reference_image image{size[0], size[1], layouts[l], {}};
      for (int32_t i = 0; i < image.width * image.height; ++i) {
        for (const channel_description& c : image.channels) {
          unsigned char sample[4];
          if (c.kind == sample_kind::half) {
            // Spans about −3 to 17, so blocks can mix signs.
            const uint16_t bits = Imath::half(float(random() % 20000) / 997.0f - 3.0f).bits();
            std::memcpy(sample, &bits, 2);
          } else if (c.kind == sample_kind::float32) {
            const float f = float(random()) / 1e6f;
            std::memcpy(sample, &f, 4);
          } else {
            const uint32_t v = random();
            std::memcpy(sample, &v, 4);
          }
          // Only the first bytes of the sample are kept, so the narrower integer kinds take part
          // of the random 32 bits.
          image.data.insert(image.data.end(), sample, sample + sample_bytes(c.kind));
        }
      }
      // The comparison is of bytes, so half and float32 means must agree to the last bit, without
      // a tolerance.
      EXPECT_EQ(reference_shrink(image, size[2]),
                shrink_image(image.channels, image.width, image.height, size[2], image.data))
          << "layout " << l << ", " << size[0] << " × " << size[1] << " by " << size[2];
    }
  }
}

}  // namespace
