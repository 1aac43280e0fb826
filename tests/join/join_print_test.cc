// wztile-join end to end, every output format in one table: the tile
// documents come from the built wztile, the PNG tiles are written here with
// libpng, every sample a function of where the convention puts it in the
// final image, and the joined print is read back with its own format's
// library and compared sample by sample (joined_print.h).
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

struct print_case {
  std::string name;
  const char* output;  // a print reader's output column (joined_print.h)
  tiles tiling;
  int n;
  int w;
  int h;
  png_kind kind;
  bool interlaced;
  pairs location;
};

void PrintTo(const print_case& c, std::ostream* os) { *os << c.name << "_" << c.output; }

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

pairs rotated_stretched() {
  return with(plain_location(),
              {{"RotateAngle", "30"}, {"StretchAngle", "45"}, {"StretchAmount", "1"}});
}

const pairs plain = plain_location();
const pairs negative_zoom = with(plain_location(), {{"Zoom", "-4e5"}});

INSTANTIATE_TEST_SUITE_P(
    Tilings, JoinPrint,
    ::testing::Values(
        print_case{"adjacent_1", "png", tiles::adjacent, 1, 3, 2, rgb8, false, plain},
        print_case{"adjacent_2", "png", tiles::adjacent, 2, 3, 2, rgb8, false, plain},
        print_case{"adjacent_3_rgba16", "png", tiles::adjacent, 3, 4, 3, rgba16, false, plain},
        print_case{"adjacent_13_grey8", "png", tiles::adjacent, 13, 3, 2, grey8, false, plain},
        print_case{"stratified_1", "png", tiles::stratified, 1, 3, 2, rgb8, false, plain},
        print_case{"stratified_2_grey16", "png", tiles::stratified, 2, 3, 2, grey16, false, plain},
        print_case{"stratified_3_rgba8", "png", tiles::stratified, 3, 4, 3, rgba8, false, plain},
        print_case{"stratified_13_rgb16", "png", tiles::stratified, 13, 3, 2, rgb16, false, plain},
        print_case{"stratified_rotated_stretched", "png", tiles::stratified, 3, 5, 4, grey_alpha8,
                   false, rotated_stretched()},
        print_case{"stratified_negative_zoom", "png", tiles::stratified, 2, 3, 3, rgb8, false,
                   negative_zoom},
        print_case{"adjacent_negative_zoom", "png", tiles::adjacent, 2, 3, 3, rgb8, false,
                   negative_zoom},
        print_case{"adjacent_interlaced", "png", tiles::adjacent, 3, 9, 10, rgba8, true, plain},
        print_case{"adjacent_1", "tif", tiles::adjacent, 1, 3, 2, rgb8, false, plain},
        print_case{"adjacent_3_rgb8", "tif", tiles::adjacent, 3, 5, 4, rgb8, false, plain},
        print_case{"adjacent_2_rgba16", "tif", tiles::adjacent, 2, 4, 3, rgba16, false, plain},
        print_case{"adjacent_13_grey8", "tif", tiles::adjacent, 13, 3, 2, grey8, false, plain},
        print_case{"stratified_3_rgb8", "tif", tiles::stratified, 3, 5, 4, rgb8, false, plain},
        print_case{"stratified_2_rgba16", "tif", tiles::stratified, 2, 4, 3, rgba16, false, plain},
        print_case{"stratified_13_grey8", "tif", tiles::stratified, 13, 3, 2, grey8, false, plain},
        print_case{"stratified_3_grey_alpha16", "tif", tiles::stratified, 3, 4, 3, grey_alpha16,
                   false, plain},
        print_case{"adjacent_interlaced", "tif", tiles::adjacent, 3, 9, 10, rgba8, true, plain}),
    [](const ::testing::TestParamInfo<print_case>& info) {
      return info.param.name + "_" + info.param.output;
    });

}  // namespace
