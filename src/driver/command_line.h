// The entry of the tool: the command line, the two documents and the views
// that the tiler refuses before it sets up a job.
#pragma once

// The whole tool: checks argv, loads both documents, refuses untileable views,
// runs the tiling and prints every message on standard error. Returns the exit
// status: 0 after a complete run, 1 otherwise.
int run_command_line(int argc, char** argv);
