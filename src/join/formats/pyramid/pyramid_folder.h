// A pyramid is thousands of files, so it is written into a temporary folder
// beside its place and swapped in whole when complete: an existing pyramid
// stays as it was until then, and a failed or interrupted run removes the
// temporary folder (document/unfinished_file.h), leaving nothing.
#pragma once

#include <string>

class temporary_folder {
 public:
  // Creates ".NAME.XXXXXX" beside `final_path` (NAME its last part). Throws
  // image_error naming `shown`.
  temporary_folder(const std::string& final_path, const std::string& shown);
  // Removes the temporary folder and all in it unless commit() succeeded.
  ~temporary_folder();
  temporary_folder(const temporary_folder&) = delete;
  temporary_folder& operator=(const temporary_folder&) = delete;

  const std::string& path() const { return path_; }

  // Flushes every file written to disk, then puts the folder at its final
  // path: renamed there when nothing stands there, else exchanged with the
  // folder there in one step, and the old one removed. Throws image_error.
  void commit();

 private:
  std::string final_path_;
  std::string shown_;
  std::string path_;
  bool committed_ = false;
};

// Refuses (image_error naming `shown`) to replace `folder` when it exists
// and is not a folder, or is the folder of the run of `location_path` or
// holds it at any depth, or when `is_pyramid` is false for it (an existing
// folder is replaced only when it is an earlier pyramid, or empty).
void check_replaced_folder(const std::string& folder, const std::string& location_path,
                           bool is_pyramid, const std::string& shown);

// Writes `bytes` to a new file `path` (which must not exist). Throws
// image_error naming `shown`.
void write_new_file(const std::string& path, const std::string& bytes, const std::string& shown);

// Renames `from` to `to`, throwing image_error naming `shown`.
void rename_into_place(const std::string& from, const std::string& to, const std::string& shown);
