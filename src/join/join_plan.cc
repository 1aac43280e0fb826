/*
 * Checks that a run's tiles can be joined, then carries the join out. Planning reads the run's
 * documents, opens every tile image in turn and gathers in the plan what the later steps rely on:
 * layout, output description, notes and warnings. Tile (0, 0) sets the size and kind that the
 * other tiles are held to. The run step then prints the messages, raises the open-file limit, and
 * has the tiles assembled into a temporary file that takes the output's name only once everything
 * has succeeded.
 */
#include "join/join_plan.h"

#include "cli/program_messages.h"
#include "join/assemble.h"
#include "join/output_file.h"
#include "join/pipeline/job_pool.h"
#include "join/progress_line.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <limits>

namespace {

// So many names are listed in a message; the rest are counted.
constexpr std::size_t listed_names = 10;

std::string size_text(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// With 12 names the first ten are printed, separated by spaces, followed by " and 2 more".
std::string name_list(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < listed_names; ++i) {
    text += (i == 0 ? "" : " ") + names[i];
  }
  if (names.size() > listed_names) {
    text += " and " + std::to_string(names.size() - listed_names) + " more";
  }
  return text;
}

// Whether a's modification time is before b's; false when either is unknown.
bool older_than(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  // Whole seconds decide first; nanoseconds count only within the same second, and equal times are
  // not older.
  if (sa.st_mtim.tv_sec != sb.st_mtim.tv_sec) return sa.st_mtim.tv_sec < sb.st_mtim.tv_sec;
  return sa.st_mtim.tv_nsec < sb.st_mtim.tv_nsec;
}

// Taken from the path as typed, so "out.PNG" gives ".PNG" and the tile images are looked up with
// that same spelling. The path must be at least as long as the format's extension, or substr
// throws; plan_join calls this only after format_for_path has found a format for the path.
std::string extension_of(const std::string& path, const image_format& format) {
  return path.substr(path.size() - std::strlen(format.extension));
}

// Every tile must match tile (0, 0) in size and kind; in stratified tiling
// also the size the tiles were rendered at, since the sub-pixel offsets are
// fractions of that pixel grid.
void check_tile(const join_plan& plan, const std::string& path,
                const image_description& image, const std::string& first_path) {
  // plan.tile and plan.layout must already be filled in. Tile (0, 0) is passed through here too:
  // it trivially matches itself, but the interlacing test below still has to see it.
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

// Needs plan.run and plan.image_extension, so plan_join can use it on the unfinished plan as soon
// as those two are set.
std::string tile_image_path(const join_plan& plan, int32_t row, int32_t column) {
  return tile_path(plan.run, row, column, plan.image_extension);
}

// At N = 40, stratified tiling gives 1,600 + 16 = 1,616 files and adjacent tiling 40 + 16 = 56.
std::size_t plan_open_files(const join_plan& plan) {
  const std::size_t n = static_cast<std::size_t>(plan.layout.factor);
  const std::size_t tiles = plan.layout.tiling == tiling_kind::stratified ? n * n : n;
  return tiles + 16;
}

join_plan plan_join(const std::string& location_path, const std::string& output_path,
                    const image_limits& limits) {
  join_plan plan;
  plan.output_path = output_path;
  plan.format = format_for_path(output_path);
  if (plan.format == nullptr) {
    throw join_error(output_path + ": unknown image format (the output's name must end in " +
                     known_extensions() + ")");
  }
  plan.image_extension = extension_of(output_path, *plan.format);
  plan.run = read_tile_run(location_path);
  const tile_grid& grid = plan.run.grid;
  const int32_t n = grid.factor;
  if (plan.run.ignored_documents > 0) {
    plan.notes.push_back("ignored " + std::to_string(plan.run.ignored_documents) +
                         " tile documents of another run (rows or columns " +
                         std::to_string(n) + " and beyond)");
  }

  // Every image is opened before anything is written; those that fail are
  // listed together, so that one look says what to render again.
  std::vector<std::string> failed;
  // Only the first failure's own message is kept; the other failed tiles appear by path alone.
  std::string first_failure;
  std::vector<std::string> stale;
  const std::string first_path = tile_image_path(plan, 0, 0);
  bool have_first = false;
  for (int32_t row = 0; row < n; ++row) {
    for (int32_t column = 0; column < n; ++column) {
      const std::string path = tile_image_path(plan, row, column);
      // Released at the end of each pass, so the check holds one image open at a time and can run
      // before the open-file limit is raised.
      std::unique_ptr<row_source> source;
      try {
        source = plan.format->open_source(path, limits);
      } catch (const image_error& error) {
        if (failed.empty()) first_failure = error.what();
        failed.push_back(path);
        continue;
      }
      const image_description& image = source->description();
      // The loops reach tile (0, 0) first, so when it opens, the model and the layout are in place
      // before another tile is compared.
      if (row == 0 && column == 0) {
        plan.tile = image;
        plan.layout = {grid.tiling, n, image.width, image.height};
        have_first = true;
        if (grid.tiling == tiling_kind::stratified && n > 1 &&
            (image.width != grid.ImageWidth || image.height != grid.ImageHeight)) {
          throw join_error(path + ": " + size_text(image.width, image.height) +
                           " pixels, but the tiles were rendered at " +
                           size_text(grid.ImageWidth, grid.ImageHeight) + " (ImageWidth x " +
                           "ImageHeight of " + tile_path(plan.run, 0, 0, ".wzs") +
                           "), and stratified tiles must keep that size");
        }
      }
      // Without tile (0, 0) there is nothing to compare with; the missing
      // list below ends the run.
      if (!have_first) continue;
      check_tile(plan, path, image, first_path);
      // Compared only when both tiles carry display data. The test for an empty list limits this
      // to one warning per join, which works because the warning about old images is added after
      // the loop.
      if (image.display && plan.tile.display && !image.display->same_display(*plan.tile.display) &&
          plan.warnings.empty()) {
        plan.warnings.push_back(path + ": says differently how to show its pixels than " +
                                first_path + "; the output keeps " + first_path + "'s");
      }
      if (older_than(path, tile_path(plan.run, row, column, ".wzr"))) stale.push_back(path);
    }
  }
  // Has to come before the layout is used: if tile (0, 0) failed to open, the layout was never
  // filled in, and this throw ends the planning.
  if (!failed.empty()) {
    throw join_error(first_failure + " (" + std::to_string(failed.size()) + " of " +
                     std::to_string(int64_t{n} * n) +
                     " tile images missing or unreadable)\n  render again: " +
                     name_list(failed));
  }
  if (!stale.empty()) {
    plan.warnings.push_back(std::to_string(stale.size()) +
                            " tile images are older than their documents and may be renders "
                            "of an earlier run: " + name_list(stale));
  }
  // Guards the narrowing casts to int32_t below. 40 tiles of 53,687,092 pixels across make
  // 2,147,483,680, just over the limit of 2,147,483,647.
  if (output_width(plan.layout) > std::numeric_limits<int32_t>::max() ||
      output_height(plan.layout) > std::numeric_limits<int32_t>::max()) {
    throw join_error(output_path + ": " +
                     size_text(output_width(plan.layout), output_height(plan.layout)) +
                     " pixels is larger than an image file can be");
  }
  // Renaming over a tile would lose a render.
  std::error_code error;
  // An output that does not exist yet can't be one of the tiles. equivalent compares the files
  // themselves rather than their names, so another spelling of the path or a link to a tile is
  // caught as well. With the error code passed in, a failed lookup counts as "not the same"
  // instead of throwing.
  if (std::filesystem::exists(output_path, error)) {
    for (int32_t row = 0; row < n; ++row) {
      for (int32_t column = 0; column < n; ++column) {
        if (std::filesystem::equivalent(output_path, tile_image_path(plan, row, column), error)) {
          throw join_error(output_path + ": is the image of tile (" + std::to_string(row) +
                           ", " + std::to_string(column) +
                           "), which the join would replace: choose another name");
        }
      }
    }
  }
  // Channels and display come from tile (0, 0); the size is replaced, and its interlaced flag must
  // not carry over to the output.
  plan.output = plan.tile;
  plan.output.width = static_cast<int32_t>(output_width(plan.layout));
  plan.output.height = static_cast<int32_t>(output_height(plan.layout));
  plan.output.interlaced = false;
  return plan;
}

// For 1,616 files, a soft limit of 1,024 under a hard one of 4,096 gives 1,616; under a hard one
// of 1,500 it gives nothing; a soft limit of 2,048 is returned unchanged. The result is therefore
// never below the current soft limit.
std::optional<uint64_t> open_file_soft_limit(uint64_t needed, uint64_t soft, uint64_t hard) {
  // RLIM_INFINITY is tested by name because it is a marker for "no limit", not a count to compare.
  if (soft != RLIM_INFINITY && soft < needed) {
    if (hard != RLIM_INFINITY && hard < needed) return std::nullopt;
    return needed;
  }
  return soft;
}

namespace {

void message(const std::string& text) { print_message(join_program, text); }

// Stratified tiling keeps every tile open: at N = 40 that is 1,600 files.
void raise_open_file_limit(const join_plan& plan) {
  const rlim_t needed = plan_open_files(plan);
  struct rlimit limit;
  // When the limit can't be read, the join goes on with whatever limit is in force.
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
  // Only the soft value changes. The hard limit is passed back as it was read, which an ordinary
  // process is allowed to do.
  limit.rlim_cur = *soft;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

// The order matters: planning may still refuse the join, so no file is created before it and the
// limit check have passed.
void run_join(const join_request& request) {
  image_limits limits;
  const join_plan plan = plan_join(request.location_path, request.output_path, limits);
  if (!request.quiet) {
    for (const std::string& note : plan.notes) message("note: " + note);
  }
  // Warnings are printed even when the request is quiet, unlike the notes.
  for (const std::string& warning : plan.warnings) message("warning: " + warning);
  raise_open_file_limit(plan);

  // Declared before the pool and the sink, so it is destroyed after them. If anything below
  // throws, its destructor removes the temporary file and an existing output stays untouched.
  temporary_output output(request.output_path);
  // Made before the sink, which queues jobs on it, so that it outlives them.
  job_pool pool(request.jobs);
  const std::unique_ptr<row_sink> sink = plan.format->create_sink(
      output.fd(), request.output_path, plan.output, request.output, pool);

  assemble_options options;
  options.limits = limits;
  // The width is widened before the multiplication, so the product is not worked out in 32 bits.
  const std::size_t row_bytes =
      static_cast<std::size_t>(plan.output.width) * pixel_bytes(plan.output);
  {
    // Cleared when the assembly ends, whether it succeeded or threw.
    progress_line progress(!request.quiet && isatty(STDERR_FILENO), plan.output.height,
                           row_bytes);
    assemble(plan, *sink, pool, options, [&](int64_t rows) { progress.update(rows); });
  }
  // Reached only when the assembly returned without throwing; this is where the finished file is
  // renamed to the output path.
  output.commit();
  if (!request.quiet) {
    message("wrote " + request.output_path + ": " + std::to_string(plan.output.width) + " x " +
            std::to_string(plan.output.height) + " pixels, " + tiling_description(plan.run));
  }
}
