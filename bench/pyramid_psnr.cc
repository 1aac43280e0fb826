// The PSNR of a Deep Zoom pyramid's top level against the print it was
// made from: each JPEG tile decoded (TurboJPEG), its overlap cut away, and
// its pixels compared with the print's, read a row of tiles at a time
// (libpng), so that a print of gigabytes needs a few rows of tiles.
//
//   wztile_pyramid_psnr PRINT.png LEVEL_DIR TILE_SIZE OVERLAP
//
// PRINT.png: 8-bit RGB; LEVEL_DIR: the folder of the top level's tiles,
// COLUMN_ROW.jpeg or .jpg. Prints "PSNR_DB TILES" over every sample.
#include <png.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "wztile_pyramid_psnr: %s\n", why.c_str());
  std::exit(1);
}

bool read_bytes(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) fail("usage: wztile_pyramid_psnr PRINT.png LEVEL_DIR TILE_SIZE OVERLAP");
  const std::string level_dir = argv[2];
  const long tile = std::atol(argv[3]);
  const long overlap = std::atol(argv[4]);
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) fail(std::string("can't open ") + argv[1]);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) fail("the print can't be read");
  png_init_io(png, file);
  png_read_info(png, info);
  const long width = static_cast<long>(png_get_image_width(png, info));
  const long height = static_cast<long>(png_get_image_height(png, info));
  if (png_get_bit_depth(png, info) != 8 || png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB) {
    fail("the print is not 8-bit RGB");
  }
  const std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
  std::vector<uint8_t> rows;
  std::vector<uint8_t> pixels;
  std::string bytes;
  double squared = 0;
  long tiles = 0;
  for (long row = 0; row * tile < height; ++row) {
    const long first = row * tile;
    const long count = std::min(tile, height - first);
    rows.resize(static_cast<std::size_t>(count * width * 3));
    for (long y = 0; y < count; ++y) png_read_row(png, &rows[static_cast<std::size_t>(y * width * 3)], nullptr);
    for (long column = 0; column * tile < width; ++column) {
      const std::string stem = level_dir + "/" + std::to_string(column) + "_" + std::to_string(row);
      if (!read_bytes(stem + ".jpeg", bytes) && !read_bytes(stem + ".jpg", bytes)) {
        fail("no tile " + stem + ".jpeg");
      }
      int w = 0;
      int h = 0;
      int sampling = 0;
      int colours = 0;
      auto* data = reinterpret_cast<unsigned char*>(bytes.data());
      if (tjDecompressHeader3(decoder.get(), data, bytes.size(), &w, &h, &sampling, &colours) != 0) {
        fail(stem + ": not a JPEG file");
      }
      pixels.resize(static_cast<std::size_t>(w) * h * 3);
      if (tjDecompress2(decoder.get(), data, bytes.size(), pixels.data(), w, 0, h, TJPF_RGB, 0) != 0) {
        fail(stem + ": can't decode");
      }
      // The tile starts `overlap` before its core, except at the first
      // column or row.
      const long dx = column > 0 ? overlap : 0;
      const long dy = row > 0 ? overlap : 0;
      const long core_w = std::min(tile, width - column * tile);
      for (long y = 0; y < count; ++y) {
        const uint8_t* want = &rows[static_cast<std::size_t>((y * width + column * tile) * 3)];
        const uint8_t* got = &pixels[static_cast<std::size_t>(((y + dy) * w + dx) * 3)];
        for (long i = 0; i < core_w * 3; ++i) {
          const double d = static_cast<double>(want[i]) - got[i];
          squared += d * d;
        }
      }
      ++tiles;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  const double samples = static_cast<double>(width) * static_cast<double>(height) * 3;
  std::printf("%.2f %ld\n", 10 * std::log10(255.0 * 255.0 * samples / squared), tiles);
  return 0;
}
