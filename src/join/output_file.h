// The output is written under a temporary name in its own directory and
// renamed over the output only when complete and on disk, so that a failed
// or interrupted join never leaves a half-written image and an existing
// output stays as it was unless the join succeeds. A signal that ends the
// join removes the temporary file (document/unfinished_file.h).
#pragma once

#include "join/output_target.h"

#include <string>

class temporary_output {
 public:
  // Creates ".NAME.XXXXXX" beside the file that target.replaced names (where
  // the output's symbolic links lead), NAME that file's name, shortened when
  // the whole would pass the directory's limit, and XXXXXX six random letters
  // and digits. A new output gets the mode of an ordinary new file (0666 less
  // the umask); an existing one's mode, and its owner and group where the
  // process may set them, pass to the new file. Throws join_error naming the
  // output.
  explicit temporary_output(const output_target& target);
  // Removes the temporary file unless commit() succeeded.
  ~temporary_output();
  temporary_output(const temporary_output&) = delete;
  temporary_output& operator=(const temporary_output&) = delete;

  int fd() const { return fd_; }

  // Flushes the file to disk, closes it and renames it over the output (the
  // file its links lead to; the links stay).
  // Throws join_error; the temporary file is then removed by the destructor.
  void commit();

 private:
  std::string output_path_;   // for messages
  std::string replaced_path_;
  std::string temporary_path_;
  int fd_ = -1;
  bool committed_ = false;
};
