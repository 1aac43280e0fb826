// --shrink N as a sink in front of the output's: it takes the joined
// print's rows as the assembly gives them and hands the output's sink each
// output row as soon as its N joined rows are in, shrinking a band's rows
// on the job pool. It holds fewer than N joined rows between calls, so the
// shrink adds N rows of the joined print and a band of shrunk rows to the
// join's memory, never the print.
#pragma once

#include "join/formats/image_format.h"
#include "concurrency/job_pool.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class shrink_sink final : public row_sink {
 public:
  // `joined` is the print as assembled (its width and channels), `factor`
  // the N; `out` takes rows of shrunk_size(joined.width, factor) pixels.
  // REQUIRES: factor >= 1; `out` and `pool` outlive this sink.
  shrink_sink(const image_description& joined, int32_t factor, row_sink& out, job_pool& pool);

  void write_rows(const unsigned char* rows, std::size_t count) override;
  // Shrinks the rows still held (the print's last, shorter block), then
  // finishes the output's sink.
  void finish() override;
  std::string note() const override { return out_.note(); }

 private:
  // Shrinks `blocks` blocks of factor_ rows each, packed in `rows`, into
  // shrunk_ and hands them to out_.
  void shrink_blocks(const unsigned char* rows, std::size_t blocks);

  std::vector<channel_description> channels_;
  int32_t width_;
  int32_t factor_;
  std::size_t row_bytes_;      // a joined row
  std::size_t shrunk_bytes_;   // a shrunk row
  row_sink& out_;
  job_pool& pool_;
  std::vector<unsigned char> held_;  // fewer than factor_ joined rows
  std::size_t held_rows_ = 0;
  std::vector<unsigned char> shrunk_;
};

// The bytes a shrink_sink holds at most, given the rows of a band the
// assembly hands it at once: N joined rows and the band's shrunk rows.
uint64_t shrink_sink_bytes(const image_description& joined, int32_t factor, uint64_t band_rows);
