// wztile-join's command line read in-process: what each usage prints and
// returns, and the request that an accepted command line makes.
#include "join/join_command_line.h"

#include "join/formats/png/png_format.h"
#include "join/formats/pyramid/pyramid_options.h"
#include "join/formats/tiff/tiff_format.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// What one reading gives back. A status of -1 means the command line was accepted and the caller
// should go on; 0 and 1 are exit statuses, after help or version and after a usage error. The
// tests look into the request only when the status is -1.
struct flags_result {
  int status;
  std::string out;
  std::string err;
  join_request request;
};

// Takes its arguments by value because argv points into these very strings, so they must be
// writable and must outlive the call. The program's name is added here, so the tables below list
// only what a user types after it.
flags_result read_flags(std::vector<std::string> args) {
  // This has to come before the pointers are taken: inserting at the front moves every string, and
  // short ones carry their bytes with them, which would leave earlier pointers dangling.
  args.insert(args.begin(), "wztile-join");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  // The closing null follows main's convention. It is not counted: argc comes from args.size(), so
  // two words after the program's name give an argc of 3 and an argv of 4 entries.
  argv.push_back(nullptr);
  flags_result result;
  // No row of the tables asks for 7 jobs, so finding 7 afterwards shows that the reader left the
  // field alone rather than setting a default of its own.
  result.request.jobs = 7;  // the caller's default
  // Both streams are captured, so a message on the wrong one shows up as text where a test expects
  // none. Each capture must be ended by its GetCaptured call before the next read_flags, as
  // googletest allows one capture per stream at a time.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  result.status = read_join_flags(static_cast<int>(args.size()), argv.data(), result.request);
  result.err = testing::internal::GetCapturedStderr();
  result.out = testing::internal::GetCapturedStdout();
  return result;
}

// Compares the whole of standard error, not a part of it, so a command line with several mistakes
// must still yield one message and one hint. With --dpi, --level and --bigtiff all given for
// v.exr, a second line about --dpi would fail the row.
TEST(ReadJoinFlags, UsageErrors) {
  const std::string try_help = "Try 'wztile-join --help' for more information.\n";
  // The first line is kept without its "wztile-join: " prefix and newline, which the loop adds
  // along with the hint common to all rows.
  struct usage_case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // The rows group by the kind of mistake: operand counts, values, options against the output's
  // format, then unknown or incomplete options. In "-qj" as the last word, q takes no value and j
  // finds neither the rest of a cluster nor a next word, hence "needs a value". In "-- -q" the
  // "--" is not counted, which leaves the single operand "-q".
  for (const usage_case& c : std::vector<usage_case>{
           {{"view.wzr"}, "expected parameter.wzr and an output image, got 1 operand"},
           {{"a", "b", "c"}, "expected parameter.wzr and an output image, got 3 operands"},
           {{}, "expected parameter.wzr and an output image, got no operands"},
           {{"-j", "0", "v.wzr", "v.png"}, "invalid number of jobs '0' (a whole number from 1 to 4096)"},
           {{"-j", "4097", "v.wzr", "v.png"},
            "invalid number of jobs '4097' (a whole number from 1 to 4096)"},
           {{"-j", "", "v.wzr", "v.png"}, "invalid number of jobs '' (a whole number from 1 to 4096)"},
           {{"--jobs=x", "v.wzr", "v.png"}, "invalid number of jobs 'x' (a whole number from 1 to 4096)"},
           {{"-j4x", "v.wzr", "v.png"}, "invalid number of jobs '4x' (a whole number from 1 to 4096)"},
           {{"--level", "10", "v.wzr", "v.png"}, "invalid deflate level '10' (0 to 9)"},
           {{"--level=-1", "v.wzr", "v.tif"}, "invalid deflate level '-1' (0 to 9)"},
           {{"--level"}, "option '--level' needs a value"},
           {{"--filter", "Up", "v.wzr", "v.png"},
            "invalid PNG filter 'Up' (none, sub, up, average, paeth or adaptive)"},
           {{"--filter"}, "option '--filter' needs a value"},
           {{"--tiles", "tif", "v.wzr", "v.tif"}, "invalid tile format 'tif' (png or exr)"},
           {{"--tiles", "PNG", "v.wzr", "v.tif"}, "invalid tile format 'PNG' (png or exr)"},
           {{"--compression", "zip", "v.wzr", "v.tif"},
            "invalid compression 'zip' (deflate or none)"},
           {{"--dpi", "0", "v.wzr", "v.tif"},
            "invalid resolution '0' (whole dots per inch from 1 to 1000000)"},
           {{"--dpi=72.5", "v.wzr", "v.png"},
            "invalid resolution '72.5' (whole dots per inch from 1 to 1000000)"},
           {{"--dpi", "1000001", "v.wzr", "v.png"},
            "invalid resolution '1000001' (whole dots per inch from 1 to 1000000)"},
           {{"--dpi"}, "option '--dpi' needs a value"},
           // Options that the output's format does not take.
           {{"--bigtiff", "v.wzr", "v.png"}, "option '--bigtiff' needs a TIFF output (.tif or .tiff)"},
           {{"--compression", "none", "v.wzr", "v.exr"},
            "option '--compression' needs a TIFF output (.tif or .tiff)"},
           {{"--dpi", "300", "v.wzr", "v.exr"}, "option '--dpi' needs a TIFF or PNG output"},
           {{"--filter", "paeth", "v.wzr", "v.tif"},
            "option '--filter' needs a PNG output (.png)"},
           {{"v.wzr", "v.TIFF", "--filter=up"}, "option '--filter' needs a PNG output (.png)"},
           {{"--level", "3", "v.wzr", "v.exr"}, "option '--level' needs a TIFF or PNG output"},
           // Of the options the output does not take, the one fewest
           // formats take is named, then the first given.
           {{"--level=1", "--bigtiff", "--filter", "sub", "v.wzr", "v.png"},
            "option '--bigtiff' needs a TIFF output (.tif or .tiff)"},
           {{"--dpi", "300", "--level=1", "--bigtiff", "v.wzr", "v.exr"},
            "option '--bigtiff' needs a TIFF output (.tif or .tiff)"},
           {{"--level=1", "--dpi", "300", "v.wzr", "v.exr"},
            "option '--level' needs a TIFF or PNG output"},
           {{"--bigtiff=1", "v.wzr", "v.tif"}, "unrecognized option '--bigtiff=1'"},
           {{"--colour", "v.wzr", "v.png"}, "unrecognized option '--colour'"},
           {{"--help=x"}, "unrecognized option '--help=x'"},
           // A bad letter in a cluster is named alone, wherever it sits.
           {{"-qx", "v.wzr", "v.png"}, "unrecognized option '-x'"},
           {{"-xq", "v.wzr", "v.png"}, "unrecognized option '-x'"},
           {{"v.wzr", "--quiet", "-xq", "v.png"}, "unrecognized option '-x'"},
           {{"--quiet=1", "v.wzr", "v.png"}, "unrecognized option '--quiet=1'"},
           {{"v.wzr", "v.png", "-qj"}, "option '-j' needs a value"},
           {{"v.wzr", "v.png", "--jobs"}, "option '--jobs' needs a value"},
           // After "--" a word that begins with "-" is an operand.
           {{"--", "-q"}, "expected parameter.wzr and an output image, got 1 operand"}}) {
    const flags_result result = read_flags(c.args);
    // The expected line labels the failure, since the rows have no names.
    EXPECT_EQ(1, result.status) << c.first_line;
    EXPECT_EQ("wztile-join: " + c.first_line + "\n" + try_help, result.err);
    EXPECT_EQ("", result.out);
  }
}

TEST(ReadJoinFlags, HelpAndVersionOnStandardOutput) {
  for (const char* help : {"--help", "--he"}) {
    // The unknown --colour after the help option must not be reported: help wins with status 0 and
    // an empty standard error, although only one operand was given. "--he" shows that a shortened
    // long option is enough.
    const flags_result result = read_flags({"v.wzr", help, "--colour"});
    EXPECT_EQ(0, result.status);
    // A find result of 0 means that the text starts with this usage; what follows it is left open,
    // so descriptions can change without touching the test.
    EXPECT_EQ(0u, result.out.find("usage: wztile-join [options] parameter.wzr "
                                  "output.png|output.exr|output.tif\n"
                                  "       wztile-join [options] parameter.wzr "
                                  "NAME.dzi|DIR/info.json\n"
                                  "       wztile-join --missing [-0] [-j N] parameter.wzr "
                                  "output.png|output.exr|output.tif\n"));
    // A sample of words that the help has to mention somewhere. ".tiff" is an output suffix rather
    // than an option; JoinManual below goes through all declared options.
    for (const char* option : {"--tiles", "--compression", "--bigtiff", "--dpi", ".tiff", "--chroma"}) {
      EXPECT_NE(std::string::npos, result.out.find(option)) << option;
    }
    EXPECT_EQ("", result.err);
  }
  for (const char* version : {"--version", "--vers"}) {
    const flags_result result = read_flags({version});
    EXPECT_EQ(0, result.status);
    // Only the name in front is fixed, so a new version number does not break the test.
    EXPECT_EQ(0u, result.out.find("wztile-join "));
    EXPECT_EQ('\n', result.out.back());
    EXPECT_EQ("", result.err);
  }
}

TEST(ReadJoinFlags, AcceptedCommandLinesMakeTheRequest) {
  // The request expected from one accepted line. An empty filter means that none was asked for,
  // which differs from asking for png_filter::none.
  struct accepted {
    std::vector<std::string> args;
    unsigned jobs;
    bool quiet;
    int level;
    std::optional<png_filter> filter;
    std::string location, output;
  };
  // In "-qj4" the cluster sets quiet and then gives j the rest of the word, 4. "--lev=0" is a
  // shortened --level, and options may stand between or after the operands. After "--", "-v.wzr"
  // and "-o.png" are taken as the two paths despite their dashes.
  for (const accepted& c : std::vector<accepted>{
           {{"v.wzr", "o.png"}, 7, false, 6, std::nullopt, "v.wzr", "o.png"},
           {{"-qj4", "--level", "9", "--filter", "up", "v.wzr", "o.png"}, 4, true, 9,
            png_filter::up, "v.wzr", "o.png"},
           {{"v.wzr", "--jobs=4096", "o.png", "--quiet", "--lev=0"}, 4096, true, 0,
            std::nullopt, "v.wzr", "o.png"},
           {{"v.wzr", "-j", "2", "o.exr"}, 2, false, 6, std::nullopt, "v.wzr", "o.exr"},
           {{"--filter=adaptive", "-j", "1", "--", "-v.wzr", "-o.png"}, 1, false, 6,
            png_filter::adaptive, "-v.wzr", "-o.png"},
       }) {
    const flags_result result = read_flags(c.args);
    // Stops the test at the first refused line, with the reader's message, as the request is not
    // meant for use then.
    ASSERT_EQ(-1, result.status) << result.err;
    EXPECT_EQ("", result.err);
    EXPECT_EQ("", result.out);
    EXPECT_EQ(c.jobs, result.request.jobs);
    EXPECT_EQ(c.quiet, result.request.quiet);
    EXPECT_EQ(c.location, result.request.location_path);
    EXPECT_EQ(c.output, result.request.output_path);
    // A format asked nothing has no record, and its sink its defaults.
    const png_options* asked = result.request.output.find<png_options>();
    // Without a record the expected values are those of a fresh png_options: level 6 and no
    // filter, as in the o.exr row.
    const png_options png = asked ? *asked : png_options{};
    EXPECT_EQ(c.level, png.level);
    EXPECT_EQ(c.filter, png.filter);
  }
}

// What a TIFF, the tiles and a print are asked: --level reaches PNG and
// TIFF alike, --dpi every format that holds a resolution.
TEST(ReadJoinFlags, TiffTilesAndPrintOptionsMakeTheRequest) {
  // Each row states all the fields, so an option that spills over into a field it should not touch
  // is caught too.
  struct accepted {
    std::vector<std::string> args;
    const char* tile_format;  // the format's name, or null: the output's
    tiff_compression compression;
    // A TIFF output's default is resolved while the command line is read;
    // unset: the output is no TIFF, and its sink never reads it.
    std::optional<int> level;
    bool bigtiff;
    std::optional<uint32_t> dpi;
  };
  const auto deflate = tiff_compression::deflate;
  // "--comp=deflate" is again a shortened name, and "o.TIFF" counts as TIFF whatever its case.
  // Level 0 in the third row is a given value and must not be mistaken for an absent one, which
  // would turn it into tiff_default_level. The PNG and OpenEXR outputs expect the level unset.
  for (const accepted& c : std::vector<accepted>{
           {{"v.wzr", "o.tif"}, nullptr, deflate, tiff_default_level, false, std::nullopt},
           {{"--compression", "none", "--bigtiff", "v.wzr", "o.TIFF"}, nullptr,
            tiff_compression::none, tiff_default_level, true, std::nullopt},
           {{"--comp=deflate", "--level=0", "--dpi", "1440", "v.wzr", "o.tif"}, nullptr, deflate,
            0, false, 1440},
           {{"--tiles", "png", "--dpi=1", "v.wzr", "o.png"}, "PNG", deflate, std::nullopt, false,
            1},
           {{"--tiles=exr", "v.wzr", "o.exr"}, "OpenEXR", deflate, std::nullopt, false,
            std::nullopt},
       }) {
    const flags_result result = read_flags(c.args);
    ASSERT_EQ(-1, result.status) << result.err;
    EXPECT_EQ("", result.err);
    if (c.tile_format) {
      // Must end the test on null, because the next line reads the format's name through the
      // pointer.
      ASSERT_NE(nullptr, result.request.tile_format);
      EXPECT_STREQ(c.tile_format, result.request.tile_format->name);
    } else {
      EXPECT_EQ(nullptr, result.request.tile_format);
    }
    const tiff_options* asked = result.request.output.find<tiff_options>();
    const tiff_options tiff = asked ? *asked : tiff_options{};
    EXPECT_EQ(c.compression, tiff.compression);
    // Both sides are optional, so an unset level matches only an unset level, not 0 or the
    // default.
    EXPECT_EQ(c.level, tiff.level);
    EXPECT_EQ(c.bigtiff, tiff.bigtiff);
    const print_options* print = result.request.output.find<print_options>();
    // Checked both ways: a print record without --dpi fails just as a missing one does. Being
    // fatal, it also guarantees that c.dpi holds a value when it is read below.
    ASSERT_EQ(c.dpi.has_value(), print != nullptr);
    if (print) {
      // Expects the same conversion the library offers, so this shows that the number reached the
      // request, not that the conversion itself is right.
      EXPECT_TRUE(resolution_from_dpi(*c.dpi) == print->resolution);
    }
  }
}

// Every option's range and words as declared, enforced with its message:
// the values just outside refused in the user's words, the bounds taken.
// Each option with a range, words or a check of its own has a row.
TEST(ReadJoinFlags, EachDeclarationsRangeIsEnforced) {
  // One option by its long name without dashes, as the declarations spell it, with values to
  // refuse and values to take.
  struct range_case {
    std::string option;
    // With an output that does not take the option, even a good value would end in "needs a ...
    // output" and the taken values would fail.
    std::string output;  // one the option goes with
    std::vector<std::pair<std::string, std::string>> refused;  // value, first line
    std::vector<std::string> taken;
  };
  // For a range, the refused values lie one step outside and the taken ones are the ends
  // themselves: overlap refuses -1 and 65 and takes 0 and 64. For a choice of words, a near miss
  // such as "Up" shows that case matters.
  const std::vector<range_case> cases = {
      {"jobs", "o.png",
       {{"0", "invalid number of jobs '0' (a whole number from 1 to 4096)"},
        {"4097", "invalid number of jobs '4097' (a whole number from 1 to 4096)"}},
       {"1", "4096"}},
      {"tiles", "o.dzi", {{"tif", "invalid tile format 'tif' (png or exr)"}}, {"png", "exr"}},
      {"memory", "o.png",
       {{"12Q", "invalid memory size '12Q' (a number of bytes, or with K, M, G or T: 512M, 8G)"}},
       {"512M", "1.5G"}},
      {"level", "o.tif",
       {{"-1", "invalid deflate level '-1' (0 to 9)"}, {"10", "invalid deflate level '10' (0 to 9)"}},
       {"0", "9"}},
      {"filter", "o.png",
       {{"Up", "invalid PNG filter 'Up' (none, sub, up, average, paeth or adaptive)"}},
       {"none", "adaptive"}},
      {"dpi", "o.png",
       {{"0", "invalid resolution '0' (whole dots per inch from 1 to 1000000)"},
        {"1000001", "invalid resolution '1000001' (whole dots per inch from 1 to 1000000)"}},
       {"1", "1000000"}},
      {"compression", "o.tif", {{"zip", "invalid compression 'zip' (deflate or none)"}},
       {"deflate", "none"}},
      {"tile-size", "o.dzi",
       {{"0", "invalid tile size '0' (a whole number from 1 to 8192)"},
        {"8193", "invalid tile size '8193' (a whole number from 1 to 8192)"}},
       {"1", "8192"}},
      {"overlap", "o.dzi",
       {{"-1", "invalid overlap '-1' (a whole number from 0 to 64)"},
        {"65", "invalid overlap '65' (a whole number from 0 to 64)"}},
       {"0", "64"}},
      {"tile-format", "o.dzi", {{"gif", "invalid tile format 'gif' (jpeg, png or webp)"}},
       {"jpeg", "jpg", "webp"}},
      {"quality", "o.dzi",
       {{"0", "invalid quality '0' (a whole number from 1 to 100)"},
        {"101", "invalid quality '101' (a whole number from 1 to 100)"}},
       {"1", "100"}},
      {"chroma", "o.dzi", {{"422", "invalid chroma '422' (420 or 444)"}}, {"420", "444"}},
      {"iiif-id", "web/info.json",
       {{"ftp://host/web", "invalid IIIF id 'ftp://host/web' (the absolute http or https URL the "
                           "layout is served at, without a query or fragment)"}},
       {"https://host/web/"}},
      {"shrink", "o.png",
       {{"0", "invalid shrink factor '0' (1 to 65535)"},
        {"65536", "invalid shrink factor '65536' (1 to 65535)"}},
       {"1", "65535"}},
  };
  // Goes from the declarations to the table, so a newly declared option that takes a value fails
  // here until it gets a row. Flags take no value and are passed over.
  for (const option_declaration* option : join_option_declarations()) {
    if (option->kind == option_kind::flag) continue;
    const auto row = std::find_if(cases.begin(), cases.end(),
                                  [&](const range_case& c) { return c.option == option->name; });
    // Not fatal, so one run names every option that lacks a row.
    EXPECT_NE(cases.end(), row) << "no row for --" << option->name;
  }
  for (const range_case& c : cases) {
    for (const auto& [value, first_line] : c.refused) {
      // Refused values are joined with "=", which makes "-1" plainly a value: the word is
      // "--level=-1". The taken values below go in a word of their own, so both ways of writing a
      // value are covered for each option.
      const flags_result result = read_flags({"--" + c.option + "=" + value, "v.wzr", c.output});
      EXPECT_EQ(1, result.status) << c.option << " " << value;
      EXPECT_EQ("wztile-join: " + first_line + "\nTry 'wztile-join --help' for more information.\n",
                result.err);
    }
    for (const std::string& value : c.taken) {
      const flags_result result = read_flags({"--" + c.option, value, "v.wzr", c.output});
      EXPECT_EQ(-1, result.status) << c.option << " " << value << ": " << result.err;
    }
  }
}

// Options given are stored, those not given take their defaults once,
// while the command line is read: a pyramid's tile size is its layout's.
TEST(ReadJoinFlags, DefaultsAreResolvedWhileReading) {
  // The values expected after reading, whether they were given or filled in from the layout.
  struct default_case {
    std::vector<std::string> args;
    int32_t tile_size, overlap;
    int quality;
  };
  // A .dzi output starts from tiles of 254 with overlap 1, an info.json from 512 with overlap 0.
  // Giving --tile-size=300 replaces only the size; the overlap still comes from the layout. The
  // last row gives an overlap of 0, which must stay 0 and not be taken for "not given", which
  // would make it 1.
  for (const default_case& c : std::vector<default_case>{
           {{"v.wzr", "o.dzi"}, 254, 1, 85},
           {{"v.wzr", "web/info.json"}, 512, 0, 85},
           {{"--tile-size=300", "--quality", "60", "v.wzr", "web/info.json"}, 300, 0, 60},
           {{"--overlap", "0", "v.wzr", "o.DZI"}, 254, 0, 85},
       }) {
    const flags_result result = read_flags(c.args);
    ASSERT_EQ(-1, result.status) << result.err;
    const pyramid_options* pyramid = result.request.output.find<pyramid_options>();
    // The first two rows give no pyramid option at all and still need a record, since the resolved
    // defaults are stored in it.
    ASSERT_NE(nullptr, pyramid) << c.args.back();
    EXPECT_EQ(c.tile_size, pyramid->resolved_tile_size) << c.args.back();
    EXPECT_EQ(c.overlap, pyramid->resolved_overlap) << c.args.back();
    EXPECT_EQ(c.quality, pyramid->quality) << c.args.back();
  }
}

// The manual's list of options is the declarations': the heading of every
// entry of doc/wztile-join.1's OPTIONS, in order, as manual_option_list()
// makes it. On a difference the list to put there is printed.
TEST(JoinManual, OptionListFollowsTheDeclarations) {
  // Read from the source tree through a path set at build time, so the test does not depend on the
  // directory it is started in.
  std::ifstream manual(std::string(WZTILE_SOURCE_DIR) + "/doc/wztile-join.1");
  ASSERT_TRUE(manual) << "doc/wztile-join.1";
  std::string line;
  bool in_options = false;
  bool heading_next = false;
  std::string headings;
  while (std::getline(manual, line)) {
    // Each section heading switches the state: the exact line ".SH OPTIONS" turns it on and any
    // other line starting with ".SH" turns it off, so entries of later sections are not collected.
    if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
    if (!in_options) continue;
    // Uses the flag set by the previous line, so it must come before the update below. After ".TP"
    // the next line is added as a heading; that line is not ".TP" itself, so the flag drops and
    // the description that follows is left out.
    if (heading_next) headings += line + "\n";
    heading_next = line == ".TP";
  }
  // One comparison of the whole text catches a missing, an extra, a reworded and a misplaced entry
  // alike.
  EXPECT_EQ(manual_option_list(), headings);
  // And --help describes every option declared.
  const std::string help = read_flags({"--help"}).out;
  for (const option_declaration* option : join_option_declarations()) {
    const std::string name = std::string("--") + option->name;
    // The name must be followed by a space or a line end, so that a longer option beginning with
    // the same letters does not count as a description of this one.
    EXPECT_TRUE(help.find(name + " ") != std::string::npos ||
                help.find(name + "\n") != std::string::npos)
        << option->name;
  }
}

// The soft limit of open files a join sets: the current one when enough,
// the need when the hard limit allows it, nothing when even that is too low.
TEST(OpenFileSoftLimit, RaisedOnlyWhenNeededAndAllowed) {
  // Stands for "no limit" and is larger than any need in the table.
  const uint64_t none = RLIM_INFINITY;
  // A need of 100 under a soft limit of 1024 keeps 1024: the limit is never lowered. A need of
  // 1616 raises it to just 1616, not to the hard limit of 4096. A need equal to the hard limit, 17
  // and 17, is still met, while 1617 against 1616 gives no value at all.
  struct {
    uint64_t needed, soft, hard;
    std::optional<uint64_t> set;
  } cases[] = {
      {100, 1024, 4096, 1024},         {1616, 1024, 4096, 1616},
      {1616, 1024, none, 1616},        {1616, none, none, none},
      {1616, 1616, 1616, 1616},        {1617, 1024, 1616, std::nullopt},
      {4096, 1024, 4095, std::nullopt}, {17, 16, 17, 17},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.set, open_file_soft_limit(c.needed, c.soft, c.hard))
        << c.needed << " " << c.soft << " " << c.hard;
  }
}

}  // namespace
