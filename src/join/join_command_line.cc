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
#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// The help's own lines; the formats' come from their records, and every
// option's from its declaration.
constexpr const char* usage_head = "usage: wztile-join [options] parameter.wzr ";
constexpr const char* other_usage_head = "       wztile-join [options] parameter.wzr ";
constexpr const char* missing_usage_head = "       wztile-join --missing [-0] [-j N] parameter.wzr ";
constexpr const char* summary_text =
    "Assembles the rendered tiles of a wztile run into the final image.\n"
    "\n";

// A block's sums stay exact in 64 bits up to 65535 × 65535 samples of a
// uint channel.
constexpr long max_shrink = 65535;

std::string jobs_problem(const std::string& value) {
  unsigned jobs = 0;
  return read_jobs(value, jobs).value_or("");
}

std::string tiles_problem(const std::string& value) {
  if (tile_format_named(value) != nullptr) return {};
  return "invalid tile format '" + value + "' (" + tile_format_names() + ")";
}

std::string memory_problem(const std::string& value) {
  uint64_t bytes = 0;
  if (parse_memory_size(value, bytes)) return {};
  return "invalid memory size '" + value + "' (a number of bytes, or with K, M, G or T: 512M, 8G)";
}

constexpr option_declaration declared(const char* name, char short_name, const char* argument,
                                      const char* help) {
  option_declaration d;
  d.name = name;
  d.short_name = short_name;
  d.argument = argument;
  d.help = help;
  return d;
}

constexpr option_declaration declared_text(const char* name, char short_name,
                                           const char* argument,
                                           std::string (*check)(const std::string&),
                                           const char* help) {
  option_declaration d = declared(name, short_name, argument, help);
  d.kind = option_kind::text;
  d.check = check;
  return d;
}

constexpr option_declaration shrink_declaration() {
  option_declaration d = declared(
      "shrink", 0, "N",
      "write the mean of each N x N block of the joined print,\n"
      "a print N times smaller each way (stratified tiling of\n"
      "factor N: the anti-aliased print of the view's size)");
  d.kind = option_kind::whole;
  d.what = "shrink factor";
  d.low = 1;
  d.high = max_shrink;
  return d;
}

// The program's own options, in the order of their help. The formats'
// options stand between --tiles and --shrink, --memory after the first
// format's. Words in braces are the registry's: {tile formats} the names
// --tiles takes, {tile defaults} the outputs joined from another format's
// tiles, {one-file formats} and {folder formats} the outputs by whether
// they write a file or a folder.
enum program_option {
  jobs, tiles, memory, shrink, partial, location, no_location, quiet, missing, null_ended,
  help, version, program_options
};

constexpr option_declaration program_declarations[program_options] = {
      declared_text("jobs", 'j', "N", jobs_problem,
                    "decode and compress on N threads (default: one per\n"
                    "online CPU)"),
      declared_text("tiles", 0, "F", tiles_problem,
                    "the tile images' format: {tile formats} (default: the\n"
                    "output's, {tile defaults})"),
      declared_text("memory", 0, "SIZE", memory_problem,
                    "refuse a join that needs more memory than SIZE (bytes,\n"
                    "or with K, M, G or T); default half the physical memory"),
      shrink_declaration(),
      declared("partial", 0, nullptr,
               "join the tiles there are: a missing or broken tile is\n"
               "stood in for by a grey checkerboard (adjacent) or by the\n"
               "first usable tile's samples (stratified)"),
      declared("location", 0, nullptr,
               "carry the view's location document in a {folder formats} too,\n"
               "as location.wzr beside its tiles, linked from its page"),
      declared("no-location", 0, nullptr,
               "leave the view's location document out of the print\n"
               "(by default a {one-file formats} carries it)"),
      declared("quiet", 'q', nullptr, "no progress line, notes or closing line"),
      declared("missing", 0, nullptr,
               "write no image: list the tiles still to render on\n"
               "standard output, one base name a line, for a batch\n"
               "engine to render (view-0002-0003 for view-0002-0003.png)"),
      declared("null", '0', nullptr, "with --missing, end each name with a NUL, not a newline"),
      declared("help", 0, nullptr, "show this help and exit"),
      declared("version", 0, nullptr, "show the version and exit"),
};

// The options that some formats take, each once, in the registry's order,
// with the first record's entry for it.
std::vector<const format_option*> option_entries() {
  std::vector<const format_option*> options;
  for (const image_format* format : image_formats()) {
    for (const format_option& option : format->options) {
      const auto same = [&](const format_option* known) {
        return std::string(known->declared->name) == option.declared->name;
      };
      if (std::find_if(options.begin(), options.end(), same) == options.end()) {
        options.push_back(&option);
      }
    }
  }
  return options;
}

void replace_all(std::string& text, const std::string& key, const std::string& by) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + by.size())) {
    text.replace(at, key.size(), by);
  }
}

// The names of the formats that `wanted` picks, in the registry's order.
template <class Wanted>
std::string format_names(Wanted wanted) {
  std::vector<std::string> names;
  for (const image_format* format : image_formats()) {
    if (wanted(*format)) names.push_back(format->name);
  }
  return or_list(names);
}

// An output joined by default from tiles of another format than its own
// (a TIFF from PNG tiles).
bool joined_from_another_format(const image_format& format) {
  return !format.joined_from_any && format.tile_extension != std::string(format.extensions.front());
}

// "png for a TIFF": those outputs, with their tiles' name for --tiles.
std::vector<std::string> tiles_of_another_format() {
  std::vector<std::string> outputs;
  for (const image_format* format : image_formats()) {
    if (!joined_from_another_format(*format)) continue;
    outputs.push_back(std::string(format->tile_extension + 1) + " for a " + format->name);
  }
  return outputs;
}

// The option's help words with every word in braces filled in.
std::string filled_help(const option_declaration& option) {
  std::string text = option.help;
  replace_all(text, "{low}", std::to_string(option.low));
  replace_all(text, "{high}", std::to_string(option.high));
  std::vector<std::string> takers;
  std::string defaults;
  std::string first_default = option.default_value;
  for (const image_format* format : image_formats()) {
    for (const format_option& entry : format->options) {
      if (std::string(entry.declared->name) != option.name) continue;
      takers.push_back(entry.help_name != nullptr ? entry.help_name : format->name);
      if (*entry.default_value == '\0') continue;
      defaults += (defaults.empty() ? "" : ", ") + std::string(entry.default_value) + " for a " +
                  format->name;
      if (first_default.empty()) first_default = entry.default_value;
    }
  }
  replace_all(text, "{formats}", or_list(takers));
  replace_all(text, "{defaults}", defaults);
  replace_all(text, "{default}", first_default);
  replace_all(text, "{tile formats}", tile_format_names());
  replace_all(text, "{tile defaults}", or_list(tiles_of_another_format()));
  replace_all(text, "{one-file formats}",
              format_names([](const image_format& format) { return !format.writes_folder; }));
  replace_all(text, "{folder formats}",
              format_names([](const image_format& format) { return format.writes_folder; }));
  return text;
}

// "      --level N    deflate level ...": the option's name in the first
// 19 columns, or on a line of its own when longer, and its words after.
std::string help_entry(const option_declaration& option) {
  constexpr std::size_t column = 19;
  std::string head = option.short_name != 0 ? std::string("  -") + option.short_name + ", " : "      ";
  head += std::string("--") + option.name;
  if (option.argument != nullptr) head += std::string(" ") + option.argument;
  const std::string indent(column, ' ');
  head += head.size() + 2 <= column ? std::string(column - head.size(), ' ') : "\n" + indent;
  std::string words = filled_help(option);
  replace_all(words, "\n", "\n" + indent);
  return head + words + "\n";
}

// Every option once, in the order of --help and of the manual: the
// program's first two, each format's that no format before it took, with
// --memory after the first format's, then the program's others.
std::vector<const option_declaration*> options_in_help_order() {
  const option_declaration* const own = program_declarations;
  std::vector<const option_declaration*> order = {&own[jobs], &own[tiles]};
  for (const format_option* entry : option_entries()) order.push_back(entry->declared);
  // --memory after the first format's options, which are the first listed:
  // no format before it took one.
  const std::size_t first_format = image_formats().front()->options.size();
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(2 + first_format), &own[memory]);
  for (std::size_t option = shrink; option < program_options; ++option) order.push_back(&own[option]);
  return order;
}

// `text` in lines of at most `width` characters, broken at spaces.
std::string wrapped(const std::string& text, std::size_t width) {
  std::string lines;
  std::string line;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find(' ', from);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(from, end - from);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    from = end + 1;
  }
  return lines + line + "\n";
}

// Where the tiles are found: the naming rule with the first format's
// extension, and the outputs joined from another format's tiles.
std::string naming_paragraph() {
  std::string example;
  for (const image_format* format : image_formats()) {
    if (format->open_source != nullptr) {
      example = format->extensions.front();
      break;
    }
  }
  std::vector<std::string> others;
  for (const image_format* format : image_formats()) {
    if (!joined_from_another_format(*format)) continue;
    others.push_back(std::string(format->tile_extension) + " for a " + format->name + " (" +
                     or_list({format->extensions.begin(), format->extensions.end()}) + ")");
  }
  return wrapped("The tile documents and images are found beside parameter.wzr by wztile's "
                 "naming rule, the images with the output's extension: view-0000-0000" +
                     example + " and so on for view" + example +
                     (others.empty() ? "" : ", and " + or_list(others)) +
                     ". Nothing is written unless every tile is there, or --partial is given.",
                 74);
}

// The whole help: the usage lines with every format's operand, every
// option's entry, the closing paragraphs.
std::string usage_text() {
  std::string operands;
  std::string other_usages;
  std::string paragraphs;
  for (const image_format* format : image_formats()) {
    if (format->usage != nullptr) operands += (operands.empty() ? "" : "|") + std::string(format->usage);
    if (format->usage_line != nullptr) {
      other_usages += other_usage_head + std::string(format->usage_line) + "\n";
    }
    if (format->paragraph != nullptr) paragraphs += "\n" + std::string(format->paragraph);
  }
  // --missing lists the tiles of an image output, as the manual's synopsis
  // says.
  other_usages += std::string(missing_usage_head) + operands + "\n";
  std::string entries;
  for (const option_declaration* option : options_in_help_order()) entries += help_entry(*option);
  return usage_head + operands + "\n" + other_usages + summary_text + entries + "\n" +
         naming_paragraph() + paragraphs;
}

// Hands back usage_error's exit status, so a check can report and end the parsing in one return
// statement.
int refuse(const std::string& text) { return usage_error(join_program, text); }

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

// Reads an option some formats take, as declared, into the record of each
// of them.
std::string read_format_option(const option_declaration& option, const std::string& value,
                               sink_options& output) {
  option_value read;
  const std::string refusal = read_option_value(option, value, read);
  if (!refusal.empty()) return refusal;
  for (const image_format* format : image_formats()) {
    for (const format_option& entry : format->options) {
      if (std::string(entry.declared->name) == option.name) entry.store(read, output);
    }
  }
  return {};
}

// The output's defaults for the options not given, once: each entry's own
// or its declaration's, then those that hang on the output's name.
void resolve_defaults(const image_format& output, const std::string& path,
                      const std::vector<std::string>& given, sink_options& options) {
  for (const format_option& entry : output.options) {
    if (std::find(given.begin(), given.end(), entry.declared->name) != given.end()) continue;
    const std::string value =
        *entry.default_value == '\0' ? entry.declared->default_value : entry.default_value;
    if (value.empty()) continue;
    option_value read;
    if (!read_option_value(*entry.declared, value, read).empty()) {
      throw std::logic_error(std::string("the default of --") + entry.declared->name +
                             " is out of its range");
    }
    entry.store(read, options);
  }
  if (output.resolve_defaults != nullptr) output.resolve_defaults(path, options);
}

}  // namespace

std::vector<const option_declaration*> join_option_declarations() {
  return options_in_help_order();
}

int read_join_flags(int argc, char** argv, join_request& request) {
  const option_declaration* const own = program_declarations;
  std::vector<option_rule> rules;
  for (const option_declaration& option : program_declarations) {
    rules.push_back({option.name, option.short_name, option.argument != nullptr});
  }
  // Then the formats' own options, read as declared into each format's
  // record.
  const std::vector<const format_option*> shared = option_entries();
  for (const format_option* option : shared) {
    rules.push_back({option->declared->name, 0, option->declared->argument != nullptr});
  }
  std::vector<std::string> given;  // the formats' options given, in order
  bool location_given = false;
  bool no_location_given = false;
  const parsed_command_line parsed = parse_gnu_options(
      join_program, argc, argv, rules,
      [&](std::size_t option, const std::string& value) -> std::optional<int> {
        if (option >= program_options) {
          const option_declaration& declared = *shared[option - program_options]->declared;
          const std::string refusal = read_format_option(declared, value, request.output);
          if (!refusal.empty()) return refuse(refusal);
          given.push_back(declared.name);
          return std::nullopt;
        }
        option_value read;
        const std::string refusal = read_option_value(own[option], value, read);
        if (!refusal.empty()) return refuse(refusal);
        switch (option) {
          case jobs:
            read_jobs(value, request.jobs);
            break;
          case tiles:
            request.tile_format = tile_format_named(value);
            break;
          case memory:
            parse_memory_size(value, request.memory_budget);
            break;
          case shrink:
            request.shrink = static_cast<int32_t>(read.number);
            break;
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
    resolve_defaults(*output, request.output_path, given, request.output);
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
