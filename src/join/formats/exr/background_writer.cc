#include "join/formats/exr/background_writer.h"

#include <algorithm>
#include <system_error>
#include <utility>

background_writer::background_writer(std::size_t row_bytes, std::size_t batch_rows, writer write)
    : row_bytes_(row_bytes), batch_rows_(batch_rows), write_(std::move(write)) {
  if (batch_rows_ > 0) {
    gathered_.reserve(batch_rows_ * row_bytes_);
    writing_.reserve(batch_rows_ * row_bytes_);
  }
}

background_writer::~background_writer() {
  if (written_.valid()) written_.wait();
}

void background_writer::write_rows(const unsigned char* rows, std::size_t count) {
  if (batch_rows_ == 0) return write_(rows, count);
  while (count > 0) {
    const std::size_t held = gathered_.size() / row_bytes_;
    const std::size_t n = std::min(count, batch_rows_ - held);
    gathered_.insert(gathered_.end(), rows, rows + n * row_bytes_);
    rows += n * row_bytes_;
    count -= n;
    if (held + n == batch_rows_) flush();
  }
}

void background_writer::finish() {
  flush();
  if (written_.valid()) written_.get();
}

// The batch before must be written first: the writer takes them in order.
void background_writer::flush() {
  if (gathered_.empty()) return;
  if (written_.valid()) written_.get();
  std::swap(gathered_, writing_);
  gathered_.clear();
  const std::size_t count = writing_.size() / row_bytes_;
  try {
    written_ = std::async(std::launch::async, [this, count] { write_(writing_.data(), count); });
  } catch (const std::system_error&) {
    // No thread to be had (a limit of processes or of memory): the batch is
    // written here, in its turn, and the join goes on without the overlap.
    write_(writing_.data(), count);
  }
}
