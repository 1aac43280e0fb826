#include "join/join_run.h"

#include "cli/gnu_options.h"
#include "cli/program_messages.h"
#include "document/output_file.h"
#include "join/assemble.h"
#include "join/join_memory.h"
#include "join/progress_line.h"
#include "join/shrink_rows.h"
#include "join/shrink_sink.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <optional>
#include <system_error>

namespace {

void message(const std::string& text) { print_shown_message(join_program, text); }

// Stratified tiling keeps every tile open: at N = 40 that is 1,600 files.
void raise_open_file_limit(const join_plan& plan) {
  const rlim_t needed = plan_open_files(plan);
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const std::optional<uint64_t> soft =
      open_file_soft_limit(needed, limit.rlim_cur, limit.rlim_max);
  if (!soft) {
    throw join_error(tiling_description(plan.run) + " needs " + std::to_string(needed) +
                     " open files at once, but the limit is " +
                     std::to_string(limit.rlim_max) + " (raise it with ulimit -Hn " +
                     std::to_string(needed) + " as root)");
  }
  if (*soft == limit.rlim_cur) return;
  limit.rlim_cur = *soft;
  setrlimit(RLIMIT_NOFILE, &limit);
}

void join_planned(const join_request& request, const join_plan& plan, const sink_options& asked,
                  const image_limits& limits, job_pool& pool) {
  // A format that writes a folder puts it in place itself.
  std::optional<temporary_output> output;
  if (!plan.format->writes_folder) output.emplace(plan.target);
  if (!request.quiet && pool.threads() < request.jobs) {
    message(fewer_threads_note("joining", pool.threads(), request.jobs, pool.refusal()));
  }
  const std::unique_ptr<row_sink> file_sink = plan.format->create_sink(
      output ? output->fd() : -1, request.output_path, written_image(plan.output, request.shrink),
      written_options(asked, plan.output, request.shrink), pool);
  std::unique_ptr<row_sink> shrinking;
  if (request.shrink > 1) {
    shrinking = std::make_unique<shrink_sink>(plan.output, request.shrink, *file_sink, pool);
  }
  row_sink* const sink = shrinking ? shrinking.get() : file_sink.get();
  if (!request.quiet && !sink->note().empty()) message("note: " + sink->note());

  assemble_options options;
  options.limits = limits;
  const std::size_t row_bytes =
      static_cast<std::size_t>(plan.output.width) * pixel_bytes(plan.output);
  {
    // Cleared when the assembly ends, whether it succeeded or threw.
    progress_line progress(!request.quiet && isatty(STDERR_FILENO), plan.output.height,
                           row_bytes);
    assemble(plan, *sink, pool, options, [&](int64_t rows) {
      progress.update(rows);
      if (output) output->write_behind();
    });
  }
  if (output) output->commit();
}

// "wrote view.png: 1920 x 1080 pixels, 16.3 x 9.1 cm at 300 dpi, stratified
// tiling, N = 3", with what a reader needs to know after it: the shrink,
// the tiles stood in for, or how to get the anti-aliased print.
std::string closing_line(const join_request& request, const join_plan& plan) {
  const image_description written = written_image(plan.output, request.shrink);
  // The print's size, when the command line or the tiles say how large a
  // pixel is.
  std::optional<print_resolution> resolution;
  const sink_options options = written_options(request.output, plan.output, request.shrink);
  if (const auto* print = options.find<print_options>()) {
    resolution = print->resolution;
  } else if (plan.output.display) {
    resolution = plan.output.display->resolution();
  }
  std::string line = "wrote " + request.output_path + ": " + std::to_string(written.width) +
                     " x " + std::to_string(written.height) + " pixels" +
                     (resolution ? print_size_text(written.width, written.height, *resolution)
                                 : "") +
                     ", " + tiling_description(plan.run);
  const int32_t n = plan.layout.factor;
  if (request.shrink > 1) line += ", shrunk " + std::to_string(request.shrink) + " times";
  if (request.shrink == 1 && plan.layout.tiling == tiling_kind::stratified && n > 1) {
    // The joined print holds N × N samples of each pixel of the view.
    line += "; --shrink " + std::to_string(n) + " gives the " +
            size_text(plan.layout.tile_width, plan.layout.tile_height) + " print";
  }
  if (plan.stood_in > 0) {
    line += "; " + std::to_string(plan.stood_in) + " of " + std::to_string(int64_t{n} * n) +
            " tiles stood in";
  }
  return line;
}

}  // namespace

image_description written_image(const image_description& joined, int32_t shrink) {
  image_description written = joined;
  written.width = shrunk_size(joined.width, shrink);
  written.height = shrunk_size(joined.height, shrink);
  return written;
}

sink_options written_options(const sink_options& asked, const image_description& joined,
                             int32_t shrink) {
  sink_options options = asked;
  if (shrink <= 1 || asked.find<print_options>() != nullptr || !joined.display) return options;
  const std::optional<print_resolution> tiles = joined.display->resolution();
  // An aspect ratio alone stays as it is: both sides shrink alike.
  if (!tiles || tiles->per == print_resolution::unit::none) return options;
  const auto coarser = [&](uint32_t per_unit) {
    const uint64_t rounded = (uint64_t{per_unit} + static_cast<uint64_t>(shrink) / 2) /
                             static_cast<uint64_t>(shrink);
    return static_cast<uint32_t>(std::max<uint64_t>(1, rounded));
  };
  print_options& print = options.edit<print_options>();
  print.resolution = *tiles;
  print.resolution.x = coarser(tiles->x);
  print.resolution.y = coarser(tiles->y);
  return options;
}

void check_join_memory(const join_plan& plan, unsigned threads, uint64_t budget,
                       int32_t shrink, const sink_options& options) {
  join_memory_inputs inputs;
  inputs.tiling = plan.layout.tiling;
  inputs.factor = plan.layout.factor;
  inputs.tile = plan.tile;
  inputs.output = written_image(plan.output, shrink);
  inputs.shrink = shrink;
  inputs.tile_format = plan.tile_format;
  inputs.output_format = plan.format;
  inputs.interlaced_in_a_row =
      plan.layout.tiling == tiling_kind::adjacent ? plan.most_interlaced_in_a_row : 0;
  inputs.threads = threads;
  inputs.options = options;
  inputs.band_bytes = assemble_options{}.band_bytes;
  const join_memory memory = estimate_join_memory(inputs);
  const uint64_t total = memory.total();
  if (total <= budget) return;

  const uint64_t decoders = open_decoders(inputs);
  std::string parts = "the program " + memory_text(memory.base);
  parts += ", " + std::to_string(decoders) + (decoders == 1 ? " decoder" : " decoders") +
           " open " + memory_text(memory.decoders);
  if (memory.whole_tiles > 0) {
    parts += ", " + std::to_string(inputs.interlaced_in_a_row) + " interlaced " +
             (inputs.interlaced_in_a_row == 1 ? "tile" : "tiles") + " of " +
             size_text(plan.tile.width, plan.tile.height) + " decoded whole " +
             memory_text(memory.whole_tiles);
  }
  parts += ", the " + std::string(plan.format->name) + " encoder " + memory_text(memory.output);
  parts += ", output rows " + memory_text(memory.band);
  if (memory.shrink > 0) parts += ", the shrink's rows " + memory_text(memory.shrink);
  // A location document of a few hundred bytes is no news.
  constexpr uint64_t named_location = uint64_t{1} << 20;
  if (memory.location >= named_location) {
    parts += ", the location document's copies " + memory_text(memory.location);
  }
  // Named: the first interlaced tile when the tiles decoded whole are what
  // takes the join past the budget or weigh most, else what weighs most, a
  // tile when it is the tiles' decoding.
  std::string blamed = plan.output_path;
  if (memory.whole_tiles > 0 && (total - memory.whole_tiles <= budget ||
                                 memory.whole_tiles >= std::max({memory.decoders, memory.band,
                                                                 memory.output}))) {
    blamed = plan.first_interlaced_path;
  } else if (memory.location >= std::max({memory.decoders, memory.band, memory.output})) {
    blamed = plan.run.location_path;
  } else if (memory.decoders >= std::max(memory.band, memory.output)) {
    blamed = tile_image_path(plan, 0, 0);
  }
  throw join_error(blamed + ": the join would need " + memory_text(total) +
                   " of memory at once, more than the budget of " + memory_text(budget) +
                   " (--memory): " + parts);
}

void run_join(const join_request& request) {
  image_limits limits;
  // Memory or a thread that runs out where no file is named is blamed on
  // the step: reading the run, or writing the output. The temporary file is
  // gone by the time the message is made.
  const auto step_failure = [](const std::string& file, const std::exception& error) {
    return join_error(file + ": " + failure_words(error));
  };
  // One pool for the whole join: the plan's walk over the tiles, then the
  // decoding and compression. Made before the sink, which queues jobs on it,
  // so that it outlives them.
  job_pool pool(request.jobs);
  join_plan plan;
  try {
    plan = plan_join(request.location_path, request.output_path, request.tile_format, limits,
                     pool, request.partial);
  } catch (const std::bad_alloc& error) {
    throw step_failure(request.location_path, error);
  } catch (const std::system_error& error) {
    throw step_failure(request.location_path, error);
  }
  // What the output is asked, with the view's location document it may
  // carry: the memory estimate weighs what the sink is made with.
  sink_options asked = request.output;
  asked.location = &plan.run.location_document;
  check_join_memory(plan, request.jobs,
                    request.memory_budget != 0 ? request.memory_budget : default_memory_budget(),
                    request.shrink, asked);
  if (!request.quiet) {
    for (const std::string& note : plan.notes) message("note: " + note);
  }
  for (const join_warning& warning : plan.warnings) {
    print_shown_message(join_program, "warning: " + warning.text, warning.lines);
  }
  raise_open_file_limit(plan);
  try {
    join_planned(request, plan, asked, limits, pool);
  } catch (const std::bad_alloc& error) {
    throw step_failure(request.output_path, error);
  } catch (const std::system_error& error) {
    throw step_failure(request.output_path, error);
  }
  if (!request.quiet) message(closing_line(request, plan));
}
