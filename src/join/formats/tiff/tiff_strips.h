// The parts of a TIFF's image data that any thread can make on its own, and
// the one choice that must come before the file's first byte.
//
// The image is cut into strips of a fixed number of rows. Each strip is
// predicted (horizontal differencing, TIFF's predictor 2) and deflated as a
// zlib stream of its own, whole, so strips need nothing from each other and
// can be compressed on as many threads as there are. The file's offsets are 32 bits
// wide in a classic TIFF and 64 bits in a BigTIFF; the header says which, so
// the choice is made from the largest the file could become.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Contiguous samples, as the tiles have them: 1 to 4 per pixel (grey,
// grey + alpha, RGB, RGBA), 8 or 16 bits each. The rows come with 16-bit
// samples native-endian, as the program holds them; the file is
// little-endian, which deflates its predicted 16-bit samples about 1 % smaller
// than big-endian (the benchmark's 16-bit print: 112.9 MB against 114.2 MB
// in its first 2,048 rows), so the samples are put in that order while they
// are predicted or copied.
struct tiff_image_format {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samples_per_pixel = 3;
  uint16_t bits_per_sample = 8;
};

enum class tiff_compression { none, deflate };

// width × samples × bytes per sample.
std::size_t tiff_row_bytes(const tiff_image_format& format);

// The rows of every strip but perhaps the last: about 1 MiB of raw bytes,
// at least one row. Large enough that a restarted deflate window costs
// nothing measurable, small enough that a band of output rows gives every
// thread several strips and that readers need little memory per strip.
uint32_t tiff_strip_rows(const tiff_image_format& format);

// Applies the horizontal predictor to `count` rows in place: every sample
// becomes itself less the same channel's sample of the pixel to its left,
// modulo 2^bits; a row's first pixel stays as it is. 16-bit samples end
// little-endian.
void predict_rows(uint8_t* rows, std::size_t count, const tiff_image_format& format);

// The rows as an uncompressed file holds them: 16-bit samples put
// little-endian in place; 8-bit rows stay as they are.
void order_samples(uint8_t* rows, std::size_t count, const tiff_image_format& format);

// The deflate level of a TIFF output not given one, at either depth and by
// either library; an explicit level, 0 to 9, is used as it is. Level 7:
// libdeflate's level 6 came out larger than zlib's on three of the four
// prints measured, its level 7 smaller on all four for less CPU time
// (doc/performance.md, "TIFF deflate levels"). At 16 bits zlib's own level
// 7 is used (tiff_strip_deflater, below).
constexpr int tiff_default_level = 7;

// The library that deflates a print's strips, chosen by measurement
// (doc/performance.md, "TIFF deflate levels"): libdeflate at 8 bits; zlib
// at 16, whose level 7 makes the smooth print smaller than libdeflate's
// level 7 does, for half the time of libdeflate's level 8, the only one of
// its levels that beats vips's file there. zlib runs with its own defaults
// but the level (window 15, memory level 8, the default strategy, which
// deflates the smooth print smaller than the filtered one).
enum class strip_deflater { libdeflate, zlib };
strip_deflater tiff_strip_deflater(const tiff_image_format& format);

// `size` bytes of predicted rows as one zlib stream (header, deflate data,
// Adler-32) made by `deflater` at level 0 (stored) to 9; never longer than
// zlib's compressBound. One compressor a thread, kept for the thread's
// life. Throws std::bad_alloc.
std::vector<uint8_t> deflate_strip(const uint8_t* data, std::size_t size, int level,
                                   strip_deflater deflater);

// The most bytes a classic TIFF of this image could take: header, every
// strip at its largest (zlib's bound when deflated), the directory and the
// tables of strip offsets and byte counts, and `other_tag_bytes` (an ICC
// profile and the like) with room for the word alignment of each.
uint64_t tiff_size_bound(const tiff_image_format& format, uint32_t strip_rows,
                         tiff_compression compression, uint64_t other_tag_bytes);

// Whether offsets of 32 bits could fall short: BigTIFF then, else the
// classic TIFF that every reader takes.
bool tiff_needs_bigtiff(const tiff_image_format& format, uint32_t strip_rows,
                        tiff_compression compression, uint64_t other_tag_bytes);
