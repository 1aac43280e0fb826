// What a pyramid output refuses, what a failed or signalled run leaves, and
// what of the view it carries: the built wztile-join on small runs, each
// directory compared whole before and after.
#include "final_image.h"
#include "join_runs.h"
#include "run_tool.h"
#include "test_files.h"
#include "tile_documents.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every path under `root`, with a regular file's bytes ("/" for a folder).
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    tree[entry.path().lexically_relative(root).string()] =
        entry.is_directory() ? "/" : read_file(entry.path());
  }
  return tree;
}

void make_run(const fs::path& dir, int n, int w, int h, png_kind kind) {
  make_documents(dir, w, h, plain_location(), n, tiles::adjacent);
  make_tiles(dir, tiles::adjacent, n, w, h, kind);
}

struct refusal_case {
  std::string name;
  std::vector<std::string> args;
  std::string err;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class PyramidRefusals : public ::testing::TestWithParam<refusal_case> {};

// Each is refused with its message, and nothing is written.
TEST_P(PyramidRefusals, RefuseAndWriteNothing) {
  const refusal_case& c = GetParam();
  scratch_directory dir;
  make_run(dir.path(), 2, 6, 4, rgba8);
  fs::create_directories(dir.path() / "photos");
  write_file(dir.path() / "photos" / "cat.jpg", "a photo");
  fs::create_directories(dir.path() / "other_files" / "0");
  const auto before = tree_of(dir.path());
  const run_result result = join(dir.path(), c.args);
  EXPECT_EQ(1, result.status);
  EXPECT_EQ(c.err, result.err);
  EXPECT_EQ(before, tree_of(dir.path()));
}

const std::string try_help = "Try 'wztile-join --help' for more information.\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, PyramidRefusals,
    ::testing::Values(
        refusal_case{"overlap_with_iiif", {"--overlap", "2", "view.wzr", "web/info.json"},
                     "wztile-join: option '--overlap' goes with a Deep Zoom output (.dzi): "
                     "IIIF tiles don't overlap\n" + try_help},
        refusal_case{"tile_size_zero", {"--tile-size", "0", "view.wzr", "p.dzi"},
                     "wztile-join: invalid tile size '0' (a whole number from 1 to 8192)\n" +
                         try_help},
        refusal_case{"overlap_not_a_number", {"--overlap", "1x", "view.wzr", "p.dzi"},
                     "wztile-join: invalid overlap '1x' (a whole number from 0 to 64)\n" +
                         try_help},
        refusal_case{"quality_past_100", {"--quality", "101", "view.wzr", "p.dzi"},
                     "wztile-join: invalid quality '101' (a whole number from 1 to 100)\n" +
                         try_help},
        refusal_case{"tile_format", {"--tile-format", "gif", "view.wzr", "p.dzi"},
                     "wztile-join: invalid tile format 'gif' (jpeg, png or webp)\n" + try_help},
        refusal_case{"overlap_as_large_as_tile",
                     {"--tile-size", "8", "--overlap", "8", "view.wzr", "p.dzi"},
                     "wztile-join: overlap 8 must be less than the tile size 8\n" + try_help},
        refusal_case{"pyramid_option_for_png", {"--tile-size", "7", "view.wzr", "view.png"},
                     "wztile-join: option '--tile-size' needs a web pyramid output (.dzi or "
                     "info.json)\n" + try_help},
        refusal_case{"iiif_id_with_deep_zoom", {"--iiif-id", "http://x/a", "view.wzr", "p.dzi"},
                     "wztile-join: option '--iiif-id' goes with a IIIF output "
                     "(DIR/info.json)\n" + try_help},
        refusal_case{"jpeg_with_alpha", {"--tile-format", "jpeg", "view.wzr", "p.dzi"},
                     "wztile-join: p.dzi: JPEG tiles have no alpha, which the print has: use "
                     "--tile-format png or webp\n"},
        refusal_case{"iiif_in_the_current_folder", {"view.wzr", "info.json"},
                     "wztile-join: info.json: a IIIF layout needs a folder of its own: "
                     "DIR/info.json\n"},
        refusal_case{"iiif_not_named_info_json", {"view.wzr", "web/myinfo.json"},
                     "wztile-join: web/myinfo.json: a IIIF layout is named DIR/info.json\n"},
        refusal_case{"iiif_folder_of_other_files", {"view.wzr", "photos/info.json"},
                     "wztile-join: photos/info.json: photos exists and holds no pyramid: "
                     "choose another name, or remove it\n"},
        refusal_case{"location_and_no_location",
                     {"--location", "--no-location", "view.wzr", "p.dzi"},
                     "wztile-join: options '--location' and '--no-location' ask for opposite "
                     "things: give one\n" + try_help},
        refusal_case{"tiles_folder_without_its_descriptor", {"view.wzr", "other.dzi"},
                     "wztile-join: other.dzi: other_files exists and holds no pyramid: "
                     "choose another name, or remove it\n"}),
    [](const ::testing::TestParamInfo<refusal_case>& info) { return info.param.name; });

// The run's own folder, by another name, is never replaced by a layout.
TEST(PyramidRefusals, FolderThatHoldsTheRun) {
  scratch_directory dir;
  const fs::path run = dir.path() / "run";
  fs::create_directories(run);
  make_run(run, 1, 5, 4, rgb8);
  const auto before = tree_of(dir.path());
  for (const std::string& output : {std::string("../run/info.json"), "../../" + dir.path().filename().string() +
                                                          "/info.json"}) {
    const run_result result = join(run, {"view.wzr", output});
    EXPECT_EQ(1, result.status);
    const std::string folder = output.substr(0, output.size() - 10);
    EXPECT_EQ("wztile-join: " + output + ": can't replace " + folder +
                  ": it holds the run's documents and tiles; choose another name\n",
              result.err);
  }
  EXPECT_EQ(before, tree_of(dir.path()));
}

// With --location the pyramid's folder holds the view's document byte for
// byte and the page links it; that is the whole difference, and a pyramid
// joined again without it carries nothing of the view.
TEST(PyramidLocation, CarriedOnlyWhenAsked) {
  struct layout {
    std::string output, document, page, href;
  };
  for (const layout& l : {layout{"print.dzi", "print_files/location.wzr", "print.html",
                                 "print_files/location.wzr"},
                          layout{"web/info.json", "web/location.wzr", "web/index.html",
                                 "location.wzr"}}) {
    SCOPED_TRACE(l.output);
    scratch_directory dir;
    make_run(dir.path(), 2, 30, 20, rgb8);
    const std::string view = read_file(dir.path() / "view.wzr");
    ASSERT_EQ(0, join(dir.path(), {"-q", "view.wzr", l.output}).status);
    const auto without = tree_of(dir.path());
    EXPECT_EQ(0u, without.count(l.document));

    const run_result asked = join(dir.path(), {"-q", "--location", "view.wzr", l.output});
    ASSERT_EQ(0, asked.status) << asked.err;
    auto with = tree_of(dir.path());
    EXPECT_EQ(view, with[l.document]);
    with.erase(l.document);
    std::string& page = with[l.page];
    const std::string link = " <a id=\"location\" href=\"" + l.href + "\">location</a>";
    const std::size_t at = page.find(link);
    ASSERT_NE(std::string::npos, at) << page;
    page.erase(at, link.size());
    EXPECT_EQ(without, with);

    ASSERT_EQ(0, join(dir.path(), {"-q", "view.wzr", l.output}).status);
    EXPECT_EQ(without, tree_of(dir.path()));
  }
}

// A write that fails part way (a file size limit: a full disk for one
// file) leaves the earlier pyramid as it was and no temporary folder, and
// names the tile by the name it would have had.
TEST(PyramidFaults, FailedWriteKeepsTheEarlierPyramid) {
  for (const auto& [output, tile] :
       {std::pair<std::string, std::string>{"print.dzi", "print_files/[0-9]+/[0-9]+_[0-9]+"},
        {"web/info.json", "web/[0-9]+,[0-9]+,[0-9]+,[0-9]+/[0-9]+,[0-9]+/0/default"}}) {
    SCOPED_TRACE(output);
    scratch_directory dir;
    make_run(dir.path(), 2, 300, 200, rgb16);
    ASSERT_EQ(0, join(dir.path(), {"-q", "--tile-size", "64", "view.wzr", output}).status);
    const auto before = tree_of(dir.path());
    const run_result result =
        join(dir.path(), {"-q", "--tile-format", "png", "view.wzr", output}, 2000);
    EXPECT_EQ(1, result.status);
    EXPECT_TRUE(std::regex_match(result.err, std::regex("wztile-join: " + output + ": can't write " +
                                                        tile + "\\.png: File too large\n")))
        << result.err;
    EXPECT_EQ(before, tree_of(dir.path()));
  }
}

// A signal while the tiles are written: the join dies of it, and the
// temporary folder goes with it; the earlier pyramid stays.
TEST(PyramidFaults, SignalRemovesTheTemporaryFolder) {
  scratch_directory dir;
  make_run(dir.path(), 2, 1200, 900, rgb16);
  ASSERT_EQ(0, join(dir.path(), {"-q", "--tile-size", "512", "view.wzr", "print.dzi"}).status);
  const auto before = tree_of(dir.path());
  scratch_directory err_dir;
  const pid_t pid = start_program(join_binary(), dir.path(),
                                  {"wztile-join", "-q", "-j", "2", "--tile-size", "16",
                                   "--tile-format", "png", "view.wzr", "print.dzi"},
                                  child_options{}, err_dir.path() / "stderr");
  // Signalled once some tiles are written into the temporary folder.
  bool caught = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!caught && std::chrono::steady_clock::now() < give_up) {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".print_files.", 0) == 0 && fs::exists(entry.path() / "12" / "0_0.png")) {
        caught = true;
      }
    }
    if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(caught) << "no temporary folder was seen";
  kill(pid, SIGTERM);
  const int status = wait_for(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << read_file(err_dir.path() / "stderr");
  EXPECT_EQ(SIGTERM, WTERMSIG(status));
  EXPECT_EQ(before, tree_of(dir.path()));
}

}  // namespace
