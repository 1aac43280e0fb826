// A picture made smaller to the preview's size by area averaging: each
// output pixel is the mean of the source area it covers, fractional pixels
// at its edges weighted by the part covered. Unlike sampling, that keeps
// every source pixel's share, so fine detail (a fractal's filaments) turns
// into its mean colour instead of into noise.
#pragma once

#include "preview/picture_file.h"

#include <cstdint>

// `picture` at `width` × `height`. Colours are averaged weighted by alpha,
// so that the colour of a transparent pixel does not bleed into its
// neighbours. REQUIRES: 1 <= width <= picture.width, 1 <= height <=
// picture.height.
rgba_picture shrink_picture(const rgba_picture& picture, int32_t width, int32_t height);
