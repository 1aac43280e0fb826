#include "join/join_command_line.h"

#include "cli/gnu_options.h"
#include "cli/program_messages.h"
#include "document/unfinished_file.h"
#include "join/formats/png_format.h"
#include "join/png/png_filter.h"

#include <cstdio>
#include <memory>
#include <string>

#ifndef WZTILE_VERSION
#define WZTILE_VERSION "unknown"
#endif

namespace {

constexpr const char* usage_text =
    "usage: wztile-join [options] parameter.wzr output.png|output.exr\n"
    "Assembles the rendered tiles of a wztile run into the final image.\n"
    "\n"
    "  -j, --jobs N     decode and compress on N threads (default: one per\n"
    "                   online CPU)\n"
    "      --level N    PNG deflate level, 0 (none) to 9 (smallest); default 6\n"
    "      --filter F   PNG row filter: none, sub, up, average, paeth or adaptive;\n"
    "                   default none for 8-bit output, sub for 16-bit\n"
    "  -q, --quiet      no progress line, notes or closing line\n"
    "      --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "\n"
    "The tile documents and images are found beside parameter.wzr by wztile's\n"
    "naming rule, the images with the output's extension: view-0000-0000.png\n"
    "and so on for view.png. Nothing is written unless every tile is there.\n";

int refuse(const std::string& text) { return usage_error(join_program, text); }

}  // namespace

int read_join_flags(int argc, char** argv, join_request& request) {
  enum { jobs, level, filter, quiet, help, version };
  const std::vector<option_spec> specs = {{"jobs", 'j', true},   {"level", 0, true},
                                          {"filter", 0, true},   {"quiet", 'q', false},
                                          {"help", 0, false},    {"version", 0, false}};
  auto png = std::make_shared<png_options>();
  const parsed_command_line parsed = parse_gnu_options(
      join_program, argc, argv, specs,
      [&](std::size_t option, const std::string& value) -> std::optional<int> {
        long number = 0;
        switch (option) {
          case jobs:
            if (!read_whole_number(value, 1, 4096, number)) {
              return refuse("invalid number of jobs '" + value +
                            "' (a whole number from 1 to 4096)");
            }
            request.jobs = static_cast<unsigned>(number);
            break;
          case level:
            if (!read_whole_number(value, 0, 9, number)) {
              return refuse("invalid PNG level '" + value + "' (0 to 9)");
            }
            png->level = static_cast<int>(number);
            break;
          case filter: {
            png_filter chosen;
            if (!parse_png_filter(value, chosen)) {
              return refuse("invalid PNG filter '" + value +
                            "' (none, sub, up, average, paeth or adaptive)");
            }
            png->filter = chosen;
            break;
          }
          case quiet:
            request.quiet = true;
            break;
          case help:
            return print_and_exit(usage_text);
          case version:
            return print_and_exit(std::string(join_program) + " " WZTILE_VERSION "\n");
        }
        return std::nullopt;
      });
  if (parsed.exit_status) return *parsed.exit_status;
  if (parsed.operands.size() != 2) {
    return refuse(wrong_operand_count("parameter.wzr and an output image", parsed.operands.size()));
  }
  request.location_path = parsed.operands[0];
  request.output_path = parsed.operands[1];
  request.output.records.push_back(std::move(png));
  return -1;
}

int run_join_command_line(int argc, char** argv) {
  return run_reporting_failures(join_program, [&] {
    join_request request;
    request.jobs = online_cpus();
    const int status = read_join_flags(argc, argv, request);
    if (status >= 0) return status;
    // Before any thread starts, so that every thread has the handlers.
    remove_unfinished_file_on_signals();
    run_join(request);
    return 0;
  });
}
