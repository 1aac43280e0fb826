// A pyramid is thousands of files, so it is written into a temporary folder
// beside its place and put in place whole when complete: an existing
// pyramid stays as it was until then, and a failed or interrupted run
// removes the temporary folder (document/unfinished_file.h), leaving
// nothing.
//
// IIIF is one folder, put in place by one exchange of names. Deep Zoom is
// three names side by side, NAME.dzi, NAME.html and NAME_files, which no
// one rename can change together, so the commit is five renames, with the
// ending signals held until they are done, each leaving every document that
// stands beside the tiles a document of those tiles:
//
//   1. NAME.dzi into the old NAME_files/.descriptor;
//   2. NAME.html into the old NAME_files/.page;
//   3. the new folder, holding its own .descriptor and .page, exchanged
//      with NAME_files (the old one, with its documents, is now the
//      temporary);
//   4. NAME_files/.page to NAME.html;
//   5. NAME_files/.descriptor to NAME.dzi;
//
// then the old folder is removed. A document whose bytes stay the same (a
// pyramid joined again alike) is not moved aside, so that it never goes
// missing. Only a death that can't be caught (kill -9, a crash) can leave
// the names between two steps: after 1 or 2 the old pyramid without a
// document, after 3 or 4 the new one without one, and the temporary. The
// next run of the same output mends that first (recover_pyramid): a
// document inside the folder goes beside it, and a temporary whose run has
// ended is removed.
#pragma once

#include <sys/stat.h>

#include <string>

// The names a pyramid stands at.
struct pyramid_names {
  std::string folder;      // NAME_files, or DIR
  std::string descriptor;  // NAME.dzi; empty for IIIF, whose documents are in DIR
  std::string page;        // NAME.html; or empty
};

// Where the Deep Zoom documents wait inside the folder.
constexpr const char* hidden_descriptor = ".descriptor";
constexpr const char* hidden_page = ".page";

class temporary_folder {
 public:
  // Creates ".NAME.XXXXXX" beside `names.folder` (NAME its last part), with
  // the mode, owner and group of the folder there, if one is, else of any
  // new folder. Throws image_error naming `shown`.
  temporary_folder(const pyramid_names& names, const std::string& shown);
  // Removes the temporary folder and all in it unless commit() succeeded.
  ~temporary_folder();
  temporary_folder(const temporary_folder&) = delete;
  temporary_folder& operator=(const temporary_folder&) = delete;

  const std::string& path() const { return path_; }

  // Writes `bytes` to a new file `file` inside the folder; with `mode_of`
  // an existing file, with its mode, owner and group. Throws image_error
  // naming `shown` and the file by the name it will have.
  void write_file(const std::string& file, const std::string& bytes,
                  const std::string& mode_of = "") const;
  // Makes the folder `folder` inside it, unless it is there.
  void make_folder(const std::string& folder) const;
  // Copies the folder `from` and everything in it to `to` inside it.
  void copy_folder(const std::string& from, const std::string& to) const;

  // Flushes every file written to disk, then puts the folder and the Deep
  // Zoom documents it holds in place, as above. Throws image_error.
  void commit();

 private:
  // The name `inside` (a path in the folder) will have once in place.
  std::string final_name(const std::string& inside) const;

  pyramid_names names_;
  std::string shown_;
  std::string path_;
  int fd_ = -1;  // the folder, locked while this run lives
  bool committed_ = false;
};

// Mends what a run of these names that was killed part way left: a
// temporary whose run has ended is removed, the old folder moved aside on
// a file system without the exchange is put back, and a document waiting
// in the folder goes beside it where nothing, or a file of its kind,
// stands. Changes nothing when no run was cut short.
void recover_pyramid(const pyramid_names& names);

// Refuses (image_error naming `shown`), before anything is written, to
// replace what stands at `names`: a folder that exists and is not a
// folder, is the folder of the run of `location_path` or holds it at any
// depth, holds no pyramid (`is_pyramid` false) and is not empty, or may
// not be written; a page (NAME.html, or DIR/index.html) that is a folder,
// no regular file, no page the joiner wrote, or may not be written.
void check_pyramid_names(const pyramid_names& names, const std::string& location_path,
                         bool is_pyramid, const std::string& shown);
