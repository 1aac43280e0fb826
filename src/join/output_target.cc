#include "join/output_target.h"

#include "join/join_error.h"
#include "tiling/tile_naming.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

[[noreturn]] void refuse(const std::string& output, const std::string& why) {
  throw join_error(output + ": " + why);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct input_file {
  struct stat status;
  std::string label;  // "the location document view.wzr"
};

}  // namespace

output_target examine_output(const std::string& location_path, const std::string& output_path) {
  output_target target = follow_output_links(output_path);

  // By name: in the run's directory, a name of the shape of a tile's, whatever
  // its row and column. Such a name is an image of this run or of an earlier
  // one with a larger N, or becomes one that a later join would read.
  const std::string base = make_output_base(location_path);
  const path_parts run_parts = split_path(base);
  const std::string& run_directory = run_parts.directory;
  const std::string& prefix = run_parts.name;
  struct stat run_directory_status {};
  const bool have_run = stat(run_directory.c_str(), &run_directory_status) == 0;
  for (const std::string& name : {target.path, target.replaced}) {
    struct stat directory {};
    int32_t row;
    int32_t column;
    std::string extension;
    const path_parts parts = split_path(name);
    if (have_run && stat(parts.directory.c_str(), &directory) == 0 &&
        same_file(directory, run_directory_status) &&
        parse_tile_file_name(parts.name, prefix, row, column, extension)) {
      refuse(output_path, "is named as the image of tile (" + std::to_string(row) + ", " +
                              std::to_string(column) +
                              "), which the join must not write: choose another name");
    }
  }
  if (!target.exists) return target;

  // As the same file under another name: a hard link, or a symbolic link
  // followed above.
  std::vector<input_file> inputs;
  struct stat status {};
  if (stat(location_path.c_str(), &status) == 0) {
    inputs.push_back({status, "the location document " + location_path});
  }
  if (have_run) {
    std::error_code error;
    std::filesystem::directory_iterator entry(run_directory, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
      int32_t row;
      int32_t column;
      std::string extension;
      if (!parse_tile_file_name(entry->path().filename().string(), prefix, row, column,
                                extension)) {
        continue;
      }
      const std::string name = tile_file_name(base, row, column, extension);
      if (stat(name.c_str(), &status) == 0) inputs.push_back({status, "the tile file " + name});
    }
  }
  for (const input_file& input : inputs) {
    if (same_file(input.status, target.status)) {
      refuse(output_path,
             "is " + input.label + ", which the join would replace: choose another name");
    }
  }

  // What the rename would replace must be an image file the user may write.
  check_replaceable(target);
  return target;
}
