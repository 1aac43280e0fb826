// A joined PNG read back with libpng for the success table (joined_print.h).
#pragma once

#include "joined_print.h"

extern const print_reader png_print_reader;
