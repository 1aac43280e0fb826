// Compares the pixels of two TIFF files row by row through libtiff's
// decoder, which reads either byte order and undoes any predictor, so that
// two prints of 350 million pixels need a few rows of memory.
//
//   wztile_tiff_compare A.tif B.tif
//
// Exit status 0 and "identical" when size, samples per pixel, bits per
// sample and every sample agree; 1 with the first difference; 2 when a
// file cannot be read.
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct image {
  TIFF* tiff = nullptr;
  uint32_t width = 0, height = 0;
  uint16_t samples = 0, bits = 0;
  ~image() {
    if (tiff) TIFFClose(tiff);
  }
};

bool open(image& i, const char* path) {
  i.tiff = TIFFOpen(path, "r");
  if (!i.tiff) return false;
  TIFFGetField(i.tiff, TIFFTAG_IMAGEWIDTH, &i.width);
  TIFFGetField(i.tiff, TIFFTAG_IMAGELENGTH, &i.height);
  TIFFGetFieldDefaulted(i.tiff, TIFFTAG_SAMPLESPERPIXEL, &i.samples);
  TIFFGetFieldDefaulted(i.tiff, TIFFTAG_BITSPERSAMPLE, &i.bits);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wztile_tiff_compare A.tif B.tif\n");
    return 2;
  }
  image a, b;
  if (!open(a, argv[1]) || !open(b, argv[2])) return 2;
  if (a.width != b.width || a.height != b.height || a.samples != b.samples || a.bits != b.bits) {
    std::printf("different: %ux%u, %u samples of %u bits against %ux%u, %u of %u\n", a.width,
                a.height, a.samples, a.bits, b.width, b.height, b.samples, b.bits);
    return 1;
  }
  const tmsize_t bytes = TIFFScanlineSize(a.tiff);
  if (bytes != TIFFScanlineSize(b.tiff)) {
    std::printf("different: rows of %lld and %lld bytes\n", static_cast<long long>(bytes),
                static_cast<long long>(TIFFScanlineSize(b.tiff)));
    return 1;
  }
  std::vector<uint8_t> row_a(static_cast<size_t>(bytes)), row_b(static_cast<size_t>(bytes));
  for (uint32_t y = 0; y < a.height; ++y) {
    if (TIFFReadScanline(a.tiff, row_a.data(), y) != 1 ||
        TIFFReadScanline(b.tiff, row_b.data(), y) != 1) {
      return 2;
    }
    if (std::memcmp(row_a.data(), row_b.data(), row_a.size()) != 0) {
      std::printf("different from row %u\n", y);
      return 1;
    }
  }
  std::printf("identical\n");
  return 0;
}
