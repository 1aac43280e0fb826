/*
 * Hands the arguments to the command line code and returns its result as the exit status.
 */
#include "join/join_command_line.h"

int main(int argc, char** argv) { return run_join_command_line(argc, argv); }
