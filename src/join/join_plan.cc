#include "join/join_plan.h"

#include "join/formats/format_registry.h"
#include "join/tile_walk.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <limits>

namespace {

// So many names are listed in a message; the rest are counted.
constexpr std::size_t listed_names = 10;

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

// Why a usable tile can't go into the join beside `model`, the tile every
// tile is compared with (model_tile): another size or kind. Empty when it can.
std::string shape_mismatch(const std::string& path, const image_description& image,
                           const std::string& model_path, const image_description& model) {
  if (image.width != model.width || image.height != model.height) {
    return path + ": " + size_text(image.width, image.height) + " pixels, but " + model_path +
           " has " + size_text(model.width, model.height);
  }
  if (image.channels != model.channels) {
    return path + ": " + kind_text(image) + ", but " + model_path + " is " + kind_text(model);
  }
  return {};
}

// Why a stratified tile can't be joined at its size: the sub-pixel offsets
// are fractions of the pixel grid the tiles were rendered at.
std::string stratified_size_mismatch(const join_plan& plan, const std::string& path,
                                     const image_description& image) {
  const tile_grid& grid = plan.run.grid;
  return path + ": " + size_text(image.width, image.height) +
         " pixels, but the tiles were rendered at " +
         size_text(grid.ImageWidth, grid.ImageHeight) + " (ImageWidth x ImageHeight of " +
         tile_path(plan.run, 0, 0, ".wzs") + "), and stratified tiles must keep that size";
}

}  // namespace

std::string size_text(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

join_formats formats_for(const std::string& output_path, const image_format* tile_format) {
  join_formats formats;
  formats.output = format_for_path(output_path);
  if (formats.output == nullptr) {
    throw join_error(output_path + ": unknown image format (the output's name must end in " +
                     known_extensions() + ")");
  }
  const image_format* joined_from = format_for_path(formats.output->tile_extension);
  formats.tiles = tile_format != nullptr ? tile_format : joined_from;
  if (formats.tiles != joined_from && !formats.output->joined_from_any) {
    throw join_error(output_path + ": " + formats.output->name + " output is joined from " +
                     joined_from->name + " tiles, not " + formats.tiles->name);
  }
  formats.image_extension = formats.tiles == formats.output
                                ? extension_in(output_path, *formats.output)
                                : formats.tiles->extensions.front();
  return formats;
}

// Needs plan.run and plan.image_extension, so plan_join can use it on the unfinished plan as soon
// as those two are set.
std::string tile_image_path(const join_plan& plan, int32_t row, int32_t column) {
  return tile_path(plan.run, row, column, plan.image_extension);
}

bool stands_in(const join_plan& plan, int32_t row, int32_t column) {
  return !plan.standing_in.empty() &&
         plan.standing_in[static_cast<std::size_t>(row) * static_cast<std::size_t>(plan.layout.factor) +
                          static_cast<std::size_t>(column)];
}

// At N = 40, stratified tiling gives 1,600 + 16 = 1,616 files and adjacent tiling 40 + 16 = 56.
std::size_t plan_open_files(const join_plan& plan) {
  const std::size_t n = static_cast<std::size_t>(plan.layout.factor);
  const std::size_t tiles = plan.layout.tiling == tiling_kind::stratified ? n * n : n;
  return tiles + 16;
}

tile_run read_checked_run(const std::string& location_path, std::vector<std::string>& notes) {
  tile_run run = read_tile_run(location_path);
  if (run.ignored_documents > 0) {
    notes.push_back("ignored " + std::to_string(run.ignored_documents) +
                    " tile documents of another run (rows or columns " +
                    std::to_string(run.grid.factor) + " and beyond)");
  }
  const std::string edited = check_tile_documents(run);
  if (!edited.empty()) notes.push_back(edited);
  return run;
}

join_plan plan_join(const std::string& location_path, const std::string& output_path,
                    const image_format* tile_format, const image_limits& limits,
                    job_pool& pool, bool partial) {
  join_plan plan;
  plan.output_path = output_path;
  join_formats formats = formats_for(output_path, tile_format);
  plan.format = formats.output;
  plan.tile_format = formats.tiles;
  plan.image_extension = std::move(formats.image_extension);
  // Before any document or image is read: the output must be none of them.
  plan.target = examine_output(location_path, output_path);
  if (plan.format->check_target != nullptr) plan.format->check_target(output_path, location_path);
  plan.run = read_checked_run(location_path, plan.notes);
  const tile_grid& grid = plan.run.grid;
  const int32_t n = grid.factor;

  // Every image is walked and opened before anything is written; those that
  // fail are listed together, so that one look says what to render again.
  // A partial join decodes every tile here: one that broke part way through
  // its data would otherwise end the join after the output was begun.
  const std::vector<tile_look> looks = walk_tiles(
      n, [&](int32_t row, int32_t column) { return tile_image_path(plan, row, column); },
      *plan.tile_format, limits, partial ? tile_depth::pixels : tile_depth::header, pool);
  std::vector<std::string> failed;
  std::vector<std::string> stale;
  bool other_shapes = false;  // tiles of another size or kind among the failed
  // The tile the others are compared with: of the size and kind that the
  // tile documents and most tiles say (the same choice as --missing's), so
  // that a tile of another size is the one named, even tile (0, 0).
  const std::size_t model = model_tile(shapes_of(looks), grid);
  const bool have_model = model < looks.size();
  std::string model_path;
  if (have_model) {
    const int32_t model_row = static_cast<int32_t>(model / static_cast<std::size_t>(n));
    const int32_t model_column = static_cast<int32_t>(model % static_cast<std::size_t>(n));
    const image_description& image = looks[model].image;
    model_path = tile_image_path(plan, model_row, model_column);
    plan.first_usable = {model_row, model_column};
    plan.tile = image;
    plan.layout = {grid.tiling, n, image.width, image.height};
    // A renderer may be told another size than the documents say; adjacent
    // tiles still meet edge to edge. (A stratified model has their size.)
    if (image.width != grid.ImageWidth || image.height != grid.ImageHeight) {
      plan.notes.push_back("the tile images are " + size_text(image.width, image.height) +
                           " pixels where their documents say " +
                           size_text(grid.ImageWidth, grid.ImageHeight) +
                           " (ImageWidth x ImageHeight of " + tile_path(plan.run, 0, 0, ".wzs") +
                           "): joined at the images' size");
    }
    for (const std::string& chunk : image.invalid_display) {
      plan.notes.push_back(model_path + ": its " + chunk +
                           " chunk is invalid and is not copied into the output");
    }
  }
  if (partial) plan.standing_in.assign(static_cast<std::size_t>(n) * n, false);
  for (int32_t row = 0; row < n; ++row) {
    int32_t interlaced = 0;
    std::string first_interlaced;
    for (int32_t column = 0; column < n; ++column) {
      const std::string path = tile_image_path(plan, row, column);
      const std::size_t index =
          static_cast<std::size_t>(row) * static_cast<std::size_t>(n) + static_cast<std::size_t>(column);
      const tile_look& look = looks[index];
      std::string problem = look.problem;
      if (problem.empty()) {
        problem = have_model ? shape_mismatch(path, look.image, model_path, plan.tile)
                             : stratified_size_mismatch(plan, path, look.image);
        // Without --partial a tile of another size or kind ends the join at
        // once; with it, the tile is still to render, as --missing lists it.
        if (!problem.empty() && !partial) throw join_error(problem);
        other_shapes = other_shapes || !problem.empty();
      }
      if (!problem.empty()) {
        failed.push_back(problem);
        if (partial) plan.standing_in[index] = true;
        continue;
      }
      const image_description& image = look.image;
      if (image.interlaced && plan.layout.tiling == tiling_kind::stratified &&
          plan.layout.factor > 1) {
        throw join_error(path + ": interlaced, which stratified tiling can't join (every tile "
                         "would be decoded whole at once): save the tiles without interlacing");
      }
      if (image.interlaced && interlaced++ == 0) first_interlaced = path;
      if (image.display && plan.tile.display && plan.warnings.empty()) {
        const std::string difference = image.display->display_difference(*plan.tile.display);
        if (!difference.empty()) {
          plan.warnings.push_back({path + ": says differently how to show its pixels than " +
                                  model_path + " (" + difference + "); the output keeps " +
                                  model_path + "'s", {}});
        }
      }
      if (older_than(path, tile_path(plan.run, row, column, ".wzr"))) stale.push_back(path);
    }
    if (interlaced > plan.most_interlaced_in_a_row) {
      plan.most_interlaced_in_a_row = interlaced;
      plan.first_interlaced_path = first_interlaced;
    }
  }
  const std::string failed_text =
      std::to_string(failed.size()) + " of " + std::to_string(int64_t{n} * n) +
      (other_shapes ? " tile images missing, unreadable or of another size or kind"
                    : " tile images missing or unreadable");
  if (!failed.empty() && (!partial || !have_model)) {
    throw join_error(failed_text + (partial ? "; none to join:" : "; render again:"),
                     name_lines(failed));
  }
  if (!failed.empty()) {
    plan.stood_in = static_cast<int64_t>(failed.size());
    plan.warnings.push_back({failed_text + "; joined with stand-ins:", name_lines(failed)});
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

