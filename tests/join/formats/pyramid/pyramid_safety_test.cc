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
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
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

// Whether the tests run in CI, where what they need is installed and they
// run as root: a test that can't run there fails rather than skips.
bool in_ci() { return std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true"; }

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

refusal_case bad_iiif_id(const std::string& name, const std::string& id, const std::string& shown) {
  return {name, {"--iiif-id", id, "view.wzr", "web/info.json"},
          "wztile-join: invalid IIIF id '" + shown + "' (the absolute http or https URL the "
          "layout is served at, without a query or fragment)\n" + try_help};
}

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
        bad_iiif_id("iiif_id_not_http", "ftp://x/a", "ftp://x/a"),
        bad_iiif_id("iiif_id_without_host", "https://:80/a", "https://:80/a"),
        bad_iiif_id("iiif_id_with_a_query", "http://x/a?b=1", "http://x/a?b=1"),
        bad_iiif_id("iiif_id_with_a_line_feed", "http://x/a\nb", "http://x/a\\nb"),
        refusal_case{"chroma_value", {"--chroma", "422", "view.wzr", "web/info.json"},
                     "wztile-join: invalid chroma '422' (420 or 444)\n" + try_help},
        refusal_case{"chroma_with_png_deep_zoom",
                     {"--tile-format", "png", "--chroma", "420", "view.wzr", "p.dzi"},
                     "wztile-join: option '--chroma' goes with JPEG tiles, and a Deep Zoom "
                     "pyramid of PNG or WebP tiles has none (WebP is 4:2:0 by its format)\n" +
                         try_help},
        refusal_case{"chroma_with_alpha_deep_zoom", {"--chroma", "444", "view.wzr", "p.dzi"},
                     "wztile-join: p.dzi: option '--chroma' goes with JPEG tiles, and the "
                     "print's alpha makes them PNG\n"},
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

// Every entry under `root` as lstat sees it: its type and mode, owner and
// group, and a regular file's bytes or a link's target.
std::map<std::string, std::string> state_of(const fs::path& root) {
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat status {};
    EXPECT_EQ(0, lstat(entry.path().c_str(), &status));
    std::string& shown = state[entry.path().lexically_relative(root).string()];
    shown = std::to_string(status.st_mode) + " " + std::to_string(status.st_uid) + ":" +
            std::to_string(status.st_gid) + " ";
    if (S_ISREG(status.st_mode)) shown += read_file(entry.path());
    if (S_ISLNK(status.st_mode)) shown += fs::read_symlink(entry.path()).string();
  }
  return state;
}

// Every temporary the joiner makes starts with a dot (a folder, or a
// document waiting in the tile folder); the run has none.
void expect_no_temporary(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE('.', name[0]) << entry.path() << " is left";
  }
}

struct target_case {
  std::string name;
  std::string output;  // print.dzi or web/info.json
  bool earlier;        // an earlier pyramid of that name stands there
  std::function<void(const fs::path&)> arrange;
  bool ordinary_user;  // as root, run as nobody, for whom a mode is a limit
  std::string err;
};

void PrintTo(const target_case& c, std::ostream* os) { *os << c.name; }

class PyramidTargets : public ::testing::TestWithParam<target_case> {};

// Refused before any tile is read, with every file as it was: bytes, mode,
// owner and group.
TEST_P(PyramidTargets, RefusedBeforeAnythingIsReplaced) {
  const target_case& c = GetParam();
  if (c.ordinary_user && !ordinary_user_may_run(join_binary())) {
    GTEST_SKIP() << "nobody may not run " << join_binary() << " (a private clone)";
  }
  scratch_directory dir;
  make_run(dir.path(), 2, 30, 20, rgb8);
  if (c.earlier) {
    ASSERT_EQ(0, join(dir.path(), {"-q", "view.wzr", c.output}).status);
  }
  c.arrange(dir.path());
  if (c.ordinary_user) hand_over(dir.path());
  const auto before = state_of(dir.path());
  child_options options;
  options.ordinary_user = c.ordinary_user;
  scratch_directory err_dir;
  const pid_t pid =
      start_program(join_binary(), dir.path(),
                    {"wztile-join", "-q", "--tile-size", "8", "view.wzr", c.output}, options,
                    err_dir.path() / "stderr");
  const int status = wait_for(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
  EXPECT_EQ(c.err, read_file(err_dir.path() / "stderr"));
  EXPECT_EQ(before, state_of(dir.path()));
  expect_no_temporary(dir.path());
}

// An earlier version's page: the joiner's own, without the mark.
void unmark_page(const fs::path& page) {
  std::string bytes = read_file(page);
  const std::string mark = "<meta name=\"generator\" content=\"wztile-join\">\n";
  const std::size_t at = bytes.find(mark);
  ASSERT_NE(std::string::npos, at);
  bytes.erase(at, mark.size());
  write_file(page, bytes);
}

const std::string own_page = "<!DOCTYPE html>\n<title>My print</title>\n<p>Hello</p>\n";
const std::string foreign_page_refusal =
    " exists and is no page the join wrote: choose another name, or remove it\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, PyramidTargets,
    ::testing::Values(
        target_case{"page_a_folder_beside_an_earlier_pyramid", "print.dzi", true,
                    [](const fs::path& d) {
                      fs::remove(d / "print.html");
                      fs::create_directory(d / "print.html");
                    },
                    false, "wztile-join: print.dzi: can't replace print.html: Is a directory\n"},
        target_case{"own_page_beside_a_new_descriptor", "print.dzi", false,
                    [](const fs::path& d) { write_file(d / "print.html", own_page); }, false,
                    "wztile-join: print.dzi: print.html" + foreign_page_refusal},
        target_case{"own_page_in_place_of_an_earlier_one", "print.dzi", true,
                    [](const fs::path& d) { write_file(d / "print.html", own_page); }, false,
                    "wztile-join: print.dzi: print.html" + foreign_page_refusal},
        target_case{"page_without_the_mark", "print.dzi", true,
                    [](const fs::path& d) { unmark_page(d / "print.html"); }, false,
                    "wztile-join: print.dzi: print.html" + foreign_page_refusal},
        target_case{"page_a_link_to_a_joiners_page", "print.dzi", true,
                    [](const fs::path& d) {
                      fs::rename(d / "print.html", d / "kept.html");
                      fs::create_symlink("kept.html", d / "print.html");
                    },
                    false, "wztile-join: print.dzi: print.html" + foreign_page_refusal},
        target_case{"page_a_named_pipe", "print.dzi", true,
                    [](const fs::path& d) {
                      fs::remove(d / "print.html");
                      ASSERT_EQ(0, mkfifo((d / "print.html").c_str(), 0644));
                    },
                    false, "wztile-join: print.dzi: print.html" + foreign_page_refusal},
        target_case{"read_only_page", "print.dzi", true,
                    [](const fs::path& d) { fs::permissions(d / "print.html", fs::perms(0444)); },
                    true, "wztile-join: print.dzi: can't replace print.html: Permission denied\n"},
        target_case{"read_only_tile_folder", "print.dzi", true,
                    [](const fs::path& d) { fs::permissions(d / "print_files", fs::perms(0555)); },
                    true,
                    "wztile-join: print.dzi: can't replace print_files: Permission denied\n"},
        target_case{"own_index_page_in_an_earlier_layout", "web/info.json", true,
                    [](const fs::path& d) { write_file(d / "web" / "index.html", own_page); },
                    false, "wztile-join: web/info.json: web/index.html" + foreign_page_refusal},
        target_case{"index_page_a_folder", "web/info.json", true,
                    [](const fs::path& d) {
                      fs::remove(d / "web" / "index.html");
                      fs::create_directory(d / "web" / "index.html");
                    },
                    false,
                    "wztile-join: web/info.json: can't replace web/index.html: Is a directory\n"},
        target_case{"read_only_empty_folder", "web/info.json", false,
                    [](const fs::path& d) {
                      fs::create_directory(d / "web");
                      fs::permissions(d / "web", fs::perms(0555));
                    },
                    true, "wztile-join: web/info.json: can't replace web: Permission denied\n"}),
    [](const ::testing::TestParamInfo<target_case>& info) { return info.param.name; });

struct kept_case {
  std::string name;
  std::string output;
  std::vector<std::pair<std::string, mode_t>> modes;  // set on the earlier pyramid
};

void PrintTo(const kept_case& c, std::ostream* os) { *os << c.name; }

class PyramidKeeps : public ::testing::TestWithParam<kept_case> {};

// A pyramid joined over an earlier one keeps the earlier folder's and
// documents' mode, whatever the umask, and as root their owner and group.
TEST_P(PyramidKeeps, ModeOwnerAndGroup) {
  const kept_case& c = GetParam();
  scratch_directory dir;
  make_run(dir.path(), 2, 30, 20, rgb8);
  if (c.output == "empty/info.json") {
    fs::create_directory(dir.path() / "empty");
  } else {
    ASSERT_EQ(0, join(dir.path(), {"-q", "view.wzr", c.output}).status);
  }
  const bool root = geteuid() == 0;
  for (const auto& [name, mode] : c.modes) {
    ASSERT_EQ(0, chmod((dir.path() / name).c_str(), mode));
    if (root) {
      ASSERT_EQ(0, lchown((dir.path() / name).c_str(), 65534, 65534));
    }
  }
  const auto before = state_of(dir.path());
  child_options options;
  options.umask_bits = 0;
  scratch_directory err_dir;
  const pid_t pid = start_program(
      join_binary(), dir.path(),
      {"wztile-join", "-q", "--tile-size", "8", "view.wzr", c.output}, options,
      err_dir.path() / "stderr");
  const int status = wait_for(pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(err_dir.path() / "stderr");
  EXPECT_EQ("", read_file(err_dir.path() / "stderr"));
  const auto after = state_of(dir.path());
  for (const auto& [name, mode] : c.modes) {
    struct stat status_now {};
    ASSERT_EQ(0, lstat((dir.path() / name).c_str(), &status_now));
    EXPECT_EQ(mode, status_now.st_mode & 07777) << name;
    if (root) {
      EXPECT_EQ(65534u, status_now.st_uid) << name;
      EXPECT_EQ(65534u, status_now.st_gid) << name;
    }
  }
  EXPECT_NE(before, after);  // replaced, with 8-pixel tiles
  expect_no_temporary(dir.path());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PyramidKeeps,
    ::testing::Values(
        kept_case{"deep_zoom", "print.dzi",
                  {{"print_files", 02750}, {"print.dzi", 0640}, {"print.html", 0604}}},
        kept_case{"iiif", "web/info.json", {{"web", 0750}}},
        kept_case{"empty_folder", "empty/info.json", {{"empty", 0700}}}),
    [](const ::testing::TestParamInfo<kept_case>& info) { return info.param.name; });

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

// ---------------------------------------------------------------------------
// A full disk, wherever in the writing it comes: said as one, naming the
// file, and the earlier pyramid kept.

// Where the new pyramid's writing meets the full disk.
enum class filled_at { tiles, viewer_library, page };

struct full_disk_case {
  std::string name;
  filled_at where;
  std::string named;  // the file the message names, as a pattern
};

void PrintTo(const full_disk_case& c, std::ostream* os) { *os << c.name; }

class PyramidFullDisk : public ::testing::TestWithParam<full_disk_case> {};

// The pages of the tmpfs that the files under `root` whose path passes
// `counted` take.
std::uintmax_t pages_of(const fs::path& root, const std::function<bool(const std::string&)>& counted) {
  const std::uintmax_t page = static_cast<std::uintmax_t>(sysconf(_SC_PAGESIZE));
  std::uintmax_t pages = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && counted(entry.path().lexically_relative(root).string())) {
      pages += (entry.file_size() + page - 1) / page;
    }
  }
  return pages;
}

TEST_P(PyramidFullDisk, SaidAsOneAndTheEarlierPyramidKept) {
  const full_disk_case& c = GetParam();
  const bool ci = in_ci();
  if (geteuid() != 0) {
    if (ci) FAIL() << "in CI this test runs as root; running as uid " << geteuid();
    GTEST_SKIP() << "a full disk needs a tmpfs mounted by root; running as uid " << geteuid();
  }
  scratch_directory dir;
  make_run(dir.path(), 2, 300, 200, rgb8);
  const std::vector<std::string> args = {"-q", "--tile-size", "64", "--tile-format", "png",
                                         "view.wzr", "disk/print.dzi"};
  // The new pyramid's pages, measured where there is room.
  fs::create_directory(dir.path() / "disk");
  ASSERT_EQ(0, join(dir.path(), args).status);
  const fs::path files = dir.path() / "disk" / "print_files";
  const std::uintmax_t tile_pages =
      pages_of(files, [](const std::string& p) { return p.rfind("viewer/", 0) != 0; });
  const std::uintmax_t library_pages =
      pages_of(files, [](const std::string& p) { return p.rfind("viewer/", 0) == 0; });
  fs::remove_all(dir.path() / "disk");
  fs::create_directory(dir.path() / "disk");

  const std::string where = (dir.path() / "disk").string();
  if (mount("wztile-full-disk", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
            "size=4m,mode=0755") != 0) {
    if (ci) FAIL() << "cannot mount a tmpfs: " << std::strerror(errno);
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  // Detached at the end, so that the scratch directory can go.
  const std::unique_ptr<const std::string, void (*)(const std::string*)> unmount(
      &where, [](const std::string* at) { umount2(at->c_str(), MNT_DETACH); });
  // The earlier pyramid, then a file that leaves the room wanted.
  ASSERT_EQ(0, join(dir.path(), {"-q", "--tile-size", "512", "view.wzr", "disk/print.dzi"}).status);
  const std::uintmax_t left = c.where == filled_at::tiles ? tile_pages / 2
                              : c.where == filled_at::viewer_library
                                  ? tile_pages + library_pages / 2
                                  : tile_pages + library_pages;
  struct statvfs room {};
  ASSERT_EQ(0, statvfs(where.c_str(), &room));
  ASSERT_GT(room.f_bavail, left);
  write_file(dir.path() / "disk" / "filler",
             std::string(static_cast<std::size_t>((room.f_bavail - left) * room.f_bsize), 'f'));
  const auto before = state_of(dir.path());

  const run_result result = join(dir.path(), args);
  EXPECT_EQ(1, result.status);
  EXPECT_TRUE(std::regex_match(result.err,
                               std::regex("wztile-join: disk/print\\.dzi: can't write disk/" +
                                          c.named + ": No space left on device\n")))
      << result.err;
  EXPECT_EQ(before, state_of(dir.path()));
  expect_no_temporary(dir.path());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PyramidFullDisk,
    ::testing::Values(
        full_disk_case{"in_the_tiles", filled_at::tiles, "print_files/[0-9]+/[0-9]+_[0-9]+\\.png"},
        full_disk_case{"in_the_viewer_library", filled_at::viewer_library,
                       "print_files/viewer/[^ ]+"},
        full_disk_case{"at_the_page", filled_at::page, "print\\.html"}),
    [](const ::testing::TestParamInfo<full_disk_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The commit under signals and kills: at every moment the names show one
// pyramid whole, old or new, and a kill leaves at most a temporary, which
// the next run of the same output removes, and documents waiting in the
// folder, which it puts beside it.

namespace commit {

// The first strace on the PATH, or empty.
std::string strace_program() {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= rest.size();) {
    const std::size_t end = std::min(rest.find(':', start), rest.size());
    const fs::path candidate = fs::path(rest.substr(start, end - start)) / "strace";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return "";
}

// strace's first arguments: quiet, every thread followed, the joiner's
// leak check off (LeakSanitizer can't run under a tracer; the untraced
// runs check for leaks).
std::vector<std::string> strace_start(const std::string& log) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string kept = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
  return {"strace", "-f", "-qq", "-o", log, "-E", "ASAN_OPTIONS=" + kept + "detect_leaks=0"};
}

struct layout {
  std::string output;  // print.dzi or web/info.json
  std::string folder;  // print_files or web
  std::string descriptor, page;  // beside the folder; empty for IIIF
  // Which renameat2 of the commit exchanges the folders: before it, a kill
  // leaves the old pyramid; from the next on, the new one.
  int exchange = 0;
};

const layout deep_zoom{"print.dzi", "print_files", "print.dzi", "print.html", 3};
const layout iiif{"web/info.json", "web", "", "", 1};

using tree = std::map<std::string, std::string>;

// The entries of `all` that belong to the pyramid or are its temporaries.
tree pyramid_part(const tree& all, const layout& l, bool temporaries) {
  tree part;
  for (const auto& [name, bytes] : all) {
    const bool temporary = name.rfind("." + l.folder + ".", 0) == 0;
    const bool ours = name == l.folder || name.rfind(l.folder + "/", 0) == 0 ||
                      (!l.descriptor.empty() && (name == l.descriptor || name == l.page));
    if (ours || (temporaries && temporary)) part[name] = bytes;
  }
  return part;
}

// A copy of the run and its pyramid, each file's time kept (a tile newer
// than its document is a warning).
void copy_run(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    fs::last_write_time(to / entry.path().lexically_relative(from), entry.last_write_time());
  }
}

// A run with the old pyramid in place, both pyramids' entries, and what a
// join of the new one does: its renames and its time.
struct reference {
  scratch_directory dir;
  tree old_pyramid, new_pyramid;
  std::vector<std::string> new_args;
  int renames = 0;
  std::chrono::duration<double> run_time{};
};

const reference& reference_of(const layout& l) {
  static std::map<std::string, std::unique_ptr<reference>> made;
  std::unique_ptr<reference>& r = made[l.output];
  if (r) return *r;
  r = std::make_unique<reference>();
  make_run(r->dir.path(), 2, 300, 200, rgb8);
  // A IIIF layout's id is its folder's URI unless given: one id for both
  // pyramids, so that the runs in copies of the folder make the same bytes.
  const std::vector<std::string> id = {"--iiif-id", "https://example.org/view"};
  const bool iiif = l.descriptor.empty();
  r->new_args = {"-q", "--tile-size", "100", "--tile-format", "png"};
  if (iiif) r->new_args.insert(r->new_args.end(), id.begin(), id.end());
  r->new_args.insert(r->new_args.end(), {"view.wzr", l.output});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, join(r->dir.path(), r->new_args).status);
  r->run_time = std::chrono::steady_clock::now() - start;
  r->new_pyramid = pyramid_part(tree_of(r->dir.path()), l, true);
  std::vector<std::string> old_args = {"-q", "--tile-size", "64"};
  if (iiif) old_args.insert(old_args.end(), id.begin(), id.end());
  old_args.insert(old_args.end(), {"view.wzr", l.output});
  EXPECT_EQ(0, join(r->dir.path(), old_args).status);
  r->old_pyramid = pyramid_part(tree_of(r->dir.path()), l, true);
  // The renames of a commit, counted by strace in a copy.
  const std::string strace = strace_program();
  if (!strace.empty()) {
    scratch_directory copy;
    copy_run(r->dir.path(), copy.path());
    const fs::path log = copy.path() / "renames.log";
    std::vector<std::string> args = strace_start(log.string());
    args.insert(args.end(), {"-e", "trace=renameat2", join_binary()});
    args.insert(args.end(), r->new_args.begin(), r->new_args.end());
    const run_result traced = run_program(strace, copy.path(), args);
    EXPECT_EQ(0, traced.status) << traced.err;
    const std::string lines = read_file(log);
    r->renames = static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
  }
  return *r;
}

enum class moment {
  before_rename,  // strace delivers the signal as the Kth renameat2 begins
  mid_commit,     // the signal sent to the process while the exchange waits
  after_delay     // sent a share of a whole run's time after the start
};

struct commit_case {
  std::string name;
  const layout* where;
  int signal;
  moment when;
  int rename;    // before_rename: which
  double share;  // after_delay: of the run's time
};

void PrintTo(const commit_case& c, std::ostream* os) { *os << c.name; }

// The joiner that strace started in `dir`: the process of the built
// joiner whose working directory it is.
pid_t joiner_in(const fs::path& dir) {
  const fs::path binary = fs::canonical(join_binary());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code error;
      if (fs::read_symlink(entry.path() / "exe", error) == binary &&
          fs::read_symlink(entry.path() / "cwd", error) == dir) {
        return static_cast<pid_t>(std::stol(name));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

// The one pyramid, old or new, that the folder shows, with every document
// that stands beside or waits in it of that pyramid; at most one
// temporary. Returns which, or fails.
const tree* consistent_pyramid(const tree& all, const layout& l, const reference& r) {
  const tree shown = pyramid_part(all, l, false);
  std::set<std::string> temporaries;
  for (const auto& [name, bytes] : pyramid_part(all, l, true)) {
    if (shown.count(name) == 0) temporaries.insert(name.substr(0, name.find('/')));
  }
  EXPECT_LE(temporaries.size(), 1u);
  const auto folder_of = [&](const tree& t) {
    tree folder;
    for (const auto& [name, bytes] : t) {
      if (name.rfind(l.folder + "/", 0) == 0 && name != l.folder + "/.descriptor" &&
          name != l.folder + "/.page") {
        folder[name] = bytes;
      }
    }
    return folder;
  };
  const tree folder = folder_of(shown);
  const tree* version = folder == folder_of(r.old_pyramid)   ? &r.old_pyramid
                        : folder == folder_of(r.new_pyramid) ? &r.new_pyramid
                                                             : nullptr;
  if (version == nullptr) {
    ADD_FAILURE() << "the folder is neither pyramid's";
    return nullptr;
  }
  if (l.descriptor.empty()) return version;
  for (const auto& [beside, inside] : {std::pair<std::string, std::string>{l.descriptor, ".descriptor"},
                                       {l.page, ".page"}}) {
    for (const std::string& name : {beside, l.folder + "/" + inside}) {
      if (shown.count(name) != 0) {
        EXPECT_EQ(version->at(beside), shown.at(name))
            << name << " is not the document of the tiles beside it";
      }
    }
  }
  return version;
}

// The next run of the same output, which mends what a kill left before it
// reads the run, and is then refused for a tile image moved aside.
void next_run_refused(const fs::path& dir, const reference& r) {
  scratch_directory aside;
  fs::rename(dir / "view-0001-0001.png", aside.path() / "tile.png");
  const run_result next = join(dir, r.new_args);
  fs::rename(aside.path() / "tile.png", dir / "view-0001-0001.png");
  EXPECT_EQ(1, next.status);
  EXPECT_EQ("wztile-join: 1 of 4 tile images missing or unreadable; render again:\n"
            "  view-0001-0001.png: No such file or directory\n",
            next.err);
}

// Writes the entries of `t` under `from` (its folder) to `to` in `dir`.
void write_folder(const fs::path& dir, const tree& t, const std::string& from,
                  const std::string& to) {
  for (const auto& [name, bytes] : t) {
    if (name != from && name.rfind(from + "/", 0) != 0) continue;
    const fs::path path = dir / (to + name.substr(from.size()));
    if (bytes == "/") {
      fs::create_directories(path);
    } else {
      fs::create_directories(path.parent_path());
      write_file(path, bytes);
    }
  }
}

// A file system without the exchange steps the old folder aside first: a
// kill before the new one takes its place leaves no tile folder, the old
// one (with its documents) at ".NAME.XXXXXX.old" and the new one at the
// temporary name. The next run puts the old one back.
TEST(PyramidRecovery, OldFolderSteppedAsideIsPutBack) {
  const reference& r = reference_of(deep_zoom);
  ASSERT_FALSE(HasFailure());
  scratch_directory dir;
  copy_run(r.dir.path(), dir.path());
  const fs::path d = dir.path();
  fs::rename(d / "print.dzi", d / "print_files" / ".descriptor");
  fs::rename(d / "print.html", d / "print_files" / ".page");
  fs::rename(d / "print_files", d / ".print_files.Ab12Cd.old");
  write_folder(d, r.new_pyramid, "print_files", ".print_files.Ab12Cd");
  write_file(d / ".print_files.Ab12Cd" / ".descriptor", r.new_pyramid.at("print.dzi"));
  write_file(d / ".print_files.Ab12Cd" / ".page", r.new_pyramid.at("print.html"));
  next_run_refused(d, r);
  EXPECT_EQ(r.old_pyramid, pyramid_part(tree_of(d), deep_zoom, true));
}

// A temporary that a live run holds (its lock) is no leftover: the next
// run leaves it, and removes it once that run has ended.
TEST(PyramidRecovery, LiveRunsTemporaryIsLeft) {
  const reference& r = reference_of(deep_zoom);
  ASSERT_FALSE(HasFailure());
  scratch_directory dir;
  copy_run(r.dir.path(), dir.path());
  const fs::path live = dir.path() / ".print_files.Live01";
  fs::create_directory(live);
  write_file(live / "0_0.jpeg", "a tile being written");
  const int fd = open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_LE(0, fd);
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  next_run_refused(dir.path(), r);
  EXPECT_EQ("a tile being written", read_file(live / "0_0.jpeg"));
  close(fd);
  next_run_refused(dir.path(), r);
  EXPECT_FALSE(fs::exists(live));
  EXPECT_EQ(r.old_pyramid, pyramid_part(tree_of(dir.path()), deep_zoom, true));
}

class PyramidCommit : public ::testing::TestWithParam<commit_case> {};

TEST_P(PyramidCommit, LeavesOnePyramidWhole) {
  const commit_case& c = GetParam();
  const layout& l = *c.where;
  const std::string strace = strace_program();
  if (c.when != moment::after_delay && strace.empty()) {
    if (in_ci()) FAIL() << "strace is not installed (bash scripts/install-deps.sh)";
    GTEST_SKIP() << "strace is not installed";
  }
  const reference& r = reference_of(l);
  ASSERT_FALSE(HasFailure());
  if (c.when != moment::after_delay) {
    ASSERT_EQ(l.exchange + 2 * !l.descriptor.empty(), r.renames);
  }
  scratch_directory dir;
  copy_run(r.dir.path(), dir.path());
  const tree run_before = tree_of(dir.path());
  scratch_directory err_dir;
  const fs::path err_path = err_dir.path() / "stderr";

  std::vector<std::string> args;
  std::string binary = join_binary();
  if (c.when == moment::after_delay) {
    args = {"wztile-join"};
  } else {
    binary = strace;
    const std::string inject =
        c.when == moment::before_rename
            ? "inject=renameat2:signal=" + std::to_string(c.signal) + ":when=" +
                  std::to_string(c.rename)
            : "inject=renameat2:delay_enter=300000:when=" + std::to_string(l.exchange);
    args = strace_start("/dev/null");
    args.insert(args.end(), {"-e", "trace=renameat2", "-e", inject, join_binary()});
  }
  args.insert(args.end(), r.new_args.begin(), r.new_args.end());
  const pid_t pid = start_program(binary, dir.path(), args, child_options{}, err_path);
  if (c.when == moment::after_delay) {
    std::this_thread::sleep_for(r.run_time * c.share);
    kill(pid, c.signal);
  } else if (c.when == moment::mid_commit) {
    // Sent to the process, not to a thread: any thread but the committing
    // one may take it.
    const pid_t joiner = joiner_in(fs::canonical(dir.path()));
    ASSERT_NE(0, joiner);
    // The page moved aside: the commit has begun, and waits at the exchange.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up && fs::exists(dir.path() / l.page)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(joiner, c.signal);
  }
  const int status = wait_for(pid);
  const bool completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (c.when != moment::after_delay) {
    ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status << ": " << read_file(err_path);
    EXPECT_EQ(c.signal, WTERMSIG(status));
  } else {
    EXPECT_TRUE(completed || (WIFSIGNALED(status) && WTERMSIG(status) == c.signal))
        << "wait status " << status << ": " << read_file(err_path);
  }
  EXPECT_EQ("", child_messages(err_path));

  tree after = tree_of(dir.path());
  const tree* shown = consistent_pyramid(after, l, r);
  ASSERT_NE(nullptr, shown);
  if (c.signal == SIGKILL && !completed) {
    next_run_refused(dir.path(), r);
    after = tree_of(dir.path());
  }
  // One pyramid whole, and nothing else: no temporary, no document left in
  // the folder.
  const tree& expected = c.when == moment::after_delay ? *shown
                         : c.signal == SIGKILL && c.rename <= l.exchange ? r.old_pyramid
                                                                         : r.new_pyramid;
  EXPECT_EQ(expected, pyramid_part(after, l, true));
  // The run itself untouched.
  tree run_after = after;
  tree run_was = run_before;
  for (const tree* pyramid : {&r.old_pyramid, &r.new_pyramid}) {
    for (const auto& [name, bytes] : *pyramid) {
      run_after.erase(name);
      run_was.erase(name);
    }
  }
  EXPECT_EQ(run_was, run_after);
}

std::vector<commit_case> commit_cases() {
  const std::vector<std::pair<std::string, int>> catchable = {
      {"sigint", SIGINT}, {"sigterm", SIGTERM}, {"sighup", SIGHUP}, {"sigquit", SIGQUIT}};
  std::vector<commit_case> cases;
  for (const layout* l : {&deep_zoom, &iiif}) {
    const std::string at = l == &deep_zoom ? "deep_zoom_" : "iiif_";
    const int renames = l->exchange + 2 * !l->descriptor.empty();
    // A kill before each rename: every prefix of the commit.
    for (int k = 1; k <= renames; ++k) {
      cases.push_back({at + "sigkill_before_rename_" + std::to_string(k), l, SIGKILL,
                       moment::before_rename, k, 0});
    }
    for (const auto& [name, number] : catchable) {
      if (l == &iiif && number != SIGTERM) continue;
      // On the committing thread, at the exchange (and for SIGTERM before
      // the first rename and the last too): held until the commit is done.
      const std::set<int> renames_signalled =
          number == SIGTERM ? std::set<int>{1, l->exchange, renames} : std::set<int>{l->exchange};
      for (int k : renames_signalled) {
        cases.push_back({at + name + "_before_rename_" + std::to_string(k), l, number,
                         moment::before_rename, k, 0});
      }
      if (l == &deep_zoom) {
        cases.push_back({at + name + "_to_the_process_mid_commit", l, number,
                         moment::mid_commit, 0, 0});
      }
    }
    std::vector<std::pair<std::string, int>> all = catchable;
    all.emplace_back("sigkill", SIGKILL);
    for (const auto& [name, number] : all) {
      if (l == &iiif && number != SIGKILL) continue;
      for (int percent : {30, 70, 100}) {
        cases.push_back({at + name + "_at_" + std::to_string(percent) + "_percent", l, number,
                         moment::after_delay, 0, percent / 100.0});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kills, PyramidCommit, ::testing::ValuesIn(commit_cases()),
                         [](const ::testing::TestParamInfo<commit_case>& info) {
                           return info.param.name;
                         });

}  // namespace commit

}  // namespace
