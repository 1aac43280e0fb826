#include "cli/gnu_options.h"

#include "cli/program_messages.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Long options are told apart from short ones by codes above any letter.
constexpr int first_long_code = 256;

}  // namespace

parsed_command_line parse_gnu_options(const char* program, int argc, char** argv,
                                      const std::vector<option_rule>& rules,
                                      const option_handler& handle) {
  std::vector<option> long_options;
  // ':' first: a missing value is told from an unknown option.
  std::string short_options = ":";
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const option_rule& rule = rules[i];
    const int code = rule.short_name != 0 ? rule.short_name : first_long_code + static_cast<int>(i);
    long_options.push_back(
        {rule.long_name, rule.takes_value ? required_argument : no_argument, nullptr, code});
    if (rule.short_name != 0) {
      short_options += rule.short_name;
      if (rule.takes_value) short_options += ':';
    }
  }
  long_options.push_back({nullptr, 0, nullptr, 0});

  parsed_command_line parsed;
  opterr = 0;  // the messages are the program's own
  optind = 0;  // 0, not 1: glibc then forgets a cluster left half read by an earlier parse
  for (;;) {
    const int c = getopt_long(argc, argv, short_options.c_str(), long_options.data(), nullptr);
    if (c == -1) break;
    if (c == ':') {
      // A short option is named by its letter alone, which may sit in a
      // cluster such as -qj (where argv[optind - 1] can be another argument
      // altogether); a long option as it was written. A value missing can
      // only be the last argument's.
      parsed.exit_status = usage_error(
          program, "option '" +
                       (optopt > 0 && optopt < first_long_code &&
                                std::strncmp(argv[optind - 1], "--", 2) != 0
                            ? std::string("-") + static_cast<char>(optopt)
                            : std::string(argv[optind - 1])) +
                       "' needs a value");
      return parsed;
    }
    if (c == '?') {
      // glibc gives an unknown long option optopt 0, and a long option
      // given a value it does not take its own code, 'q' for --quiet=x.
      parsed.exit_status = usage_error(
          program, unrecognized_option(
                       optopt > 0 && optopt < first_long_code &&
                               std::strchr(short_options.c_str() + 1, optopt) == nullptr
                           ? std::string("-") + static_cast<char>(optopt)
                           : std::string(argv[optind - 1])));
      return parsed;
    }
    std::size_t index = 0;
    if (c >= first_long_code) {
      index = static_cast<std::size_t>(c - first_long_code);
    } else {
      while (rules[index].short_name != c) ++index;
    }
    parsed.exit_status = handle(index, rules[index].takes_value ? optarg : "");
    if (parsed.exit_status) return parsed;
  }
  for (int i = optind; i < argc; ++i) parsed.operands.push_back(argv[i]);
  return parsed;
}

bool read_whole_number(const std::string& text, long low, long high, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

int print_and_exit(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

unsigned online_cpus() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<unsigned>(count) : 1u;
}

std::optional<std::string> read_jobs(const std::string& value, unsigned& jobs) {
  long number = 0;
  if (!read_whole_number(value, 1, 4096, number)) {
    return "invalid number of jobs '" + value + "' (a whole number from 1 to 4096)";
  }
  jobs = static_cast<unsigned>(number);
  return std::nullopt;
}

std::string fewer_threads_note(const char* doing, unsigned started, unsigned asked,
                               const std::string& reason) {
  return std::string("note: ") + doing + " on " + std::to_string(started) +
         (started == 1 ? " thread" : " threads") + " of the " + std::to_string(asked) +
         " asked for (no more could be started: " + reason + ")";
}

std::string version_line(const char* program) {
  return std::string(program) + " " WZTILE_VERSION "\n";
}
