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

// The whole SVG document, 800 px wide at its nominal size, with the picture
// at `under` (a data URI; empty for none) drawn in the view's frame, under
// the tiling.
std::string draw_preview(const preview_run& run, const std::string& under = "");

// The size of the view's frame in the picture, in px at its nominal size.
struct view_frame {
  double width;
  double height;
};
view_frame preview_view_frame(const preview_run& run);

// How the tiles are named in the picture. When a label "row,column" at
// least 10 px high fits inside every cell, above the tile's dot, each tile
// gets one there (`inside`). Otherwise the rows are numbered at the left of
// the grid and the columns along its top, every `step`-th from 0, where the
// numbers of neighbouring rows and columns stay clear of each other.
struct label_plan {
  bool inside;
  int32_t step;
  double font_px;
};
// Cells of `cell_width` × `cell_height` px with a dot of `dot_radius` px at
// their centre, `factor` × `factor` of them.
label_plan plan_labels(double cell_width, double cell_height, double dot_radius,
                       int32_t factor);
