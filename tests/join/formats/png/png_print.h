// The PNG rows of the success table, and a joined PNG read back with libpng
// (joined_print.h).
#pragma once

#include "joined_print.h"

extern const print_reader png_print_reader;
