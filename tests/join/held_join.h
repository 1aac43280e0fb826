// A join held part way, for the tests that signal it there: tile (1, 0) of
// a 2 × 2 adjacent run of 3 × 2 8-bit RGB PNG tiles is a named pipe, so that
// the join waits until the test feeds it, first for the check of every tile
// before the join, then while the first row of tiles is already written to
// the temporary file. An earlier output stands at the output's name
// throughout.
#pragma once

#include "run_tool.h"

#include <sys/types.h>

#include <filesystem>
#include <string>

class held_join {
 public:
  // Starts wztile-join -q -j 2 view.wzr OUTPUT in `dir`; `ignore_hangup`
  // starts it as nohup does, SIGHUP ignored.
  held_join(const std::filesystem::path& dir, const std::string& output, bool ignore_hangup);

  // The join now waits to read the tile: the moment for a signal.
  pid_t pid() const { return pid_; }

  // Lets the join go on: the tile's bytes, then its end.
  void release();

  // Ends the pipe's feeding and waits for the join; returns its wait status.
  int wait();

  // What stood before, but for the pipe.
  file_map before_but_the_pipe() const;

 private:
  bool temporary_exists() const;
  void feed();

  std::filesystem::path dir_;
  std::string output_;
  std::filesystem::path pipe_;
  std::string bytes_;
  file_map before_;
  pid_t pid_ = -1;
  int fd_ = -1;
};
