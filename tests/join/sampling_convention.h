// The renderer's sampling convention, stated on its own for the joiner's
// tests, independent of the joiner's code: where each tile pixel and each
// output pixel look in the view.
//
// A pixel index i of n along an axis samples ((i + 0.5) / n − 0.5) × 4 view
// units (times W / H across). Scaled by n_out / 2, n_out being the output's
// pixel count along the axis, those positions are integers.
#pragma once

#include <cstdint>

// Output pixel `index` of `output_size`: 2·index + 1 − n_out.
inline int64_t output_sample(int64_t index, int64_t output_size) {
  return 2 * index + 1 - output_size;
}

// The output pixel that samples `sample`: output_sample undone.
inline int64_t output_index(int64_t sample, int64_t output_size) {
  return (sample + output_size - 1) / 2;
}

// Adjacent: tile t of N shows the view at N times the zoom around the
// centre of the t-th of N cells; pixel `index` of `size` along the axis.
inline int64_t adjacent_tile_sample(int64_t tile, int64_t index, int64_t n, int64_t size) {
  return (2 * tile + 1) * size - n * size + (2 * index + 1) - size;
}

// Stratified: tile t of N shows the whole view shifted by
// ((t + 0.5) / N − 0.5) of a pixel.
inline int64_t stratified_tile_sample(int64_t tile, int64_t index, int64_t n, int64_t size) {
  return (2 * index + 1) * n - n * size + (2 * tile + 1) - n;
}
