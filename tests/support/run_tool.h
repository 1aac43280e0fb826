// Running the built wztile in a directory of its own, and comparing the
// whole directory it leaves behind byte for byte.
#pragma once

#include "run_result.h"
#include "test_files.h"

#include <sys/resource.h>
#include <sys/types.h>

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

// How start_program begins a child, beyond chdir and its streams.
struct child_options {
  int ignored_signal = 0;      // ignored on entry, as nohup does with SIGHUP
  bool ordinary_user = false;  // as root: as nobody (hand_over its directory first)
  bool no_threads = false;     // RLIMIT_NPROC 0: no thread or process can be started
  rlim_t address_space = RLIM_INFINITY;  // RLIMIT_AS in bytes
  mode_t umask_bits = 022;
};

// Every signal whose default action ends a process, and that a process can
// catch.
extern const std::vector<int> ending_signals;

// Starts `binary` in `cwd` as a child of the test, with the whole argument
// vector given (argv[0] included), standard input and output on /dev/null
// and standard error into `err_path`. Core dumps are off (SIGQUIT and SIGXCPU
// would leave one), the signal mask is empty and every ending signal and
// SIGXFSZ start at their default action, but for options.ignored_signal.
pid_t start_program(const std::string& binary, const std::filesystem::path& cwd,
                    const std::vector<std::string>& args, const child_options& options,
                    const std::filesystem::path& err_path);

// What a child started by start_program wrote to `err_path`. In the
// AddressSanitizer build, less the sanitizer's own warning that it could
// not find a thread's stack bounds: it comes when a signal ends the run on
// a thread the sanitizer has not finished starting or stopping, and says
// nothing of the program.
std::string child_messages(const std::filesystem::path& err_path);

// waitpid that outlasts EINTR; returns the wait status.
int wait_for(pid_t pid, int flags = 0);

// Whether an ordinary_user child may run `binary`: always unless root, and
// as root whether nobody may reach and execute it (a clone under a private
// home directory is out of nobody's reach).
bool ordinary_user_may_run(const std::string& binary);

// As root, makes nobody the owner of `dir` and everything in it, as the files
// of an ordinary user stand in their own directory; as anyone else, nothing.
void hand_over(const std::filesystem::path& dir);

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
// entry "name/" with no bytes, so a directory standing in for a file shows;
// a FIFO is "name|", never opened.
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
