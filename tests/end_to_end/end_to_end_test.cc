// End-to-end tests: the built wztile runs in a fresh directory on small
// documents, and its exit status, standard error, standard output and every
// file it leaves are compared byte for byte. Expected texts come from fixed
// tables or from the exact rational reference (tests/support), never from
// the tool's own numeric code.
#include "tile_documents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// WZTILE_FIXTURES has to be set by the build as the path of the fixture directory; without it
// neither this function nor example() compiles.
fs::path fixture(const std::string& name) { return fs::path(WZTILE_FIXTURES) / name; }

// The bundled examples live at the top of the source tree, three levels above
// the fixtures (tests/end_to_end/fixtures).
fs::path example(const std::string& name) {
  // The three steps go from fixtures to end_to_end, to tests, to the top. Each parent_path drops
  // only what follows the last slash, so WZTILE_FIXTURES must not end in one: for "a/b/" the first
  // step gives "a/b", and the path would end one level too low, in tests/examples.
  return fs::path(WZTILE_FIXTURES).parent_path().parent_path().parent_path() /
         "examples" / name;
}

// ---------------------------------------------------------------------------
// Complete runs

struct tiling_case {
  // Becomes the last part of the GoogleTest name, so it must be unique in the table and use only
  // letters, digits and underscores.
  std::string name;
  // Key and value pairs in document order. They feed both the input document and the expected
  // tiles, so the two can't drift apart.
  pairs settings;
  pairs location;
  std::vector<std::string> tail;  // the factor text and an optional switch
  int n;                          // the factor that text stands for
  // The tiling the run should settle on, whether a switch asked for it or the location document
  // led to it.
  tiling expected;
  // Whether the report gives slopes as a reason for adjacent tiling. It stays false when only the
  // switch asked for that tiling, as in adjacent_switch_n1_no_condition.
  bool slopes_line;
  // The same for the reason that ColorMethod brings. Both flags can be true at once, as in
  // adjacent_both_conditions_n12_deep.
  bool de_line;
};

// GoogleTest finds this overload through the namespace of the argument, so it has to stay in the
// same namespace as the struct. Without it a failing case would be shown as a dump of raw bytes.
void PrintTo(const tiling_case& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; it only ties the parameter type to TEST_P. What a case needs is built
// in the test body, so cases can run in any order.
class TilingRun : public ::testing::TestWithParam<tiling_case> {};

// Writes the two input documents of a case, runs the tool on them with status 0 expected, and
// compares the report and the tiles. The expected texts are worked out from the same pairs that
// made the input, together with the factor and tiling stated in the row.
TEST_P(TilingRun, WritesEveryTileAndTheReport) {
  const tiling_case& c = GetParam();
  scratch_directory dir;
  write_file(dir.path() / "view.wzs", input_document(c.settings));
  write_file(dir.path() / "view.wzr", input_document(c.location));
  // The tail goes to the tool as text while c.n goes to the helpers as a number. A row such as
  // "2x" with n = 2 therefore checks how the tool reads the factor, since the expected side never
  // parses that text.
  expect_run(dir.path(), command(c.tail), 0,
             report(c.expected, "view", c.n, c.slopes_line, c.de_line),
             expected_tiles(c.settings, c.location, c.n, c.expected, "view"));
}

// Builds the table anew from the plain documents, with each row changing only the keys it is
// about. To add a case, state the tiling and both reason flags by hand; nothing here derives them
// from the keys.
std::vector<tiling_case> tiling_cases() {
  // Const references, so with() and without() have to hand back new lists and no row can alter
  // what a later row starts from.
  const pairs& s = plain_settings();
  const pairs& l = plain_location();
  // Base for the rows where the document itself, not a switch, brings adjacent tiling:
  // adjacent_slopes_n2 passes just "2" and still expects adj with the slopes line.
  const pairs slopes = with(l, {{"Slopes", "1"}});
  const tiling strat = tiling::stratified;
  const tiling adj = tiling::adjacent;
  // The rows without a forcing switch fix the choice of tiling. ColorMethod 5, 6 and 8 lead to
  // adjacent with the second reason line, while 9 stays stratified. Differences 7 cancels both
  // reasons, so Slopes 1 with ColorMethod 8 is stratified again. --stratify wins over Slopes and
  // also removes the reason line, whereas --adjacent with ColorMethod 7 keeps it. ImageWidth 0
  // passes here only because the tiling is stratified; ViewRefusal has the adjacent counterpart.
  return {
      {"stratified_n1", s, l, {"1"}, 1, strat, false, false},
      {"stratified_n2", s, l, {"2"}, 2, strat, false, false},
      {"stratified_n3", s, l, {"3"}, 3, strat, false, false},
      {"stratified_n12_deep", s, deep_location(), {"12"}, 12, strat, false, false},
      // Zoom 4e36 has the binary exponent 122: N = 2 keeps 53 digits (56
      // decimals in the tiles), N = 3 needs 54 (57 decimals).
      {"precision_boundary_n2", s, with(deep_location(), {{"Zoom", "4e36"}}), {"2"}, 2, strat,
       false, false},
      {"precision_boundary_n3", s, with(deep_location(), {{"Zoom", "4e36"}}), {"3"}, 3, strat,
       false, false},
      {"adjacent_switch_n1_no_condition", s, l, {"1", "--adjacent"}, 1, adj, false, false},
      {"adjacent_slopes_n2", s, slopes, {"2"}, 2, adj, true, false},
      {"adjacent_de_n3", s, with(l, {{"ColorMethod", "5"}}), {"3"}, 3, adj, false, true},
      {"adjacent_both_conditions_n12_deep", s,
       with(deep_location(), {{"Slopes", "2"}, {"ColorMethod", "6"}}), {"12"}, 12, adj,
       true, true},
      {"adjacent_rotated_90", s, with(l, {{"RotateAngle", "90"}}), {"2", "--adjacent"}, 2,
       adj, false, false},
      {"stratified_rotated_30", s, with(l, {{"RotateAngle", "30"}}), {"3"}, 3, strat, false,
       false},
      {"adjacent_stretched", s, with(l, {{"StretchAmount", "1"}, {"StretchAngle", "0"}}),
       {"2", "--adjacent"}, 2, adj, false, false},
      {"stratified_jitter_keys_appended", without(without(s, "JitterSeed"), "JitterScale"), l,
       {"2"}, 2, strat, false, false},
      {"adjacent_jitter_seed_appended", without(without(s, "JitterSeed"), "JitterScale"),
       slopes, {"2"}, 2, adj, true, false},
      {"negative_zoom_adjacent", s, with(slopes, {{"Zoom", "-2.5e5"}}), {"2"}, 2, adj, true,
       false},
      {"stratified_ignores_image_width", with(s, {{"ImageWidth", "0"}}), l, {"2"}, 2, strat,
       false, false},
      {"factor_text_2x", s, l, {"2x"}, 2, strat, false, false},
      {"factor_text_leading_blank", s, l, {" 4"}, 4, strat, false, false},
      {"factor_text_plus_sign", s, l, {"+3"}, 3, strat, false, false},
      {"auto_switch_like_none", s, slopes, {"2", "--auto"}, 2, adj, true, false},
      {"stratify_switch_overrides_slopes", s, with(slopes, {{"Differences", "0"}}),
       {"2", "--stratify"}, 2, strat, false, false},
      {"differences_7_cancels_both", s,
       with(l, {{"Slopes", "1"}, {"ColorMethod", "8"}, {"Differences", "7"}}), {"2"}, 2, strat,
       false, false},
      {"color_method_8_de", s, with(l, {{"ColorMethod", "8"}}), {"2"}, 2, adj, false, true},
      {"color_methods_without_de", s, with(l, {{"ColorMethod", "9"}}), {"2"}, 2, strat, false,
       false},
      {"no_colouring_keys", s,
       without(without(without(l, "Slopes"), "ColorMethod"), "Differences"), {"2"}, 2, strat,
       false, false},
      {"adjacent_switch_with_de_line", s, with(l, {{"ColorMethod", "7"}}),
       {"2", "--adjacent"}, 2, adj, false, true},
      // Values that the untileable-view checks let through.
      {"exponential_map_0", with(s, {{"ExponentialMap", "0"}}), l, {"1"}, 1, strat, false,
       false},
      {"exponential_map_word", with(s, {{"ExponentialMap", "yes"}}), l, {"1"}, 1, strat, false,
       false},
      {"ratio_360", s, with(l, {{"Ratio", "360"}}), {"1"}, 1, strat, false, false},
      {"ratio_360_0", s, with(l, {{"Ratio", "360.0"}}), {"1"}, 1, strat, false, false},
      {"ratio_3_6e2", s, with(l, {{"Ratio", "3.6e2"}}), {"1"}, 1, strat, false, false},
      {"ratio_leading_blanks", s, with(l, {{"Ratio", "   360"}}), {"1"}, 1, strat, false,
       false},
      {"ratio_empty", s, with(l, {{"Ratio", ""}}), {"1"}, 1, strat, false, false},
      {"rotate_0", s, with(l, {{"Rotate", "0"}}), {"1"}, 1, strat, false, false},
      {"rotate_minus_0", s, with(l, {{"Rotate", "-0"}}), {"1"}, 1, strat, false, false},
      {"rotate_0_0", s, with(l, {{"Rotate", "0.0"}}), {"1"}, 1, strat, false, false},
      {"rotate_word", s, with(l, {{"Rotate", "none"}}), {"1"}, 1, strat, false, false},
      // atof reads C99 hexadecimal floating point: 0x168 is 360.
      {"ratio_hexadecimal", s, with(l, {{"Ratio", "0x168"}}), {"1"}, 1, strat, false, false},
  };
}

// ValuesIn copies the returned table, so the temporary vector may go away before the tests run.
// The instantiation happens at program start, which is why the table can't depend on anything a
// test sets up.
INSTANTIATE_TEST_SUITE_P(Runs, TilingRun, ::testing::ValuesIn(tiling_cases()),
                         [](const ::testing::TestParamInfo<tiling_case>& info) {
                           // Without this function the cases would be numbered, and adding a row
                           // in the middle would rename those after it.
                           return info.param.name;
                         });

// The report of a view in a subdirectory, line by line as documented.
TEST(Report, AdjacentExampleInSubdirectory) {
  // The settings document stays at the top while the location document goes into tiles/. The
  // expected base is "tiles/view", so the tiles of both kinds must take their directory from the
  // location document.
  scratch_directory dir;
  // Slopes 1 alone has to bring the adjacent tiling, as the command below has no switch.
  // Differences 3 doesn't cancel it, unlike the 7 in differences_7_cancels_both, and ColorMethod 0
  // adds no second reason.
  const pairs location =
      with(plain_location(), {{"Slopes", "1"}, {"Differences", "3"}, {"ColorMethod", "0"}});
  // Must come before the location document is written into it.
  fs::create_directory(dir.path() / "tiles");
  write_file(dir.path() / "view.wzs", input_document(plain_settings()));
  write_file(dir.path() / "tiles" / "view.wzr", input_document(location));
  // Spelled out in full instead of built with report(), so the wording, the paths and the factor
  // in "3 0" and "3x3" are fixed independently of that helper. A deliberate change to the report
  // has to be made here too.
  const std::string six_lines =
      "using adjacent tiling (seams may be visible)\n"
      "because of: numerical differencing for slopes (try analytic instead)\n"
      "after rendering to EXR, assemble final image with mosaicjoin:\n"
      "mosaicjoin tiles/view 3 0 tiles/view.exr\n"
      "or, after rendering to PNG, assemble final image with ImageMagick:\n"
      "montage tiles/view-*-*.png -mode Concatenate -tile 3x3 tiles/view.png\n";
  expect_run(dir.path(), command({"3"}, "tiles/view.wzr"), 0, six_lines,
             expected_tiles(plain_settings(), location, 3, tiling::adjacent, "tiles/view"));
}

// ---------------------------------------------------------------------------
// Texts pinned from the tables

// N = 1: the centre is written unmoved, at 178 bits with 56 decimals, and
// the once-per-run change is still made.
TEST(PinnedTexts, SingleTileBothTilings) {
  // JitterScale is written "1.0" on purpose: a value that was calculated and printed anew comes
  // out as "1", so the text shows whether the tool rewrote it.
  const pairs settings = {{"ImageWidth", "640"},
                          {"ImageHeight", "480"},
                          {"JitterSeed", "3"},
                          {"JitterScale", "1.0"}};
  // Zoom has the short form "1e36" for the same reason, as a rewritten one shows 19 digits.
  // Palette stands for keys the tool has to carry over unchanged.
  const pairs location = {{"Zoom", "1e36"},
                          {"Re", "-0.743643887037158704752191506114774"},
                          {"Im", "0.1"},
                          {"Palette", "fire"}};
  // The tail of nines is expected: the decimal input has no exact binary form, so the text shows
  // the nearest 178-bit value. For the same reason Im 0.1 comes out just below 0.1.
  const std::string re = "-0.74364388703715870475219150611477399999999999999999999961";
  const std::string im = "0.09999999999999999999999999999999999999999999999999999993";
  // The two rows differ in which key changes. Stratified divides JitterScale, 1.0 / 1 giving "1",
  // and leaves Zoom as "1e36"; adjacent multiplies Zoom, 1e36 × 1 in its 19-digit form, and leaves
  // JitterScale as "1.0". The seed is 3 × 1 × 1 + 0 = 3 in both.
  struct {
    std::vector<std::string> tail;
    std::string err;
    std::string settings_text;
    std::string location_text;
  } const cases[] = {
      {{"1"}, report(tiling::stratified, "view", 1, false, false),
       "ImageWidth: 640\r\nImageHeight: 480\r\nJitterSeed: 3\r\nJitterScale: 1\r\n",
       "Zoom: 1e36\r\nRe: " + re + "\r\nIm: " + im + "\r\nPalette: fire\r\n"},
      {{"1", "--adjacent"}, report(tiling::adjacent, "view", 1, false, false),
       "ImageWidth: 640\r\nImageHeight: 480\r\nJitterSeed: 3\r\nJitterScale: 1.0\r\n",
       "Zoom: 1.000000000000000000E36\r\nRe: " + re + "\r\nIm: " + im +
           "\r\nPalette: fire\r\n"},
  };
  for (const auto& c : cases) {
    // The last argument is "1" in the first row and "--adjacent" in the second, enough to tell
    // them apart in a failure.
    SCOPED_TRACE(c.tail.back());
    // A new directory for each row. Both rows write the same two file names, so in a shared one
    // the tiles of the first run could hide a tile the second failed to write.
    scratch_directory dir;
    write_file(dir.path() / "view.wzs", input_document(settings));
    write_file(dir.path() / "view.wzr", input_document(location));
    expect_run(dir.path(), command(c.tail), 0, c.err,
               {{"view-0000-0000.wzs", c.settings_text},
                {"view-0000-0000.wzr", c.location_text}});
  }
}

// Seeds and the stratified JitterScale pinned from the tables: the settings
// documents expected here take them from these rows, not from a formula.
TEST(PinnedTexts, SeedsAndJitterScale) {
  // The seed of a tile is JitterSeed × N² plus the tile's index, wrapped to 32 bits: 5 × 4 = 20
  // gives 20 to 23. At the edges, 2147483647 × 9 wraps to 2147483639 and its nine tiles end
  // exactly at the largest int, 2147483647 × 4 wraps to -4, and -2147483648 × 4 wraps to 0.
  struct {
    std::string jitter_seed;
    std::string jitter_scale;
    int n;
    // One seed for each of the N × N tiles, so a row needs 4 entries for N = 2 and 9 for N = 3.
    // JitterSeed 0 is special: its tiles all keep 0. The test is on the input and not on the
    // product, since -2147483648 also wraps to 0 but still counts 0, 1, 2, 3.
    std::vector<std::string> seeds;
    // JitterScale / N with six significant digits: 0.5 / 3 gives "0.166667", and 1234567 / 1 turns
    // into "1.23457e+06", so even N = 1 can change the text.
    std::string scale_text;
  } const cases[] = {
      {"5", "1", 2, {"20", "21", "22", "23"}, "0.5"},
      {"1", "1", 3, {"9", "10", "11", "12", "13", "14", "15", "16", "17"}, "0.333333"},
      {"-1", "-1", 3, {"-9", "-8", "-7", "-6", "-5", "-4", "-3", "-2", "-1"}, "-0.333333"},
      {"2147483647", "0.5", 3,
       {"2147483639", "2147483640", "2147483641", "2147483642", "2147483643", "2147483644",
        "2147483645", "2147483646", "2147483647"},
       "0.166667"},
      {"-1", "7", 2, {"-4", "-3", "-2", "-1"}, "3.5"},
      {"2147483647", "1", 2, {"-4", "-3", "-2", "-1"}, "0.5"},
      {"-2147483648", "1", 2, {"0", "1", "2", "3"}, "0.5"},
      {"0", "1", 2, {"0", "0", "0", "0"}, "0.5"},
      {"3", "1234567", 1, {"3"}, "1.23457e+06"},
      {"3", "1000000", 1, {"3"}, "1e+06"},
      {"3", "0", 1, {"3"}, "0"},
  };
  for (const auto& c : cases) {
    // Rows share seeds and factors, so the trace names all three inputs.
    SCOPED_TRACE("JitterSeed " + c.jitter_seed + ", JitterScale " + c.jitter_scale +
                 ", N " + std::to_string(c.n));
    const pairs settings = {{"ImageWidth", "1920"},
                            {"ImageHeight", "1080"},
                            {"JitterSeed", c.jitter_seed},
                            {"JitterScale", c.jitter_scale}};
    scratch_directory dir;
    write_file(dir.path() / "view.wzs", input_document(settings));
    write_file(dir.path() / "view.wzr", input_document(plain_location()));
    expect_run(dir.path(), command({std::to_string(c.n)}), 0,
               report(tiling::stratified, "view", c.n, false, false),
               expected_tiles(settings, plain_location(), c.n, tiling::stratified, "view",
                              {"", c.scale_text, c.seeds}));
  }
}

// The adjacent Zoom is Zoom × N in its 19-digit text. The text's rules are
// FormatZoom's (number_text_test); these rows show that the run writes the
// product, at N = 2 and 3.
TEST(PinnedTexts, AdjacentZoom) {
  // In the first row the exact product is 2.46913578024691357802...e50, cut to 19 digits as
  // 2.469135780246913578. That is more than a double can hold, so a tool that went through double
  // would show wrong last digits. In the second row 2.5e10 × 3 is padded with zeros to the same
  // length.
  struct {
    std::string zoom;
    int n;
    std::string text;
  } const cases[] = {
      {"1.23456789012345678901234567890e50", 2, "2.469135780246913578E50"},
      {"2.5e10", 3, "7.500000000000000000E10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Zoom " + c.zoom + " N " + std::to_string(c.n));
    const pairs location = with(plain_location(), {{"Zoom", c.zoom}});
    scratch_directory dir;
    write_file(dir.path() / "view.wzs", input_document(plain_settings()));
    write_file(dir.path() / "view.wzr", input_document(location));
    // The switch is needed because the tiling is otherwise chosen from the document, and only
    // adjacent tiles get a multiplied Zoom. As the switch is the sole cause, the report carries no
    // reason line.
    expect_run(dir.path(), command({std::to_string(c.n), "--adjacent"}), 0,
               report(tiling::adjacent, "view", c.n, false, false),
               expected_tiles(plain_settings(), location, c.n, tiling::adjacent, "view",
                              {c.text, "", {}}));
  }
}

// With N = 3 the middle tile sits on the view centre: its location document
// carries Re and Im unmoved, at 178 bits.
TEST(PinnedTexts, MiddleTileOfThree) {
  // JitterSeed 1 makes the seed of the middle tile easy to follow: 1 × 9 + 4 = 13, as tile 1,1 has
  // index 1 × 3 + 1 = 4.
  const pairs settings = {{"ImageWidth", "1920"},
                          {"ImageHeight", "1080"},
                          {"JitterSeed", "1"},
                          {"JitterScale", "1.0"}};
  // -0.75 and 0.5 have exact binary forms, so the texts end in zeros and any shift of the middle
  // tile, however small, would show.
  const pairs location = {{"Zoom", "2.5e10"}, {"Re", "-0.75"}, {"Im", "0.5"}};
  scratch_directory dir;
  write_file(dir.path() / "view.wzs", input_document(settings));
  write_file(dir.path() / "view.wzr", input_document(location));
  // The helper's result is first checked against literal texts and then used for the run. This
  // separates a mistake in the expected tiles from one in the tool: the first fails the EXPECT_EQ
  // lines, the second only the run.
  file_map written = expected_tiles(settings, location, 3, tiling::adjacent, "view");
  EXPECT_EQ(
      "Zoom: 7.500000000000000000E10\r\n"
      "Re: -0.75000000000000000000000000000000000000000000000000000000\r\n"
      "Im: 0.50000000000000000000000000000000000000000000000000000000\r\n",
      written["view-0001-0001.wzr"]);
  // JitterScale keeps its input text "1.0", since adjacent tiling doesn't divide it.
  EXPECT_EQ("ImageWidth: 1920\r\nImageHeight: 1080\r\nJitterSeed: 13\r\nJitterScale: 1.0\r\n",
            written["view-0001-0001.wzs"]);
  expect_run(dir.path(), command({"3", "--adjacent"}), 0,
             report(tiling::adjacent, "view", 3, false, false), written);
}

// ---------------------------------------------------------------------------
// Document form

// CR LF and LF inputs give the same tiles; lines without a colon are dropped,
// the byte after the first colon becomes a blank, later colons stay in the
// value, blanks belong to the key, duplicates stay and only the first counts,
// and a last line without line end is read like the others.
TEST(DocumentForm, LineEndsDuplicatesAndOddLines) {
  // These lists restate what the fixture files hold once the odd lines have been read, so a change
  // to a fixture needs the same change here. The first JitterSeed counts: with N = 2 the seeds
  // start at 7 × 4 = 28, and the 99 has no effect on them. OutputPath has a second colon that must
  // survive in its value.
  const pairs settings = {{"ImageWidth", "320"},        {"ImageHeight", "200"},
                          {"JitterSeed", "7"},          {"Iterations", "4096"},
                          {"JitterSeed", "99"},         {"OutputPath", "C:\\renders\\deep"}};
  // " Zoom " with its blanks is a different key, so Zoom is 4.5e20 and not 77, and the later Re of
  // 3 doesn't count. ColorMethod 7 and Slopes 1 would each bring adjacent tiling, but Differences
  // 7 cancels both; the run without a switch is therefore stratified.
  const pairs location = {{"Zoom", "4.5e20"},   {" Zoom ", "77"},     {"Re", "-1.25"},
                          {"Im", "0.0625"},     {"Re", "3"},          {"ColorMethod", "7"},
                          {"Differences", "7"}, {"Slopes", "1"},      {"Palette", "ice"}};
  const char* const variants[] = {"lines_lf", "lines_crlf"};
  for (const char* variant : variants) {
    // Both tilings are run for each form of line end because they rewrite different keys.
    for (const tiling t : {tiling::stratified, tiling::adjacent}) {
      const bool adjacent = t == tiling::adjacent;
      SCOPED_TRACE(std::string(variant) + (adjacent ? " adjacent" : " auto"));
      scratch_directory dir;
      // The fixtures get the name view.* in the scratch directory, so the usual command applies
      // and the tiles don't land in the source tree.
      fs::copy_file(fixture(std::string(variant) + ".wzs"), dir.path() / "view.wzs");
      fs::copy_file(fixture(std::string(variant) + ".wzr"), dir.path() / "view.wzr");
      // A braced list can't be an operand of the conditional operator, hence the two spelled-out
      // vector types.
      const std::vector<std::string> tail =
          adjacent ? std::vector<std::string>{"2", "--adjacent"} : std::vector<std::string>{"2"};
      // Both reason flags are false even for the adjacent run: Differences 7 has cancelled the
      // reasons and only the switch is left.
      expect_run(dir.path(), command(tail), 0, report(t, "view", 2, false, false),
                 expected_tiles(settings, location, 2, t, "view"));
    }
  }
}

// The bundled example: its documents are the pairs below with CR LF line
// ends, and it tiles adjacent because of its slopes.
TEST(DocumentForm, BundledExample) {
  // JitterScale is already "1" here, and it has to come out unchanged because the example tiles
  // adjacent.
  const pairs settings = {{"ImageWidth", "1280"}, {"ImageHeight", "720"},
                          {"JitterSeed", "11"},   {"JitterScale", "1"},
                          {"Threads", "8"},       {"OutputFormat", "exr"}};
  // ColorMethod 4 gives no reason of its own, so Slopes 1 alone decides the tiling and the report
  // has just the slopes line.
  const pairs location = {
      {"Zoom", "2.5e50"},
      {"Re", "-1.768778833091669638014571982366101853930727413305702617425201"},
      {"Im", "-0.001738996805569312944938264893104315239069152651239075136818"},
      {"Iterations", "1200000"},
      {"ColorMethod", "4"},
      {"Differences", "3"},
      {"Slopes", "1"},
      {"RotateAngle", "12.5"},
      {"StretchAngle", "0"},
      {"StretchAmount", "0"},
      {"Palette", "twilight"},
      {"PaletteOffset", "0.25"}};
  // Asserted before the run because the expected tiles come from these lists. If someone edits the
  // example and not the lists, the test stops here with the differing document instead of a
  // confusing mismatch in the tiles.
  ASSERT_EQ(tile_document(settings), read_file(example("deep_view.wzs")));
  ASSERT_EQ(tile_document(location), read_file(example("deep_view.wzr")));
  scratch_directory dir;
  fs::copy_file(example("deep_view.wzs"), dir.path() / "deep_view.wzs");
  fs::copy_file(example("deep_view.wzr"), dir.path() / "deep_view.wzr");
  // The command is written out because the documents are not called view.*, and the tile names
  // have to follow the name of the location document.
  expect_run(dir.path(), {"wztile", "deep_view.wzs", "deep_view.wzr", "2"}, 0,
             report(tiling::adjacent, "deep_view", 2, true, false),
             expected_tiles(settings, location, 2, tiling::adjacent, "deep_view"));
}

// ---------------------------------------------------------------------------
// Refusals: one message, status 1, no file touched

struct refusal_case {
  std::string name;
  // The whole command line including the program name, which the tool repeats in its messages: the
  // row run as "tiler" expects a message that begins with "tiler:".
  std::vector<std::string> args;
  // The complete text with its line end. The comparison is exact, so a second message after the
  // first would fail the case.
  std::string err;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class CommandLineRefusal : public ::testing::TestWithParam<refusal_case> {};

// No document exists, so a refusal that opened one would report it instead.
TEST_P(CommandLineRefusal, PrintsOneMessage) {
  const refusal_case& c = GetParam();
  scratch_directory dir;
  // The empty map means that the run may leave no file behind.
  expect_run(dir.path(), c.args, 1, c.err, {});
}

// The rows also fix the order of the checks: number of arguments, range of the factor, its sign,
// then the switch. "99999999999" and "0" followed by --bogus report the factor, while 2147483647,
// the largest one accepted, gets as far as the switch.
std::vector<refusal_case> command_line_cases() {
  const std::string usage = std::string("usage: wztile") + usage_tail;
  const std::string bad_switch = "wztile: unknown mode switch\n";
  // Shows the number that was read and not the text: "abc" and "x2" both read as 0 and are
  // reported as `0'.
  auto factor = [](const std::string& shown) {
    return "wztile: factor must be > 0 (got `" + shown + "')\n";
  };
  // Shows the argument as typed, leading blank and trailing letters included, since no int could
  // stand for it.
  auto out_of_range = [](const std::string& text) {
    return "wztile: factor out of range (got `" + text + "')\n";
  };
  // A switch must match to the byte: another case, a single dash or a trailing blank is refused.
  // The tiling is called stratified but its switch is --stratify, so --stratified is refused too.
  return {
      {"no_arguments", {"wztile"}, usage},
      {"two_arguments", {"wztile", "a.wzs", "b.wzr"}, usage},
      {"five_arguments", {"wztile", "a.wzs", "b.wzr", "2", "--auto", "x"}, usage},
      {"program_name_verbatim", {"./bin/wz tile", "a.wzs"},
       std::string("usage: ./bin/wz tile") + usage_tail},
      {"factor_zero", {"wztile", "a.wzs", "b.wzr", "0"}, factor("0")},
      {"factor_negative", {"wztile", "a.wzs", "b.wzr", "-3"}, factor("-3")},
      {"factor_word", {"wztile", "a.wzs", "b.wzr", "abc"}, factor("0")},
      {"factor_empty", {"wztile", "a.wzs", "b.wzr", ""}, factor("0")},
      {"factor_digit_after_letter", {"wztile", "a.wzs", "b.wzr", "x2"}, factor("0")},
      {"factor_smallest_int", {"wztile", "a.wzs", "b.wzr", "-2147483648"},
       factor("-2147483648")},
      {"factor_program_name", {"tiler", "a.wzs", "b.wzr", "0"},
       "tiler: factor must be > 0 (got `0')\n"},
      {"factor_too_large", {"wztile", "a.wzs", "b.wzr", "99999999999"},
       out_of_range("99999999999")},
      {"factor_just_too_large", {"wztile", "a.wzs", "b.wzr", "2147483648"},
       out_of_range("2147483648")},
      {"factor_too_small_with_tail", {"wztile", "a.wzs", "b.wzr", " -99999999999x"},
       out_of_range(" -99999999999x")},
      {"factor_out_of_range_before_switch",
       {"wztile", "a.wzs", "b.wzr", "99999999999", "--bogus"}, out_of_range("99999999999")},
      {"factor_zero_before_switch", {"wztile", "a.wzs", "b.wzr", "0", "--bogus"},
       factor("0")},
      {"largest_factor_then_switch", {"wztile", "a.wzs", "b.wzr", "2147483647", "--bogus"},
       bad_switch},
      {"switch_capitalised", {"wztile", "a.wzs", "b.wzr", "2", "--Adjacent"}, bad_switch},
      {"switch_single_dash", {"wztile", "a.wzs", "b.wzr", "2", "-adjacent"}, bad_switch},
      {"switch_trailing_blank", {"wztile", "a.wzs", "b.wzr", "2", "--adjacent "}, bad_switch},
      {"switch_empty", {"wztile", "a.wzs", "b.wzr", "2", ""}, bad_switch},
      {"switch_stratified", {"wztile", "a.wzs", "b.wzr", "2", "--stratified"}, bad_switch},
  };
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineRefusal,
                         ::testing::ValuesIn(command_line_cases()),
                         [](const ::testing::TestParamInfo<refusal_case>& info) {
                           return info.param.name;
                         });

// A document that is absent is not written: the case leaves it out.
struct view_refusal_case {
  std::string name;
  // Three states matter: nullopt leaves the document out, an empty list writes a document without
  // keys, and a filled list is an ordinary document. settings_empty uses the second state and gets
  // as far as the ImageHeight check.
  std::optional<pairs> settings;
  std::optional<pairs> location;
  std::vector<std::string> tail;
  std::string err;
};

void PrintTo(const view_refusal_case& c, std::ostream* os) { *os << c.name; }

class ViewRefusal : public ::testing::TestWithParam<view_refusal_case> {};

// The counterpart of TilingRun for views that can't be tiled: the arguments are good, so the run
// gets as far as the documents, and it must stop before it prints a report or creates a tile.
TEST_P(ViewRefusal, PrintsOneMessageAndWritesNothing) {
  const view_refusal_case& c = GetParam();
  scratch_directory dir;
  // Tests whether the case has a document at all, not whether its list is empty.
  if (c.settings) write_file(dir.path() / "view.wzs", input_document(*c.settings));
  if (c.location) write_file(dir.path() / "view.wzr", input_document(*c.location));
  // The map names only files the tool creates; the input documents written above are not part of
  // it.
  expect_run(dir.path(), command(c.tail), 1, c.err, {});
}

// Most rows hold one bad value. Those with two, such as zoom_before_re or height_before_width, fix
// which check comes first, so reordering the checks in the tool breaks them even though each check
// still works.
std::vector<view_refusal_case> view_refusal_cases() {
  const pairs& s = plain_settings();
  const pairs& l = plain_location();
  // This text and the next two end in an empty line, unlike the later ones, and the comparison by
  // byte makes that difference count.
  const std::string exponential_map = "wztile: can't tile (ExponentialMap)\n\n";
  const std::string ratio = "wztile: can't tile (old-style skew, Ratio != 360)\n\n";
  const std::string rotate = "wztile: can't tile (old-style angle, Rotate != 0)\n\n";
  // Repeats the offending text unchanged, so the blank in "1e3 " has to show up inside the quotes.
  // A missing key is reported as an empty text.
  auto parse = [](const std::string& text) {
    return "Unable to parse string \"" + text + "\"as a valid floating point number.\n";
  };
  const std::string zoom = "wztile: can't tile (Zoom must be finite and non-zero)\n";
  const std::string re = "wztile: can't tile (Re must be finite)\n";
  const std::string im = "wztile: can't tile (Im must be finite)\n";
  const std::string height = "wztile: can't tile (ImageHeight must be at least 1)\n";
  const std::string width = "wztile: can't tile (ImageWidth must be at least 1)\n";
  const std::string transform = "wztile: can't tile (view transform is not finite)\n";
  const std::vector<std::string> two = {"2"};
  // The order across the rows is ExponentialMap, Ratio, Rotate, parsing of Zoom, Re and Im, then
  // the checks of Zoom, Re, Im and ImageHeight. Parsing covers all three numbers before any is
  // judged: Zoom 0 with Re "q" reports "q". ImageWidth is checked only for adjacent tiling,
  // whether it comes from the switch or from Slopes. Ratio "   " is refused because atof reads
  // blanks as 0, which is not 360.
  return {
      // The exponential map is refused before the location document is
      // opened: it does not exist here.
      {"exponential_map_1", with(s, {{"ExponentialMap", "1"}}), std::nullopt, two,
       exponential_map},
      {"exponential_map_minus_1", with(s, {{"ExponentialMap", "-1"}}), std::nullopt, two,
       exponential_map},
      {"exponential_map_2", with(s, {{"ExponentialMap", "2"}}), std::nullopt, two,
       exponential_map},
      // Ratio and Rotate are refused before Zoom is parsed: there is none.
      {"ratio_359", s, pairs{{"Ratio", "359"}}, two, ratio},
      {"ratio_blanks", s, pairs{{"Ratio", "   "}}, two, ratio},
      {"ratio_before_rotate", s, pairs{{"Rotate", "0.5"}, {"Ratio", "359"}}, two, ratio},
      {"rotate_half", s, pairs{{"Rotate", "0.5"}}, two, rotate},
      {"rotate_180", s, pairs{{"Rotate", "180"}}, two, rotate},
      // atof reads the words too: an infinite or NaN value is not the one allowed.
      {"ratio_infinite", s, pairs{{"Ratio", "inf"}}, two, ratio},
      {"ratio_nan", s, pairs{{"Ratio", "nan"}}, two, ratio},
      {"rotate_nan", s, pairs{{"Rotate", "NaN"}}, two, rotate},
      // Parse errors, in the order Zoom, Re, Im.
      {"zoom_missing", s, without(l, "Zoom"), two, parse("")},
      {"zoom_empty", s, with(l, {{"Zoom", ""}}), two, parse("")},
      {"location_empty", s, pairs{}, two, parse("")},
      {"zoom_trailing_blank", s, with(l, {{"Zoom", "1e3 "}}), two, parse("1e3 ")},
      {"zoom_exponent_without_digits", s, with(l, {{"Zoom", "1e"}}), two, parse("1e")},
      {"zoom_before_re", s, with(l, {{"Zoom", "x"}, {"Re", "y"}, {"Im", "z"}}), two,
       parse("x")},
      {"re_before_im", s, with(l, {{"Re", "1,5"}, {"Im", "0x10"}}), two, parse("1,5")},
      {"im", s, with(l, {{"Im", "0x10"}}), two, parse("0x10")},
      {"re_missing", s, without(l, "Re"), two, parse("")},
      {"parse_before_tileability", s, with(l, {{"Zoom", "0"}, {"Re", "q"}}), two,
       parse("q")},
      // Views that parse but cannot give finite tiles.
      {"zoom_zero", s, with(l, {{"Zoom", "0"}}), two, zoom},
      {"zoom_negative_zero", s, with(l, {{"Zoom", "-0.0"}}), two, zoom},
      {"zoom_infinite", s, with(l, {{"Zoom", "inf"}}), two, zoom},
      {"zoom_overflowing", s, with(l, {{"Zoom", "1e999999999999"}}), two, zoom},
      {"zoom_nan", s, with(l, {{"Zoom", "nan"}}), two, zoom},
      {"zoom_before_re_check", s, with(l, {{"Zoom", "0"}, {"Re", "nan"}}), two, zoom},
      {"re_nan", s, with(l, {{"Re", "nan"}}), two, re},
      {"re_minus_infinity", s, with(l, {{"Re", "-Infinity"}}), two, re},
      {"re_before_im_check", s, with(l, {{"Re", "nan"}, {"Im", "inf"}}), two, re},
      {"im_inf", s, with(l, {{"Im", "inf"}}), two, im},
      {"im_before_height", with(s, {{"ImageHeight", "0"}}), with(l, {{"Im", "inf"}}), two, im},
      {"height_zero", with(s, {{"ImageHeight", "0"}}), l, two, height},
      {"height_negative", with(s, {{"ImageHeight", "-5"}}), l, two, height},
      {"height_missing", without(s, "ImageHeight"), l, two, height},
      {"settings_empty", pairs{}, l, two, height},
      {"width_zero_adjacent", with(s, {{"ImageWidth", "0"}}), l, {"2", "--adjacent"}, width},
      {"width_missing_auto_adjacent", without(s, "ImageWidth"), with(l, {{"Slopes", "1"}}), two,
       width},
      {"height_before_width", with(s, {{"ImageHeight", "0"}, {"ImageWidth", "0"}}), l,
       {"2", "--adjacent"}, height},
      {"stretch_overflows", s, with(l, {{"StretchAmount", "2000"}}), two, transform},
      {"stretch_underflows", s, with(l, {{"StretchAmount", "-2000"}}), {"1"}, transform},
      {"rotation_infinite", s, with(l, {{"RotateAngle", "inf"}}), two, transform},
      {"offset_product_overflows",
       with(s, {{"ImageWidth", "2000000000"}, {"ImageHeight", "1"}}),
       with(l, {{"StretchAmount", "1000"}}), {"2", "--adjacent"}, transform},
  };
}

INSTANTIATE_TEST_SUITE_P(Views, ViewRefusal, ::testing::ValuesIn(view_refusal_cases()),
                         [](const ::testing::TestParamInfo<view_refusal_case>& info) {
                           // The names may repeat those of other suites, since the suite name
                           // comes before them.
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------
// Documents left from an earlier run

// A tile document left from an earlier, larger run is replaced whole.
TEST(DocumentForm, StaleTileDocumentReplaced) {
  scratch_directory dir;
  write_file(dir.path() / "view.wzs", input_document(plain_settings()));
  write_file(dir.path() / "view.wzr", input_document(plain_location()));
  // This is the name the single tile of an N = 1 run gets. If the tool wrote over the old bytes
  // without truncating the file, the rest of the 4000 would trail behind a shorter new document
  // and the comparison would show it.
  write_file(dir.path() / "view-0000-0000.wzr", std::string(4000, 'x') + "\r\n");
  // Status 0 and the usual report are expected: an existing tile document is neither an error nor
  // worth a message.
  expect_run(dir.path(), command({"1"}), 0,
             report(tiling::stratified, "view", 1, false, false),
             expected_tiles(plain_settings(), plain_location(), 1, tiling::stratified,
                            "view"));
}

}  // namespace
