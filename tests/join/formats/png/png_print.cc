/*
 * Holds the print cases that are joined into a PNG and the check that reads such a PNG back. The
 * check takes the file apart with read_test_png, compares its header with what the case asks for,
 * and then hands the samples to expect_final_samples. Both functions reach the shared tests
 * through png_print_reader at the end.
 */
#include "png_print.h"

#include "png_test_images.h"

#include <gtest/gtest.h>

namespace {

// Not interlaced, whatever the tiles were.
void expect_final_png(const std::filesystem::path& path, int width, int height, png_kind kind) {
  const test_png out = read_test_png(path.string());
  // The samples below are compared using the expected width and height, so a wrong size has to end
  // the check here. ASSERT returns from this function only; its caller carries on.
  ASSERT_EQ(width, out.width);
  ASSERT_EQ(height, out.height);
  EXPECT_EQ(kind.color_type, out.color_type);
  EXPECT_EQ(kind.bit_depth, out.bit_depth);
  EXPECT_FALSE(out.interlaced);
  expect_final_samples(out.samples, all_rows(static_cast<uint32_t>(height)), width, kind);
}

pairs rotated_stretched() {
  return with(plain_location(),
              {{"RotateAngle", "30"}, {"StretchAngle", "45"}, {"StretchAmount", "1"}});
}

// The tilings' own cases (rotated and stretched, a negative zoom) are
// joined into a PNG only.
std::vector<print_case> png_print_cases() {
  const pairs plain = plain_location();
  const pairs negative_zoom = with(plain_location(), {{"Zoom", "-4e5"}});
  // Only the last case sets the flag before the location to true, and expect_final_png still
  // demands a file without interlacing.
  return {
    print_case{"adjacent_1", "png", tiles::adjacent, 1, 3, 2, rgb8, false, plain},
    print_case{"adjacent_2", "png", tiles::adjacent, 2, 3, 2, rgb8, false, plain},
    print_case{"adjacent_3_rgba16", "png", tiles::adjacent, 3, 4, 3, rgba16, false, plain},
    print_case{"adjacent_13_grey8", "png", tiles::adjacent, 13, 3, 2, grey8, false, plain},
    print_case{"stratified_1", "png", tiles::stratified, 1, 3, 2, rgb8, false, plain},
    print_case{"stratified_2_grey16", "png", tiles::stratified, 2, 3, 2, grey16, false, plain},
    print_case{"stratified_3_rgba8", "png", tiles::stratified, 3, 4, 3, rgba8, false, plain},
    print_case{"stratified_13_rgb16", "png", tiles::stratified, 13, 3, 2, rgb16, false, plain},
    print_case{"stratified_rotated_stretched", "png", tiles::stratified, 3, 5, 4, grey_alpha8,
               false, rotated_stretched()},
    print_case{"stratified_negative_zoom", "png", tiles::stratified, 2, 3, 3, rgb8, false,
               negative_zoom},
    print_case{"adjacent_negative_zoom", "png", tiles::adjacent, 2, 3, 3, rgb8, false,
               negative_zoom},
    print_case{"adjacent_interlaced", "png", tiles::adjacent, 3, 9, 10, rgba8, true, plain}
  };
}

}  // namespace

// A const at namespace scope is local to its file unless declared extern first, so the include of
// png_print.h is what lets other files link to this one.
const print_reader png_print_reader{"png", {".png"}, {"view.png"}, expect_final_png,
                                    png_print_cases};
