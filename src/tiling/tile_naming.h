// The names of a run's files: every program that finds a run's tiles (the
// tiler that writes them, the joiner and the preview that read them back)
// derives them here, so the three can never disagree.
#pragma once

#include <cstdint>
#include <string>

// The location path without its last extension: everything before the last
// "." anywhere in the path, or the whole path when it has none.
std::string make_output_base(const std::string& location_path);

// output_base-RRRR-CCCC.ext, indices zero-filled to at least four digits.
std::string tile_file_name(const std::string& output_base, int32_t row,
                           int32_t column, const std::string& extension);

// The same name written into `name`, reusing its storage: the tile loop names
// thousands of files and allocates nothing for them after the first.
void assign_tile_file_name(std::string& name, const std::string& output_base,
                           int32_t row, int32_t column, const std::string& extension);

// How a file name reads back: true when `name` is exactly what tile_file_name
// writes for `prefix` (an output base without its directory), some row and
// column of 0 or more and an extension of a "." and at least one more
// character, which are then set.
bool parse_tile_file_name(const std::string& name, const std::string& prefix, int32_t& row,
                          int32_t& column, std::string& extension);
