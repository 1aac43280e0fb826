// Compares the pixels of two PNG files row by row through libpng, so that
// two prints of 350 million pixels need a few rows of memory, not gigabytes.
//
//   wztile_png_compare A.png B.png
//
// Exit status 0 and "identical" when size, bit depth, colour type and every
// sample agree; 1 with the first difference; 2 when a file cannot be read.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

struct reader {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  uint32_t width = 0, height = 0;
  int depth = 0, colour = 0;
  size_t row_bytes = 0;

  ~reader() {
    if (png) png_destroy_read_struct(&png, &info, nullptr);
    if (file) std::fclose(file);
  }
};

bool open(reader& r, const char* path) {
  r.file = std::fopen(path, "rb");
  if (!r.file) {
    std::perror(path);
    return false;
  }
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  r.info = png_create_info_struct(r.png);
  png_init_io(r.png, r.file);
  png_set_user_limits(r.png, 0x7FFFFFFF, 0x7FFFFFFF);
  return true;
}

void describe(reader& r) {
  r.width = png_get_image_width(r.png, r.info);
  r.height = png_get_image_height(r.png, r.info);
  r.depth = png_get_bit_depth(r.png, r.info);
  r.colour = png_get_color_type(r.png, r.info);
  r.row_bytes = png_get_rowbytes(r.png, r.info);
}

// libpng's errors come back here by long jump (after printing the message):
// nothing in this frame has a destructor to skip.
int compare(reader& a, reader& b, std::vector<uint8_t>& ra, std::vector<uint8_t>& rb) {
  if (setjmp(png_jmpbuf(a.png))) return 2;
  if (setjmp(png_jmpbuf(b.png))) return 2;
  png_read_info(a.png, a.info);
  png_read_info(b.png, b.info);
  describe(a);
  describe(b);
  if (png_get_interlace_type(a.png, a.info) != PNG_INTERLACE_NONE ||
      png_get_interlace_type(b.png, b.info) != PNG_INTERLACE_NONE) {
    std::fprintf(stderr, "wztile_png_compare: interlaced input\n");
    return 2;
  }
  if (a.width != b.width || a.height != b.height || a.depth != b.depth ||
      a.colour != b.colour) {
    std::printf("different: %ux%u %d-bit type %d vs %ux%u %d-bit type %d\n", a.width,
                a.height, a.depth, a.colour, b.width, b.height, b.depth, b.colour);
    return 1;
  }
  ra.resize(a.row_bytes);
  rb.resize(b.row_bytes);
  for (uint32_t y = 0; y < a.height; ++y) {
    png_read_row(a.png, ra.data(), nullptr);
    png_read_row(b.png, rb.data(), nullptr);
    if (ra != rb) {
      size_t i = 0;
      while (ra[i] == rb[i]) ++i;
      std::printf("different: row %u, byte %zu\n", y, i);
      return 1;
    }
  }
  std::printf("identical\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s A.png B.png\n", argv[0]);
    return 2;
  }
  reader a, b;
  if (!open(a, argv[1]) || !open(b, argv[2])) return 2;
  std::vector<uint8_t> ra, rb;
  return compare(a, b, ra, rb);
}
