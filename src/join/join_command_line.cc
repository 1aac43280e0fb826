#include "join/join_command_line.h"

#include "cli/gnu_options.h"
#include "cli/program_messages.h"
#include "document/unfinished_file.h"
#include "join/formats/png_format.h"
#include "join/formats/pyramid/pyramid_options.h"
#include "join/join_memory.h"
#include "join/missing_tiles.h"
#include "join/formats/tiff_format.h"
#include "join/png/png_filter.h"

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#ifndef WZTILE_VERSION
#define WZTILE_VERSION "unknown"
#endif

namespace {

constexpr const char* usage_text =
    "usage: wztile-join [options] parameter.wzr output.png|output.exr|output.tif\n"
    "       wztile-join [options] parameter.wzr NAME.dzi|DIR/info.json\n"
    "Assembles the rendered tiles of a wztile run into the final image, or into\n"
    "a zoomable web pyramid with a viewer page.\n"
    "\n"
    "  -j, --jobs N     decode and compress on N threads (default: one per\n"
    "                   online CPU)\n"
    "      --tiles F    the tile images' format: png or exr (default: the\n"
    "                   output's, png for a TIFF)\n"
    "      --level N    deflate level of a PNG or TIFF, 0 (none) to 9 (smallest);\n"
    "                   default 6\n"
    "      --filter F   PNG row filter: none, sub, up, average, paeth or adaptive;\n"
    "                   default none for 8-bit output, sub for 16-bit\n"
    "      --memory SIZE\n"
    "                   refuse a join that needs more memory than SIZE (bytes,\n"
    "                   or with K, M, G or T); default half the physical memory\n"
    "      --compression C\n"
    "                   TIFF compression: deflate (with the horizontal predictor;\n"
    "                   the default) or none\n"
    "      --bigtiff    write a BigTIFF (default: only when the file could pass\n"
    "                   4 GiB)\n"
    "      --dpi N      the print's resolution in dots per inch, written into a\n"
    "                   TIFF or PNG (default: tile 0,0's, if it has one)\n"
    "      --tile-size T\n"
    "                   a pyramid's tiles are T x T pixels, 1 to 8192 (default 254\n"
    "                   for Deep Zoom, 512 for IIIF)\n"
    "      --overlap O  Deep Zoom tiles overlap their neighbours by O pixels, 0 to\n"
    "                   64 and less than T (default 1); IIIF tiles never overlap\n"
    "      --tile-format F\n"
    "                   a pyramid's tiles: jpeg, png or webp (default jpeg, png when\n"
    "                   the print has alpha)\n"
    "      --quality Q  JPEG and WebP quality, 1 to 100 (default 85)\n"
    "      --iiif-id URL\n"
    "                   the id written into info.json, for a layout served at URL\n"
    "                   (default \".\": the layout's own folder)\n"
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
    "written unless every tile is there.\n"
    "\n"
    "NAME.dzi writes a Deep Zoom pyramid: NAME.dzi, the tiles in\n"
    "NAME_files/LEVEL/COLUMN_ROW.EXT and the viewer page NAME.html.\n"
    "DIR/info.json writes a IIIF Image API 3 level-0 layout in DIR, with the\n"
    "viewer page DIR/index.html. Both pages open from disk or any web server.\n";

int refuse(const std::string& text) { return usage_error(join_program, text); }

// Names go out as they are, blanks and all; with -0 a name may even hold a
// newline.
int list_missing(const join_request& request) {
  job_pool pool(request.jobs);
  const std::vector<std::string> names =
      tiles_to_render(request.location_path, request.output_path, request.tile_format,
                      image_limits{}, pool);
  const char end = request.null_ended ? '\0' : '\n';
  for (const std::string& name : names) {
    std::fwrite(name.data(), 1, name.size(), stdout);
    std::fputc(end, stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    print_message(join_program, std::string("standard output: ") + std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int read_join_flags(int argc, char** argv, join_request& request) {
  enum {
    jobs, tiles, level, filter, compression, bigtiff, dpi, memory, quiet, missing, null_ended,
    help, version
  };
  const std::vector<option_rule> rules = {
      {"jobs", 'j', true},         {"tiles", 0, true},       {"level", 0, true},
      {"filter", 0, true},         {"compression", 0, true}, {"bigtiff", 0, false},
      {"dpi", 0, true},            {"memory", 0, true},      {"quiet", 'q', false},
      {"missing", 0, false},       {"null", '0', false},     {"help", 0, false},
      {"version", 0, false}};
  // The pyramid's own options follow, read by its folder.
  std::vector<option_rule> all_rules = rules;
  for (const std::string& name : pyramid_option_names()) all_rules.push_back({name.c_str(), 0, true});
  auto pyramid = std::make_shared<pyramid_options>();
  auto png = std::make_shared<png_options>();
  auto tiff = std::make_shared<tiff_options>();
  std::shared_ptr<print_options> print;
  std::vector<const char*> tiff_only;  // options given that only a TIFF takes
  const parsed_command_line parsed = parse_gnu_options(
      join_program, argc, argv, all_rules,
      [&](std::size_t option, const std::string& value) -> std::optional<int> {
        long number = 0;
        if (option >= rules.size()) {
          const std::optional<std::string> refusal =
              read_pyramid_option(all_rules[option].long_name, value, *pyramid);
          if (refusal) return refuse(*refusal);
          return std::nullopt;
        }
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
              return refuse("invalid deflate level '" + value + "' (0 to 9)");
            }
            png->level = static_cast<int>(number);
            tiff->level = png->level;
            break;
          case tiles:
            request.tile_format = tile_format_named(value);
            if (request.tile_format == nullptr) {
              return refuse("invalid tile format '" + value + "' (png or exr)");
            }
            break;
          case compression:
            if (value == "deflate") {
              tiff->compression = tiff_compression::deflate;
            } else if (value == "none") {
              tiff->compression = tiff_compression::none;
            } else {
              return refuse("invalid compression '" + value + "' (deflate or none)");
            }
            tiff_only.push_back("--compression");
            break;
          case bigtiff:
            tiff->bigtiff = true;
            tiff_only.push_back("--bigtiff");
            break;
          case dpi:
            if (!read_whole_number(value, 1, 1000000, number)) {
              return refuse("invalid resolution '" + value +
                            "' (whole dots per inch from 1 to 1000000)");
            }
            print = std::make_shared<print_options>();
            print->resolution = resolution_from_dpi(static_cast<uint32_t>(number));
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
          case memory:
            if (!parse_memory_size(value, request.memory_budget)) {
              return refuse("invalid memory size '" + value +
                            "' (a number of bytes, or with K, M, G or T: 512M, 8G)");
            }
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
  if (request.null_ended && !request.missing) return refuse("option '-0' goes with '--missing'");
  request.location_path = parsed.operands[0];
  request.output_path = parsed.operands[1];
  // Options that only some outputs take; an unknown extension is named by
  // the join itself.
  if (const image_format* output = format_for_path(request.output_path)) {
    const std::string name = output->name;
    if (!tiff_only.empty() && name != "TIFF") {
      return refuse(std::string("option '") + tiff_only.front() +
                    "' needs a TIFF output (.tif or .tiff)");
    }
    if (print && name != "TIFF" && name != "PNG") {
      return refuse("option '--dpi' needs a TIFF or PNG output");
    }
  }
  if (const std::optional<std::string> refusal =
          check_pyramid_options(*pyramid, request.output_path)) {
    return refuse(*refusal);
  }
  pyramid->location_path = request.location_path;
  request.output.records.push_back(std::move(pyramid));
  request.output.records.push_back(std::move(png));
  request.output.records.push_back(std::move(tiff));
  if (print) request.output.records.push_back(std::move(print));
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
      if (request.missing) return list_missing(request);
      run_join(request);
    } catch (const join_error& error) {
      // A message with a list under it (the tiles to render again).
      print_shown_message(join_program, error.what(), error.lines);
      return 1;
    }
    return 0;
  });
}
