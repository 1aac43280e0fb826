/*
 * Draws a progress line on standard error and erases it at the end. Each update takes the average
 * rate since construction from a steady clock, estimates the time left from it and overwrites the
 * line drawn before; the destructor clears the terminal line only if an update drew one.
 */
#include "join/progress_line.h"

#include "join/join_error.h"

#include <cmath>
#include <cstdio>

std::string progress_text(int64_t rows_done, int64_t total_rows, double megabytes_per_second,
                          double seconds_left) {
  char text[160];
  // Rounding to whole seconds before splitting keeps the seconds field below 60: 59.6 prints as
  // 1:00. Minutes are not folded into hours, so 3725 prints as 62:05.
  const long long left = std::llround(seconds_left);
  std::snprintf(text, sizeof text, "%lld of %lld rows, %.1f MB/s, %lld:%02lld left",
                static_cast<long long>(rows_done), static_cast<long long>(total_rows),
                megabytes_per_second, left / 60, left % 60);
  return text;
}

progress_line::progress_line(bool enabled, int64_t total_rows, std::size_t row_bytes)
    : enabled_(enabled),
      total_rows_(total_rows),
      row_bytes_(row_bytes),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

void progress_line::update(int64_t rows_done) {
  if (!enabled_ || rows_done <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  // While shown_ is false nothing is held back, so the first draw comes at once.
  if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  if (seconds <= 0) return;
  const double rate = static_cast<double>(rows_done) * static_cast<double>(row_bytes_) / seconds;
  // The row size cancels out: 10 of 40 rows in 5 s leave 30 rows, or 15 s.
  const double left = static_cast<double>(total_rows_ - rows_done) *
                      static_cast<double>(row_bytes_) / rate;
  // "\r" returns to the line's start and "\033[K" clears what a longer
  // line before left behind.
  std::fprintf(stderr, "\r%s: %s\033[K", join_program,
               progress_text(rows_done, total_rows_, rate / 1e6, left).c_str());
  std::fflush(stderr);
  shown_ = true;
}

progress_line::~progress_line() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}
