#include "demo_render/render_rows.h"

#include "demo_render/pixel_point.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// About a million pixels a band (16 MB of escape counts): memory stays
// bounded for any image size, and a band is long enough that the threads'
// start and the wait for the last row cost little.
constexpr int64_t band_pixels = int64_t{1} << 20;

void render_row(const demo_view& view, point_mapper& mapper, int32_t row, escape* out) {
  for (int32_t column = 0; column < view.ImageWidth; ++column) {
    const plane_point c = mapper.point(pixel_position(view, row, column));
    out[column] = escape_count(c.re, c.im, view.Iterations);
  }
}

}  // namespace

escape render_pixel(const demo_view& view, int32_t row, int32_t column) {
  point_mapper mapper(view);
  const plane_point c = mapper.point(pixel_position(view, row, column));
  return escape_count(c.re, c.im, view.Iterations);
}

void render_rows(const demo_view& view, image_writer& writer, unsigned threads,
                 const std::function<void(int32_t rows_done)>& progress) {
  const int32_t width = view.ImageWidth;
  const int32_t band_rows =
      static_cast<int32_t>(std::clamp<int64_t>(band_pixels / width, 1, view.ImageHeight));
  std::vector<escape> band(static_cast<std::size_t>(band_rows) * static_cast<std::size_t>(width));
  for (int32_t first = 0; first < view.ImageHeight; first += band_rows) {
    const int32_t rows = std::min(band_rows, view.ImageHeight - first);
    // Rows are handed out one at a time: their cost varies a hundredfold
    // between the inside of the set and the far outside.
    std::atomic<int32_t> next{0};
    const auto work = [&] {
      point_mapper mapper(view);
      for (int32_t row = next++; row < rows; row = next++) {
        render_row(view, mapper, first + row, &band[static_cast<std::size_t>(row) * width]);
      }
    };
    const unsigned helpers = std::min<unsigned>(threads, static_cast<unsigned>(rows)) - 1;
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
    writer.write_rows(band, rows);
    progress(first + rows);
  }
  writer.finish();
}
