/*
 * Hands the arguments to run_render_command_line, whose result becomes the exit status.
 */
#include "demo_render/render_command_line.h"

int main(int argc, char** argv) { return run_render_command_line(argc, argv); }
