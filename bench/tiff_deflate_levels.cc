// The joiner's TIFF strips deflated by zlib (the joiner's strip compressor
// before libdeflate) and by libdeflate, level by level: the bytes of all strips and
// the CPU seconds they took, on the rows of a print.
//
//   wztile_tiff_deflate_levels PRINT.tif [STRIDE [THREADS [ROWS [FIRST-LAST]]]]
//
// PRINT.tif is any 8- or 16-bit TIFF libtiff reads (a print of
// bench/join_scaling.sh). Its rows are cut into the joiner's strips (or
// strips of ROWS rows, when ROWS is given and not 0) and predicted as the
// joiner predicts them; every STRIDE-th strip is measured (default 1: all).
// FIRST-LAST measures libdeflate's levels FIRST to LAST alone. The strips are compressed on THREADS threads (default:
// one per core) a few dozen at a time, and each thread's CPU time is summed,
// so the figures are the work, not the wall, and a busy machine changes them
// little. Every libdeflate stream is inflated by zlib and compared with its
// strip: a stream that would not read back fails the run. One line per
// coder and level: "CODER LEVEL BYTES CPU_SECONDS MB/S".
#include "join/formats/tiff/tiff_strips.h"

#include <libdeflate.h>
#include <tiffio.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct coder {
  bool libdeflate;
  int level;
  uint64_t bytes = 0;
  double cpu_seconds = 0;
};

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The joiner's zlib strips before libdeflate, the yardstick: window 15,
// memory level 9 at 8 bits, 8 and the filtered strategy at 16. Chosen on
// the first rows of bench/join_run.sh's prints, level 6, MB:
//   8-bit:  memory level 8 47.356, 9 47.293; with Z_FILTERED 47.660, 47.588
//   16-bit: memory level 8 112.916, 9 114.616; with Z_FILTERED 112.483,
//           114.238
std::size_t zlib_strip_bytes(const std::vector<uint8_t>& strip, int level,
                             const tiff_image_format& format) {
  const bool wide = format.bits_per_sample == 16;
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15, wide ? 8 : 9,
                   wide ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  std::vector<uint8_t> out(deflateBound(&z, strip.size()));
  z.next_in = const_cast<Bytef*>(strip.data());
  z.avail_in = static_cast<uInt>(strip.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  const std::size_t size = z.total_out;
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("zlib found no room in its own bound");
  return size;
}

// One strip through one coder; returns its bytes, throws when a libdeflate
// stream does not inflate back to the strip.
std::size_t compress(const coder& c, const std::vector<uint8_t>& strip,
                     const tiff_image_format& format, libdeflate_compressor* compressor) {
  if (!c.libdeflate) return zlib_strip_bytes(strip, c.level, format);
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor, strip.size()));
  const std::size_t size =
      libdeflate_zlib_compress(compressor, strip.data(), strip.size(), out.data(), out.size());
  if (size == 0) throw std::runtime_error("libdeflate found no room in its own bound");
  std::vector<uint8_t> back(strip.size());
  uLongf back_size = back.size();
  if (uncompress(back.data(), &back_size, out.data(), size) != Z_OK ||
      back_size != strip.size() || back != strip) {
    throw std::runtime_error("a libdeflate stream does not inflate to its strip");
  }
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 6) {
    std::fprintf(stderr,
                 "usage: wztile_tiff_deflate_levels PRINT.tif [STRIDE [THREADS [ROWS "
                 "[FIRST-LAST]]]]\n");
    return 2;
  }
  const int stride = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  const unsigned threads =
      argc > 3 ? std::max(1, std::atoi(argv[3])) : std::max(1u, std::thread::hardware_concurrency());
  TIFF* tiff = TIFFOpen(argv[1], "r");
  if (!tiff) return 2;
  tiff_image_format format;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &format.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &format.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &format.samples_per_pixel);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &format.bits_per_sample);
  if (format.bits_per_sample != 8 && format.bits_per_sample != 16) return 2;
  const std::size_t row_bytes = tiff_row_bytes(format);
  if (static_cast<std::size_t>(TIFFScanlineSize(tiff)) != row_bytes) return 2;
  const int rows_asked = argc > 4 ? std::atoi(argv[4]) : 0;
  const uint32_t strip_rows = rows_asked > 0 ? static_cast<uint32_t>(rows_asked)
                                             : tiff_strip_rows(format);

  std::vector<coder> coders;
  int first_level = 1;
  int last_level = 12;
  if (argc > 5 && std::sscanf(argv[5], "%d-%d", &first_level, &last_level) != 2) return 2;
  if (argc <= 5) {
    for (int level = 1; level <= 9; ++level) coders.push_back({false, level});
  }
  for (int level = std::max(1, first_level); level <= std::min(12, last_level); ++level) {
    coders.push_back({true, level});
  }

  try {
    uint64_t raw_bytes = 0;
    const std::size_t batch = 4 * threads;
    uint32_t strip = 0;
    for (uint32_t row = 0; row < format.height;) {
      // The next batch of measured strips, predicted as the joiner predicts
      // rows that come big-endian from PNG tiles.
      std::vector<std::vector<uint8_t>> strips;
      for (; strips.size() < batch && row < format.height; ++strip) {
        const uint32_t rows = std::min(strip_rows, format.height - row);
        if (strip % stride == 0) {
          std::vector<uint8_t> data(rows * row_bytes);
          for (uint32_t r = 0; r < rows; ++r) {
            if (TIFFReadScanline(tiff, data.data() + r * row_bytes, row + r) != 1) return 2;
          }
          if (format.bits_per_sample == 16) {
            for (std::size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
          }
          predict_rows(data.data(), rows, format);
          raw_bytes += data.size();
          strips.push_back(std::move(data));
        } else {
          // libtiff reads a compressed strip's rows in order only.
          std::vector<uint8_t> skipped(row_bytes);
          for (uint32_t r = 0; r < rows; ++r) {
            if (TIFFReadScanline(tiff, skipped.data(), row + r) != 1) return 2;
          }
        }
        row += rows;
      }
      for (coder& c : coders) {
        std::atomic<std::size_t> next{0};
        std::atomic<uint64_t> bytes{0};
        std::mutex lock;
        std::string failure;
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
          workers.emplace_back([&] {
            libdeflate_compressor* compressor =
                c.libdeflate ? libdeflate_alloc_compressor(c.level) : nullptr;
            const double start = thread_cpu_seconds();
            try {
              for (std::size_t i; (i = next++) < strips.size();) {
                bytes += compress(c, strips[i], format, compressor);
              }
            } catch (const std::exception& e) {
              std::lock_guard<std::mutex> hold(lock);
              failure = e.what();
            }
            const double spent = thread_cpu_seconds() - start;
            libdeflate_free_compressor(compressor);
            std::lock_guard<std::mutex> hold(lock);
            c.cpu_seconds += spent;
          });
        }
        for (std::thread& w : workers) w.join();
        if (!failure.empty()) throw std::runtime_error(failure);
        c.bytes += bytes;
      }
    }
    TIFFClose(tiff);
    std::printf("# %ux%u, %u-bit, %u rows a strip, every %d. strip: %.1f MB predicted\n",
                format.width, format.height, format.bits_per_sample, strip_rows, stride,
                raw_bytes / 1e6);
    for (const coder& c : coders) {
      std::printf("%-10s %2d %12llu %8.2f %8.1f\n", c.libdeflate ? "libdeflate" : "zlib", c.level,
                  static_cast<unsigned long long>(c.bytes), c.cpu_seconds,
                  raw_bytes / 1e6 / c.cpu_seconds);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wztile_tiff_deflate_levels: %s\n", e.what());
    return 1;
  }
}
