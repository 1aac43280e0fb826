// wztile-join's command line: GNU-style options, the two operands, and every
// failure printed once as "wztile-join: FILE: REASON".
#pragma once

// Returns the exit status: 0 when the output is complete, 1 otherwise.
int run_join_command_line(int argc, char** argv);
