// Running the built wztile in a directory of its own, and comparing the
// whole directory it leaves behind byte for byte.
#pragma once

#include "run_result.h"
#include "test_files.h"

#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Where a child's standard output goes: captured, or to a device or pipe
// that refuses every write (ENOSPC, EPIPE).
enum class output_sink { captured, full_disk, closed_pipe };

// Runs `binary` in `cwd` with the whole argument vector given (argv[0]
// included), stdin on /dev/null and standard error captured, standard output
// as `sink` says. A finite `file_size_limit` is set as RLIMIT_FSIZE in the
// child, with SIGXFSZ at its default action, which kills a process that does
// not ignore it.
run_result run_program(const std::string& binary, const std::filesystem::path& cwd,
                       const std::vector<std::string>& args,
                       output_sink sink = output_sink::captured,
                       rlim_t file_size_limit = RLIM_INFINITY);

// Runs `binary` in `cwd` with the whole argument vector given (argv[0]
// included) and standard error on a terminal of its own: `err` is what it
// wrote there (the terminal turns "\n" into "\r\n"); standard input and
// output are the caller's.
run_result run_on_terminal(const std::string& binary, const std::filesystem::path& cwd,
                           const std::vector<std::string>& args);

// run_program on the built wztile, both output streams captured.
run_result run_wztile(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                      rlim_t file_size_limit = RLIM_INFINITY);

// A fresh directory for one test, removed with everything in it afterwards.
class scratch_directory {
 public:
  scratch_directory();
  ~scratch_directory();
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Relative path → bytes for every file under a directory; a directory is the
// entry "name/" with no bytes, so a directory standing in for a file shows.
using file_map = std::map<std::string, std::string>;

file_map snapshot(const std::filesystem::path& root);

// Compares the whole directory: the same names, and the same bytes in each.
void expect_files(const std::filesystem::path& dir, const file_map& expected);

// Runs the tool and checks everything it does: status, standard error,
// nothing on standard output, the inputs untouched and exactly `written`
// added to the directory (or replacing what stood at those names).
void expect_run(const std::filesystem::path& dir, const std::vector<std::string>& args,
                int status, const std::string& err, const file_map& written,
                rlim_t file_size_limit = RLIM_INFINITY);
