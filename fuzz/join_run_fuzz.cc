// A whole small join, in process: the documents of a run of wztile and
// fuzzed tile images, through the plan and the join with a memory budget
// set. The input is one control byte, then the parts, separated by the line
// "--":
//   control & 1         N - 1 (N is 1 or 2)
//   (control >> 1) & 1  adjacent or stratified tiling
//   (control >> 2) & 1  PNG or OpenEXR tiles and output
//   (control >> 3) & 1  one thread or two
//   parts 1 to N²       the tile images, in row-major order (missing ones
//                       stay missing)
//   part N² + 1         when present, tile (0, 0)'s settings document
// Properties: the join ends normally or with one of the joiner's errors
// (never another exception, never out of memory: the budget refuses first);
// after a refusal nothing is left but the inputs, after a success the
// output and the inputs, and the inputs are unchanged either way.
#include "fuzz_support.h"
#include "document/key_value_document.h"
#include "driver/tile_job_setup.h"
#include "join/join_run.h"
#include "test_files.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

using file_set = std::map<std::string, std::string>;  // name → bytes

file_set files_of(const fs::path& dir) {
  file_set files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

// A fresh directory under TMPDIR (or /tmp).
fs::path scratch_directory(std::string_view input) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/wztile-join-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) property_failed("harness: a scratch directory", input);
  return fs::path(pattern);
}

// The documents wztile writes for a 3 x 2 view at N and the tiling, made once
// in a directory of their own and kept.
const file_set& run_documents(int n, bool stratified) {
  static std::map<int, file_set> made;
  const int key = n * 2 + (stratified ? 1 : 0);
  auto found = made.find(key);
  if (found != made.end()) return found->second;
  const fs::path dir = scratch_directory("");
  key_value_list settings = {{"ImageWidth", "3"}, {"ImageHeight", "2"}, {"JitterSeed", "1"},
                             {"JitterScale", "1"}, {"Iterations", "100"}};
  key_value_list location = {{"Zoom", "1e3"},        {"Re", "-0.75"},  {"Im", "0.1"},
                             {"ColorMethod", "0"},   {"Differences", "0"}, {"Slopes", "0"}};
  write_key_values((dir / "view.wzs").string(), settings);
  write_key_values((dir / "view.wzr").string(), location);
  run_tiling(settings, location, n, stratified ? tiling_mode::stratified : tiling_mode::adjacent,
             (dir / "view.wzr").string());
  file_set files = files_of(dir);
  fs::remove_all(dir);
  return made.emplace(key, std::move(files)).first->second;
}

std::vector<std::string> split_parts(std::string_view input) {
  std::vector<std::string> parts;
  const std::string_view separator = "\n--\n";
  for (;;) {
    const std::size_t at = input.find(separator);
    if (at == std::string_view::npos) {
      parts.emplace_back(input);
      return parts;
    }
    parts.emplace_back(input.substr(0, at));
    input.remove_prefix(at + separator.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const unsigned control = data[0];
  const int n = 1 + (control & 1);
  const bool stratified = (control >> 1) & 1;
  const char* extension = (control >> 2) & 1 ? ".exr" : ".png";
  const unsigned threads = 1 + ((control >> 3) & 1);
  const std::vector<std::string> parts = split_parts(input.substr(1));

  const fs::path dir = scratch_directory(input);

  for (const auto& [file, bytes] : run_documents(n, stratified)) write_file(dir / file, bytes);
  for (int tile = 0; tile < n * n && tile < static_cast<int>(parts.size()); ++tile) {
    char file[64];
    std::snprintf(file, sizeof file, "view-%04d-%04d%s", tile / n, tile % n, extension);
    write_file(dir / file, parts[tile]);
  }
  if (static_cast<int>(parts.size()) > n * n) {
    write_file(dir / "view-0000-0000.wzs", parts[n * n]);
  }
  const file_set before = files_of(dir);

  join_request request;
  request.location_path = (dir / "view.wzr").string();
  request.output_path = (dir / (std::string("out") + extension)).string();
  request.jobs = threads;
  request.quiet = true;
  request.memory_budget = std::size_t{256} << 20;
  bool joined = false;
  try {
    run_join(request);
    joined = true;
  } catch (const std::bad_alloc&) {
    property_failed("out of memory within the memory budget", input);
  } catch (const std::runtime_error&) {
    // One of the joiner's refusals: the image, the join, a document.
  } catch (const std::exception& error) {
    property_failed(std::string("an unexpected exception: ") + error.what(), input);
  }
  file_set after = files_of(dir);
  if (joined) {
    if (after.erase(std::string("out") + extension) != 1) {
      property_failed("a join that succeeded left no output", input);
    }
  }
  if (after != before) {
    property_failed(joined ? "a join changed or left a file beside its output"
                           : "a refused join changed or left a file",
                    input);
  }
  fs::remove_all(dir);
  return 0;
}
