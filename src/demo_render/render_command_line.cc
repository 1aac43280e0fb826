/*
 * Turns the command line into one finished image file. The option handler and the three operands
 * fill a render_settings, which render() then uses to check the output's name, read the two
 * documents, start the threads, draw the rows into a temporary output and commit it. Help, version
 * and usage errors end the run with their own status before render() is reached. Failures inside
 * render() leave as exceptions, so the commit is skipped.
 */
#include "demo_render/render_command_line.h"

#include "cli/gnu_options.h"
#include "cli/program_messages.h"
#include "demo_render/demo_view.h"
#include "demo_render/image_output.h"
#include "demo_render/render_rows.h"
#include "document/key_value_document.h"
#include "document/output_file.h"
#include "document/unfinished_file.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* program = "wztile-demo-render";

// Repeats rules held in code: the depths the option handler accepts, the default of 8 chosen in
// render() and the default thread count from online_cpus(). Change them together.
constexpr const char* usage_text =
    "usage: wztile-demo-render [options] settings.wzs location.wzr output.png|output.exr\n"
    "Renders a view of the Mandelbrot set, at any depth, as the two documents\n"
    "describe it, with the pixel convention that wztile's tiles assume: in\n"
    "doubles up to Zoom 1e13, by perturbation deeper.\n"
    "\n"
    "  -j, --jobs N     render on N threads (default: one per online CPU)\n"
    "      --depth D    PNG bits per sample, 8 or 16; default 8\n"
    "  -q, --quiet      no progress line\n"
    "      --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "\n"
    "PNG output is RGB; OpenEXR output holds R, G, B (half), the escape count N\n"
    "(uint) and the smooth count NF (float), ZIP compressed.\n";

// The leading :: picks the shared two-argument function; without it, lookup would stop at this
// one-argument wrapper.
int usage_error(const std::string& text) { return ::usage_error(program, text); }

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
  // Also runs when rendering throws, so a failure message doesn't land on the progress line. With
  // nothing drawn yet, nothing is erased.
  ~progress_display() {
    if (shown_ && drawn_) std::fputs("\r\033[K", stderr);
  }
  void update(int32_t done) {
    if (!shown_) return;
    // Widened to 64 bits before multiplying, since done * 100 would overflow 32 bits beyond
    // 21474836 rows. 540 of 1080 rows gives 50%.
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
  // Tests for "not given" rather than for 8, so an explicit --depth 8 is refused for OpenEXR too,
  // although 8 is the PNG default.
  if (kind == image_kind::exr && settings.depth != 0) {
    throw demo_render_error(settings.output_path +
                            ": --depth applies to PNG output only (OpenEXR colours are half)");
  }
  // What stands at the output's name is examined before the documents are
  // read, and kept or refused as the joiner keeps or refuses it.
  const output_target target = follow_output_links(settings.output_path);
  check_replaceable(target);
  const demo_view view = read_demo_view(settings.settings_path, settings.location_path);
  // Made only once both documents are read, so a bad document throws before there is a temporary
  // file.
  temporary_output output(target);
  // When the system refuses threads, the render goes on with those it has,
  // down to this one alone.
  job_pool pool(settings.jobs);
  if (!settings.quiet && pool.threads() < settings.jobs) {
    print_shown_message(program,
                        fewer_threads_note("rendering", pool.threads(), settings.jobs,
                                           pool.refusal()));
  }
  // Takes the pool's actual thread count, which can be below settings.jobs.
  const image_shape shape{view.ImageWidth, view.ImageHeight,
                          settings.depth == 0 ? 8 : settings.depth,
                          static_cast<int>(pool.threads())};
  const std::unique_ptr<image_writer> writer =
      make_image_writer(kind, output.fd(), settings.output_path, shape);
  {
    // This block ends before the commit, so the progress line is erased by then.
    progress_display progress(!settings.quiet && isatty(STDERR_FILENO), view.ImageHeight);
    render_rows(view, *writer, pool, [&](int32_t done) { progress.update(done); });
  }
  // Reached only after render_rows has finished the writer; an exception before this skips it.
  output.commit();
}

}  // namespace

int run_render_command_line(int argc, char** argv) {
  return run_reporting_failures(program, [&] {
    render_settings settings;
    settings.jobs = online_cpus();
    // Indexes into the rules below, so both lists must keep the same order.
    enum { jobs, depth, quiet, help, version };
    const std::vector<option_rule> rules = {{"jobs", 'j', true},
                                            {"depth", 0, true},
                                            {"quiet", 'q', false},
                                            {"help", 0, false},
                                            {"version", 0, false}};
    const parsed_command_line parsed = parse_gnu_options(
        program, argc, argv, rules,
        [&](std::size_t option, const std::string& value) -> std::optional<int> {
          switch (option) {
            case jobs:
              if (const std::optional<std::string> refusal = read_jobs(value, settings.jobs)) {
                return usage_error(*refusal);
              }
              break;
            case depth:
              // Compared as text, so "08" is refused.
              if (value != "8" && value != "16") {
                return usage_error("invalid depth '" + value + "' (8 or 16)");
              }
              settings.depth = value == "8" ? 8 : 16;
              break;
            case quiet:
              settings.quiet = true;
              break;
            case help:
              return print_and_exit(usage_text);
            case version:
              return print_and_exit(version_line(program));
          }
          return std::nullopt;
        });
    // Must precede the operand count: --help alone has no operands and would otherwise be a usage
    // error.
    if (parsed.exit_status) return *parsed.exit_status;
    if (parsed.operands.size() != 3) {
      return usage_error(wrong_operand_count("settings.wzs, location.wzr and an output image",
                                             parsed.operands.size()));
    }
    settings.settings_path = parsed.operands[0];
    settings.location_path = parsed.operands[1];
    settings.output_path = parsed.operands[2];
    // Before any thread starts, so that every thread has the handlers.
    remove_unfinished_file_on_signals();
    render(settings);
    return 0;
  });
}
