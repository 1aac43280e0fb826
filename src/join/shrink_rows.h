// The shrunk print: each output pixel the mean of an N × N block of the
// joined print, made one output row at a time from N joined rows, so that
// the shrink streams like the join itself. Rows are in the layout of
// join/formats/image_format.h: every sample native-endian.
#pragma once

#include "join/formats/image_format.h"

#include <cstdint>
#include <vector>

// ⌈size / factor⌉: a last block narrower than the factor still makes a pixel.
// REQUIRES: size >= 0, factor >= 1.
int32_t shrunk_size(int32_t size, int32_t factor);

// Writes one row of shrunk_size(width, factor) pixels to `out` from `count`
// rows (1 to factor: the last band of the print may be shorter) of `width`
// pixels of `channels`. Each output sample is the mean of the samples its
// block covers, so a block cut by the right or bottom edge averages fewer:
//   8-bit, 16-bit and uint: (sum + count/2) / count, the rounded mean,
//     exactly in integers. A uint channel (a count, an index) gets the same
//     rounded mean: it stays an integer in range, and a block of one value
//     keeps it.
//   half and float: the mean in double, rounded once to the channel's type.
// REQUIRES: width >= 1, factor >= 1, 1 <= count <= factor.
void shrink_rows(const std::vector<channel_description>& channels, int32_t width,
                 int32_t factor, const unsigned char* const* rows, int32_t count,
                 unsigned char* out);
