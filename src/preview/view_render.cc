/*
 * Renders a view in memory and returns it as a PNG data URI. The location document and the
 * settings document named after it give the view, whose size and jitter are then overridden. The
 * renderer passes rows of escape points to a writer, which colours them into one buffer per slot
 * and appends each written band to a single RGBA picture, encoded once rendering returns.
 */
#include "preview/view_render.h"

#include "cli/gnu_options.h"
#include "demo_render/demo_view.h"
#include "demo_render/escape_count.h"
#include "demo_render/render_rows.h"
#include "concurrency/job_pool.h"
#include "preview/picture_file.h"

#include <cmath>

namespace {

// Collects the rendered bands into one picture, in the order they come.
class picture_writer final : public image_writer {
 public:
  explicit picture_writer(rgba_picture& picture) : picture_(picture) {}

  void start_band(int slot, int32_t rows) override {
    // Filling with 255 makes every pixel opaque: encode_row sets only red, green and blue and
    // leaves the fourth byte alone.
    bands_[slot].assign(static_cast<std::size_t>(rows) * row_bytes(), 255);
  }

  void encode_row(int slot, int32_t row, const escape* points) override {
    uint8_t* out = &bands_[slot][static_cast<std::size_t>(row) * row_bytes()];
    for (int32_t x = 0; x < picture_.width; ++x, out += 4) {
      const colour c = palette_colour(points[x]);
      out[0] = level(c.red);
      out[1] = level(c.green);
      out[2] = level(c.blue);
    }
  }

  void write_band(int slot) override {
    // A band carries no row position here, so bands must be written from top to bottom.
    picture_.rgba.insert(picture_.rgba.end(), bands_[slot].begin(), bands_[slot].end());
  }

  void finish() override {}

 private:
  std::size_t row_bytes() const { return static_cast<std::size_t>(picture_.width) * 4; }
  static uint8_t level(double sample) {
    // Clamping first keeps the result within a byte: 1.2 gives 255, and 0.5 gives 127.5, rounded
    // to 128.
    return static_cast<uint8_t>(std::lround(std::clamp(sample, 0.0, 1.0) * 255.0));
  }

  rgba_picture& picture_;
  std::vector<uint8_t> bands_[slots];
};

}  // namespace

std::string settings_path_beside(const std::string& location_path) {
  const std::string suffix = ".wzr";
  // The strict comparison leaves a path that is only ".wzr" to the fallback, giving ".wzr.wzs".
  if (location_path.size() > suffix.size() &&
      location_path.compare(location_path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return location_path.substr(0, location_path.size() - suffix.size()) + ".wzs";
  }
  return location_path + ".wzs";
}

std::string rendered_backdrop(const std::string& location_path, picture_size size) {
  demo_view view = read_demo_view(settings_path_beside(location_path), location_path);
  // The whole view at the frame's size: the pixel convention spans the
  // same 4 view units over fewer pixels. A preview shows the view, not one
  // stratum's samples, so the jitter is left out.
  view.ImageWidth = size.width;
  view.ImageHeight = size.height;
  view.JitterSeed = 0;
  view.JitterScale = 0;
  rgba_picture picture;
  picture.width = size.width;
  picture.height = size.height;
  picture.rgba.reserve(static_cast<std::size_t>(size.width) * size.height * 4);
  picture_writer writer(picture);
  job_pool pool(online_cpus());
  render_rows(view, writer, pool, [](int32_t) {});
  return data_uri("image/png", encode_png(picture));
}
