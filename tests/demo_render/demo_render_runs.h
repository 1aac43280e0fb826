// Running the built wztile-demo-render, and what its images hold, for the
// end-to-end tests of the renderer and of the whole way from a view's
// documents to a joined print.
#pragma once

#include "exr_test_images.h"
#include "join_runs.h"
#include "png_test_images.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// wztile-demo-render with these arguments in `dir`.
run_result demo_render(const std::filesystem::path& dir, const std::vector<std::string>& args,
                       rlim_t file_size_limit = RLIM_INFINITY);

// The same started as `options` say (as an ordinary user, without threads).
run_result demo_render(const std::filesystem::path& dir, const std::vector<std::string>& args,
                       const child_options& options);

const std::string& demo_render_binary();

// wztile-demo-render in `dir` with standard error on a terminal: what it
// wrote there (the terminal turns "\n" into "\r\n"), and its status.
run_result demo_render_on_terminal(const std::filesystem::path& dir,
                                   const std::vector<std::string>& args);

// Writes NAME.wzs and NAME.wzr in `dir`.
void write_view(const std::filesystem::path& dir, const std::string& name, const pairs& settings,
                const pairs& location);

// A settings document of `width` × `height` with the given jitter.
pairs render_settings(int width, int height, int jitter_seed = 0, const char* jitter_scale = "1");

// The channels of a rendered OpenEXR image, by name.
struct rendered_exr {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> N;
  std::vector<float> NF;
  std::vector<uint16_t> rgb;  // the halves' bits, three a pixel
};
rendered_exr read_rendered_exr(const std::filesystem::path& path);
