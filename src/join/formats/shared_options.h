// The options that several formats take, each declared once here, above
// the format folders, so that every format that takes one reads and
// refuses it alike and --help describes it once. A format says in its
// record that it takes one (image_format::options), where it stores the
// value and, when it has one, its own default; the help's words are the
// formats', as {formats} and {defaults} there say.
#pragma once

#include "join/formats/image_format.h"

// --level N: a deflate level, 0 to 9.
extern const option_declaration deflate_level_option;

// --dpi N: the print's resolution in whole dots per inch, 1 to 1000000.
// Every format that takes it stores it alike, with store_print_dpi.
extern const option_declaration print_dpi_option;
void store_print_dpi(const option_value& value, sink_options& options);

// --quality Q: a lossy coder's quality, 1 to 100.
extern const option_declaration quality_option;
