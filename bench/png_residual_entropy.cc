// A guide to how small a 16-bit PNG print can be, for the benchmark's note
// on file sizes: the order-0 entropy, over the whole print, of each sample
// minus the same channel's sample to its left (what the sub filter
// predicts), taken as whole 16-bit numbers. A coder of these residuals that
// uses no context comes near it; deflate codes bytes, but wins a little back
// with a new code table every few kilobytes and with its matches.
//
//   wztile_png_residual_entropy PRINT.png
//
// Prints the entropy in bits per sample and the bytes it comes to.
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PRINT.png\n", argv[0]);
    return 1;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    std::fprintf(stderr, "%s: cannot decode\n", argv[1]);
    return 1;
  }
  png_init_io(png, file);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(png, info);
  if (png_get_bit_depth(png, info) != 16 ||
      png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    std::fprintf(stderr, "%s: not a 16-bit PNG without interlacing\n", argv[1]);
    return 1;
  }
  const uint32_t height = png_get_image_height(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  const size_t pixel_bytes = 2 * png_get_channels(png, info);
  std::vector<uint8_t> row(row_bytes);
  std::vector<double> counts(65536);
  double samples = 0;
  for (uint32_t y = 0; y < height; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (size_t i = 0; i < row_bytes; i += 2) {
      const unsigned value = row[i] << 8 | row[i + 1];
      const unsigned left =
          i >= pixel_bytes ? row[i - pixel_bytes] << 8 | row[i - pixel_bytes + 1] : 0;
      counts[(value - left) & 0xFFFF] += 1;
    }
    samples += static_cast<double>(row_bytes / 2);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  double bits = 0;
  for (double count : counts) {
    if (count > 0) bits -= count / samples * std::log2(count / samples);
  }
  std::printf("%.3f bits per sample, %.0f bytes\n", bits, bits * samples / 8);
  return 0;
}
