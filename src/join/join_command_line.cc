#include "join/join_command_line.h"

#include "cli/gnu_options.h"
#include "cli/program_messages.h"
#include "document/unfinished_file.h"
#include "join/formats/format_registry.h"
#include "join/join_memory.h"
#include "join/missing_tiles.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The help's own lines; the formats' come from their records.
constexpr const char* usage_head = "usage: wztile-join [options] parameter.wzr ";
constexpr const char* other_usage_head = "       wztile-join [options] parameter.wzr ";
constexpr const char* missing_usage_head = "       wztile-join --missing [-0] [-j N] parameter.wzr ";
constexpr const char* summary_text =
    "Assembles the rendered tiles of a wztile run into the final image.\n"
    "\n"
    "  -j, --jobs N     decode and compress on N threads (default: one per\n"
    "                   online CPU)\n"
    "      --tiles F    the tile images' format: png or exr (default: the\n"
    "                   output's, png for a TIFF)\n";
constexpr const char* memory_text_lines =
    "      --memory SIZE\n"
    "                   refuse a join that needs more memory than SIZE (bytes,\n"
    "                   or with K, M, G or T); default half the physical memory\n";
constexpr const char* closing_text =
    "      --shrink N   write the mean of each N x N block of the joined print,\n"
    "                   a print N times smaller each way (stratified tiling of\n"
    "                   factor N: the anti-aliased print of the view's size)\n"
    "      --partial    join the tiles there are: a missing or broken tile is\n"
    "                   stood in for by a grey checkerboard (adjacent) or by the\n"
    "                   first usable tile's samples (stratified)\n"
    "      --location   carry the view's location document in a web pyramid too,\n"
    "                   as location.wzr beside its tiles, linked from its page\n"
    "      --no-location\n"
    "                   leave the view's location document out of the print\n"
    "                   (by default a PNG, TIFF or OpenEXR carries it)\n"
    "  -q, --quiet      no progress line, notes or closing line\n"
    "      --missing    write no image: list the tiles still to render on\n"
    "                   standard output, one base name a line, for a batch\n"
    "                   engine to render (view-0002-0003 for view-0002-0003.png)\n"
    "  -0, --null       with --missing, end each name with a NUL, not a newline\n"
    "      --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "\n"
    "The tile documents and images are found beside parameter.wzr by wztile's\n"
    "naming rule, the images with the output's extension: view-0000-0000.png\n"
    "and so on for view.png, and .png for a TIFF (.tif or .tiff). Nothing is\n"
    "written unless every tile is there, or --partial is given.\n";

constexpr long max_shrink = 65535;

// The whole help: the usage lines with every format's operand, the
// options with each format's own, the closing paragraphs.
std::string usage_text() {
  std::string operands;
  std::string other_usages;
  std::string format_lines;
  std::string paragraphs;
  bool first = true;
  for (const image_format* format : image_formats()) {
    if (format->usage != nullptr) operands += (operands.empty() ? "" : "|") + std::string(format->usage);
    if (format->usage_line != nullptr) {
      other_usages += other_usage_head + std::string(format->usage_line) + "\n";
    }
    format_lines += format->option_lines;
    // --memory has always stood among the outputs' options, after the
    // first format's.
    if (first) format_lines += memory_text_lines;
    first = false;
    if (format->paragraph != nullptr) paragraphs += "\n" + std::string(format->paragraph);
  }
  // --missing lists the tiles of an image output, as the manual's synopsis
  // says.
  other_usages += std::string(missing_usage_head) + operands + "\n";
  return usage_head + operands + "\n" + other_usages + summary_text + format_lines +
         closing_text + paragraphs;
}

int refuse(const std::string& text) { return usage_error(join_program, text); }

// The options that some formats take, each once, in the registry's order.
std::vector<std::string> format_option_names() {
  std::vector<std::string> names;
  for (const image_format* format : image_formats()) {
    for (const format_option& option : format->options) {
      if (std::find(names.begin(), names.end(), option.name) == names.end()) {
        names.push_back(option.name);
      }
    }
  }
  return names;
}

// "a TIFF output (.tif or .tiff)", "a TIFF or PNG output": the formats that
// take the option, the last registered first, with the extensions where
// there is one.
std::string takers_text(const std::string& option) {
  std::vector<std::string> takers;
  const image_format* only = nullptr;
  for (const image_format* format : image_formats()) {
    if (takes_option(*format, option)) {
      takers.insert(takers.begin(), format->name);
      only = format;
    }
  }
  std::string text = "a " + or_list(takers) + " output";
  if (takers.size() == 1) {
    text += " (" + or_list({only->extensions.begin(), only->extensions.end()}) + ")";
  }
  return text;
}

// Reads an option some formats take into the record of each of them.
std::string read_format_option(const std::string& name, const std::string& value,
                               sink_options& output) {
  for (const image_format* format : image_formats()) {
    for (const format_option& option : format->options) {
      if (name != option.name) continue;
      const std::string refusal = option.read(value, output);
      if (!refusal.empty()) return refusal;
    }
  }
  return {};
}

}  // namespace

int read_join_flags(int argc, char** argv, join_request& request) {
  enum {
    jobs, tiles, memory, shrink, partial, quiet, missing, null_ended, location, no_location,
    help, version, program_options
  };
  std::vector<option_rule> rules = {
      {"jobs", 'j', true},       {"tiles", 0, true},    {"memory", 0, true},
      {"shrink", 0, true},       {"partial", 0, false}, {"quiet", 'q', false},
      {"missing", 0, false},     {"null", '0', false},  {"location", 0, false},
      {"no-location", 0, false}, {"help", 0, false},    {"version", 0, false}};
  // Then the formats' own options, whose values each format reads.
  const std::vector<std::string> format_options = format_option_names();
  for (const std::string& name : format_options) {
    bool takes_value = false;
    for (const image_format* format : image_formats()) {
      for (const format_option& option : format->options) {
        if (name == option.name) takes_value = option.takes_value;
      }
    }
    rules.push_back({name.c_str(), 0, takes_value});
  }
  std::vector<std::string> given;  // the formats' options given, in order
  bool location_given = false;
  bool no_location_given = false;
  const parsed_command_line parsed = parse_gnu_options(
      join_program, argc, argv, rules,
      [&](std::size_t option, const std::string& value) -> std::optional<int> {
        switch (option) {
          case jobs:
            if (const auto refusal = read_jobs(value, request.jobs)) return refuse(*refusal);
            break;
          case tiles:
            request.tile_format = tile_format_named(value);
            if (request.tile_format == nullptr) {
              return refuse("invalid tile format '" + value + "' (" + tile_format_names() + ")");
            }
            break;
          case memory:
            if (!parse_memory_size(value, request.memory_budget)) {
              return refuse("invalid memory size '" + value +
                            "' (a number of bytes, or with K, M, G or T: 512M, 8G)");
            }
            break;
          case shrink: {
            // A block's sums stay exact in 64 bits up to 65535 × 65535
            // samples of a uint channel.
            long factor = 0;
            if (!read_whole_number(value, 1, max_shrink, factor)) {
              return refuse("invalid shrink factor '" + value + "' (1 to " +
                            std::to_string(max_shrink) + ")");
            }
            request.shrink = static_cast<int32_t>(factor);
            break;
          }
          case partial:
            request.partial = true;
            break;
          case quiet:
            request.quiet = true;
            break;
          case missing:
            request.missing = true;
            break;
          case null_ended:
            request.null_ended = true;
            break;
          case location:
            location_given = true;
            request.output.location_choice = location_wish::asked;
            break;
          case no_location:
            no_location_given = true;
            request.output.location_choice = location_wish::left_out;
            break;
          case help:
            return print_and_exit(usage_text());
          case version:
            return print_and_exit(version_line(join_program));
          default: {
            const std::string& name = format_options[option - program_options];
            const std::string refusal = read_format_option(name, value, request.output);
            if (!refusal.empty()) return refuse(refusal);
            given.push_back(name);
          }
        }
        return std::nullopt;
      });
  if (parsed.exit_status) return *parsed.exit_status;
  if (parsed.operands.size() != 2) {
    return refuse(wrong_operand_count("parameter.wzr and an output image", parsed.operands.size()));
  }
  if (request.null_ended && !request.missing) return refuse("option '-0' goes with '--missing'");
  if (location_given && no_location_given) {
    return refuse("options '--location' and '--no-location' ask for opposite things: give one");
  }
  if (request.missing && (request.partial || request.shrink != 1)) {
    return refuse(std::string("option '--") + (request.partial ? "partial" : "shrink") +
                  "' makes an image, which '--missing' does not");
  }
  request.location_path = parsed.operands[0];
  request.output_path = parsed.operands[1];
  // An unknown extension is named by the join itself.
  if (const image_format* output = format_for_path(request.output_path)) {
    // The option that the fewest formats take is named first (the one most
    // plainly for another format), then in the order given.
    const auto takers = [](const std::string& name) {
      std::size_t count = 0;
      for (const image_format* format : image_formats()) count += takes_option(*format, name);
      return count;
    };
    std::stable_sort(given.begin(), given.end(), [&](const std::string& a, const std::string& b) {
      return takers(a) < takers(b);
    });
    for (const std::string& name : given) {
      if (!takes_option(*output, name)) {
        return refuse("option '--" + name + "' needs " + takers_text(name));
      }
    }
    if (output->options_problem != nullptr) {
      const std::string problem = output->options_problem(request.output_path, request.output);
      if (!problem.empty()) return refuse(problem);
    }
  }
  request.output.location_path = request.location_path;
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
    try {
      if (request.missing) return list_missing_tiles(request);
      run_join(request);
    } catch (const join_error& error) {
      // A message with a list under it (the tiles to render again).
      print_shown_message(join_program, error.what(), error.lines);
      return 1;
    }
    return 0;
  });
}
