// A writer one batch behind its caller, on a thread of its own: rows are
// gathered into batches of a fixed number, and each full batch is handed to
// the writer while the next one is gathered. Decoding the tiles (the caller)
// then overlaps encoding the output (the writer), with two batches in
// memory. The writer gets the batches in order, one at a time, and never
// runs jobs of the join's pool itself: it only queues them. When no thread
// can be started, a batch is written on the calling thread instead.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <vector>

class background_writer {
 public:
  // Writes `count` packed rows; may throw, and the exception then reaches
  // the caller at its next write_rows or finish.
  using writer = std::function<void(const unsigned char* rows, std::size_t count)>;

  // With batch_rows 0 there is no thread: each write_rows goes straight to
  // `write` on the calling thread.
  background_writer(std::size_t row_bytes, std::size_t batch_rows, writer write);
  // Waits for the batch being written (its exception is dropped).
  ~background_writer();
  background_writer(const background_writer&) = delete;
  background_writer& operator=(const background_writer&) = delete;

  // Takes the next `count` rows, each row_bytes long. Throws what the writer
  // threw for an earlier batch.
  void write_rows(const unsigned char* rows, std::size_t count);

  // Hands over the rows still gathered and returns when every batch is
  // written; throws what the writer threw.
  void finish();

 private:
  void flush();

  std::size_t row_bytes_;
  std::size_t batch_rows_;
  writer write_;
  std::vector<unsigned char> gathered_;
  std::vector<unsigned char> writing_;
  // Last, so that it is destroyed first: its destructor waits for the
  // thread, which uses the members above.
  std::future<void> written_;
};
