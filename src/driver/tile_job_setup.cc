/*
 * Turns the settings and location documents into one tile_job and carries the run up to its tile
 * loop. run_tiling reads the values, derives the working precision from the zoom, picks the tiling
 * and builds the job. The two checks then have to pass before the report goes to stderr and
 * generate_tiles takes over. A refused run therefore ends by exception with no report printed and
 * no tile document written. The other functions keep no state and only answer questions about the
 * job or the location document.
 */
#include "driver/tile_job_setup.h"

#include "driver/room_check.h"
#include "driver/tile_generation.h"
#include "tiling/tile_naming.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// Either high-precision type: a zoom or a coordinate.
template <class Number>
bool is_finite(const Number& x) {
  // True for zero as well: only NaN and the infinities fail, so check_tileable tests Zoom for zero
  // separately.
  return mpfr_number_p(x.backend().data()) != 0;
}

bool is_finite(const tile_offsets& offsets) {
  return std::isfinite(offsets.re) && std::isfinite(offsets.im);
}

}  // namespace

// Only builds the text; run_tiling prints it. The digit after the factor tells mosaicjoin the
// tiling, 1 for stratified and 0 for adjacent: base "a" and factor 4 give "mosaicjoin a 4 1 a.exr"
// when stratified.
std::string tiling_report(const tile_job& job, bool numerical_slopes,
                          bool numerical_de) {
  const std::string& base = job.output_base;
  const std::string n = std::to_string(job.factor);
  if (job.tiling == tiling_kind::stratified) {
    return "using stratified tiling (best quality)\n"
           "after rendering to EXR, assemble final image with mosaicjoin:\n"
           "mosaicjoin " + base + " " + n + " 1 " + base + ".exr\n";
  }
  std::string report = "using adjacent tiling (seams may be visible)\n";
  // The reasons follow the two flags, not the way the tiling was chosen, so adjacent tiling asked
  // for on the command line without numerical differencing prints neither.
  if (numerical_slopes) {
    report += "because of: numerical differencing for slopes (try analytic instead)\n";
  }
  if (numerical_de) {
    report += "because of: numerical differencing for DE (try analytic instead)\n";
  }
  report += "after rendering to EXR, assemble final image with mosaicjoin:\n"
            "mosaicjoin " + base + " " + n + " 0 " + base + ".exr\n"
            "or, after rendering to PNG, assemble final image with ImageMagick:\n"
            "montage " + base + "-*-*.png -mode Concatenate -tile " + n + "x" +
            n + " " + base + ".png\n";
  return report;
}

void check_tileable(const tile_job& job) {
  if (!is_finite(job.Zoom) || mpfr_zero_p(job.Zoom.backend().data())) {
    throw tiling_error("Zoom must be finite and non-zero");
  }
  if (!is_finite(job.Re)) throw tiling_error("Re must be finite");
  if (!is_finite(job.Im)) throw tiling_error("Im must be finite");
  if (job.ImageHeight < 1) throw tiling_error("ImageHeight must be at least 1");
  // Only adjacent tiling sets a lower bound on the width here; a stratified job passes whatever
  // its ImageWidth.
  if (job.tiling == tiling_kind::adjacent && job.ImageWidth < 1) {
    throw tiling_error("ImageWidth must be at least 1");
  }
  // Each rounded step of tile_offset is monotone in the row and the column,
  // so the offsets of the four corner tiles bound those of every tile.
  const int32_t last = job.factor - 1;
  // With factor 4 this tries tiles (0,0), (0,3), (3,0) and (3,3). With factor 1 both entries are 0
  // and the single tile is tried four times, which changes nothing.
  for (int32_t row : {0, last}) {
    for (int32_t column : {0, last}) {
      if (!is_finite(tile_offset(job, row, column))) {
        throw tiling_error("view transform is not finite");
      }
    }
  }
}

numerical_differencing read_numerical_differencing(const key_value_list& location) {
  const int32_t color_method = int_value(location, "ColorMethod");
  const int32_t differences = int_value(location, "Differences");
  const int32_t slopes = int_value(location, "Slopes");
  // Differences 7 is the analytic method: no colouring then differences
  // neighbouring pixels, which sub-pixel shifted tiles would disturb.
  return {slopes != 0 && differences != 7,
          color_method >= 5 && color_method <= 8 && differences != 7};
}

tiling_kind choose_tiling(tiling_mode requested, const numerical_differencing& differencing) {
  // A tiling asked for returns before the differencing is looked at; only automatic gets to the
  // last line, where either flag is enough for adjacent.
  if (requested == tiling_mode::adjacent) return tiling_kind::adjacent;
  if (requested == tiling_mode::stratified) return tiling_kind::stratified;
  return differencing.slopes || differencing.de ? tiling_kind::adjacent
                                                : tiling_kind::stratified;
}

void run_tiling(key_value_list& settings, key_value_list& location,
                int32_t factor, tiling_mode mode,
                const std::string& location_path) {
  const int32_t image_width = int_value(settings, "ImageWidth");
  const int32_t image_height = int_value(settings, "ImageHeight");
  const int32_t jitter_seed = int_value(settings, "JitterSeed");
  const double jitter_scale = double_value(settings, "JitterScale");

  // Zoom first: its exponent sets the precision at which Re and Im are read.
  zoom_float zoom = parse_zoom(lookup_value(location, "Zoom"));
  // Has to stay between the parse of Zoom and those of Re and Im: moved below them, the
  // coordinates would be read at the precision in force before.
  choose_working_precision(zoom, factor);
  coord_float re = parse_coord(lookup_value(location, "Re"));
  coord_float im = parse_coord(lookup_value(location, "Im"));

  const numerical_differencing differencing = read_numerical_differencing(location);

  const view_matrix matrix = read_view_matrix(location);

  // Filled by position: the inner braces are the tile_grid base, the rest follows tile_job's
  // declaration order, so a field added there needs its value at the same place here. zoom, re and
  // im are moved from and must not be read afterwards.
  const tile_job job{{factor, image_width, image_height, matrix,
                      choose_tiling(mode, differencing)},
                     jitter_seed,
                     jitter_scale,
                     std::move(zoom),
                     std::move(re),
                     std::move(im),
                     make_output_base(location_path)};
  check_tileable(job);
  // Needs the lists as they were read, so it comes before generate_tiles, which edits both in
  // place.
  check_room(job, settings, location, location_path);

  const std::string report = tiling_report(job, differencing.slopes, differencing.de);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);

  generate_tiles(job, settings, location);
}
