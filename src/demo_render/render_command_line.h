// wztile-demo-render's command line: GNU-style options, the three operands,
// and every failure printed once as "wztile-demo-render: FILE: REASON".
#pragma once

// Returns the exit status: 0 when the output is complete, 1 otherwise.
int run_render_command_line(int argc, char** argv);
