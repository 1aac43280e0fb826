// Replays the checked-in inputs of one fuzz target, its seed corpus and the
// regressions found by fuzzing, through the target's own properties. Each
// input runs in a child process: a broken property aborts the child, whose
// message then appears in the failure, and the other inputs still run.
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// Every file of the listed directories (separated by ':'), in name order;
// a missing directory holds nothing, a dot file is no input.
std::vector<fs::path> checked_in_inputs(const std::string& dirs) {
  std::vector<fs::path> inputs;
  std::istringstream list(dirs);
  std::string dir;
  while (std::getline(list, dir, ':')) {
    if (!fs::is_directory(dir)) continue;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
        files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());
    inputs.insert(inputs.end(), files.begin(), files.end());
  }
  return inputs;
}

TEST(FuzzReplay, EveryCheckedInInputKeepsTheProperties) {
  const std::vector<fs::path> inputs = checked_in_inputs(FUZZ_INPUT_DIRS);
  ASSERT_FALSE(inputs.empty()) << "no seed corpus in " << FUZZ_INPUT_DIRS;
  for (const fs::path& path : inputs) {
    const std::string bytes = read_file(path);
    // exit, not _exit: leak checking runs at exit when the build has it.
    EXPECT_EXIT(
        {
          LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                 bytes.size());
          std::exit(0);
        },
        testing::ExitedWithCode(0), "")
        << path;
  }
}

}  // namespace
