// A join that cannot be done, and the name its messages begin with. what()
// is the message without the program's name, naming the file first, on one
// line; `lines` are shown under it, one a line (the tiles to render again).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The program's name, first on each of its lines on standard error.
inline constexpr char join_program[] = "wztile-join";

struct join_error : std::runtime_error {
  explicit join_error(const std::string& message, std::vector<std::string> more_lines = {})
      : std::runtime_error(message), lines(std::move(more_lines)) {}
  std::vector<std::string> lines;
};
