// Deep views by perturbation. One reference orbit Z_n at the view's centre
// (reference_orbit.h) serves every pixel, which iterates in hardware
// floating point only its difference z_n from it,
//   z_{n+1} = 2 Z_n z_n + z_n² + c,
// c the pixel's offset M · (x, y) / Zoom from the centre, made from its
// position in view units without going through its point, so that it
// keeps its digits at any depth. Its full value is Z_n + z_n, from which
// the escape count N and the smooth count NF are taken as escape_count
// takes them.
//
// Rebasing: when |Z_n + z_n| < |z_n|, the pixel's orbit has come nearer 0
// than the reference's, and the difference would carry the reference's
// rounding into a small number; the pixel goes on with z = Z_n + z_n from
// n = 0, the reference's start, where Z_0 = 0. It does the same when the
// reference ends (escapes) before the pixel does, so one reference serves
// the whole view, even one whose centre escapes early.
//
// Long stretches of the orbit are skipped with the bilinear steps of
// step_tables.h. The differences are doubles up to a Zoom of about 1e290,
// extended_float deeper.
//
// A pixel's computation depends on nothing but the view, its row and its
// column, so the image is the same for any number of threads.
//
// Public functions: deep_renderer (its constructor and pixel) and
// perturbation_switches (for tests: rebasing and the steps turned off).
#pragma once

#include "demo_render/demo_view.h"
#include "demo_render/escape_count.h"
#include "demo_render/extended_float.h"
#include "demo_render/reference_orbit.h"
#include "demo_render/step_tables.h"

#include <cstdint>

// Both on for every render; the tests turn one off to show what it mends.
struct perturbation_switches {
  bool rebase = true;
  bool skip_steps = true;
};

// The reference and its tables of one view, built once and then read by
// every thread.
class deep_renderer {
 public:
  // The tables are made on the threads of `pool` when it is given.
  explicit deep_renderer(const demo_view& view, perturbation_switches switches = {},
                         job_pool* pool = nullptr);

  // The escape of pixel (row, column), with the pixel convention and jitter
  // of pixel_point.h.
  escape pixel(int32_t row, int32_t column) const;

  const reference_orbit& orbit() const { return orbit_; }

 private:
  const demo_view& view_;
  perturbation_switches switches_;
  bool extended_;
  reference_orbit orbit_;
  double inverse_zoom_;             // 1 / Zoom, when doubles suffice
  extended_float inverse_zoom_wide_;
  step_tables<double> tables_;
  step_tables<extended_float> tables_wide_;
};
