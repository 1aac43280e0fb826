#include "document/output_file.h"
#include "document/write_all.h"

#include "run_tool.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Flushes started while the file grows run on a thread of their own, so the
// file must still end whole, with each piece where it was written, and an
// output given up must leave no temporary file behind even with a flush
// still running.
TEST(TemporaryOutput, FlushedWhileWrittenStillCommitsWholeOrNotAtAll) {
  scratch_directory dir;
  const std::string piece(1 << 20, 'w');
  std::string expected;
  {
    temporary_output output(follow_output_links((dir.path() / "print.png").string()));
    for (int i = 0; i < 24; ++i) {
      const std::string marked = piece + std::to_string(i);
      ASSERT_EQ(0, write_all(output.fd(), marked.data(), marked.size()));
      expected += marked;
      output.write_behind();
    }
    output.commit();
  }
  EXPECT_EQ(expected, read_file(dir.path() / "print.png"));

  {
    temporary_output output(follow_output_links((dir.path() / "print.png").string()));
    ASSERT_EQ(0, write_all(output.fd(), piece.data(), piece.size()));
    output.write_behind();
  }
  EXPECT_EQ(expected, read_file(dir.path() / "print.png"));
  int entries = 0;
  for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(1, entries);
}

}  // namespace
