// What stands where the output goes, examined before anything is read: the
// join must never replace one of its own inputs, nor something that is no
// image file, nor a file the user could not write.
#pragma once

#include "document/output_file.h"

#include <string>

// Follows the output's symbolic links to the file they lead to, and refuses
// (join_error naming `output_path`; output_error for what any output file
// refuses, document/output_file.h) an output that is, by name or as the
// same file through a link, the location document, a file named like a tile
// of this run (any row, column and extension: the run's documents, this
// run's images, an earlier larger run's), or an existing directory, special
// file or file the user may not open for writing.
output_target examine_output(const std::string& location_path, const std::string& output_path);
