// The output is written under a temporary name in its own directory and
// renamed over the output only when complete and on disk, so that a failed
// or interrupted join never leaves a half-written image and an existing
// output stays as it was unless the join succeeds. A signal that ends the
// join removes the temporary file (document/unfinished_file.h).
#pragma once

#include <string>

class temporary_output {
 public:
  // Creates ".NAME.XXXXXX" beside `output_path` with the mode of an ordinary
  // new file (0666 less the umask), XXXXXX standing for six random letters
  // and digits. Throws join_error naming the output.
  explicit temporary_output(const std::string& output_path);
  // Removes the temporary file unless commit() succeeded.
  ~temporary_output();
  temporary_output(const temporary_output&) = delete;
  temporary_output& operator=(const temporary_output&) = delete;

  int fd() const { return fd_; }

  // Flushes the file to disk, closes it and renames it over the output.
  // Throws join_error; the temporary file is then removed by the destructor.
  void commit();

 private:
  std::string output_path_;
  std::string temporary_path_;
  int fd_ = -1;
  bool committed_ = false;
};
