// The names of a run's files: every program that finds a run's tiles (the
// tiler that writes them, the joiner and the preview that read them back)
// derives them here, so the three can never disagree.
#pragma once

#include "document/path_parts.h"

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

// How a name that tile_file_name makes reads back: the row, column and
// extension (from the first character after the indices: ".wzr", or empty)
// of a file name (no directory) that begins with `prefix`. False for any
// other name: only the exact spelling is read ("-0001", not "-001" or
// "-00001"), and only indices of 0 or more, as runs write them.
bool parse_tile_file_name(const std::string& name, const std::string& prefix, int32_t& row,
                          int32_t& column, std::string& extension);

