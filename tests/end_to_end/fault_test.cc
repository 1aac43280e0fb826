// Faults injected into end-to-end runs: a file size limit, a directory or a
// full disk where a tile document must go, and input documents that cannot
// be read. Each run ends with one message and status 1, leaves the input
// documents as they were and leaves no tile document that is not complete:
// the documents written before the fault stay byte for byte, the one being
// written is gone.
//
// The tests run as root, where permission bits do not stop a write, so no
// fault here is made with them.
#include "tile_documents.h"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A small tmpfs mounted for one test and unmounted when it ends. Mounting
// needs CAP_SYS_ADMIN; `error` tells why it failed, 0 when it is mounted.
class mounted_tmpfs {
 public:
  mounted_tmpfs(const fs::path& where, long bytes) : where_(where) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("wztile-full-disk", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              options.c_str()) != 0) {
      error_ = errno;
    }
  }
  ~mounted_tmpfs() {
    // Detached, so that the scratch directory can go even if a file is open.
    if (error_ == 0) umount2(where_.c_str(), MNT_DETACH);
  }
  mounted_tmpfs(const mounted_tmpfs&) = delete;
  mounted_tmpfs& operator=(const mounted_tmpfs&) = delete;
  int error() const { return error_; }

 private:
  fs::path where_;
  int error_ = 0;
};

// Why a small tmpfs can't be had for a test, or "" with `disk` mounted at
// `where`. CI runs as root, where the test must run rather than be skipped.
std::string small_disk(const fs::path& where, long bytes, std::unique_ptr<mounted_tmpfs>& disk) {
  if (geteuid() != 0) {
    return "a small file system needs a tmpfs mounted by root; running as uid " +
           std::to_string(geteuid());
  }
  fs::create_directory(where);
  disk = std::make_unique<mounted_tmpfs>(where, bytes);
  if (disk->error() != 0) return std::string("cannot mount a tmpfs: ") + std::strerror(disk->error());
  return "";
}

bool in_ci() { return std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true"; }

#define SMALL_DISK_OR_SKIP(where, bytes, disk)                \
  do {                                                        \
    const std::string why = small_disk(where, bytes, disk);   \
    if (!why.empty()) {                                       \
      if (in_ci()) {                                          \
        FAIL() << why;                                        \
      }                                                       \
      GTEST_SKIP() << why;                                    \
    }                                                         \
  } while (false)

// ---------------------------------------------------------------------------
// A tile document that cannot be written

enum class write_fault { file_size_limit, directory_in_place, full_disk };

struct write_fault_case {
  std::string name;
  write_fault fault;
  std::string failing;  // the tile document the run stops at
  std::string reason;   // the system's text for the error
};

void PrintTo(const write_fault_case& c, std::ostream* os) { *os << c.name; }

class TileWriteFault : public ::testing::TestWithParam<write_fault_case> {};

// Every case stops part way, after complete tile documents, so that a
// tool which left a truncated document or carried on would show.
TEST_P(TileWriteFault, StopsWithMessageAndLeavesOnlyCompleteTiles) {
  const write_fault_case& c = GetParam();
  scratch_directory dir;
  pairs settings = plain_settings();
  pairs location = plain_location();
  std::string base = "view";
  int n = 2;
  rlim_t file_size_limit = RLIM_INFINITY;
  std::unique_ptr<mounted_tmpfs> disk;

  switch (c.fault) {
    case write_fault::file_size_limit: {
      // The limit is the size of the first settings document; the second
      // has a two-digit seed, one byte more, so its write fails on the last
      // byte, after the rest of it reached the file.
      settings = {{"ImageWidth", "64"}, {"ImageHeight", "64"}, {"JitterSeed", "1"},
                  {"JitterScale", "1"}, {"Notes", std::string(300, 'n')}};
      location = {{"Zoom", "1"}, {"Re", "0.25"}, {"Im", "-0.5"}};
      n = 3;
      file_map all = expected_tiles(settings, location, n, tiling::stratified, base);
      const std::string& first = all[tile_name(base, 0, 0, ".wzs")];
      ASSERT_EQ(first.size() + 1, all[tile_name(base, 0, 1, ".wzs")].size());
      ASSERT_LT(all[tile_name(base, 0, 0, ".wzr")].size(), first.size());
      file_size_limit = static_cast<rlim_t>(first.size());
      break;
    }
    case write_fault::directory_in_place:
      fs::create_directory(dir.path() / c.failing);
      break;
    case write_fault::full_disk: {
      // Nine pages: the location document takes one, every tile settings
      // document one, every tile location document two, since at a Zoom of
      // 10^(3/4 page) each of its Re and Im has as many digits. The room
      // check counts a page for each document, whose rewritten values it
      // can't know: eight pages, which pass. Two tiles fill six pages; the
      // third location document gets one page of its two and then no space.
      const long page = sysconf(_SC_PAGESIZE);
      SMALL_DISK_OR_SKIP(dir.path() / "disk", 9 * page, disk);
      location = {{"Zoom", "1e" + std::to_string(page * 3 / 4)}, {"Re", "0.25"}, {"Im", "-0.5"}};
      base = "disk/view";
      break;
    }
  }
  write_file(dir.path() / "view.wzs", input_document(settings));
  write_file(dir.path() / (base + ".wzr"), input_document(location));

  file_map all = expected_tiles(settings, location, n, tiling::stratified, base);
  file_map before_fault;
  for (const std::string& name : writing_order(base, n)) {
    if (name == c.failing) break;
    before_fault[name] = all.at(name);
  }
  ASSERT_LT(before_fault.size(), all.size()) << c.failing << " is no tile document";
  ASSERT_FALSE(before_fault.empty());
  expect_run(dir.path(), command({std::to_string(n)}, base + ".wzr"), 1,
             report(tiling::stratified, base, n, false, false) + "wztile: can't write " +
                 c.failing + ": " + c.reason + "\n",
             before_fault, file_size_limit);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TileWriteFault,
    ::testing::Values(
        write_fault_case{"file_size_limit", write_fault::file_size_limit,
                         "view-0000-0001.wzs", "File too large"},
        write_fault_case{"directory_in_place", write_fault::directory_in_place,
                         "view-0000-0001.wzs", "Is a directory"},
        write_fault_case{"full_disk", write_fault::full_disk, "disk/view-0001-0000.wzr",
                         "No space left on device"}),
    [](const ::testing::TestParamInfo<write_fault_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A run that cannot fit: refused before its first document

// The refusal of a run of `documents` on the file system of `disk`, each
// document smaller than a block and so taking one whole block; the run's
// own `replaced` documents there count as free.
std::string expected_refusal(const fs::path& disk, std::size_t documents,
                             std::size_t replaced = 0) {
  struct statvfs room {};
  EXPECT_EQ(0, statvfs(disk.c_str(), &room));
  return "wztile: no room for " + std::to_string(documents) +
         " tile documents in disk: they need at least " +
         std::to_string(documents * room.f_frsize) + " bytes and " + std::to_string(documents) +
         " inodes, the file system has " +
         std::to_string((room.f_bfree + replaced) * room.f_frsize) + " bytes and " +
         std::to_string(room.f_ffree + replaced) + " inodes free\n";
}

// N = 1000 is two million documents, some hundred megabytes, on a 4 MB
// tmpfs: refused with the figures, and not one document written.
TEST(RoomCheck, ARunThatCannotFitIsRefusedBeforeItsFirstDocument) {
  scratch_directory dir;
  std::unique_ptr<mounted_tmpfs> disk;
  SMALL_DISK_OR_SKIP(dir.path() / "disk", 4L << 20, disk);
  write_file(dir.path() / "view.wzs", input_document(plain_settings()));
  write_file(dir.path() / "disk/view.wzr", input_document(plain_location()));
  const file_map before = snapshot(dir.path());
  const std::string expected = expected_refusal(dir.path() / "disk", 2000000);
  const run_result result = run_wztile(dir.path(), command({"1000"}, "disk/view.wzr"));
  EXPECT_EQ(1, result.status);
  EXPECT_EQ(expected, result.err);
  EXPECT_EQ("", result.out);
  expect_files(dir.path(), before);
}

// A tile document of some hundred bytes takes a whole page of a tmpfs, as
// a block of ext4 or XFS: the check counts pages, so a run that fits to the
// page passes and completes, and one a page short is refused before its
// first document. Counted by bytes, each run here would pass and stop part
// way with "No space left on device".
struct room_case {
  const char* name;
  long pages;    // the tmpfs's size; the view's location document takes one
  int factor;
  int earlier;   // the factor of a run before it in the same place; 0: none
  bool linked;   // the earlier run's documents linked under other names too
  bool refused;
};

std::ostream& operator<<(std::ostream& out, const room_case& c) { return out << c.name; }

class RoomCheckPages : public ::testing::TestWithParam<room_case> {};

TEST_P(RoomCheckPages, CountsWholePages) {
  const room_case& c = GetParam();
  const long page = sysconf(_SC_PAGESIZE);
  scratch_directory dir;
  std::unique_ptr<mounted_tmpfs> disk;
  SMALL_DISK_OR_SKIP(dir.path() / "disk", c.pages * page, disk);
  write_file(dir.path() / "view.wzs", input_document(plain_settings()));
  write_file(dir.path() / "disk/view.wzr", input_document(plain_location()));
  const auto args = [](int factor) {
    return command({std::to_string(factor), "--adjacent"}, "disk/view.wzr");
  };
  if (c.earlier != 0) {
    ASSERT_EQ(0, run_wztile(dir.path(), args(c.earlier)).status);
  }
  std::size_t replaced = 2 * static_cast<std::size_t>(c.earlier) * c.earlier;
  if (c.linked) {
    fs::create_directory(dir.path() / "disk/kept");
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "disk")) {
      if (entry.path().filename().string().rfind("view-", 0) != 0) continue;
      fs::create_hard_link(entry.path(), dir.path() / "disk/kept" / entry.path().filename());
    }
    replaced = 0;  // replacing a linked name frees nothing
  }
  const file_map before = snapshot(dir.path());
  const std::size_t documents = 2 * static_cast<std::size_t>(c.factor) * c.factor;
  const std::string refusal = expected_refusal(dir.path() / "disk", documents, replaced);
  const run_result result = run_wztile(dir.path(), args(c.factor));
  EXPECT_EQ("", result.out);
  if (c.refused) {
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(refusal, result.err);
    expect_files(dir.path(), before);
    return;
  }
  EXPECT_EQ(0, result.status) << result.err;
  // Every document whole, and nothing else: no temporary left.
  const file_map written = expected_tiles(plain_settings(), plain_location(), c.factor,
                                          tiling::adjacent, "disk/view");
  file_map after = before;
  for (const auto& [name, bytes] : written) after[name] = bytes;
  expect_files(dir.path(), after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoomCheckPages,
    ::testing::Values(
        // 20,000 documents of some 150 bytes, 3 MB by their bytes; 1022 fit.
        room_case{"n100_on_4_MB", 1024, 100, 0, false, true},
        room_case{"n10_a_page_short", 200, 10, 0, false, true},
        room_case{"n10_to_the_page", 201, 10, 0, false, false},
        // The disk full of the earlier run's documents, which count as free
        // since each is replaced, unless another name keeps them.
        room_case{"n10_again_on_a_full_disk", 201, 10, 10, false, false},
        room_case{"n11_after_n10", 201, 11, 10, false, true},
        room_case{"n10_again_over_linked_documents", 201, 10, 10, true, true}),
    [](const ::testing::TestParamInfo<room_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// An input document that cannot be read

enum class input_kind { file, directory, absent };

struct input_fault_case {
  std::string name;
  input_kind settings;
  input_kind location;
  std::string err;
};

void PrintTo(const input_fault_case& c, std::ostream* os) { *os << c.name; }

class InputFault : public ::testing::TestWithParam<input_fault_case> {};

TEST_P(InputFault, StopsWithMessageAndWritesNothing) {
  const input_fault_case& c = GetParam();
  scratch_directory dir;
  auto make = [&](input_kind kind, const char* name, const pairs& list) {
    if (kind == input_kind::file) write_file(dir.path() / name, input_document(list));
    if (kind == input_kind::directory) fs::create_directory(dir.path() / name);
  };
  make(c.settings, "view.wzs", plain_settings());
  make(c.location, "view.wzr", plain_location());
  expect_run(dir.path(), command({"2"}), 1, c.err, {});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InputFault,
    ::testing::Values(
        input_fault_case{"settings_missing", input_kind::absent, input_kind::file,
                         "wztile: can't read view.wzs: No such file or directory\n"},
        input_fault_case{"settings_directory", input_kind::directory, input_kind::file,
                         "wztile: can't read view.wzs: Is a directory\n"},
        input_fault_case{"location_missing", input_kind::file, input_kind::absent,
                         "wztile: can't read view.wzr: No such file or directory\n"},
        input_fault_case{"location_directory", input_kind::file, input_kind::directory,
                         "wztile: can't read view.wzr: Is a directory\n"},
        // The settings document is read first, so it is the one reported.
        input_fault_case{"both_missing", input_kind::absent, input_kind::absent,
                         "wztile: can't read view.wzs: No such file or directory\n"}),
    [](const ::testing::TestParamInfo<input_fault_case>& info) { return info.param.name; });

}  // namespace
