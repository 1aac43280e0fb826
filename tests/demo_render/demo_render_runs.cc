/*
 * Starts the built renderer in a test's directory, writes the documents it takes as input, and
 * loads its images back as plain arrays. The three launchers put the program name ahead of the
 * caller's arguments and differ in where the output goes: captured, standard error to a file, or a
 * terminal. A test usually writes a view, runs the renderer in the same directory, then reads the
 * image.
 */
#include "demo_render_runs.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <stdexcept>

namespace fs = std::filesystem;

const std::string& demo_render_binary() {
  static const std::string path = WZTILE_DEMO_RENDER_BINARY;
  return path;
}

run_result demo_render(const fs::path& dir, const std::vector<std::string>& args,
                       rlim_t file_size_limit) {
  std::vector<std::string> argv{"wztile-demo-render"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(demo_render_binary(), dir, argv, output_sink::captured, file_size_limit);
}

run_result demo_render(const fs::path& dir, const std::vector<std::string>& args,
                       const child_options& options) {
  std::vector<std::string> argv{"wztile-demo-render"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Kept outside `dir`, so the capture file does not appear among the renderer's own files; it has
  // to live until read_file below has run.
  scratch_directory err_dir;
  const fs::path err_path = err_dir.path() / "stderr";
  const int status = wait_for(start_program(demo_render_binary(), dir, argv, options, err_path));
  // A death by signal is reported as a shell would: SIGKILL (9) gives 137. Standard output is not
  // collected here, so its field stays empty.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), "",
          read_file(err_path)};
}

run_result demo_render_on_terminal(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"wztile-demo-render"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_on_terminal(demo_render_binary(), dir, argv);
}

void write_view(const fs::path& dir, const std::string& name, const pairs& settings,
                const pairs& location) {
  write_file(dir / (name + ".wzs"), input_document(settings));
  write_file(dir / (name + ".wzr"), input_document(location));
}

pairs render_settings(int width, int height, int jitter_seed, const char* jitter_scale) {
  return {{"ImageWidth", std::to_string(width)},
          {"ImageHeight", std::to_string(height)},
          {"JitterSeed", std::to_string(jitter_seed)},
          {"JitterScale", jitter_scale}};
}

rendered_exr read_rendered_exr(const fs::path& path) {
  const test_exr image = read_test_exr(path.string());
  rendered_exr out;
  out.width = image.width;
  out.height = image.height;
  // Returns a reference into `image`, which must outlive r to nf below. A missing channel throws
  // instead of yielding empty data.
  const auto channel = [&](const char* name) -> const test_exr_channel& {
    for (const test_exr_channel& c : image.channels) {
      if (c.name == name) return c;
    }
    throw std::runtime_error(path.string() + " has no channel " + name);
  };
  // Widened before multiplying, so the product is not computed in int.
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  const test_exr_channel& r = channel("R");
  const test_exr_channel& g = channel("G");
  const test_exr_channel& b = channel("B");
  const test_exr_channel& n = channel("N");
  const test_exr_channel& nf = channel("NF");
  for (std::size_t i = 0; i < pixels; ++i) {
    out.N.push_back(static_cast<uint32_t>(n.samples[i]));
    out.NF.push_back(static_cast<float>(nf.samples[i]));
    for (const test_exr_channel* c : {&r, &g, &b}) {
      // Stored as bits so that comparisons are exact: 1.0 becomes 0x3C00. Pixel i occupies rgb[3i]
      // to rgb[3i + 2], in R, G, B order.
      out.rgb.push_back(half(static_cast<float>(c->samples[i])).bits());
    }
  }
  return out;
}
