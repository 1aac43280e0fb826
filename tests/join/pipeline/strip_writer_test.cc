// The one strip writer: strips cut the same for any -j, each job seeing
// its own rows and the raw rows before them, results written in order.
#include "join/pipeline/strip_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a job saw, and the rows it was given, as text: one letter a row.
struct seen {
  uint64_t first_row;
  std::string context;
  std::string rows;
  bool last;
};

TEST(StripWriter, CutsTheSameForAnyPoolAndKeepsTheOrder) {
  const uint64_t height = 23;
  std::string image;
  for (uint64_t r = 0; r < height; ++r) image += static_cast<char>('a' + r);
  for (unsigned threads : {1u, 4u}) {
    for (std::size_t strip_rows : {1u, 5u, 23u, 40u}) {
      for (std::size_t context_rows : {0u, 2u, 7u}) {
        for (std::size_t call : {1u, 3u, 23u}) {
          SCOPED_TRACE(std::to_string(threads) + " threads, strips of " +
                       std::to_string(strip_rows) + ", context " + std::to_string(context_rows) +
                       ", calls of " + std::to_string(call));
          job_pool pool(threads);
          std::vector<seen> written;
          {
            strip_writer<seen> writer(
                pool, {1, height, strip_rows, context_rows}, std::make_shared<buffer_pool>(64, 4),
                [](const raw_strip& strip) {
                  // Later strips finish first where there are threads.
                  std::this_thread::sleep_for(std::chrono::microseconds(200 / (strip.first_row + 1)));
                  const char* raw = reinterpret_cast<const char*>(strip.raw);
                  return seen{strip.first_row, std::string(raw, strip.context_rows),
                              std::string(raw + strip.context_rows, strip.rows), strip.last};
                },
                [&](const seen& s) { written.push_back(s); });
            for (uint64_t at = 0; at < height; at += call) {
              const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(call, height - at));
              writer.write_rows(reinterpret_cast<const uint8_t*>(image.data()) + at, n);
            }
            EXPECT_EQ(height, writer.rows_taken());
            writer.finish();
          }
          std::string rows;
          for (std::size_t i = 0; i < written.size(); ++i) {
            const seen& s = written[i];
            EXPECT_EQ(rows.size(), s.first_row);
            EXPECT_EQ(std::min<std::size_t>(strip_rows, height - s.first_row), s.rows.size());
            // The raw rows just before the strip, as many as there are.
            const std::size_t context = std::min<std::size_t>(context_rows, s.first_row);
            EXPECT_EQ(image.substr(s.first_row - context, context), s.context);
            EXPECT_EQ(i + 1 == written.size(), s.last);
            rows += s.rows;
          }
          EXPECT_EQ(image, rows);
        }
      }
    }
  }
}

// A job that fails reaches the caller, and the writer can still be
// destroyed with strips in flight.
TEST(StripWriter, AFailedJobReachesTheCaller) {
  job_pool pool(3);
  strip_writer<int> writer(
      pool, {1, 10, 2, 0}, std::make_shared<buffer_pool>(8, 2),
      [](const raw_strip& strip) -> int {
        if (strip.first_row == 4) throw std::runtime_error("disk full");
        return 0;
      },
      [](int) {});
  const uint8_t rows[10] = {};
  try {
    writer.write_rows(rows, 10);
    writer.finish();
    FAIL() << "no failure";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("disk full", error.what());
  }
}

}  // namespace
