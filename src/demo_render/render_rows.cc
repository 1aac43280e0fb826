#include "demo_render/render_rows.h"

#include "demo_render/perturbation.h"
#include "demo_render/pixel_point.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <vector>

namespace {

// About a quarter of a million pixels a band: memory stays bounded for any
// image size, and a 1080p render has enough bands that writing one overlaps
// rendering the next.
constexpr int64_t band_pixels = int64_t{1} << 18;

// The rows of one band, rendered by jobs queued on the pool and encoded
// into the writer's slot. Rows are handed out one at a time: their cost
// varies a hundredfold between the inside of the set and the far outside.
class band_render {
 public:
  band_render(const demo_view& view, const deep_renderer* deep, image_writer& writer,
              job_pool& pool, int slot, int32_t first, int32_t rows)
      : view_(view), deep_(deep), writer_(writer), pool_(pool), slot_(slot), first_(first),
        rows_(rows) {
    writer.start_band(slot, rows);
    const unsigned count = std::min<unsigned>(pool.threads(), static_cast<unsigned>(rows));
    try {
      for (unsigned i = 0; i < count; ++i) jobs_.push_back(pool.submit([this] { work(); }));
    } catch (...) {
      wait();  // no destructor runs for a constructor that throws
      throw;
    }
  }
  // Waits without rethrowing: the band is left because something else
  // failed, and its jobs still point here.
  ~band_render() {
    for (const std::future<void>& job : jobs_) pool_.wait(job);
  }
  band_render(const band_render&) = delete;
  band_render& operator=(const band_render&) = delete;

  // Returns when every row is encoded; rethrows a job's failure.
  void wait() {
    for (const std::future<void>& job : jobs_) pool_.wait(job);
    std::vector<std::future<void>> done = std::move(jobs_);
    jobs_.clear();
    for (std::future<void>& job : done) job.get();
  }

 private:
  void work() {
    point_mapper mapper(view_);
    std::vector<escape> points(static_cast<std::size_t>(view_.ImageWidth));
    for (int32_t row = next_++; row < rows_; row = next_++) {
      for (int32_t column = 0; column < view_.ImageWidth; ++column) {
        if (deep_ != nullptr) {
          points[static_cast<std::size_t>(column)] = deep_->pixel(first_ + row, column);
          continue;
        }
        const plane_point c = mapper.point(pixel_position(view_, first_ + row, column));
        points[static_cast<std::size_t>(column)] = escape_count(c.re, c.im, view_.Iterations);
      }
      writer_.encode_row(slot_, row, points.data());
    }
  }

  const demo_view& view_;
  const deep_renderer* deep_;  // null: each point iterated directly
  image_writer& writer_;
  job_pool& pool_;
  int slot_;
  int32_t first_;
  int32_t rows_;
  std::atomic<int32_t> next_{0};
  std::vector<std::future<void>> jobs_;
};

}  // namespace

void render_rows(const demo_view& view, image_writer& writer, job_pool& pool,
                 const std::function<void(int32_t rows_done)>& progress) {
  const int32_t band_rows = static_cast<int32_t>(
      std::clamp<int64_t>(band_pixels / view.ImageWidth, 1, view.ImageHeight));
  const auto rows_from = [&](int32_t first) { return std::min(band_rows, view.ImageHeight - first); };
  // A deep view's reference orbit and tables, made once before any band,
  // the tables on the pool's threads.
  std::unique_ptr<deep_renderer> deep;
  if (!renders_directly(view)) {
    deep = std::make_unique<deep_renderer>(view, perturbation_switches{}, &pool);
  }
  // While the owner writes one band, the pool's other threads render the
  // next into the other slot.
  auto current = std::make_unique<band_render>(view, deep.get(), writer, pool, 0, 0, rows_from(0));
  for (int32_t first = 0, slot = 0; first < view.ImageHeight; first += band_rows, slot ^= 1) {
    current->wait();
    const int32_t next_first = first + band_rows;
    std::unique_ptr<band_render> next;
    if (next_first < view.ImageHeight) {
      next = std::make_unique<band_render>(view, deep.get(), writer, pool, slot ^ 1, next_first,
                                           rows_from(next_first));
    }
    // A failed write leaves through here: `next`'s jobs end first.
    writer.write_band(slot);
    progress(first + rows_from(first));
    current = std::move(next);
  }
  writer.finish();
}
