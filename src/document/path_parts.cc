/*
 * Pure string work on paths: one helper cuts at the last slash, the other compares endings without
 * case.
 */
#include "document/path_parts.h"

#include <cctype>

path_parts split_path(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  // A trailing slash leaves an empty name: "a/b/" gives "a/b" and "".
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool ends_with_folded(const std::string& path, const std::string& suffix) {
  if (path.size() < suffix.size()) return false;
  const std::size_t start = path.size() - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    // tolower is undefined for negative values, which a plain char may hold.
    const auto a = static_cast<unsigned char>(path[start + i]);
    const auto b = static_cast<unsigned char>(suffix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}
