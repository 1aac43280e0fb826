#include "join/join_command_line.h"

#include "cli/program_messages.h"
#include "document/unfinished_file.h"
#include "join/assemble.h"
#include "join/job_pool.h"
#include "join/join_plan.h"
#include "join/missing_tiles.h"
#include "join/output_file.h"
#include "join/png_filter.h"
#include "join/progress_line.h"

#include <getopt.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#ifndef WZTILE_VERSION
#define WZTILE_VERSION "unknown"
#endif

namespace {

constexpr const char* program = "wztile-join";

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
    "      --missing    write no image: list the tiles still to render on\n"
    "                   standard output, one base name a line, for a batch\n"
    "                   engine to render (view-0002-0003 for view-0002-0003.png)\n"
    "  -0, --null       with --missing, end each name with a NUL, not a newline\n"
    "      --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "\n"
    "The tile documents and images are found beside parameter.wzr by wztile's\n"
    "naming rule, the images with the output's extension: view-0000-0000.png\n"
    "and so on for view.png. Nothing is written unless every tile is there.\n";

void message(const std::string& text) { print_message(program, text); }

int usage_error(const std::string& text) { return ::usage_error(program, text); }

// A whole decimal number from `low` to `high`, nothing else.
bool read_number(const char* text, long low, long high, long& value) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

struct join_settings {
  unsigned jobs = 1;
  int level = 6;
  std::optional<png_filter> filter;  // none: the default for the output's bit depth
  bool quiet = false;
  bool missing = false;  // list what is still to render instead of joining
  bool null_ended = false;
  std::string location_path;
  std::string output_path;
};

unsigned online_cpus() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<unsigned>(count) : 1u;
}

// Stratified tiling keeps every tile open: at N = 40 that is 1,600 files.
void raise_open_file_limit(const join_plan& plan) {
  const rlim_t needed = plan_open_files(plan);
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
    throw join_error(tiling_name(plan.run) + " tiling with N = " +
                     std::to_string(plan.layout.factor) + " needs " + std::to_string(needed) +
                     " open files at once, but the limit is " +
                     std::to_string(limit.rlim_max) + " (raise it with ulimit -Hn " +
                     std::to_string(needed) + " as root)");
  }
  limit.rlim_cur = needed;
  setrlimit(RLIMIT_NOFILE, &limit);
}

void join(const join_settings& settings) {
  image_limits limits;
  const join_plan plan = plan_join(settings.location_path, settings.output_path, limits);
  if (!settings.quiet) {
    for (const std::string& note : plan.notes) message("note: " + note);
  }
  for (const std::string& warning : plan.warnings) message("warning: " + warning);
  raise_open_file_limit(plan);

  temporary_output output(settings.output_path);
  // Made before the sink, which queues jobs on it, so that it outlives them.
  job_pool pool(settings.jobs);
  sink_options sink_settings;
  sink_settings.png_level = settings.level;
  sink_settings.filter = settings.filter;
  sink_settings.pool = &pool;
  const std::unique_ptr<row_sink> sink =
      plan.format->create_sink(output.fd(), settings.output_path, plan.output, sink_settings);

  assemble_options options;
  options.limits = limits;
  const std::size_t row_bytes =
      static_cast<std::size_t>(plan.output.width) * pixel_bytes(plan.output);
  progress_line progress(!settings.quiet && isatty(STDERR_FILENO), plan.output.height,
                         row_bytes);
  try {
    assemble(plan, *sink, pool, options, [&](int64_t rows) { progress.update(rows); });
  } catch (...) {
    progress.clear();
    throw;
  }
  progress.clear();
  output.commit();
  if (!settings.quiet) {
    std::string tiling = tiling_name(plan.run);
    if (plan.layout.factor > 1) tiling += " tiling, N = " + std::to_string(plan.layout.factor);
    message("wrote " + settings.output_path + ": " + std::to_string(plan.output.width) + " x " +
            std::to_string(plan.output.height) + " pixels, " + tiling);
  }
}

// Names go out as they are, blanks and all; -0 lets a name hold a newline.
int list_missing(const join_settings& settings) {
  job_pool pool(settings.jobs);
  image_limits limits;
  const std::vector<std::string> names =
      tiles_to_render(settings.location_path, settings.output_path, limits, pool);
  const char end = settings.null_ended ? '\0' : '\n';
  for (const std::string& name : names) {
    std::fwrite(name.data(), 1, name.size(), stdout);
    std::fputc(end, stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    message(std::string("standard output: ") + std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int run_join_command_line(int argc, char** argv) {
  join_settings settings;
  settings.jobs = online_cpus();
  enum { level_option = 256, filter_option, missing_option, help_option, version_option };
  const option options[] = {{"jobs", required_argument, nullptr, 'j'},
                            {"level", required_argument, nullptr, level_option},
                            {"filter", required_argument, nullptr, filter_option},
                            {"quiet", no_argument, nullptr, 'q'},
                            {"missing", no_argument, nullptr, missing_option},
                            {"null", no_argument, nullptr, '0'},
                            {"help", no_argument, nullptr, help_option},
                            {"version", no_argument, nullptr, version_option},
                            {nullptr, 0, nullptr, 0}};
  const char* const short_options = ":j:q0";
  opterr = 0;  // the messages are this program's own
  optind = 1;
  for (;;) {
    const int c = getopt_long(argc, argv, short_options, options, nullptr);
    if (c == -1) break;
    long value = 0;
    switch (c) {
      case 'j':
        if (!read_number(optarg, 1, 4096, value)) {
          return usage_error(std::string("invalid number of jobs '") + optarg +
                             "' (a whole number from 1 to 4096)");
        }
        settings.jobs = static_cast<unsigned>(value);
        break;
      case level_option:
        if (!read_number(optarg, 0, 9, value)) {
          return usage_error(std::string("invalid PNG level '") + optarg + "' (0 to 9)");
        }
        settings.level = static_cast<int>(value);
        break;
      case filter_option: {
        png_filter filter;
        if (!parse_png_filter(optarg, filter)) {
          return usage_error(std::string("invalid PNG filter '") + optarg +
                             "' (none, sub, up, average, paeth or adaptive)");
        }
        settings.filter = filter;
        break;
      }
      case 'q':
        settings.quiet = true;
        break;
      case missing_option:
        settings.missing = true;
        break;
      case '0':
        settings.null_ended = true;
        break;
      case help_option:
        std::fputs(usage_text, stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
      case version_option:
        std::printf("%s %s\n", program, WZTILE_VERSION);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
      // A short option is named by its letter alone, which may sit in a
      // cluster such as -qx (where argv[optind - 1] can be another argument
      // altogether); a long option as it was written. A value missing can
      // only be the last argument's.
      case ':':
        return usage_error(
            "option '" +
            (optopt < 256 && std::strncmp(argv[optind - 1], "--", 2) != 0
                 ? std::string("-") + static_cast<char>(optopt)
                 : std::string(argv[optind - 1])) +
            "' needs a value");
      default:
        // glibc gives an unknown long option optopt 0, and a long option
        // given a value it does not take its own code, 'q' for --quiet=x.
        return usage_error(unrecognized_option(
            optopt > 0 && optopt < 256 && std::strchr(short_options + 1, optopt) == nullptr
                ? std::string("-") + static_cast<char>(optopt)
                : std::string(argv[optind - 1])));
    }
  }
  if (argc - optind != 2) {
    return usage_error(wrong_operand_count("parameter.wzr and an output image",
                                           static_cast<std::size_t>(argc - optind)));
  }
  if (settings.null_ended && !settings.missing) {
    return usage_error("option '-0' goes with '--missing'");
  }
  settings.location_path = argv[optind];
  settings.output_path = argv[optind + 1];

  // Before any thread starts, so that every thread has the handlers.
  remove_unfinished_file_on_signals();
  try {
    if (settings.missing) return list_missing(settings);
    join(settings);
    return 0;
  } catch (const std::bad_alloc&) {
    message("out of memory");
  } catch (const std::exception& error) {
    message(error.what());
  }
  return 1;
}
