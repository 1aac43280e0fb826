// wztile-preview: draws a run of wztile as SVG on standard output. Every
// failure is one line "wztile-preview: ..." on standard error and status 1.
#include "cli/gnu_options.h"
#include "cli/program_messages.h"
#include "preview/preview_picture.h"
#include "preview/preview_run.h"
#include "preview/view_render.h"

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
    "      --under=IMAGE  draw the PNG or JPEG picture IMAGE of the whole view\n"
    "                     under the tiles (of the view's aspect; shrunk to the\n"
    "                     preview's size when larger), embedded in the SVG\n"
    "      --render       draw the view itself under the tiles, rendered by the\n"
    "                     demo renderer from parameter.wzr and the settings\n"
    "                     document beside it (.wzs), at any depth\n"
    "      --help         show this help and exit\n"
    "      --version      show the version and exit\n";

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
  enum { help, version, under, render };
  const std::vector<option_rule> rules = {
      {"help", 0, false}, {"version", 0, false}, {"under", 0, true}, {"render", 0, false}};
  std::optional<std::string> under_path;
  bool render_view = false;
  const parsed_command_line parsed = parse_gnu_options(
      program, argc, argv, rules,
      [&](std::size_t option, const std::string& value) -> std::optional<int> {
        if (option == help) return write_or_fail(usage);
        if (option == version) return write_or_fail(version_line(program));
        if (option == under) under_path = value;
        if (option == render) render_view = true;
        return std::nullopt;
      });
  if (parsed.exit_status) return *parsed.exit_status;
  if (parsed.operands.size() != 1) {
    return usage_error(program, wrong_operand_count("parameter.wzr", parsed.operands.size()));
  }
  if (under_path && render_view) {
    return usage_error(program, "--under and --render both draw under the tiles: give one");
  }
  const preview_run preview = read_preview_run(parsed.operands[0]);
  std::string backdrop;
  const picture_size size = backdrop_size(preview_view_frame(preview));
  if (under_path) {
    backdrop = backdrop_from_file(*under_path, preview.ImageWidth, preview.ImageHeight, size);
  } else if (render_view) {
    backdrop = rendered_backdrop(parsed.operands[0], size);
  }
  return write_or_fail(draw_preview(preview, backdrop));
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe is reported like a full disk, as a failed write, instead of
  // ending the process silently.
  std::signal(SIGPIPE, SIG_IGN);
  return run_reporting_failures(program, [&] { return run(argc, argv); });
}
