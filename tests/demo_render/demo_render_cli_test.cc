// The built wztile-demo-render end to end: what its images hold in either
// format, the same bytes on any number of threads, the jitter, and every
// refusal and failure, each leaving the directory as it was.
#include "demo_render_runs.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A 40 × 30 view above the main cardioid, a few hundred escape counts and
// the inside of the set.
const pairs& small_location() {
  // Built on the first call and shared by reference afterwards. render_ok expects an empty error
  // output, so the Palette text has to pass without a message.
  static const pairs location{{"Zoom", "4"},       {"Re", "-0.62"},
                              {"Im", "0.36"},      {"Iterations", "200"},
                              {"RotateAngle", "10"}, {"Palette", "not read"}};
  return location;
}

// Seed 0 is the unjittered view that the jitter test compares against. The 40 × 30 size gives 1200
// pixels, and the counts expected by the image tests depend on it.
void write_small_view(const fs::path& dir, int jitter_seed = 0, const char* jitter_scale = "1") {
  write_view(dir, "view", render_settings(40, 30, jitter_seed, jitter_scale), small_location());
}

// Renders view.wzs and view.wzr into `output` and expects success.
void render_ok(const fs::path& dir, const std::string& output,
               const std::vector<std::string>& options = {}) {
  // Options go before the three operands, whose order is fixed: settings, location, output.
  std::vector<std::string> args = options;
  args.insert(args.end(), {"view.wzs", "view.wzr", output});
  const run_result result = demo_render(dir, args);
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ("", result.err);
  EXPECT_EQ("", result.out);
}

TEST(DemoRenderImage, OpenExrChannelsAgreeWithThePngColours) {
  scratch_directory dir;
  write_small_view(dir.path());
  render_ok(dir.path(), "view.exr");
  render_ok(dir.path(), "view.png");

  Imf::Header header;
  read_test_exr((dir.path() / "view.exr").string(), &header);
  EXPECT_EQ(Imf::ZIP_COMPRESSION, header.compression());
  std::vector<std::pair<std::string, Imf::PixelType>> channels;
  // An OpenEXR channel list iterates in name order, so the expected list below is alphabetical,
  // not in the order in which channels were added.
  for (auto c = header.channels().begin(); c != header.channels().end(); ++c) {
    channels.emplace_back(c.name(), c.channel().type);
  }
  const std::vector<std::pair<std::string, Imf::PixelType>> expected{
      {"B", Imf::HALF}, {"G", Imf::HALF}, {"N", Imf::UINT}, {"NF", Imf::FLOAT}, {"R", Imf::HALF}};
  EXPECT_EQ(expected, channels);

  const rendered_exr exr = read_rendered_exr(dir.path() / "view.exr");
  const test_png png = read_test_png((dir.path() / "view.png").string());
  // These are assertions, not expectations, because the loop below indexes both images by the same
  // pixel number: a size or format mismatch has to end the test before anything is read out of
  // range.
  ASSERT_EQ(40, exr.width);
  ASSERT_EQ(30, exr.height);
  ASSERT_EQ(PNG_COLOR_TYPE_RGB, png.color_type);
  ASSERT_EQ(8, png.bit_depth);
  ASSERT_EQ(40 * 30 * 3u, png.samples.size());
  int inside = 0;
  for (std::size_t i = 0; i < exr.N.size(); ++i) {
    // 200 is the Iterations value of small_location(), so a count equal to it means that the point
    // never escaped.
    if (exr.N[i] == 200) {
      // Inside: black, and the smooth count is the limit.
      ++inside;
      EXPECT_EQ(200.0f, exr.NF[i]);
    } else {
      EXPECT_GE(exr.N[i], 1u);
      EXPECT_LT(std::fabs(exr.NF[i] - static_cast<float>(exr.N[i])), 2.0f) << i;
    }
    for (int s = 0; s < 3; ++s) {
      // The PNG holds the colour encoded for display, the OpenEXR image the
      // same colour in linear light.
      half linear;
      // exr.rgb holds the raw 16 bits of each half, so they are set as bits; converting the
      // integer to a half would give another number.
      linear.setBits(exr.rgb[3 * i + s]);
      const double encoded = png.samples[3 * i + s] / 255.0;
      // The sRGB decoding curve, linear near black and a power above it. A sample of 128 is 0.502
      // encoded and decodes to about 0.216.
      const double decoded =
          encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
      // Rounding to 8 bits moves the decoded value by up to about 0.0045 near white, where the
      // curve is steepest. The tolerance there is 0.014, and the constant 0.004 keeps it from
      // vanishing near black.
      EXPECT_NEAR(decoded, static_cast<float>(linear), 0.004 + 0.01 * decoded) << i;
      if (exr.N[i] == 200) {
        EXPECT_EQ(0, png.samples[3 * i + s]);
      }
    }
  }
  // Both branches of the loop must have run on a fair number of pixels: more than 10 inside the
  // set and more than 100 outside it.
  EXPECT_GT(inside, 10);
  EXPECT_LT(inside, 40 * 30 - 100);
}

TEST(DemoRenderImage, SixteenBitPngHoldsTheSameColoursFiner) {
  scratch_directory dir;
  write_small_view(dir.path());
  render_ok(dir.path(), "eight.png", {"--depth", "8"});
  render_ok(dir.path(), "sixteen.png", {"--depth=16"});
  const test_png eight = read_test_png((dir.path() / "eight.png").string());
  const test_png sixteen = read_test_png((dir.path() / "sixteen.png").string());
  ASSERT_EQ(16, sixteen.bit_depth);
  ASSERT_EQ(eight.samples.size(), sixteen.samples.size());
  int finer = 0;
  for (std::size_t i = 0; i < eight.samples.size(); ++i) {
    // 65535 / 255 = 257, so dividing by 257 puts a 16-bit sample on the 8-bit scale. If both are
    // rounded from one colour they differ by at most half an 8-bit step: 32700 / 257 is 127.24,
    // which goes with 127.
    EXPECT_LE(std::fabs(sixteen.samples[i] / 257.0 - eight.samples[i]), 0.5 + 1e-9) << i;
    // Widening an 8-bit sample gives a multiple of 257. Other values among the 3600 samples show
    // that the colour was rounded to 16 bits directly and not taken through 8 first.
    finer += sixteen.samples[i] % 257 != 0;
  }
  EXPECT_GT(finer, 1000);
}

TEST(DemoRenderImage, SameBytesOnAnyNumberOfThreads) {
  scratch_directory dir;
  // A non-zero seed turns the jitter on, so the comparison also covers sample positions: they may
  // not depend on which thread renders a pixel.
  write_small_view(dir.path(), 3);
  for (const char* ext : {".png", ".exr"}) {
    // The three runs also use three spellings of the option: separate, attached and long. 64 jobs
    // is more than the image has rows.
    render_ok(dir.path(), std::string("one") + ext, {"-j", "1"});
    render_ok(dir.path(), std::string("seven") + ext, {"-j7"});
    render_ok(dir.path(), std::string("many") + ext, {"--jobs", "64"});
    const std::string one = read_file(dir.path() / (std::string("one") + ext));
    EXPECT_EQ(one, read_file(dir.path() / (std::string("seven") + ext))) << ext;
    EXPECT_EQ(one, read_file(dir.path() / (std::string("many") + ext))) << ext;
  }
}

// Deep views, jittered: beside a period-31 minibrot at Zoom 2e22 (its
// nucleus found as perturbation_test.cc says), and beside the Misiurewicz
// point i at Zoom 1e1000, whose centre's text carries 1,003 digits.
// Rendered by perturbation, each pixel alone, on any number of threads
// alike; and a picture, not a flat field.
TEST(DemoRenderImage, DeepViewsSameBytesOnAnyNumberOfThreads) {
  const std::string nines(1000, '9');
  const pairs locations[] = {
      {{"Zoom", "2e22"},
       {"Re", "0.00000000000652574137684419463492018318368224340857478952186016"},
       {"Im", "0.99999999999674373308783653781501405951823448381110376550891488"},
       {"Iterations", "3000"},
       {"RotateAngle", "30"}},
      {{"Zoom", "1e1000"}, {"Re", "3.1e-1001"}, {"Im", "0." + nines + "73"},
       {"Iterations", "4000"}, {"StretchAngle", "20"}, {"StretchAmount", "0.5"}}};
  for (const pairs& location : locations) {
    scratch_directory dir;
    write_view(dir.path(), "view", render_settings(48, 27, 5), location);
    for (const char* ext : {".png", ".exr"}) {
      render_ok(dir.path(), std::string("one") + ext, {"-j", "1"});
      render_ok(dir.path(), std::string("eight") + ext, {"-j", "8"});
      EXPECT_EQ(read_file(dir.path() / (std::string("one") + ext)),
                read_file(dir.path() / (std::string("eight") + ext)))
          << location[0].second << ext;
    }
    const rendered_exr image = read_rendered_exr(dir.path() / "one.exr");
    const std::set<uint32_t> counts(image.N.begin(), image.N.end());
    EXPECT_GE(counts.size(), 10u) << location[0].second;
  }
}

TEST(DemoRenderImage, NewFileModeAndNothingElseLeft) {
  scratch_directory dir;
  write_small_view(dir.path());
  // The new image has to replace this file, which is no PNG; the read at the end would fail on the
  // old content.
  write_file(dir.path() / "view.png", "an earlier output");
  render_ok(dir.path(), "view.png");
  // umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat status;
  ASSERT_EQ(0, stat((dir.path() / "view.png").c_str(), &status));
  // The mode has to be that of an ordinarily created file, for instance 0644 under a mask of 022,
  // and not the 0600 that mkstemp-style temporary files get. The 07777 drops the file type bits
  // from st_mode.
  EXPECT_EQ(0666 & ~mask, status.st_mode & 07777);
  expect_only(dir.path(), {"view.wzs", "view.wzr", "view.png"});
  EXPECT_EQ(40, read_test_png((dir.path() / "view.png").string()).width);
}

TEST(DemoRenderImage, ProgressLineOnATerminalOnly) {
  scratch_directory dir;
  // 1000 × 600: three bands of 262, 262 and 76 rows.
  write_view(dir.path(), "view", render_settings(1000, 600), small_location());
  run_result shown = demo_render_on_terminal(dir.path(), {"view.wzs", "view.wzr", "view.png"});
  EXPECT_EQ(0, shown.status);
  // One update per finished band, rounded down: 262 / 600 is 43.7%, 524 / 600 is 87.3%. Each
  // starts with a carriage return to overwrite the last, and the closing escape sequence erases
  // the line.
  EXPECT_EQ(
      "\rwztile-demo-render: 43% of 600 rows\rwztile-demo-render: 87% of 600 rows"
      "\rwztile-demo-render: 100% of 600 rows\r\x1b[K",
      shown.err);
  shown = demo_render_on_terminal(dir.path(), {"-q", "view.wzs", "view.wzr", "view.png"});
  EXPECT_EQ(0, shown.status);
  EXPECT_EQ("", shown.err);
}

// Escape counts of a render with this jitter.
std::vector<uint32_t> jittered_counts(int seed, const char* scale, std::string* bytes = nullptr) {
  // Each call has a scratch directory of its own, so the renders compared later share no files.
  // `bytes`, when given, receives the whole image file for an exact comparison.
  scratch_directory dir;
  write_small_view(dir.path(), seed, scale);
  render_ok(dir.path(), "view.exr");
  if (bytes != nullptr) *bytes = read_file(dir.path() / "view.exr");
  return read_rendered_exr(dir.path() / "view.exr").N;
}

std::size_t differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::size_t count = 0;
  // Indexes b by a's length, so both must come from images of the same size, as those of
  // jittered_counts do.
  for (std::size_t i = 0; i < a.size(); ++i) count += a[i] != b[i];
  return count;
}

// Seed 5 is rendered twice to show that a seed repeats byte for byte, and once with a scale of 0,
// which must give the very file of seed 0. Seeds 5 and 6 must differ from the plain render and
// from each other.
TEST(DemoRenderJitter, SeedsGiveRepeatableDifferentSamples) {
  std::string plain_bytes, first_bytes, again_bytes, unscaled_bytes;
  const std::vector<uint32_t> plain = jittered_counts(0, "1", &plain_bytes);
  const std::vector<uint32_t> first = jittered_counts(5, "1", &first_bytes);
  jittered_counts(5, "1", &again_bytes);
  const std::vector<uint32_t> other = jittered_counts(6, "1");
  jittered_counts(5, "0", &unscaled_bytes);
  EXPECT_EQ(first_bytes, again_bytes);
  EXPECT_EQ(plain_bytes, unscaled_bytes);
  // Moving each point by up to half a pixel changes the count of many
  // pixels in a view this detailed, but not of most.
  for (const auto* jittered : {&first, &other}) {
    const std::size_t moved = differences(plain, *jittered);
    // Out of 1200 pixels, more than 30 and fewer than 600 may change. The lower bound fails if the
    // jitter has no effect, the upper one if it shifts samples much too far.
    EXPECT_GT(moved, 30u);
    EXPECT_LT(moved, plain.size() / 2);
  }
  EXPECT_GT(differences(first, other), 30u);
}

// ---------------------------------------------------------------------------
// Refusals and failures: status 1, one message, the directory as it was.

struct refusal_case {
  // Becomes part of the test's name through the lambda at the end of the suite, so it must be
  // unique and hold only letters, digits and underscores, as GoogleTest requires.
  std::string name;
  // Changes laid over the valid 40 × 30 view by with(), so that a case states just the fields that
  // cause its refusal.
  pairs settings_changes;
  pairs location_changes;
  std::vector<std::string> args;  // empty: view.wzs view.wzr out.png
  // Without the program's name in front and the newline after it, which the test adds.
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the bytes of the struct.
void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class DemoRenderRefusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(DemoRenderRefusal, NamesTheCauseAndWritesNothing) {
  const refusal_case& c = GetParam();
  scratch_directory dir;
  write_view(dir.path(), "view", with(render_settings(40, 30), c.settings_changes),
             with(small_location(), c.location_changes));
  // Read as a location document by one case, and named with a trailing slash as the output by
  // another.
  fs::create_directory(dir.path() / "a directory.wzr");
  write_file(dir.path() / "earlier.png", "an earlier output");
  // Taken after all the setup and before the run, so whatever the program adds, changes or removes
  // shows up as a difference at the end.
  const file_map before = snapshot(dir.path());
  const std::vector<std::string> args =
      c.args.empty() ? std::vector<std::string>{"view.wzs", "view.wzr", "out.png"} : c.args;
  const run_result result = demo_render(dir.path(), args);
  EXPECT_EQ(1, result.status);
  // The whole error output is compared, so a second message or a stray warning fails the case as
  // well.
  EXPECT_EQ("wztile-demo-render: " + c.message + "\n", result.err);
  EXPECT_EQ("", result.out);
  expect_files(dir.path(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Views, DemoRenderRefusal,
    ::testing::Values(
        // (2e9 + 1) points of 32 bytes and 2e9 table entries of 40.
        refusal_case{"deep_orbit_too_large", {}, {{"Zoom", "1e50"}, {"Iterations", "2000000000"}},
                     {},
                     "view.wzr: Zoom 1e50 and Iterations 2000000000 need a reference orbit and "
                     "its tables of 144.0 GB, above the 4.0 GB a deep render may hold"},
        // 1e1300000 has the binary exponent e = 4,318,507 (log2 10 · 1.3e6 =
        // 4318506.5); the centre is read at ceil((e + 53) · 0.30103) =
        // 1,300,017 digits, 4,318,995 bits, more than e + 80.
        refusal_case{"deep_reference_too_precise", {}, {{"Zoom", "1e1300000"}}, {},
                     "view.wzr: Zoom 1e1300000 and the centre's digits need a reference orbit at "
                     "4318995 bits, above the 4194304 bits a deep render may take"},
        // Past 1e290 the table entries hold extended floats, 80 bytes each,
        // and the 3,402 bits of the reference add 3 kB: 5e7 · 112 bytes.
        refusal_case{"deeper_orbit_too_large", {}, {{"Zoom", "-1e1000"}, {"Iterations", "50000000"}},
                     {},
                     "view.wzr: Zoom -1e1000 and Iterations 50000000 need a reference orbit and "
                     "its tables of 5.6 GB, above the 4.0 GB a deep render may hold"},
        refusal_case{"zero_zoom", {}, {{"Zoom", "0"}}, {},
                     "view.wzr: Zoom must be finite and non-zero"},
        refusal_case{"zoom_text", {}, {{"Zoom", "deep"}}, {},
                     "view.wzr: Zoom: Unable to parse string \"deep\"as a valid floating point "
                     "number."},
        refusal_case{"re_missing", {}, {{"Re", ""}}, {},
                     "view.wzr: Re: Unable to parse string \"\"as a valid floating point number."},
        refusal_case{"im_infinite", {}, {{"Im", "inf"}}, {}, "view.wzr: Im must be finite"},
        refusal_case{"width_zero", {{"ImageWidth", "0"}}, {}, {},
                     "view.wzs: ImageWidth must be from 1 to 65535 (got 0)"},
        refusal_case{"width_too_large", {{"ImageWidth", "65536"}}, {}, {},
                     "view.wzs: ImageWidth must be from 1 to 65535 (got 65536)"},
        refusal_case{"height_negative", {{"ImageHeight", "-4"}}, {}, {},
                     "view.wzs: ImageHeight must be from 1 to 65535 (got -4)"},
        refusal_case{"height_not_a_number", {{"ImageHeight", "tall"}}, {}, {},
                     "view.wzs: ImageHeight must be from 1 to 65535 (got 0)"},
        refusal_case{"exponential_map", {{"ExponentialMap", "1"}}, {}, {},
                     "view.wzs: can't render (ExponentialMap)"},
        refusal_case{"old_skew", {}, {{"Ratio", "300"}}, {},
                     "view.wzr: can't render (old-style skew, Ratio != 360)"},
        refusal_case{"old_angle", {}, {{"Rotate", "10"}}, {},
                     "view.wzr: can't render (old-style angle, Rotate != 0)"},
        refusal_case{"stretch_not_finite", {}, {{"StretchAmount", "2000"}}, {},
                     "view.wzr: view transform is not finite"},
        refusal_case{"settings_missing", {}, {}, {"missing.wzs", "view.wzr", "out.png"},
                     "can't read missing.wzs: No such file or directory"},
        refusal_case{"settings_a_device", {}, {}, {"/dev/zero", "view.wzr", "out.png"},
                     "can't read /dev/zero: not a regular file"},
        refusal_case{"location_a_directory", {}, {}, {"view.wzs", "a directory.wzr", "out.png"},
                     "can't read a directory.wzr: Is a directory"},
        refusal_case{"unknown_image_type", {}, {}, {"view.wzs", "view.wzr", "out.tiff"},
                     "out.tiff: unknown image type (the output must end in .png or .exr)"},
        refusal_case{"depth_for_exr", {}, {}, {"--depth", "16", "view.wzs", "view.wzr", "out.exr"},
                     "out.exr: --depth applies to PNG output only (OpenEXR colours are half)"},
        refusal_case{"no_directory", {}, {}, {"view.wzs", "view.wzr", "nowhere/out.png"},
                     "nowhere/out.png: can't create a file in nowhere: No such file or "
                     "directory"},
        refusal_case{"output_ends_in_slash", {}, {}, {"view.wzs", "view.wzr", "a directory.wzr/"},
                     "a directory.wzr/: unknown image type (the output must end in .png or "
                     ".exr)"}),
    [](const auto& info) { return info.param.name; });

// The deepest views rendered, either sign of Zoom.
TEST(DemoRenderOutput, ZoomUpTo1e13Renders) {
  // 1e13 itself still renders, while the refusal cases begin above it at 2e13. 1e-300 shows that a
  // tiny Zoom is not taken for zero.
  for (const char* zoom : {"1e13", "-1e13", "1e-300"}) {
    scratch_directory dir;
    write_view(dir.path(), "view", render_settings(4, 3), with(small_location(), {{"Zoom", zoom}}));
    render_ok(dir.path(), "view.exr");
    EXPECT_EQ(4, read_rendered_exr(dir.path() / "view.exr").width) << zoom;
  }
}

TEST(DemoRenderOutput, DirectoryInTheOutputsPlaceStays) {
  scratch_directory dir;
  write_small_view(dir.path());
  fs::create_directory(dir.path() / "out.png");
  const file_map before = snapshot(dir.path());
  const run_result result = demo_render(dir.path(), {"view.wzs", "view.wzr", "out.png"});
  EXPECT_EQ(1, result.status);
  // The render itself is valid; what fails is putting the image in place, and the message ends in
  // the system's text for EISDIR.
  EXPECT_EQ("wztile-demo-render: out.png: can't replace it: Is a directory\n", result.err);
  expect_files(dir.path(), before);
}

// What stands at the output's name, as an ordinary user would meet it: a
// private file is replaced and stays private, a symbolic link stays and its
// target is replaced, a FIFO and a read-only file are refused untouched.
struct output_place_case {
  const char* name;
  void (*arrange)(const fs::path& dir);
  std::string message;  // empty: rendered
  void (*check)(const fs::path& dir);
};

void PrintTo(const output_place_case& c, std::ostream* os) { *os << c.name; }

class DemoRenderOutputPlace : public ::testing::TestWithParam<output_place_case> {};

TEST_P(DemoRenderOutputPlace, KeptOrRefusedAsTheJoinerDoes) {
  const output_place_case& c = GetParam();
  if (!ordinary_user_may_run(demo_render_binary())) {
    GTEST_SKIP() << "nobody may not run " << demo_render_binary() << " (a private clone)";
  }
  scratch_directory dir;
  write_small_view(dir.path());
  c.arrange(dir.path());
  hand_over(dir.path());
  const file_map before = snapshot(dir.path());
  child_options options;
  options.ordinary_user = true;
  const run_result result = demo_render(dir.path(), {"view.wzs", "view.wzr", "out.png"}, options);
  if (c.message.empty()) {
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.err);
    c.check(dir.path());
  } else {
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("wztile-demo-render: " + c.message + "\n", result.err);
    expect_files(dir.path(), before);
  }
}

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(0, lstat(path.c_str(), &status)) << path;
  return status.st_mode;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DemoRenderOutputPlace,
    ::testing::Values(
        output_place_case{"private_file",
                          [](const fs::path& dir) {
                            write_file(dir / "out.png", "an earlier output");
                            fs::permissions(dir / "out.png", fs::perms(0600));
                          },
                          "",
                          [](const fs::path& dir) {
                            EXPECT_EQ(0600u, mode_of(dir / "out.png") & 07777);
                            EXPECT_EQ(40, read_test_png((dir / "out.png").string()).width);
                          }},
        output_place_case{"symbolic_link",
                          [](const fs::path& dir) {
                            write_file(dir / "print.png", "an earlier output");
                            fs::create_symlink("print.png", dir / "out.png");
                          },
                          "",
                          [](const fs::path& dir) {
                            EXPECT_TRUE(S_ISLNK(mode_of(dir / "out.png")));
                            EXPECT_EQ(40, read_test_png((dir / "print.png").string()).width);
                            expect_only(dir, {"view.wzs", "view.wzr", "out.png", "print.png"});
                          }},
        output_place_case{"fifo",
                          [](const fs::path& dir) {
                            ASSERT_EQ(0, mkfifo((dir / "out.png").c_str(), 0644));
                          },
                          "out.png: can't replace it: not a regular file", nullptr},
        output_place_case{"read_only_file",
                          [](const fs::path& dir) {
                            write_file(dir / "out.png", "an earlier output");
                            fs::permissions(dir / "out.png", fs::perms(0444));
                          },
                          "out.png: can't replace it: Permission denied", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// No thread can be started (a limit of processes): the render goes on with
// the one it has, says so when asked for more, and writes the same image;
// -j 1 needs no thread at all.
TEST(DemoRenderOutput, NoThreadsMeansOneThread) {
  if (!ordinary_user_may_run(demo_render_binary())) {
    GTEST_SKIP() << "nobody may not run " << demo_render_binary() << " (a private clone)";
  }
  for (const char* ext : {".png", ".exr"}) {
    scratch_directory dir;
    write_small_view(dir.path());
    render_ok(dir.path(), std::string("threads") + ext, {"-j", "4"});
    hand_over(dir.path());
    child_options options;
    options.ordinary_user = true;
    options.no_threads = true;
    run_result result =
        demo_render(dir.path(), {"-j", "100", "view.wzs", "view.wzr", std::string("many") + ext},
                    options);
    EXPECT_EQ(0, result.status) << ext;
    EXPECT_EQ("wztile-demo-render: note: rendering on 1 thread of the 100 asked for (no more "
              "could be started: Resource temporarily unavailable)\n",
              result.err)
        << ext;
    result = demo_render(dir.path(), {"-j", "1", "view.wzs", "view.wzr", std::string("one") + ext},
                         options);
    EXPECT_EQ(0, result.status) << ext;
    EXPECT_EQ("", result.err) << ext;
    const std::string threaded = read_file(dir.path() / (std::string("threads") + ext));
    EXPECT_EQ(threaded, read_file(dir.path() / (std::string("many") + ext))) << ext;
    EXPECT_EQ(threaded, read_file(dir.path() / (std::string("one") + ext))) << ext;
  }
}

// A file size limit reached part way, as a full disk would be: the write
// fails, the temporary file goes and an earlier output stays.
TEST(DemoRenderOutput, FailedWriteLeavesNoTemporaryFile) {
  for (const char* output : {"out.png", "out.exr"}) {
    scratch_directory dir;
    // Large enough for either format to pass the limit of 20000 bytes: the PNG's samples alone are
    // 400 × 300 × 3 = 360000 bytes before compression.
    write_view(dir.path(), "view", render_settings(400, 300), small_location());
    write_file(dir.path() / output, "an earlier output");
    const file_map before = snapshot(dir.path());
    const run_result result = demo_render(dir.path(), {"view.wzs", "view.wzr", output}, 20000);
    EXPECT_EQ(1, result.status);
    // Passing a POSIX file size limit raises SIGXFSZ, which kills a process by default. The write
    // returns EFBIG, whose text is expected here, only when that signal is ignored, blocked or
    // handled.
    EXPECT_EQ("wztile-demo-render: " + std::string(output) + ": can't write: File too large\n",
              result.err);
    expect_files(dir.path(), before);
  }
}

// A render started in the background in `dir` on view.wzs and view.wzr,
// stopped part way by a signal or let finish.
class background_render {
 public:
  // `ignore_hangup` starts it as nohup does, SIGHUP ignored.
  background_render(const fs::path& dir, bool ignore_hangup) : dir_(dir) {
    // The child goes from here to execl or _exit and never returns into the test program. The
    // parent leaves the constructor once the temporary file exists, so a signal sent afterwards
    // arrives while a file is there to clean up.
    pid_ = fork();
    if (pid_ == 0) {
      // SIGQUIT would otherwise leave a core file.
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      // An ignored signal stays ignored across exec, whereas a handler would be reset to the
      // default; this is how nohup works.
      if (ignore_hangup) signal(SIGHUP, SIG_IGN);
      // _exit skips the exit handlers and stdio buffers copied from the test process. 126 and 127
      // tell a failed chdir from a failed exec.
      if (chdir(dir.c_str()) != 0) _exit(126);
      // Relative file names work because of the chdir above. execl returns only when it fails, so
      // the line after it needs no condition.
      execl(demo_render_binary().c_str(), "wztile-demo-render", "-q", "-j", "2", "view.wzs",
            "view.wzr", "out.png", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The temporary file is made before the first row is rendered.
    for (int i = 0; i < 60000 && !temporary_exists(); ++i) {
      // 60000 sleeps of 1 ms bound the wait at a minute or somewhat more, so a render that never
      // makes its file fails the test instead of hanging it.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A constructor can't use ASSERT_ macros, which return from the function. The file must still
    // be there at this second look, so the view has to be slow enough not to finish in between.
    EXPECT_TRUE(temporary_exists()) << "no temporary file while the render runs";
  }

  pid_t pid() const { return pid_; }

  int wait() {
    // Returns the raw status for the WIF macros. waitpid also reaps the child, so this works once
    // per render, and the tests call it themselves as no destructor does.
    int status = 0;
    EXPECT_EQ(pid_, waitpid(pid_, &status, 0));
    return status;
  }

 private:
  bool temporary_exists() const {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      // rfind with position 0 tests for a prefix: the temporary name is the output's with a dot
      // before it and a dot and further characters after it.
      if (entry.path().filename().string().rfind(".out.png.", 0) == 0) return true;
    }
    return false;
  }

  fs::path dir_;
  pid_t pid_ = -1;
};

// Inside the main cardioid every pixel takes all its iterations.
void write_slow_view(const fs::path& dir, int side, const char* iterations) {
  // At Zoom 100 the view is 4 / 100 = 0.04 high, so it stays well inside the cardioid around -0.1.
  // The work is side² × iterations: 2000² × 1000000 is 4e12 steps, 120² × 20000 is 2.9e8.
  write_view(dir, "view", render_settings(side, side),
             {{"Zoom", "100"}, {"Re", "-0.1"}, {"Im", "0"}, {"Iterations", iterations}});
}

// Each signal part way, as a batch engine ends a job: the render dies of
// it, the temporary file goes, the earlier output stays.
TEST(DemoRenderOutput, SignalledRenderLeavesNoTemporaryFile) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    // A fresh directory for each signal, so that a file left by one round can't satisfy the wait
    // for the temporary file in the next.
    scratch_directory dir;
    write_slow_view(dir.path(), 2000, "1000000");  // minutes
    write_file(dir.path() / "out.png", "an earlier output");
    const file_map before = snapshot(dir.path());
    background_render render(dir.path(), false);
    // Must come before kill: after a failed fork the pid is -1, and kill(-1, ...) signals every
    // process that the user may signal.
    ASSERT_GT(render.pid(), 0);
    kill(render.pid(), signal_number);
    const int status = render.wait();
    // True only when the signal itself ended the process. A render that cleaned up and then left
    // through exit, even with a status of 128 + n, would fail here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the render ended before the signal";
    EXPECT_EQ(signal_number, WTERMSIG(status));
    expect_files(dir.path(), before);
  }
}

// Started under nohup, the render keeps SIGHUP ignored: a hangup part way
// changes nothing, and the render completes.
TEST(DemoRenderOutput, HangupIgnoredOnEntryStaysIgnored) {
  scratch_directory dir;
  // Long enough for the hangup to arrive while rows are still being rendered, yet short enough to
  // wait for the finished image.
  write_slow_view(dir.path(), 120, "20000");  // about a second
  background_render render(dir.path(), true);
  ASSERT_GT(render.pid(), 0);
  kill(render.pid(), SIGHUP);
  const int status = render.wait();
  ASSERT_TRUE(WIFEXITED(status)) << "the render died of signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
  expect_only(dir.path(), {"view.wzs", "view.wzr", "out.png"});
  EXPECT_EQ(120, read_test_png((dir.path() / "out.png").string()).width);
}

// ---------------------------------------------------------------------------
// The command line

TEST(DemoRenderCommandLine, HelpVersionAndUsageErrors) {
  scratch_directory dir;
  run_result result = demo_render(dir.path(), {"--help"});
  EXPECT_EQ(0, result.status);
  // A position of 0 means that the help text begins with this usage line; the rest of it is left
  // open.
  EXPECT_EQ(0u, result.out.find("usage: wztile-demo-render [options] settings.wzs location.wzr "
                                "output.png|output.exr\n"));
  EXPECT_EQ("", result.err);
  result = demo_render(dir.path(), {"--version"});
  EXPECT_EQ(0, result.status);
  // WZTILE_VERSION has to be a string literal, as it is joined to its neighbours at compile time.
  EXPECT_EQ("wztile-demo-render " WZTILE_VERSION "\n", result.out);

  const std::string try_help = "Try 'wztile-demo-render --help' for more information.\n";
  // The operands name files that don't exist, so each message shows that the command line is
  // checked before any file is opened. Options are also accepted after operands, and in -qj the j
  // is reached as the second letter of a cluster and finds no value.
  struct usage_case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "expected settings.wzs, location.wzr and an output image, got no operands"},
      {{"a.wzs", "a.wzr"}, "expected settings.wzs, location.wzr and an output image, got 2 operands"},
      {{"-j", "0", "a", "b", "c"}, "invalid number of jobs '0' (a whole number from 1 to 4096)"},
      {{"--jobs=x", "a", "b", "c"}, "invalid number of jobs 'x' (a whole number from 1 to 4096)"},
      {{"--depth", "12", "a", "b", "c"}, "invalid depth '12' (8 or 16)"},
      {{"a", "b", "c", "--depth"}, "option '--depth' needs a value"},
      {{"a", "b", "c", "-qj"}, "option '-j' needs a value"},
      {{"-x", "a", "b", "c"}, "unrecognized option '-x'"},
      {{"--quiet=yes", "a", "b", "c"}, "unrecognized option '--quiet=yes'"},
      {{"--colour", "a", "b", "c"}, "unrecognized option '--colour'"},
  };
  for (const usage_case& c : cases) {
    result = demo_render(dir.path(), c.args);
    EXPECT_EQ(1, result.status) << c.message;
    EXPECT_EQ("wztile-demo-render: " + c.message + "\n" + try_help, result.err);
    EXPECT_EQ("", result.out);
  }
  // None of the runs, help and version included, may have created a file.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
