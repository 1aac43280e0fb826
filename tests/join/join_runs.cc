/*
 * Drives the joiner's end-to-end tests: make_documents writes the two input documents and runs
 * wztile on them, join runs the joiner in that directory, and the expect_ functions compare what
 * is left there. The directory is the only state they share, so the documents must be made before
 * a join can read them.
 */
#include "join_runs.h"

#include "sampling_convention.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;

std::pair<int64_t, int64_t> final_place(tiles t, int n, int w, int h, int r, int c, int y,
                                        int x) {
  // Rows and columns are worked out separately by the same function, rows from (r, y, h) and
  // columns from (c, x, w).
  const auto tile_sample = t == tiles::adjacent ? adjacent_tile_sample : stratified_tile_sample;
  return {output_index(tile_sample(r, y, n, h), int64_t{n} * h),
          output_index(tile_sample(c, x, n, w), int64_t{n} * w)};
}

const std::string& join_binary() {
  static const std::string path = WZTILE_JOIN_BINARY;
  return path;
}

run_result join(const fs::path& dir, const std::vector<std::string>& args,
                rlim_t file_size_limit) {
  // The program's name comes first as argv[0]; the binary to run is passed separately.
  std::vector<std::string> argv{"wztile-join"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(join_binary(), dir, argv, output_sink::captured, file_size_limit);
}

void make_documents(const fs::path& dir, int w, int h, const pairs& location, int n, tiles t) {
  const pairs settings = with(plain_settings(), {{"ImageWidth", std::to_string(w)},
                                                 {"ImageHeight", std::to_string(h)}});
  write_file(dir / "view.wzs", input_document(settings));
  write_file(dir / "view.wzr", input_document(location));
  const run_result run =
      run_wztile(dir, {"wztile", "view.wzs", "view.wzr", std::to_string(n),
                       t == tiles::adjacent ? "--adjacent" : "--stratify"});
  // A failed ASSERT returns from this function only, so the calling test carries on.
  ASSERT_EQ(0, run.status) << run.err;
}

void expect_only(const fs::path& dir, std::vector<std::string> names) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path().filename());
  // Directory order is unspecified, so both lists are sorted; a name given twice fails the
  // comparison.
  std::sort(found.begin(), found.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, found);
}

std::vector<std::string> run_files(int n, const std::vector<const char*>& extensions) {
  std::vector<std::string> names{"view.wzs", "view.wzr"};
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      // For n = 2 and three extensions this gives 2 + 4 * 3 = 14 names.
      for (const char* ext : extensions) names.push_back(tile_name("view", r, c, ext));
    }
  }
  return names;
}

void expect_join_refused(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         const std::string& message) {
  // Taken before the run, so an output file already there must also survive unchanged.
  const file_map before = snapshot(dir);
  const run_result result = join(dir, args);
  EXPECT_EQ(1, result.status);
  EXPECT_EQ(message, result.err);
  EXPECT_EQ("", result.out);
  expect_files(dir, before);
}
