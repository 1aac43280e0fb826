/*
 * Reads a finished TIFF back and compares its size, tags, layout and samples with what the pixel
 * kind implies. The reader object at the end ties this check and its cases to the accepted
 * extensions. The check stops at a wrong size, then looks at the tags and last at the samples; the
 * tag part is callable on its own and also takes uncompressed output.
 */
#include "tiff_print.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <optional>

void expect_tiff_tags(const test_tiff& out, png_kind kind, bool deflate) {
  const int channels = test_channels(kind.color_type);
  EXPECT_EQ(channels, out.samples_per_pixel);
  EXPECT_EQ(kind.bit_depth, out.bits_per_sample);
  EXPECT_EQ(PLANARCONFIG_CONTIG, out.planar_config);
  EXPECT_EQ(channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK, out.photometric);
  EXPECT_EQ(deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE, out.compression);
  // Without deflate the tag must be absent altogether, which the optional tells apart from a tag
  // holding some value.
  EXPECT_EQ(deflate ? std::optional<uint16_t>(PREDICTOR_HORIZONTAL) : std::nullopt, out.predictor);
  // An even channel count means a last alpha channel: grey and alpha is 2, RGBA is 4.
  const bool alpha = channels == 2 || channels == 4;
  EXPECT_EQ(alpha ? std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA} : std::vector<uint16_t>{},
            out.extra_samples);
  EXPECT_EQ(1, out.directories);
}

namespace {

// Deflated with the predictor, in classic TIFF.
void expect_final_tiff(const std::filesystem::path& path, int width, int height, png_kind kind) {
  const test_tiff out = read_test_tiff(path.string());
  // A wrong size returns here, so samples are not compared against rows of another length.
  ASSERT_EQ(static_cast<uint32_t>(width), out.width);
  ASSERT_EQ(static_cast<uint32_t>(height), out.height);
  expect_tiff_tags(out, kind);
  EXPECT_FALSE(out.bigtiff);
  expect_final_samples(out.samples, all_rows(static_cast<uint32_t>(height)), width, kind);
}

// Together the cases reach one, two, three and four channels, and so both outcomes of the
// photometric and alpha checks.
std::vector<print_case> tiff_print_cases() {
  const pairs plain = plain_location();
  return {
    print_case{"adjacent_1", "tif", tiles::adjacent, 1, 3, 2, rgb8, false, plain},
    print_case{"adjacent_3_rgb8", "tif", tiles::adjacent, 3, 5, 4, rgb8, false, plain},
    print_case{"adjacent_2_rgba16", "tif", tiles::adjacent, 2, 4, 3, rgba16, false, plain},
    print_case{"adjacent_13_grey8", "tif", tiles::adjacent, 13, 3, 2, grey8, false, plain},
    print_case{"stratified_3_rgb8", "tif", tiles::stratified, 3, 5, 4, rgb8, false, plain},
    print_case{"stratified_2_rgba16", "tif", tiles::stratified, 2, 4, 3, rgba16, false, plain},
    print_case{"stratified_13_grey8", "tif", tiles::stratified, 13, 3, 2, grey8, false, plain},
    print_case{"stratified_3_grey_alpha16", "tif", tiles::stratified, 3, 4, 3, grey_alpha16,
               false, plain},
    print_case{"adjacent_interlaced", "tif", tiles::adjacent, 3, 9, 10, rgba8, true, plain}
  };
}

}  // namespace

// The tiles are .png whatever the case of a TIFF's extension.
const print_reader tiff_print_reader{"tif",
                                     {".tif", ".tiff"},
                                     {"view.tif", "view.tiff", "view.TIF"},
                                     expect_final_tiff,
                                     tiff_print_cases};
