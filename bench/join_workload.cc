// Renders render-like tile images for the joiner's benchmark: the tiles of a
// run of wztile, each image named by the run's naming rule next to its
// documents, showing an escape-time fractal with smooth colouring and a
// little per-pixel noise, as a renderer's output looks to a compressor.
//
//   wztile_join_workload LOCATION.wzr N adjacent|stratified
//                        png8|png16|exr|smooth8|smooth16 [THREADS]
//
// The image size is the one of the run's settings document (LOCATION.wzs).
// Every sample is a function of its position in the joined image, under the
// joiner's convention (adjacent: tile (r, c) holds rows r·H … r·H+H−1 and
// columns c·W … c·W+W−1; stratified: tile (r, c) holds output pixels
// (N·y + r, N·x + c)), so the joined image is one seamless picture. The
// noise comes from a hash of the position and a fixed seed: the same files
// for any number of threads. PNG tiles are written by libpng at its defaults
// (level 6, adaptive filtering), as a renderer would write them; EXR tiles
// hold half R, G, B, A and a float channel "N" (the smooth iteration count),
// ZIP-compressed. The smooth kinds are PNG tiles of a synthetic picture
// instead: a gradient with the same little noise and an x XOR y pattern, the
// kind of image on which a compressor's match finding shows.
#include "document/key_value_document.h"
#include "tiling/tile_naming.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <png.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t noise_seed = 0x5EED2026;
constexpr int max_iterations = 400;

struct run {
  std::string output_base;
  int n;
  bool stratified;
  std::string kind;
  int width;   // of a tile
  int height;
  double re;   // view centre and zoom, as doubles: the view is shallow
  double im;
  double zoom;
};

uint64_t mix(uint64_t x) {  // splitmix64's finaliser
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Noise in [-1, 1), different for every output pixel and channel.
double noise(uint64_t x, uint64_t y, int channel) {
  const uint64_t h = mix(noise_seed ^ mix((y << 32) ^ (x << 3) ^ channel));
  return static_cast<double>(h >> 11) / 4503599627370496.0 - 1.0;
}

struct sample {
  double rgb[3];  // 0 to 1
  double count;   // smooth iteration count; 0 inside the set
};

// One output pixel of the joined image, at row y and column x, sampled as a
// renderer with jitter samples it: somewhere within the pixel, at a random
// position. That puts the noise where the picture has detail, and leaves
// smooth gradients smooth.
sample shade(const run& r, int64_t y, int64_t x) {
  const double out_w = static_cast<double>(r.width) * r.n;
  const double out_h = static_cast<double>(r.height) * r.n;
  const double jx = noise(x, y, 7) * 0.5;
  const double jy = noise(x, y, 8) * 0.5;
  const double vx = ((x + 0.5 + jx) / out_w - 0.5) * 4.0 * r.width / r.height;
  const double vy = ((y + 0.5 + jy) / out_h - 0.5) * 4.0;
  const double cr = r.re + vx / r.zoom;
  const double ci = r.im - vy / r.zoom;
  double zr = 0;
  double zi = 0;
  int i = 0;
  for (; i < max_iterations && zr * zr + zi * zi < 65536.0; ++i) {
    const double t = zr * zr - zi * zi + cr;
    zi = 2 * zr * zi + ci;
    zr = t;
  }
  sample s{};
  if (i == max_iterations) {
    s.rgb[0] = s.rgb[1] = s.rgb[2] = 0.02;
    return s;
  }
  s.count = i + 1 - std::log2(std::log2(zr * zr + zi * zi) / 2);
  const double t = std::log(s.count + 1) * 1.7;
  for (int c = 0; c < 3; ++c) {
    s.rgb[c] = 0.5 + 0.5 * std::cos(t + c * 2.1 + 0.4);
  }
  return s;
}

// A smooth synthetic pixel: two gradients across the print, with a faint
// x XOR y pattern over them.
sample shade_smooth(const run& r, int64_t y, int64_t x) {
  const double gx = static_cast<double>(x) / (static_cast<double>(r.width) * r.n);
  const double gy = static_cast<double>(y) / (static_cast<double>(r.height) * r.n);
  const double pattern = static_cast<double>((x ^ y) & 255) / 255.0;
  sample s{};
  s.rgb[0] = 0.1 + 0.7 * gx + 0.1 * pattern;
  s.rgb[1] = 0.1 + 0.7 * gy + 0.1 * pattern;
  s.rgb[2] = 0.1 + 0.35 * (gx + gy) + 0.1 * pattern;
  return s;
}

// The output pixel that pixel (y, x) of tile (tr, tc) shows.
void output_position(const run& r, int tr, int tc, int y, int x, int64_t& oy, int64_t& ox) {
  if (r.stratified) {
    oy = static_cast<int64_t>(r.n) * y + tr;
    ox = static_cast<int64_t>(r.n) * x + tc;
  } else {
    oy = static_cast<int64_t>(tr) * r.height + y;
    ox = static_cast<int64_t>(tc) * r.width + x;
  }
}

uint16_t quantise(double v, double scale, double dither) {
  const double q = std::floor(v * scale + 0.5 + dither);
  return static_cast<uint16_t>(q < 0 ? 0 : q > scale ? scale : q);
}

void write_png(const run& r, int tr, int tc, const std::string& path) {
  const bool deep = r.kind == "png16" || r.kind == "smooth16";
  const bool smooth = r.kind == "smooth8" || r.kind == "smooth16";
  const size_t row_bytes = static_cast<size_t>(r.width) * 3 * (deep ? 2 : 1);
  std::vector<uint8_t> row(row_bytes);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    throw std::runtime_error("libpng failed on " + path);
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, r.width, r.height, deep ? 16 : 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_gAMA(png, info, 1 / 2.2);
  png_write_info(png, info);
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      int64_t oy, ox;
      output_position(r, tr, tc, y, x, oy, ox);
      const sample s = smooth ? shade_smooth(r, oy, ox) : shade(r, oy, ox);
      for (int c = 0; c < 3; ++c) {
        // Besides the jitter, a little noise of the renderer's arithmetic:
        // up to a fifth of a step at 8 bits, up to one step at 16 bits.
        const double dither = noise(ox, oy, c);
        if (deep) {
          const uint16_t v = quantise(s.rgb[c], 65535, dither);
          row[(x * 3 + c) * 2] = static_cast<uint8_t>(v >> 8);
          row[(x * 3 + c) * 2 + 1] = static_cast<uint8_t>(v);
        } else {
          row[x * 3 + c] = static_cast<uint8_t>(quantise(s.rgb[c], 255, dither / 5));
        }
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(file) != 0) throw std::runtime_error("cannot write " + path);
}

void write_exr(const run& r, int tr, int tc, const std::string& path) {
  const size_t pixels = static_cast<size_t>(r.width) * r.height;
  std::vector<Imath::half> rgba(pixels * 4);
  std::vector<float> count(pixels);
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      int64_t oy, ox;
      output_position(r, tr, tc, y, x, oy, ox);
      const sample s = shade(r, oy, ox);
      const size_t i = static_cast<size_t>(y) * r.width + x;
      for (int c = 0; c < 3; ++c) {
        const double linear = std::pow(s.rgb[c], 2.2) * (1 + noise(ox, oy, c) * 0.004);
        rgba[i * 4 + c] = static_cast<float>(linear);
      }
      rgba[i * 4 + 3] = 1.0f;
      count[i] = static_cast<float>(s.count);
    }
  }
  Imf::Header header(r.width, r.height);
  header.compression() = Imf::ZIP_COMPRESSION;
  for (const char* name : {"R", "G", "B", "A"}) {
    header.channels().insert(name, Imf::Channel(Imf::HALF));
  }
  header.channels().insert("N", Imf::Channel(Imf::FLOAT));
  Imf::FrameBuffer frame;
  const char* names[] = {"R", "G", "B", "A"};
  for (int c = 0; c < 4; ++c) {
    frame.insert(names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(&rgba[c]),
                                      sizeof(Imath::half) * 4,
                                      sizeof(Imath::half) * 4 * r.width));
  }
  frame.insert("N", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(count.data()),
                               sizeof(float), sizeof(float) * r.width));
  Imf::OutputFile file(path.c_str(), header, 0);
  file.setFrameBuffer(frame);
  file.writePixels(r.height);
}

std::string value_of(const key_value_list& list, const char* key) {
  const std::string value = lookup_value(list, key);
  if (value.empty()) throw std::runtime_error(std::string("no ") + key + " in the run's documents");
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: %s LOCATION.wzr N adjacent|stratified "
                 "png8|png16|exr|smooth8|smooth16 [THREADS]\n",
                 argv[0]);
    return 1;
  }
  try {
    run r;
    const std::string location = argv[1];
    r.output_base = make_output_base(location);
    r.n = std::atoi(argv[2]);
    r.stratified = std::string(argv[3]) == "stratified";
    r.kind = argv[4];
    if (r.n < 1 || (r.kind != "png8" && r.kind != "png16" && r.kind != "exr" &&
                      r.kind != "smooth8" && r.kind != "smooth16")) {
      throw std::runtime_error("bad factor or kind");
    }
    const key_value_list settings = read_key_values(r.output_base + ".wzs");
    const key_value_list view = read_key_values(location);
    r.width = std::atoi(value_of(settings, "ImageWidth").c_str());
    r.height = std::atoi(value_of(settings, "ImageHeight").c_str());
    r.re = std::atof(value_of(view, "Re").c_str());
    r.im = std::atof(value_of(view, "Im").c_str());
    r.zoom = std::atof(value_of(view, "Zoom").c_str());
    const unsigned threads =
        argc == 6 ? std::atoi(argv[5]) : std::max(1u, std::thread::hardware_concurrency());
    const std::string extension = r.kind == "exr" ? ".exr" : ".png";

    Imf::setGlobalThreadCount(0);  // parallel across files instead
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (int i; (i = next++) < r.n * r.n && !failed;) {
          const int tr = i / r.n;
          const int tc = i % r.n;
          const std::string path = tile_file_name(r.output_base, tr, tc, extension);
          try {
            if (r.kind == "exr") {
              write_exr(r, tr, tc, path);
            } else {
              write_png(r, tr, tc, path);
            }
          } catch (const std::exception& e) {
            std::fprintf(stderr, "wztile_join_workload: %s: %s\n", path.c_str(), e.what());
            failed = true;
          }
        }
      });
    }
    for (std::thread& w : workers) w.join();
    return failed ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wztile_join_workload: %s\n", e.what());
    return 1;
  }
}
