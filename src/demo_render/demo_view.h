// What the demo renderer reads from a settings and a location document, and
// the views it refuses because it cannot render them right.
#pragma once

#include "numeric/precise.h"
#include "numeric/view_transform.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// A view the demo renderer refuses, or an output it cannot write. what() is
// the message without the program name, beginning with the file concerned:
// "view.wzs: ImageWidth must be from 1 to 65535 (got 0)".
struct demo_render_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The largest |Zoom| iterated directly in doubles, each pixel's point
// rounded to a double. At 1e13 a view 4 units high over 1,080 rows has
// pixels 3.7e-16 apart, under two units in the last place of a double near
// 1; deeper, neighbouring pixels would fall on the same double, and the
// view is rendered by perturbation instead (perturbation.h).
constexpr double deepest_direct_zoom = 1e13;

// Image sizes from 1 to this, the largest a PNG row count that every reader
// handles and the largest size the renderer's documents are used with.
constexpr int32_t largest_size = 65535;

// Iterations when the location document has none, or one below 1.
constexpr int32_t default_iterations = 1000;

struct demo_view {
  int32_t ImageWidth = 0;
  int32_t ImageHeight = 0;
  int32_t JitterSeed = 0;
  double JitterScale = 0;
  int32_t Iterations = default_iterations;
  zoom_float Zoom;
  coord_float Re;  // every digit of the document's text
  coord_float Im;
  view_matrix matrix{1, 0, 0, 1};
};

// Reads both documents (settings first) and checks everything before a
// pixel is rendered, a deep view's precision and memory too (deep_limits.h).
// Throws document_error when a document cannot be read, demo_render_error
// for a view it refuses, with the document's path first.
demo_view read_demo_view(const std::string& settings_path, const std::string& location_path);

// True when |Zoom| <= deepest_direct_zoom.
bool renders_directly(const demo_view& view);

// True when the pixels are moved by the jitter: JitterSeed and JitterScale
// both non-zero.
bool jittered(const demo_view& view);
