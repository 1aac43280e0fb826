// GNU-style option parsing for the programs with GNU habits, one parser
// for all: long options may be abbreviated to any unambiguous prefix,
// short options cluster (-qj4), "--" ends the options and operands may come
// between them. What an option means is the program's; this reads the words.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct option_rule {
  const char* long_name;  // "jobs"
  char short_name;        // 'j', or 0 for a long option only
  bool takes_value;
};

struct parsed_command_line {
  // Set when the command line is done with: the exit status, after a usage
  // error (printed, status 1) or whatever an option's handler returned.
  std::optional<int> exit_status;
  std::vector<std::string> operands;
};

// Called for each option in the order given, with its index in the rules
// and its value (empty when it takes none). Returns an exit status to stop
// there (after --help, a value it refuses), or nothing to go on.
using option_handler =
    std::function<std::optional<int>(std::size_t option, const std::string& value)>;

// Reads argv[1 …]. An unknown option, a value missing or one given to an
// option that takes none is a usage error of `program`, printed as
// usage_error prints it.
parsed_command_line parse_gnu_options(const char* program, int argc, char** argv,
                                      const std::vector<option_rule>& rules,
                                      const option_handler& handle);

// A whole decimal number from `low` to `high`, nothing else: the value of
// an option such as -j.
bool read_whole_number(const std::string& text, long low, long high, long& value);

// --help's or --version's text on standard output, written and flushed:
// returns 0, else 1 (a full disk, a closed pipe).
int print_and_exit(const std::string& text);

// The default of -j: one thread per online CPU, at least 1.
unsigned online_cpus();

// -j's value, a whole number from 1 to 4096, into `jobs`; or the message
// that refuses it ("invalid number of jobs 'x' (a whole number from 1 to
// 4096)") with `jobs` unchanged.
std::optional<std::string> read_jobs(const std::string& value, unsigned& jobs);

// The note of a run that got fewer threads than -j asked for: "note:
// joining on 1 thread of the 8 asked for (no more could be started:
// REASON)", `doing` being "joining" or "rendering".
std::string fewer_threads_note(const char* doing, unsigned started, unsigned asked,
                               const std::string& reason);

// --version's line, "PROGRAM VERSION" and a line end: the project's one
// version for every program.
std::string version_line(const char* program);
