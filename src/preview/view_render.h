// --render: the view itself drawn under the tiling by the demo renderer, so
// that a view's preview shows the picture the tiles will make, a deep view's
// too (by perturbation, as the demo renderer renders it).
#pragma once

#include "preview/backdrop.h"

#include <string>

// The view of `location_path` (and of the settings document beside it, the
// same name ending in .wzs) rendered at `size`, without jitter, as a PNG
// data URI. Throws document_error when a document cannot be read and
// demo_render_error for a view the demo renderer refuses (one whose
// reference orbit would not fit, say), naming the document.
std::string rendered_backdrop(const std::string& location_path, picture_size size);

// The settings document beside a location document: "view.wzr" gives
// "view.wzs", any other name gains ".wzs".
std::string settings_path_beside(const std::string& location_path);
