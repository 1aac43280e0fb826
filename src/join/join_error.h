// A join that cannot be done. what() is the message without the program's
// name, naming the file first; it may hold a second line (the tiles to
// render again).
#pragma once

#include <stdexcept>

struct join_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};
