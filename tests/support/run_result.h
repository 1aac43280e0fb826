// What one run of the tool did, whether run as a process (run_tool.h) or in
// process (the whole-run fuzz target).
#pragma once

#include <string>

struct run_result {
  int status;  // the exit status, or 128 + the signal that ended the process
  std::string out;
  std::string err;
};
