// The TIFF rows of the success table, a joined TIFF read back with libtiff
// (joined_print.h), and the tags every joined TIFF has.
#pragma once

#include "joined_print.h"
#include "tiff_test_images.h"

// The tags every joined TIFF has, from its kind and compression.
void expect_tiff_tags(const test_tiff& out, png_kind kind, bool deflate = true);

extern const print_reader tiff_print_reader;
