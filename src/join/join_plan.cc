#include "join/join_plan.h"

#include "cli/program_messages.h"
#include "join/assemble.h"
#include "join/formats/image_structure.h"
#include "join/join_memory.h"
#include "join/output_file.h"
#include "join/pipeline/job_pool.h"
#include "join/progress_line.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

namespace {

// So many names are listed in a message; the rest are counted.
constexpr std::size_t listed_names = 10;

std::string size_text(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// One name (or name and reason) a line under the message: names may hold
// blanks.
std::vector<std::string> name_lines(const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < names.size() && i < listed_names; ++i) lines.push_back(names[i]);
  if (names.size() > listed_names) {
    lines.push_back("and " + std::to_string(names.size() - listed_names) + " more");
  }
  return lines;
}

// The structure problem of every tile image, in row-major order, walked on
// up to `threads` threads: the walk reads every byte of a PNG to check its
// CRCs, about 1 GB/s on one core. A thread that cannot start leaves its
// share to the others (at the least, this one).
std::vector<std::string> walk_tiles(const join_plan& plan, image_container container,
                                    unsigned threads) {
  const int32_t n = plan.run.grid.factor;
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  std::vector<std::string> problems(count);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t tile; (tile = next++) < count;) {
      problems[tile] = image_structure_problem(
          tile_image_path(plan, static_cast<int32_t>(tile / static_cast<std::size_t>(n)),
                          static_cast<int32_t>(tile % static_cast<std::size_t>(n))),
          container);
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < threads && i < count; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  return problems;
}

// Whether a's modification time is before b's; false when either is unknown.
bool older_than(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  if (sa.st_mtim.tv_sec != sb.st_mtim.tv_sec) return sa.st_mtim.tv_sec < sb.st_mtim.tv_sec;
  return sa.st_mtim.tv_nsec < sb.st_mtim.tv_nsec;
}

std::string extension_of(const std::string& path, const image_format& format) {
  return path.substr(path.size() - std::strlen(format.extension));
}

// Every tile must match tile (0, 0) in size and kind; in stratified tiling
// also the size the tiles were rendered at, since the sub-pixel offsets are
// fractions of that pixel grid.
void check_tile(const join_plan& plan, const std::string& path,
                const image_description& image, const std::string& first_path) {
  const image_description& first = plan.tile;
  if (image.width != first.width || image.height != first.height) {
    throw join_error(path + ": " + size_text(image.width, image.height) + " pixels, but " +
                     first_path + " has " + size_text(first.width, first.height));
  }
  if (image.channels != first.channels) {
    throw join_error(path + ": " + kind_text(image) + ", but " + first_path + " is " +
                     kind_text(first));
  }
  if (image.interlaced && plan.layout.tiling == tiling_kind::stratified &&
      plan.layout.factor > 1) {
    throw join_error(path + ": interlaced, which stratified tiling can't join (every tile "
                     "would be decoded whole at once): save the tiles without interlacing");
  }
}

}  // namespace

join_formats formats_for(const std::string& output_path, const image_format* tile_format) {
  join_formats formats;
  formats.output = format_for_path(output_path);
  if (formats.output == nullptr) {
    throw join_error(output_path + ": unknown image format (the output's name must end in " +
                     known_extensions() + ")");
  }
  const image_format* joined_from = format_for_path(formats.output->tile_extension);
  formats.tiles = tile_format != nullptr ? tile_format : joined_from;
  if (formats.tiles != joined_from) {
    throw join_error(output_path + ": " + formats.output->name + " output is joined from " +
                     joined_from->name + " tiles, not " + formats.tiles->name);
  }
  formats.image_extension = formats.tiles == formats.output
                                ? extension_of(output_path, *formats.output)
                                : formats.tiles->extension;
  return formats;
}

std::string tile_image_path(const join_plan& plan, int32_t row, int32_t column) {
  return tile_path(plan.run, row, column, plan.image_extension);
}

std::size_t plan_open_files(const join_plan& plan) {
  const std::size_t n = static_cast<std::size_t>(plan.layout.factor);
  const std::size_t tiles = plan.layout.tiling == tiling_kind::stratified ? n * n : n;
  return tiles + 16;
}

join_plan plan_join(const std::string& location_path, const std::string& output_path,
                    const image_format* tile_format, const image_limits& limits,
                    unsigned threads) {
  join_plan plan;
  plan.output_path = output_path;
  join_formats formats = formats_for(output_path, tile_format);
  plan.format = formats.output;
  plan.tile_format = formats.tiles;
  plan.image_extension = std::move(formats.image_extension);
  // Before any document or image is read: the output must be none of them.
  plan.target = examine_output(location_path, output_path);
  plan.run = read_tile_run(location_path);
  const tile_grid& grid = plan.run.grid;
  const int32_t n = grid.factor;
  if (plan.run.ignored_documents > 0) {
    plan.notes.push_back("ignored " + std::to_string(plan.run.ignored_documents) +
                         " tile documents of another run (rows or columns " +
                         std::to_string(n) + " and beyond)");
  }
  const std::string edited = check_tile_documents(plan.run);
  if (!edited.empty()) plan.notes.push_back(edited);

  // Every image is walked and opened before anything is written; those that
  // fail are listed together, so that one look says what to render again.
  image_container container = image_container::png;
  container_for_path(plan.image_extension, container);
  const std::vector<std::string> problems = walk_tiles(plan, container, threads);
  std::vector<std::string> failed;
  std::vector<std::string> stale;
  const std::string first_path = tile_image_path(plan, 0, 0);
  bool have_first = false;
  for (int32_t row = 0; row < n; ++row) {
    int32_t interlaced = 0;
    std::string first_interlaced;
    for (int32_t column = 0; column < n; ++column) {
      const std::string path = tile_image_path(plan, row, column);
      const std::string& problem =
          problems[static_cast<std::size_t>(row) * static_cast<std::size_t>(n) +
                   static_cast<std::size_t>(column)];
      if (!problem.empty()) {
        failed.push_back(path + ": " + problem);
        continue;
      }
      std::unique_ptr<row_source> source;
      try {
        source = plan.tile_format->open_source(path, limits);
      } catch (const image_error& error) {
        failed.push_back(error.what());
        continue;
      }
      const image_description& image = source->description();
      if (row == 0 && column == 0) {
        plan.tile = image;
        plan.layout = {grid.tiling, n, image.width, image.height};
        have_first = true;
        if (image.width != grid.ImageWidth || image.height != grid.ImageHeight) {
          if (grid.tiling == tiling_kind::stratified && n > 1) {
            throw join_error(path + ": " + size_text(image.width, image.height) +
                             " pixels, but the tiles were rendered at " +
                             size_text(grid.ImageWidth, grid.ImageHeight) + " (ImageWidth x " +
                             "ImageHeight of " + tile_path(plan.run, 0, 0, ".wzs") +
                             "), and stratified tiles must keep that size");
          }
          // A renderer may be told another size than the documents say;
          // adjacent tiles still meet edge to edge.
          plan.notes.push_back("the tile images are " + size_text(image.width, image.height) +
                               " pixels where their documents say " +
                               size_text(grid.ImageWidth, grid.ImageHeight) +
                               " (ImageWidth x ImageHeight of " +
                               tile_path(plan.run, 0, 0, ".wzs") +
                               "): joined at the images' size");
        }
        for (const std::string& chunk : image.invalid_display) {
          plan.notes.push_back(path + ": its " + chunk +
                               " chunk is invalid and is not copied into the output");
        }
      }
      if (image.interlaced && interlaced++ == 0) first_interlaced = path;
      // Without tile (0, 0) there is nothing to compare with; the missing
      // list below ends the run.
      if (!have_first) continue;
      check_tile(plan, path, image, first_path);
      if (image.display && plan.tile.display && plan.warnings.empty()) {
        const std::string difference = image.display->display_difference(*plan.tile.display);
        if (!difference.empty()) {
          plan.warnings.push_back({path + ": says differently how to show its pixels than " +
                                  first_path + " (" + difference + "); the output keeps " +
                                  first_path + "'s", {}});
        }
      }
      if (older_than(path, tile_path(plan.run, row, column, ".wzr"))) stale.push_back(path);
    }
    if (interlaced > plan.most_interlaced_in_a_row) {
      plan.most_interlaced_in_a_row = interlaced;
      plan.first_interlaced_path = first_interlaced;
    }
  }
  if (!failed.empty()) {
    throw join_error(std::to_string(failed.size()) + " of " + std::to_string(int64_t{n} * n) +
                         " tile images missing or unreadable; render again:",
                     name_lines(failed));
  }
  if (!stale.empty()) {
    plan.warnings.push_back({std::to_string(stale.size()) +
                                 " tile images are older than their documents and may be renders "
                            "of an earlier run:",
                            name_lines(stale)});
  }
  if (output_width(plan.layout) > std::numeric_limits<int32_t>::max() ||
      output_height(plan.layout) > std::numeric_limits<int32_t>::max()) {
    throw join_error(output_path + ": " +
                     size_text(output_width(plan.layout), output_height(plan.layout)) +
                     " pixels is larger than an image file can be");
  }
  plan.output = plan.tile;
  plan.output.width = static_cast<int32_t>(output_width(plan.layout));
  plan.output.height = static_cast<int32_t>(output_height(plan.layout));
  plan.output.interlaced = false;
  return plan;
}

std::optional<uint64_t> open_file_soft_limit(uint64_t needed, uint64_t soft, uint64_t hard) {
  if (soft != RLIM_INFINITY && soft < needed) {
    if (hard != RLIM_INFINITY && hard < needed) return std::nullopt;
    return needed;
  }
  return soft;
}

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

void join_planned(const join_request& request, const join_plan& plan, const image_limits& limits) {
  // A format that writes a folder puts it in place itself.
  std::optional<temporary_output> output;
  if (!plan.format->writes_folder) output.emplace(plan.target);
  // Made before the sink, which queues jobs on it, so that it outlives them.
  job_pool pool(request.jobs);
  if (!request.quiet && pool.threads() < request.jobs) {
    message("note: joining on " + std::to_string(pool.threads()) +
            (pool.threads() == 1 ? " thread" : " threads") + " of the " +
            std::to_string(request.jobs) + " asked for (no more could be started: " +
            pool.refusal() + ")");
  }
  const std::unique_ptr<row_sink> sink = plan.format->create_sink(
      output ? output->fd() : -1, request.output_path, plan.output, request.output, pool);
  if (!request.quiet && !sink->note().empty()) message("note: " + sink->note());

  assemble_options options;
  options.limits = limits;
  const std::size_t row_bytes =
      static_cast<std::size_t>(plan.output.width) * pixel_bytes(plan.output);
  {
    // Cleared when the assembly ends, whether it succeeded or threw.
    progress_line progress(!request.quiet && isatty(STDERR_FILENO), plan.output.height,
                           row_bytes);
    assemble(plan, *sink, pool, options, [&](int64_t rows) { progress.update(rows); });
  }
  if (output) output->commit();
}

}  // namespace

void check_join_memory(const join_plan& plan, unsigned threads, uint64_t budget) {
  join_memory_inputs inputs;
  inputs.tiling = plan.layout.tiling;
  inputs.factor = plan.layout.factor;
  inputs.tile_width = plan.tile.width;
  inputs.tile_height = plan.tile.height;
  inputs.pixel_bytes = pixel_bytes(plan.tile);
  inputs.tiles_png = std::string(plan.tile_format->name) == "PNG";
  inputs.tile_block_rows = plan.tile.block_rows;
  inputs.interlaced_in_a_row =
      plan.layout.tiling == tiling_kind::adjacent ? plan.most_interlaced_in_a_row : 0;
  // A TIFF's strips are held and compressed as a PNG's are.
  inputs.output_png = std::string(plan.format->name) != "OpenEXR";
  // The output's line blocks: 32 rows at most for the compressions it
  // writes (PIZ; ZIP has 16).
  inputs.output_block_rows = 32;
  inputs.threads = threads;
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
  // Named: what weighs most, a tile when it is the tiles' decoding.
  std::string blamed = plan.output_path;
  if (memory.whole_tiles >= std::max({memory.decoders, memory.band, memory.output})) {
    blamed = plan.first_interlaced_path;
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
  join_plan plan;
  try {
    plan = plan_join(request.location_path, request.output_path, request.tile_format, limits,
                     request.jobs);
  } catch (const std::bad_alloc& error) {
    throw step_failure(request.location_path, error);
  } catch (const std::system_error& error) {
    throw step_failure(request.location_path, error);
  }
  check_join_memory(plan, request.jobs,
                    request.memory_budget != 0 ? request.memory_budget : default_memory_budget());
  if (!request.quiet) {
    for (const std::string& note : plan.notes) message("note: " + note);
  }
  for (const join_warning& warning : plan.warnings) {
    print_shown_message(join_program, "warning: " + warning.text, warning.lines);
  }
  raise_open_file_limit(plan);
  try {
    join_planned(request, plan, limits);
  } catch (const std::bad_alloc& error) {
    throw step_failure(request.output_path, error);
  } catch (const std::system_error& error) {
    throw step_failure(request.output_path, error);
  }
  if (!request.quiet) {
    // The print's size, when the command line or the tiles say how large a
    // pixel is.
    std::optional<print_resolution> resolution;
    if (const auto* print = request.output.find<print_options>()) {
      resolution = print->resolution;
    } else if (plan.output.display) {
      resolution = plan.output.display->resolution();
    }
    message("wrote " + request.output_path + ": " + std::to_string(plan.output.width) + " x " +
            std::to_string(plan.output.height) + " pixels" +
            (resolution ? print_size_text(plan.output.width, plan.output.height, *resolution)
                        : "") +
            ", " + tiling_description(plan.run));
  }
}
