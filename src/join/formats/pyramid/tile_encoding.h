// A web tile's file: 8-bit pixels encoded as JPEG (libjpeg-turbo), PNG
// (by the PNG record, format_registry.h) or WebP (libwebp).
#pragma once

#include "imaging/pixel_image.h"

#include <cstdint>
#include <string>
#include <vector>

enum class tile_encoding { jpeg, png, webp };

// A JPEG's colour: chroma at half the resolution each way, or at full.
enum class jpeg_chroma { subsampled_420, full_444 };

// 8-bit samples, rows top first, `channels` per pixel: 1 grey, 2 grey and
// alpha, 3 RGB, 4 RGBA.
using tile_pixels = pixel_image;

// How the lossy encoders are asked to work.
struct tile_quality {
  int quality = 85;                                // JPEG and WebP, 1..100
  jpeg_chroma chroma = jpeg_chroma::full_444;      // JPEG colour tiles
};

// The tile's file. JPEG takes grey or RGB (no alpha), colour with the
// chroma asked; WebP is lossy (4:2:0, its format's only way), grey given as
// RGB. PNG keeps the channels as they are. Throws image_error (without a
// file's name) when the library fails.
std::string encode_tile(const tile_pixels& tile, tile_encoding encoding, const tile_quality& asked);

// The tile without its alpha, composited over black (c·a/255, rounded): a
// JPEG copy of a tile that has alpha. A tile without alpha as it is.
tile_pixels without_alpha(const tile_pixels& tile);
