// wztile-preview: draws a run of wztile as SVG on standard output. Every
// failure is one line "wztile-preview: ..." on standard error and status 1.
#include "cli/program_messages.h"
#include "document/key_value_document.h"
#include "preview/preview_picture.h"
#include "preview/preview_run.h"
#include "tiling/tile_run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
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
  print_message(program, message);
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
  std::vector<std::string> operands;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (!options_done && argument == "--") {
      options_done = true;
    } else if (!options_done && argument == "--help") {
      return write_or_fail(usage);
    } else if (!options_done && argument == "--version") {
      return write_or_fail(std::string(program) + " " WZTILE_VERSION "\n");
    } else if (!options_done && argument.size() > 1 && argument[0] == '-') {
      return usage_error(program, unrecognized_option(argument));
    } else {
      operands.push_back(argument);
    }
  }
  if (operands.size() != 1) {
    return usage_error(program, wrong_operand_count("parameter.wzr", operands.size()));
  }
  const std::string picture = draw_preview(read_preview_run(operands[0]));
  return write_or_fail(picture);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe is reported like a full disk, as a failed write, instead of
  // ending the process silently.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run(argc, argv);
  } catch (const document_error& error) {
    return fail(error.what());
  } catch (const tile_run_error& error) {
    return fail(error.what());
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}
