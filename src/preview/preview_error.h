// A picture the preview cannot put under its tiling. what() names the file
// first: "view.jpg: 640 × 640 pixels, not the view's aspect ...".
#pragma once

#include <stdexcept>

struct preview_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};
