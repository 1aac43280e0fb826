#include "png_print.h"

#include "png_test_images.h"

#include <gtest/gtest.h>

namespace {

// Not interlaced, whatever the tiles were.
void expect_final_png(const std::filesystem::path& path, int width, int height, png_kind kind) {
  const test_png out = read_test_png(path.string());
  ASSERT_EQ(width, out.width);
  ASSERT_EQ(height, out.height);
  EXPECT_EQ(kind.color_type, out.color_type);
  EXPECT_EQ(kind.bit_depth, out.bit_depth);
  EXPECT_FALSE(out.interlaced);
  expect_final_samples(out.samples, all_rows(static_cast<uint32_t>(height)), width, kind);
}

}  // namespace

const print_reader png_print_reader{"png", {".png"}, {"view.png"}, expect_final_png};
