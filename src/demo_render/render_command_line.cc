#include "demo_render/render_command_line.h"

#include "cli/program_messages.h"
#include "demo_render/demo_view.h"
#include "demo_render/image_output.h"
#include "demo_render/render_output_file.h"
#include "demo_render/render_rows.h"
#include "document/key_value_document.h"
#include "document/unfinished_file.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#ifndef WZTILE_VERSION
#define WZTILE_VERSION "unknown"
#endif

namespace {

constexpr const char* program = "wztile-demo-render";

constexpr const char* usage_text =
    "usage: wztile-demo-render [options] settings.wzs location.wzr output.png|output.exr\n"
    "Renders a shallow view (Zoom up to 1e13) of the Mandelbrot set as the two\n"
    "documents describe it, with the pixel convention that wztile's tiles assume.\n"
    "\n"
    "  -j, --jobs N     render on N threads (default: one per online CPU)\n"
    "      --depth D    PNG bits per sample, 8 or 16; default 8\n"
    "  -q, --quiet      no progress line\n"
    "      --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "\n"
    "PNG output is RGB; OpenEXR output holds R, G, B (half), the escape count N\n"
    "(uint) and the smooth count NF (float), ZIP compressed.\n";

void message(const std::string& text) { print_message(program, text); }

int usage_error(const std::string& text) { return ::usage_error(program, text); }

bool read_number(const char* text, long low, long high, long& value) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

unsigned online_cpus() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<unsigned>(count) : 1u;
}

struct render_settings {
  unsigned jobs = 1;
  int depth = 0;  // 0: not given
  bool quiet = false;
  std::string settings_path;
  std::string location_path;
  std::string output_path;
};

// "\r" and the percentage on a terminal, rewritten in place; cleared at the end.
class progress_display {
 public:
  progress_display(bool shown, int32_t rows) : shown_(shown), rows_(rows) {}
  ~progress_display() {
    if (shown_ && drawn_) std::fputs("\r\033[K", stderr);
  }
  void update(int32_t done) {
    if (!shown_) return;
    std::fprintf(stderr, "\r%s: %d%% of %d rows", program,
                 static_cast<int>(int64_t{done} * 100 / rows_), rows_);
    std::fflush(stderr);
    drawn_ = true;
  }

 private:
  bool shown_;
  int32_t rows_;
  bool drawn_ = false;
};

void render(const render_settings& settings) {
  // The output's name is checked before any document is read.
  const image_kind kind = image_kind_of(settings.output_path);
  if (kind == image_kind::exr && settings.depth != 0) {
    throw demo_render_error(settings.output_path +
                            ": --depth applies to PNG output only (OpenEXR colours are half)");
  }
  const demo_view view = read_demo_view(settings.settings_path, settings.location_path);
  render_output_file output(settings.output_path);
  const image_shape shape{view.ImageWidth, view.ImageHeight,
                          settings.depth == 0 ? 8 : settings.depth,
                          static_cast<int>(settings.jobs)};
  const std::unique_ptr<image_writer> writer =
      make_image_writer(kind, output.fd(), settings.output_path, shape);
  {
    progress_display progress(!settings.quiet && isatty(STDERR_FILENO), view.ImageHeight);
    render_rows(view, *writer, settings.jobs, [&](int32_t done) { progress.update(done); });
  }
  output.commit();
}

}  // namespace

int run_render_command_line(int argc, char** argv) {
  render_settings settings;
  settings.jobs = online_cpus();
  enum { depth_option = 256, help_option, version_option };
  const option options[] = {{"jobs", required_argument, nullptr, 'j'},
                            {"depth", required_argument, nullptr, depth_option},
                            {"quiet", no_argument, nullptr, 'q'},
                            {"help", no_argument, nullptr, help_option},
                            {"version", no_argument, nullptr, version_option},
                            {nullptr, 0, nullptr, 0}};
  const char* const short_options = ":j:q";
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
      case depth_option:
        if (std::strcmp(optarg, "8") != 0 && std::strcmp(optarg, "16") != 0) {
          return usage_error(std::string("invalid depth '") + optarg + "' (8 or 16)");
        }
        settings.depth = std::atoi(optarg);
        break;
      case 'q':
        settings.quiet = true;
        break;
      case help_option:
        std::fputs(usage_text, stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
      case version_option:
        std::printf("%s %s\n", program, WZTILE_VERSION);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
      case ':':
        return usage_error("option '" +
                           refused_option(optopt, argv[optind - 1], short_options, true) +
                           "' needs a value");
      default:
        return usage_error(unrecognized_option(
            refused_option(optopt, argv[optind - 1], short_options, false)));
    }
  }
  if (argc - optind != 3) {
    return usage_error(wrong_operand_count("settings.wzs, location.wzr and an output image",
                                           static_cast<std::size_t>(argc - optind)));
  }
  settings.settings_path = argv[optind];
  settings.location_path = argv[optind + 1];
  settings.output_path = argv[optind + 2];

  // Before any thread starts, so that every thread has the handlers.
  remove_unfinished_file_on_signals();
  try {
    render(settings);
    return 0;
  } catch (const std::bad_alloc&) {
    message("out of memory");
  } catch (const std::exception& error) {
    message(error.what());
  }
  return 1;
}
