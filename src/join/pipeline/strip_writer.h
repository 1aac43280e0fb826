// Rows handed over in order, cut into strips, each strip compressed as one
// job on the join's pool and the results written strictly in order: the
// skeleton of every writer that compresses on every core. It knows no
// format: the compression and the writing are the caller's callbacks.
//
// Threading model. The caller hands rows over in order, from one thread
// (the pool's owner). The rows are cut into strips of a fixed number of
// rows (the same cut for any number of threads, so the bytes written never
// depend on -j). A full strip, with copies of up to `context_rows` raw rows
// just before it (what a PNG row filter and deflate dictionary reach back
// to), becomes one job, which shares no mutable state with any other. A
// job may change its strip's rows in place only where there are no context
// rows: the next strip copies its context from them. The calling
// thread is the one writer: results are handed to `write` strictly in
// order. At most strips_in_flight(threads) strips are in flight (an
// in_order_queue of that limit), plus the one being filled; write_rows
// waits for the oldest before it queues another past the limit, running
// queued jobs meanwhile, so memory follows the width and the threads, never
// the height. With an inline (one-thread) pool every strip is compressed
// as soon as it is full.
#pragma once

#include "join/pipeline/buffer_pool.h"
#include "join/pipeline/in_order_queue.h"
#include "concurrency/job_pool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

// One strip as its job gets it: context_rows raw rows just before
// first_row, then the strip's own `rows`, each row_bytes long.
struct raw_strip {
  uint8_t* raw = nullptr;
  std::size_t context_rows = 0;
  uint64_t first_row = 0;
  std::size_t rows = 0;
  bool last = false;  // the image's last strip
};

// The strips a writer on `threads` threads keeps in flight: four a thread.
// A band of output rows is some 32 strips of 1 MiB; with only two a thread
// the owner waited mid-band for the oldest, and the next band's decode could
// not start meanwhile (doc/performance.md, "Threads kept busy"). The
// formats' memory shares count the same.
inline std::size_t strips_in_flight(unsigned threads) {
  return 4 * static_cast<std::size_t>(threads < 1 ? 1 : threads);
}

struct strip_layout {
  std::size_t row_bytes = 0;
  uint64_t height = 0;           // rows in all
  std::size_t strip_rows = 1;    // rows of every strip but perhaps the last
  std::size_t context_rows = 0;  // raw rows before a strip that its job sees
};

template <class Result>
class strip_writer {
 public:
  using compress_job = std::function<Result(const raw_strip&)>;  // on any thread
  using write_result = std::function<void(const Result&)>;        // on the caller's

  // The raw rows' buffers come from `buffers` and go back to it.
  strip_writer(job_pool& pool, const strip_layout& layout, std::shared_ptr<buffer_pool> buffers,
               compress_job compress, write_result write)
      : layout_(layout),
        buffers_(std::move(buffers)),
        compress_(std::move(compress)),
        write_(std::move(write)),
        in_flight_(pool, strips_in_flight(pool.threads())) {
    layout_.strip_rows = std::max<std::size_t>(1, layout_.strip_rows);
    if (layout_.height > 0) {
      filling_ = new_strip(0, 0, std::min<uint64_t>(layout_.strip_rows, layout_.height));
    }
  }
  // Waits for the strips still in flight (their results are dropped).
  ~strip_writer() = default;
  strip_writer(const strip_writer&) = delete;
  strip_writer& operator=(const strip_writer&) = delete;

  // Strips held at most at once: in flight, and the one being filled.
  std::size_t strips_held() const { return in_flight_.limit() + 1; }
  uint64_t rows_taken() const { return rows_taken_; }

  // Takes the next `count` rows (at most the rows still to come), packed one
  // after another. Returns when they are copied; may first write finished
  // strips. Throws what a job or `write` threw.
  void write_rows(const uint8_t* rows, std::size_t count) {
    const std::size_t row_bytes = layout_.row_bytes;
    while (count > 0) {
      strip& s = *filling_;
      const std::size_t n = std::min(count, s.capacity - s.view.rows);
      std::memcpy(s.view.raw + (s.view.context_rows + s.view.rows) * row_bytes, rows,
                  n * row_bytes);
      s.view.rows += n;
      rows_taken_ += n;
      rows += n * row_bytes;
      count -= n;
      if (s.view.rows == s.capacity) submit_strip();
    }
  }

  // After the last row: writes the strips still in flight.
  void finish() {
    in_flight_.drain([this](const Result& result) { write_(result); });
  }

 private:
  struct strip {
    ~strip() {
      if (buffers) buffers->give(std::move(raw), bytes);
    }
    // Shared: a job may drop its strip after the writer is gone.
    std::shared_ptr<buffer_pool> buffers;
    std::unique_ptr<uint8_t[]> raw;
    std::size_t bytes = 0;
    std::size_t capacity = 0;  // rows the strip will hold
    raw_strip view;
  };

  std::shared_ptr<strip> new_strip(uint64_t first_row, std::size_t context_rows,
                                   std::size_t capacity) {
    auto s = std::make_shared<strip>();
    s->buffers = buffers_;
    s->bytes = (context_rows + capacity) * layout_.row_bytes;
    s->raw = buffers_->take(s->bytes);
    s->capacity = capacity;
    s->view.raw = s->raw.get();
    s->view.context_rows = context_rows;
    s->view.first_row = first_row;
    s->view.last = first_row + capacity == layout_.height;
    return s;
  }

  void submit_strip() {
    const std::shared_ptr<strip> done = std::move(filling_);
    // Written in order as they are done; at the limit, the oldest is waited
    // for before this one is queued, and only then is the next strip made,
    // which bounds the memory.
    const compress_job* compress = &compress_;
    in_flight_.push([done, compress] { return (*compress)(done->view); },
                    [this](const Result& result) { write_(result); });
    if (done->view.last) return;
    // The next strip starts with copies of the raw rows that its job reaches
    // back to: the tail of this strip's raw rows, which already hold this
    // strip's own context (read here while the job may read them too).
    const uint64_t end_row = done->view.first_row + done->view.rows;
    const std::size_t held = done->view.context_rows + done->view.rows;
    const std::size_t context = std::min(held, layout_.context_rows);
    filling_ = new_strip(
        end_row, context,
        static_cast<std::size_t>(std::min<uint64_t>(layout_.strip_rows, layout_.height - end_row)));
    std::memcpy(filling_->view.raw, done->view.raw + (held - context) * layout_.row_bytes,
                context * layout_.row_bytes);
  }

  strip_layout layout_;
  std::shared_ptr<buffer_pool> buffers_;
  compress_job compress_;
  write_result write_;
  uint64_t rows_taken_ = 0;
  std::shared_ptr<strip> filling_;
  // Last, so that it is destroyed first: it waits for the jobs, which use
  // compress_ and whose results write_ would otherwise be handed.
  in_order_queue<Result> in_flight_;
};
