// Times the parallel PNG writer against libpng's own writer on the same rows,
// filter by filter, and prints the compressed sizes: the figures behind the
// joiner's default filter and behind "-j 1 is no slower than libpng".
//
//   wztile_png_writer_bench INPUT.png ROWS LEVEL THREADS [--parallel-only]
//                           [--repeat R] [FILTER...]
//
// Decodes the first ROWS rows of INPUT.png (0: all) into memory, then for
// each filter (default: all six) compresses them with libpng on one thread,
// with the parallel writer on one thread and on THREADS threads (only the
// last with --parallel-only), into a sink that only counts bytes. Prints one
// line per filter and writer: seconds, megabytes per second of raw rows, and
// the bytes written. With --repeat R the writers take turns R times and each
// line gives the median: on a shared machine one run of each puts the two
// one-thread writers in either order.
#include "concurrency/job_pool.h"
#include "join/formats/png/png_parallel_writer.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct image {
  png_image_format format;
  std::vector<uint8_t> rows;
};

image read_png(const char* path, uint32_t max_rows) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) throw std::runtime_error(std::string("cannot open ") + path);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  image out;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    throw std::runtime_error(std::string("cannot decode ") + path);
  }
  png_init_io(png, file);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(png, info);
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_error(png, "interlaced");
  out.format.width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  out.format.height = max_rows == 0 || max_rows > height ? height : max_rows;
  out.format.bit_depth = png_get_bit_depth(png, info);
  out.format.colour_type = png_get_color_type(png, info);
  // Rows in the program's layout, 16-bit samples native-endian.
  if (out.format.bit_depth == 16 && host_is_little_endian()) png_set_swap(png);
  const size_t row_bytes = png_get_rowbytes(png, info);
  out.rows.resize(row_bytes * out.format.height);
  for (uint32_t y = 0; y < out.format.height; ++y) {
    png_read_row(png, out.rows.data() + y * row_bytes, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return out;
}

int libpng_filter(png_filter filter) {
  switch (filter) {
    case png_filter::none: return PNG_FILTER_NONE;
    case png_filter::sub: return PNG_FILTER_SUB;
    case png_filter::up: return PNG_FILTER_UP;
    case png_filter::average: return PNG_FILTER_AVG;
    case png_filter::paeth: return PNG_FILTER_PAETH;
    default: return PNG_ALL_FILTERS;
  }
}

// libpng's writer with its defaults apart from level and filter; the bytes
// go to a counter, so that only the work of encoding is timed.
size_t write_with_libpng(const image& in, int level, png_filter filter) {
  size_t written = 0;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng failed");
  }
  png_set_write_fn(
      png, &written,
      [](png_structp p, png_bytep, png_size_t size) {
        *static_cast<size_t*>(png_get_io_ptr(p)) += size;
      },
      nullptr);
  png_set_IHDR(png, info, in.format.width, in.format.height, in.format.bit_depth,
               in.format.colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, libpng_filter(filter));
  png_write_info(png, info);
  if (in.format.bit_depth == 16 && host_is_little_endian()) png_set_swap(png);
  const size_t row_bytes = png_row_bytes(in.format);
  for (uint32_t y = 0; y < in.format.height; ++y) {
    png_write_row(png, in.rows.data() + y * row_bytes);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return written;
}

size_t write_in_parallel(const image& in, int level, png_filter filter, unsigned threads) {
  size_t written = 0;
  job_pool pool(threads);
  png_write_options options;
  options.level = level;
  options.filter = filter;
  png_parallel_writer writer(in.format, {}, options, pool,
                             [&written](const uint8_t*, size_t size) { written += size; });
  // Bands of 64 rows, as a pipeline would hand them over.
  const size_t row_bytes = png_row_bytes(in.format);
  for (uint32_t y = 0; y < in.format.height; y += 64) {
    const uint32_t n = std::min<uint32_t>(64, in.format.height - y);
    writer.write_rows(in.rows.data() + y * row_bytes, n);
  }
  writer.finish();
  return written;
}

struct writer {
  std::string name;
  std::function<size_t()> write;
  std::vector<double> seconds;
  size_t size = 0;
};

void report(const writer& w, const char* filter, size_t raw_bytes) {
  std::vector<double> sorted = w.seconds;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  std::printf("%-9s %-14s %8.3f s %9.1f MB/s %14zu bytes\n", filter, w.name.c_str(), median,
              raw_bytes / median / 1e6, w.size);
  std::fflush(stdout);
}

// Every writer once per turn, in the same order, for `repeats` turns.
void measure(std::vector<writer>& writers, int repeats, const char* filter, size_t raw_bytes) {
  for (int turn = 0; turn < repeats; ++turn) {
    for (writer& w : writers) {
      const auto start = std::chrono::steady_clock::now();
      w.size = w.write();
      w.seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  for (const writer& w : writers) report(w, filter, raw_bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s INPUT.png ROWS LEVEL THREADS [--parallel-only] [--repeat R] [FILTER...]\n",
                 argv[0]);
    return 1;
  }
  try {
    const image in = read_png(argv[1], std::strtoul(argv[2], nullptr, 10));
    const int level = std::atoi(argv[3]);
    const unsigned threads = std::strtoul(argv[4], nullptr, 10);
    std::vector<std::string> names;
    bool parallel_only = false;
    int repeats = 1;
    for (int i = 5; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--parallel-only") {
        parallel_only = true;
      } else if (arg == "--repeat" && i + 1 < argc) {
        repeats = std::max(1, std::atoi(argv[++i]));
      } else {
        names.push_back(arg);
      }
    }
    if (names.empty()) names = {"none", "sub", "up", "average", "paeth", "adaptive"};
    std::printf("%u x %u, %d bits, colour type %d, level %d, %zu raw bytes\n",
                in.format.width, in.format.height, in.format.bit_depth,
                in.format.colour_type, level, in.rows.size());
    const std::string parallel = "parallel-j" + std::to_string(threads);
    for (const std::string& name : names) {
      png_filter filter;
      if (!parse_png_filter(name, filter)) throw std::runtime_error("no filter " + name);
      std::vector<writer> writers;
      if (!parallel_only) {
        writers.push_back({"libpng", [&] { return write_with_libpng(in, level, filter); }, {}, 0});
        writers.push_back(
            {"parallel-j1", [&] { return write_in_parallel(in, level, filter, 1); }, {}, 0});
      }
      if (parallel_only || threads != 1) {
        writers.push_back(
            {parallel, [&] { return write_in_parallel(in, level, filter, threads); }, {}, 0});
      }
      measure(writers, repeats, name.c_str(), in.rows.size());
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wztile_png_writer_bench: %s\n", e.what());
    return 1;
  }
}
