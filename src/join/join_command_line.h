// wztile-join's command line: GNU-style options, the two operands, and every
// failure printed once as "wztile-join: FILE: REASON".
#pragma once

#include "join/join_run.h"

#include <string>
#include <vector>

// Reads the options and operands into `request` (its jobs already at the
// default). Returns -1 when the join is to run, else the exit status of a
// command line that is done: 0 after --help or --version (printed on
// standard output), 1 after a usage error (printed on standard error).
int read_join_flags(int argc, char** argv, join_request& request);

// Every option's declaration, the program's and the formats', each once,
// in the order of --help and of the manual's OPTIONS.
std::vector<const option_declaration*> join_option_declarations();

// The manual's list of options (doc/wztile-join.1, OPTIONS): the heading
// line of each entry, as roff, in the help's order, made from the
// declarations ('.BI \-\-level " N"'). Apart, in join_manual.cc: only the check
// of the manual asks for it, and the program need not carry it.
std::string manual_option_list();

// The whole program: returns the exit status, 0 when the output is complete.
int run_join_command_line(int argc, char** argv);
