// The shared round-trip check of a joined print: read back with its own
// format's library (libpng, libtiff), never the joiner's code, and compared
// with the final image of the convention sample by sample.
#pragma once

#include "final_image.h"
#include "tiff_test_images.h"

#include <cstdint>
#include <filesystem>
#include <vector>

// Every sample of the rows read is the final image's, exactly.
void expect_final_samples(const std::vector<uint16_t>& samples, const std::vector<uint32_t>& rows,
                          int64_t width, png_kind kind);

// 0, 1, … height − 1.
std::vector<uint32_t> all_rows(uint32_t height);

// The tags every joined TIFF has, from its kind and compression.
void expect_tiff_tags(const test_tiff& out, png_kind kind, bool deflate = true);

// The print at `path`, a PNG or a TIFF by its extension (in any case), is
// the final image of `kind`, width × height, not interlaced; a TIFF
// deflated with the predictor, in classic TIFF.
void expect_final_print(const std::filesystem::path& path, int width, int height, png_kind kind);
