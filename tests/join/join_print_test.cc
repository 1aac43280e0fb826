// wztile-join end to end, every output format in one table: the tile
// documents come from the built wztile, the PNG tiles are written here with
// libpng, every sample a function of where the convention puts it in the
// final image, and the joined print is read back with its own format's
// library and compared sample by sample. Each format's rows and reader come
// from its folder under tests/join/formats (joined_print.h).
#include "final_image.h"
#include "join_runs.h"
#include "joined_print.h"
#include "run_tool.h"
#include "tile_documents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The closing line's tiling, and for a stratified run how to shrink its
// samples to the view's size.
std::string tiling_text(tiles t, int n, int w, int h) {
  if (n == 1) return "one tile";
  if (t == tiles::adjacent) return "adjacent tiling, N = " + std::to_string(n);
  return "stratified tiling, N = " + std::to_string(n) + "; --shrink " + std::to_string(n) +
         " gives the " + std::to_string(w) + " x " + std::to_string(h) + " print";
}

class JoinPrint : public ::testing::TestWithParam<print_case> {};

TEST_P(JoinPrint, AssemblesTheFinalImageSampleBySample) {
  const print_case& c = GetParam();
  scratch_directory dir;
  make_documents(dir.path(), c.w, c.h, c.location, c.n, c.tiling);
  make_tiles(dir.path(), c.tiling, c.n, c.w, c.h, c.kind, c.interlaced);
  const std::vector<std::string>& outputs = print_reader_of(c.output).names;
  // The mode of an ordinary new file: 0666 less the umask (which the joiner
  // inherits from this process).
  const mode_t mask = umask(0);
  umask(mask);
  for (const std::string& output : outputs) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(output + " -j " + jobs);
      const run_result result = join(dir.path(), {"-j", jobs, "view.wzr", output});
      EXPECT_EQ(0, result.status) << result.err;
      EXPECT_EQ("wztile-join: wrote " + output + ": " + std::to_string(c.n * c.w) + " x " +
                    std::to_string(c.n * c.h) + " pixels, " + tiling_text(c.tiling, c.n, c.w, c.h) + "\n",
                result.err);
      EXPECT_EQ("", result.out);
      expect_final_print(dir.path() / output, c.n * c.w, c.n * c.h, c.kind);
      struct stat status;
      ASSERT_EQ(0, stat((dir.path() / output).c_str(), &status));
      EXPECT_EQ(0666 & ~mask, status.st_mode & 07777);
    }
  }
  std::vector<std::string> names = run_files(c.n, {".wzs", ".wzr", ".png"});
  names.insert(names.end(), outputs.begin(), outputs.end());
  expect_only(dir.path(), names);
}

INSTANTIATE_TEST_SUITE_P(
    Tilings, JoinPrint,
    ::testing::ValuesIn(all_print_cases()),
    [](const ::testing::TestParamInfo<print_case>& info) {
      return info.param.name + "_" + info.param.output;
    });

}  // namespace
