// wztile-preview: draws a run of wztile as SVG on standard output. Every
// failure is one line "wztile-preview: ..." on standard error and status 1.
#include "cli/gnu_options.h"
#include "cli/program_messages.h"
#include "preview/preview_picture.h"
#include "preview/preview_run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const program = "wztile-preview";

const char* const usage =
    "usage: wztile-preview [OPTION]... parameter.wzr > picture.svg\n"
    "Draws the tiles of a wztile run on the view parameter.wzr as an SVG\n"
    "picture, in the frame of the assembled image.\n"
    "\n"
    "      --help     show this help and exit\n"
    "      --version  show the version and exit\n";

int fail(const std::string& message) {
  print_shown_message(program, message);
  return 1;
}

// Writes all of `text` to standard output; false, with errno set, when the
// disk is full, the pipe closed or any other write fails.
bool write_output(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return false;
  return std::fflush(stdout) == 0;
}

int write_or_fail(const std::string& text) {
  errno = 0;
  if (write_output(text)) return 0;
  return fail(std::string("can't write standard output: ") +
              (errno != 0 ? std::strerror(errno) : "write error"));
}

int run(int argc, char** argv) {
  enum { help, version };
  const std::vector<option_rule> rules = {{"help", 0, false}, {"version", 0, false}};
  const parsed_command_line parsed = parse_gnu_options(
      program, argc, argv, rules, [](std::size_t option, const std::string&) -> std::optional<int> {
        if (option == help) return write_or_fail(usage);
        return write_or_fail(version_line(program));
      });
  if (parsed.exit_status) return *parsed.exit_status;
  if (parsed.operands.size() != 1) {
    return usage_error(program, wrong_operand_count("parameter.wzr", parsed.operands.size()));
  }
  const std::string picture = draw_preview(read_preview_run(parsed.operands[0]));
  return write_or_fail(picture);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe is reported like a full disk, as a failed write, instead of
  // ending the process silently.
  std::signal(SIGPIPE, SIG_IGN);
  return run_reporting_failures(program, [&] { return run(argc, argv); });
}
