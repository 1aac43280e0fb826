#include "join/formats/exr/background_writer.h"
#include "without_threads.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The writer gets every row once, in order, in batches of the size asked
// (the last one short), however the caller hands the rows over; with no
// batch size it gets each call's rows on the caller's thread.
TEST(BackgroundWriter, BatchesInOrder) {
  const std::size_t row_bytes = 3;
  std::string rows;
  for (int i = 0; i < 23; ++i) rows += std::string(row_bytes, static_cast<char>('a' + i));
  for (std::size_t batch : {0u, 1u, 4u, 5u, 23u, 40u}) {
    for (std::size_t call : {1u, 2u, 7u, 23u}) {
      std::string written;
      std::vector<std::size_t> counts;
      std::vector<std::thread::id> threads;
      background_writer writer(row_bytes, batch, [&](const unsigned char* data, std::size_t n) {
        written.append(reinterpret_cast<const char*>(data), n * row_bytes);
        counts.push_back(n);
        threads.push_back(std::this_thread::get_id());
      });
      for (std::size_t at = 0; at < 23; at += call) {
        const std::size_t n = std::min<std::size_t>(call, 23 - at);
        writer.write_rows(reinterpret_cast<const unsigned char*>(rows.data()) + at * row_bytes, n);
      }
      writer.finish();
      EXPECT_EQ(rows, written) << "batch " << batch << " call " << call;
      for (std::size_t i = 0; i < counts.size(); ++i) {
        if (batch == 0) {
          EXPECT_EQ(std::this_thread::get_id(), threads[i]);
        } else {
          EXPECT_NE(std::this_thread::get_id(), threads[i]);
          if (i + 1 < counts.size()) {
            EXPECT_EQ(batch, counts[i]) << batch << " " << call;
          }
        }
      }
    }
  }
}

// A batch that fails reaches the caller at its next call.
TEST(BackgroundWriter, AFailedBatchReachesTheCaller) {
  for (std::size_t batch : {0u, 2u}) {
    background_writer writer(1, batch, [](const unsigned char*, std::size_t) {
      throw std::runtime_error("disk full");
    });
    const unsigned char rows[4] = {1, 2, 3, 4};
    try {
      writer.write_rows(rows, 4);
      writer.finish();
      FAIL() << "batch " << batch;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ("disk full", error.what());
    }
  }
}

// Where the system starts no thread at all (a limit of processes), the
// writer writes each batch on the calling thread, in order.
TEST(BackgroundWriter, NoThreadToBeHadWritesOnTheCaller) {
  EXPECT_EQ(0, exit_status_without_threads([] {
    std::string written;
    background_writer writer(1, 2, [&](const unsigned char* rows, std::size_t count) {
      written.append(reinterpret_cast<const char*>(rows), count);
    });
    const std::string rows = "abcde";
    for (char row : rows) writer.write_rows(reinterpret_cast<const unsigned char*>(&row), 1);
    writer.finish();
    return written == rows ? 0 : 15;
  }));
}

}  // namespace
