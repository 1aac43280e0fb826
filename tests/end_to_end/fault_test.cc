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
      if (geteuid() != 0) {
        GTEST_SKIP() << "a full disk needs a tmpfs mounted by root; running as uid "
                     << geteuid();
      }
      // Eight pages: the location document takes one, every tile settings
      // document two (its notes fill one and a half), every tile location
      // document one. Two tiles fill seven pages; the third settings
      // document gets one page of its two and then no space.
      const long page = sysconf(_SC_PAGESIZE);
      fs::create_directory(dir.path() / "disk");
      disk = std::make_unique<mounted_tmpfs>(dir.path() / "disk", 8 * page);
      if (disk->error() != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs for the full disk: "
                     << std::strerror(disk->error());
      }
      settings.emplace_back("Notes", std::string(static_cast<std::size_t>(page * 3 / 2), 'n'));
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
        write_fault_case{"full_disk", write_fault::full_disk, "disk/view-0001-0000.wzs",
                         "No space left on device"}),
    [](const ::testing::TestParamInfo<write_fault_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A run that cannot fit: refused before its first document

// The bytes of a tile's copy of the document that it keeps as they are.
std::size_t kept_bytes(const pairs& list) {
  std::size_t bytes = tile_document(list).size();
  for (const char* key : {"JitterSeed", "JitterScale", "Zoom", "Re", "Im"}) {
    bytes -= value_of(list, key).size();
  }
  return bytes;
}

// N = 1000 is two million documents, some hundred megabytes, on a 4 MB
// tmpfs: refused with the figures, and not one document written. CI runs
// as root, where the test must run rather than be skipped.
TEST(RoomCheck, ARunThatCannotFitIsRefusedBeforeItsFirstDocument) {
  const bool ci = std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true";
  if (geteuid() != 0) {
    if (ci) FAIL() << "in CI this test runs as root; running as uid " << geteuid();
    GTEST_SKIP() << "a small file system needs a tmpfs mounted by root; running as uid "
                 << geteuid();
  }
  scratch_directory dir;
  fs::create_directory(dir.path() / "disk");
  mounted_tmpfs disk(dir.path() / "disk", 4L << 20);
  if (disk.error() != 0) {
    if (ci) FAIL() << "cannot mount a tmpfs: " << std::strerror(disk.error());
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(disk.error());
  }
  write_file(dir.path() / "view.wzs", input_document(plain_settings()));
  write_file(dir.path() / "disk/view.wzr", input_document(plain_location()));
  const file_map before = snapshot(dir.path());

  struct statvfs room {};
  ASSERT_EQ(0, statvfs((dir.path() / "disk").c_str(), &room));
  const std::size_t per_tile = kept_bytes(plain_settings()) + kept_bytes(plain_location());
  const std::string expected =
      "wztile: no room for 2000000 tile documents in disk: they need at least " +
      std::to_string(1000000 * per_tile) + " bytes and 2000000 inodes, the file system has " +
      std::to_string(room.f_bfree * room.f_frsize) + " bytes and " +
      std::to_string(room.f_ffree) + " inodes free\n";
  const run_result result = run_wztile(dir.path(), command({"1000"}, "disk/view.wzr"));
  EXPECT_EQ(1, result.status);
  EXPECT_EQ(expected, result.err);
  EXPECT_EQ("", result.out);
  expect_files(dir.path(), before);
}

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
