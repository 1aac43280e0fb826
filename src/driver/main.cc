/*
 * Handlers go in first, before run_command_line can write any tile document.
 */
#include "document/unfinished_file.h"
#include "driver/command_line.h"

int main(int argc, char** argv) {
  remove_unfinished_file_on_signals();
  return run_command_line(argc, argv);
}
