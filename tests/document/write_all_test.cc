#include "document/write_all.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Three times the pieces one writev takes, empty ones among them, through a
// pipe smaller than the whole: each call must go on from the piece where the
// last one stopped.
TEST(WriteAll, EveryByteInOrderPastOneCallsPieces) {
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  std::vector<std::string> texts;
  std::string expected;
  for (int i = 0; i < 3 * IOV_MAX; ++i) {
    texts.push_back(std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)));
    expected += texts.back();
  }
  std::vector<iovec> pieces;
  for (std::string& text : texts) pieces.push_back({text.data(), text.size()});
  std::string read_back;
  std::thread reader([&] {
    char buffer[3000];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
      read_back.append(buffer, static_cast<std::size_t>(got));
    }
  });
  EXPECT_EQ(0, write_all(ends[1], pieces));
  const std::string tail = "and one buffer";
  EXPECT_EQ(0, write_all(ends[1], tail.data(), tail.size()));
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_EQ(expected + tail, read_back);
}

TEST(WriteAll, ReportsTheFailedWrite) {
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  close(ends[0]);
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(EPIPE, write_all(ends[1], "x", 1));
  close(ends[1]);
}

// A table filled in afterwards: the bytes land at the offset, and the next
// plain write goes on where the last one left off.
TEST(WriteAll, AtAnOffsetLeavesThePositionAlone) {
  char name[] = "/tmp/write_all_test.XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  EXPECT_EQ(0, write_all(fd, "abcdef", 6));
  EXPECT_EQ(0, write_all_at(fd, "XY", 2, 2));
  EXPECT_EQ(0, write_all(fd, "gh", 2));
  char back[9] = {};
  ASSERT_EQ(8, pread(fd, back, 8, 0));
  EXPECT_EQ(std::string("abXYefgh"), back);
  close(fd);

  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  EXPECT_EQ(ESPIPE, write_all_at(ends[1], "x", 1, 0));
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
