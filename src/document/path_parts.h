// A path as the system reads it: the directory a name stands in.
#pragma once

#include <string>

// A path split at its last "/": the directory ("." when there is none, "/"
// for a name in the root) and the name after it.
struct path_parts {
  std::string directory;
  std::string name;
};

path_parts split_path(const std::string& path);

// Whether `path` ends in `suffix`, letters compared without case (".PNG"
// is ".png"): how every program tells a file's format by its name.
bool ends_with_folded(const std::string& path, const std::string& suffix);
