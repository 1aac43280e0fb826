/*
 * Turns a settings document and a location document into a demo_view, refusing values that can't
 * be rendered with a demo_render_error that begins with the path at fault. Both documents are read
 * and screened before any field is filled. Zoom then comes first, because the precision of Re and
 * Im, the choice between direct and deep rendering and the limits on a deep render all follow from
 * it. The limits are worked out from numbers alone, so too costly a view is refused before any
 * orbit is computed.
 */
#include "demo_render/demo_view.h"

#include "demo_render/deep_limits.h"

#include "document/key_value_document.h"
#include "tiling/tile_geometry.h"
#include "tiling/view_refusals.h"

#include <mpfr.h>

#include <algorithm>
#include <cmath>

namespace {

// The pixel spacing that reference_orbit_bits counts on assumes no side above 65535, so raising
// this limit affects the precision of deep renders too.
int32_t read_size(const key_value_list& settings, const char* key, const std::string& path) {
  const int32_t size = int_value(settings, key);
  if (size < 1 || size > largest_size) {
    throw demo_render_error(path + ": " + key + " must be from 1 to 65535 (got " +
                            std::to_string(size) + ")");
  }
  return size;
}

// Re or Im at enough bits for every digit of its text: the text's length
// bounds its significant digits, and the working precision that wztile
// would choose for the zoom is the least taken.
coord_float read_coordinate(const key_value_list& location, const char* key,
                            const std::string& path) {
  const std::string text = lookup_value(location, key);
  coord_float value;
  try {
    // A centre written with more digits than the zoom needs keeps them, and its higher precision
    // then raises what reference_orbit_bits returns.
    value = parse_coord_with_bits(text, std::max(digits_to_bits(working_precision()),
                                       digits_to_bits(text.size())));
  } catch (const number_parse_error& error) {
    throw demo_render_error(path + ": " + key + ": " + error.message());
  }
  // Refuses NaN and both infinities; zero passes, being an ordinary centre.
  if (!mpfr_number_p(value.backend().data())) {
    throw demo_render_error(path + ": " + key + " must be finite");
  }
  return value;
}

// "12.3 GB", to the nearest tenth.
std::string gigabytes(uint64_t bytes) {
  // Adding half of a tenth before the division rounds to nearest: 12,345,678,901 bytes give 123
  // tenths, "12.3 GB", and 3,960,000,000 give 40, "4.0 GB".
  const uint64_t tenths = (bytes + 50'000'000) / 100'000'000;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
}

}  // namespace

demo_view read_demo_view(const std::string& settings_path, const std::string& location_path) {
  // Regular files only, as the joiner reads them: /dev/zero or a FIFO given
  // by mistake is refused at once instead of read until memory runs out.
  const key_value_list settings = read_regular_key_values(settings_path);
  const key_value_list location = read_regular_key_values(location_path);
  const std::string settings_reason = settings_refusal(settings);
  if (!settings_reason.empty()) {
    throw demo_render_error(settings_path + ": can't render (" + settings_reason + ")");
  }
  const std::string location_reason = location_refusal(location);
  if (!location_reason.empty()) {
    throw demo_render_error(location_path + ": can't render (" + location_reason + ")");
  }

  demo_view view;
  view.ImageWidth = read_size(settings, "ImageWidth", settings_path);
  view.ImageHeight = read_size(settings, "ImageHeight", settings_path);
  view.JitterSeed = int_value(settings, "JitterSeed");
  view.JitterScale = double_value(settings, "JitterScale");
  // A NaN or infinite scale counts as non-zero in jittered(), so it is caught here when the seed
  // is non-zero; with seed 0 the scale is not checked.
  if (jittered(view) && !std::isfinite(view.JitterScale)) {
    throw demo_render_error(settings_path + ": JitterScale must be finite");
  }

  try {
    view.Zoom = parse_zoom(lookup_value(location, "Zoom"));
  } catch (const number_parse_error& error) {
    throw demo_render_error(location_path + ": Zoom: " + error.message());
  }
  const mpfr_srcptr zoom = view.Zoom.backend().data();
  if (!mpfr_number_p(zoom) || mpfr_zero_p(zoom)) {
    throw demo_render_error(location_path + ": Zoom must be finite and non-zero");
  }
  // Has to come before Re and Im are read, since read_coordinate takes working_precision() as its
  // least.
  choose_working_precision(view.Zoom, 1);
  view.Re = read_coordinate(location, "Re", location_path);
  view.Im = read_coordinate(location, "Im", location_path);

  const int32_t iterations = int_value(location, "Iterations");
  // Zero and negative counts fall back to the default, and the memory estimate below uses the
  // count settled here.
  view.Iterations = iterations >= 1 ? iterations : default_iterations;
  if (!renders_directly(view)) {
    const unsigned long bits = reference_orbit_bits(view.Zoom, view.Re, view.Im);
    if (bits > deepest_reference_bits) {
      throw demo_render_error(location_path + ": Zoom " + lookup_value(location, "Zoom") +
                              " and the centre's digits need a reference orbit at " +
                              std::to_string(bits) + " bits, above the " +
                              std::to_string(deepest_reference_bits) +
                              " bits a deep render may take");
    }
    // At 72 bytes a point, or 112 with extended range, the cap is reached near 55 or 35 million
    // iterations.
    const uint64_t bytes =
        deep_memory_bytes(view.Iterations, needs_extended_range(view.Zoom), bits);
    if (bytes > deep_memory_cap) {
      throw demo_render_error(location_path + ": Zoom " + lookup_value(location, "Zoom") +
                              " and Iterations " + std::to_string(view.Iterations) +
                              " need a reference orbit and its tables of " + gigabytes(bytes) +
                              ", above the " + gigabytes(deep_memory_cap) +
                              " a deep render may hold");
    }
  }
  view.matrix = read_view_matrix(location);
  if (!std::isfinite(view.matrix.m00) || !std::isfinite(view.matrix.m01) ||
      !std::isfinite(view.matrix.m10) || !std::isfinite(view.matrix.m11)) {
    throw demo_render_error(location_path + ": view transform is not finite");
  }
  return view;
}

// Compares magnitudes, so a negative Zoom is judged by its absolute value, and exactly 1e13 still
// renders directly.
bool renders_directly(const demo_view& view) {
  MPFR_DECL_INIT(deepest, 53);
  mpfr_set_d(deepest, deepest_direct_zoom, MPFR_RNDN);  // exact: 1e13 is a double
  return mpfr_cmpabs(view.Zoom.backend().data(), deepest) <= 0;
}

bool jittered(const demo_view& view) { return view.JitterSeed != 0 && view.JitterScale != 0; }
