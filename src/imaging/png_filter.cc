#include "imaging/png_filter.h"

#include <cstdlib>
#include <cstring>

namespace {

// The five filter types of PNG filter method 0, by their type byte.
enum : uint8_t { type_none, type_sub, type_up, type_average, type_paeth };

uint8_t paeth_predictor(int left, int above, int above_left) {
  const int pa = std::abs(above - above_left);
  const int pb = std::abs(left - above_left);
  const int pc = std::abs(left + above - 2 * above_left);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(left);
  return static_cast<uint8_t>(pb <= pc ? above : above_left);
}

// Filters with one fixed type; out excludes the type byte. The loops split
// off the first pixel (nothing to its left) so that the rest has no branch.
void filter_fixed(uint8_t type, const uint8_t* row, const uint8_t* prior,
                  size_t n, size_t bpp, uint8_t* out) {
  const size_t first = bpp < n ? bpp : n;
  switch (type) {
    case type_none:
      std::memcpy(out, row, n);
      return;
    case type_sub:
      std::memcpy(out, row, first);
      for (size_t i = first; i < n; ++i) out[i] = row[i] - row[i - bpp];
      return;
    case type_up:
      for (size_t i = 0; i < n; ++i) out[i] = row[i] - prior[i];
      return;
    case type_average:
      for (size_t i = 0; i < first; ++i) out[i] = row[i] - (prior[i] >> 1);
      for (size_t i = first; i < n; ++i) {
        out[i] = row[i] - ((row[i - bpp] + prior[i]) >> 1);
      }
      return;
    default:  // Paeth: with no pixel to the left, the predictor is the one above
      for (size_t i = 0; i < first; ++i) out[i] = row[i] - prior[i];
      for (size_t i = first; i < n; ++i) {
        out[i] = row[i] - paeth_predictor(row[i - bpp], prior[i], prior[i - bpp]);
      }
      return;
  }
}

// The adaptive heuristic's cost: each byte read as a signed residual.
uint64_t residual_sum(const uint8_t* bytes, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
  return sum;
}

}  // namespace

png_filter default_png_filter(int bit_depth) {
  return bit_depth == 16 ? png_filter::sub : png_filter::none;
}

bool parse_png_filter(const std::string& text, png_filter& filter) {
  for (const png_filter each : every_png_filter) {
    if (text == png_filter_name(each)) {
      filter = each;
      return true;
    }
  }
  return false;
}

void filter_row(png_filter filter, const uint8_t* row, const uint8_t* prior,
                size_t row_bytes, size_t pixel_bytes, uint8_t* out,
                uint8_t* scratch, unsigned allowed) {
  if (filter != png_filter::adaptive) {
    const uint8_t type = static_cast<uint8_t>(filter);
    out[0] = type;
    filter_fixed(type, row, prior, row_bytes, pixel_bytes, out + 1);
    return;
  }
  // Each candidate goes to scratch; the best so far is kept in out.
  uint64_t best = 0;
  for (uint8_t type = type_none; type <= type_paeth; ++type) {
    if (type != type_none && (allowed & (1u << type)) == 0) continue;
    uint8_t* candidate = type == type_none ? out : scratch;
    candidate[0] = type;
    filter_fixed(type, row, prior, row_bytes, pixel_bytes, candidate + 1);
    const uint64_t sum = residual_sum(candidate + 1, row_bytes);
    if (type == type_none) {
      best = sum;
    } else if (sum < best) {
      best = sum;
      std::memcpy(out, candidate, row_bytes + 1);
    }
  }
}
