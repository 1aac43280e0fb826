// The picture that wztile-preview draws: a run's tiles in the frame of the
// assembled image. Pixel rows grow with view y and columns with view x, so
// row 0 is at the top and column 0 at the left whatever the view's rotation
// and stretch; a pair of arrows shows where +Re and +Im point in that frame.
//
// SVG is plain text; the picture is written here without a library.
#pragma once

#include "preview/preview_run.h"

#include <cstdint>
#include <string>
#include <vector>

// The whole SVG document, 800 px wide at its nominal size.
std::string draw_preview(const preview_run& run);

// How many rows and columns apart labels stand so that a label of
// `label_length` characters, at least 10 px high, fits in the cells it
// stands for (cells of `cell_width` × `cell_height` px); and the font size.
struct label_plan {
  int32_t step;
  double font_px;
};
label_plan plan_labels(double cell_width, double cell_height, int label_length);
