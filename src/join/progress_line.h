// One line on a terminal, updated in place while the join runs: rows done
// out of all, the rate of output pixel data and the time left.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

class progress_line {
 public:
  // Shows nothing unless `enabled` (standard error is a terminal and the
  // join is not quiet).
  progress_line(bool enabled, int64_t total_rows, std::size_t row_bytes);
  // Clears the line, once, so that the next message (the closing line or
  // the failure) starts on a clean one.
  ~progress_line();
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;
  // Redraws at most a few times a second.
  void update(int64_t rows_done);

 private:
  bool enabled_;
  bool shown_ = false;
  int64_t total_rows_;
  std::size_t row_bytes_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

// "12 of 40 rows, 3.5 MB/s, 0:07 left": the text of the line.
std::string progress_text(int64_t rows_done, int64_t total_rows, double megabytes_per_second,
                          double seconds_left);
