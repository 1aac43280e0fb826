// The render's output file: written under a temporary name in the output's
// own directory and renamed over the output only when complete and on disk.
// A batch engine that kills a job, a full disk or a failed write then never
// leaves a half-written image under the output's name, and an earlier output
// stays as it was. While the file is written, SIGINT, SIGTERM, SIGHUP and
// SIGQUIT remove it (document/unfinished_file.h).
#pragma once

#include <string>

class render_output_file {
 public:
  // Creates ".NAME.XXXXXX" beside `output_path` (NAME its file name, XXXXXX
  // six random characters) with an ordinary new file's mode. Throws
  // demo_render_error naming the output.
  explicit render_output_file(const std::string& output_path);
  // Removes the temporary file unless commit() succeeded.
  ~render_output_file();
  render_output_file(const render_output_file&) = delete;
  render_output_file& operator=(const render_output_file&) = delete;

  int fd() const { return fd_; }

  // Syncs, closes and renames the file over the output. Throws
  // demo_render_error; the destructor then removes the temporary file.
  void commit();

 private:
  std::string output_path_;
  std::string temporary_path_;
  int fd_ = -1;
  bool committed_ = false;
};
