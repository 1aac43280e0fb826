// Writing an output file safely, for every program that writes one image or
// document whole: what stands at the output's name is examined first (its
// symbolic links followed, only a regular file the user may write
// replaced), then the file is written under a temporary name in the same
// directory and renamed over the output only when complete and on disk. A
// failed or interrupted run then never leaves a half-written file, and an
// existing output stays as it was unless the run succeeds. A signal that
// ends the run removes the temporary file (document/unfinished_file.h).
#pragma once

#include <sys/stat.h>

#include <future>
#include <stdexcept>
#include <string>

// An output that cannot be replaced or written. what() names the output
// first: "view.png: can't replace it: not a regular file".
struct output_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct output_target {
  std::string path;      // as given, the name every message uses
  std::string replaced;  // the file to replace: `path`, or where its symbolic links lead
  bool exists = false;   // whether `replaced` exists now
  struct stat status {};  // its status when it does
};

// Follows `output_path`'s symbolic links to the file they lead to (the
// links stay: the file is replaced, not the link). A name that is not there
// yet is a new file; any other failure throws output_error.
output_target follow_output_links(const std::string& output_path);

// Refuses (output_error) an existing target that is a directory, a special
// file (a FIFO, a device) or a file the user may not open for writing.
void check_replaceable(const output_target& target);

// The six characters that make a temporary name unique, as mkstemp's
// would be: random letters and digits. The name is made here rather than
// by mkstemp or mkdtemp so that it can be published, whole, before the
// file or folder exists: a signal at any moment then removes it or finds
// none, and never leaves one behind.
std::string unique_suffix();

// How many names are tried before the creation of a temporary gives up:
// as many as the C library's mkstemp and mkdtemp try.
constexpr int temporary_name_tries = 238328;

// Gives the file or folder open at `fd` the mode of `old`, and its owner
// and group where the process may set them (root may; anyone may set the
// group to one of their own). Without the owner, set-user-ID and
// set-group-ID bits are not passed on.
void keep_mode_and_owner(int fd, const struct stat& old);

class temporary_output {
 public:
  // Creates ".NAME.XXXXXX" beside the file that target.replaced names, NAME
  // that file's name, shortened when the whole would pass the directory's
  // limit, and XXXXXX six random letters and digits. A new output gets the
  // mode of an ordinary new file (0666 less the umask); an existing one's
  // mode, and its owner and group where the process may set them, pass to
  // the new file. Throws output_error naming the output.
  explicit temporary_output(const output_target& target);
  // Removes the temporary file unless commit() succeeded.
  ~temporary_output();
  temporary_output(const temporary_output&) = delete;
  temporary_output& operator=(const temporary_output&) = delete;

  int fd() const { return fd_; }

  // Called now and then as a long output grows: has a thread of its own put
  // what is written so far on disk, unless the last flush still runs, so
  // that commit() waits only for the last few megabytes rather than for the
  // whole file while the other cores have nothing to do. A flush's failure
  // is commit()'s to report (the system reports it only once).
  void write_behind();

  // Flushes the file to disk, closes it and renames it over the output (the
  // file its links lead to; the links stay). Throws output_error; the
  // temporary file is then removed by the destructor.
  void commit();

 private:
  std::string output_path_;   // for messages
  std::string replaced_path_;
  std::string temporary_path_;
  // Waits for a flush that write_behind started; its errno, or 0.
  int finish_flushing();

  int fd_ = -1;
  bool committed_ = false;
  std::future<int> flushing_;  // write_behind's flush
  int flush_error_ = 0;        // the first one that failed
};
