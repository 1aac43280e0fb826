// A PNG writer that filters and compresses on every core.
//
// Why it is hand-written: the packaged PNG libraries filter and deflate on
// the calling thread, one row after another, and compression is by far the
// slowest step of a join. Deflate itself splits well (each piece can be
// compressed on its own when it is primed with the data before it), so this
// file does that on top of zlib and writes the chunks itself.
//
// Threading model. The pipeline's strip_writer cuts the rows into strips and
// runs one job a strip on the joiner's job pool, which may be decoding the
// tiles' next rows at the same time; the job gets its own copy of the
// strip's raw rows plus the raw rows just before them, and it
//   1. filters the strip; its first row is filtered against the last raw row
//      of the strip before, exactly as a sequential writer would;
//   2. filters again the rows just before the strip, as far back as the
//      32 KiB of filtered bytes that precede it (possibly several short
//      strips), and primes a raw deflate stream with them through
//      deflateSetDictionary, so that matches may reach back across the cut;
//   3. deflates the strip, ending it with Z_SYNC_FLUSH (a byte boundary, so
//      the pieces concatenate into one stream) or, for the last strip, with
//      Z_FINISH;
//   4. computes the strip's Adler-32 of its filtered bytes (filter-type bytes
//      included) and the CRC of each IDAT chunk its output will fill.
// The calling thread is the one writer: it writes finished strips strictly in
// order as IDAT chunks, folds each strip's Adler-32 into the stream's with
// adler32_combine (starting from 1, the Adler-32 of nothing), and appends the
// result to the last chunk, whose CRC it extends with crc32_combine. The
// stream has one zlib header, written with the first strip, without the
// preset-dictionary flag: the dictionaries are internal to the cut.
//
// Memory is bounded by design, as strip_writer.h says.
//
// The strip's compression (png_strip.h) and the file's framing
// (png_chunks.h) are pure functions of their own; this file only cuts the
// rows and orders the work.
#pragma once

#include "concurrency/job_pool.h"
#include "join/pipeline/strip_writer.h"
#include "imaging/png_chunks.h"
#include "imaging/png_encoder.h"
#include "imaging/png_filter.h"
#include "join/formats/png/png_strip.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct png_write_options {
  int level = 6;                     // zlib's 0 (stored) to 9
  png_filter filter = png_filter::up;
  size_t strip_rows = 0;             // 0: rows for about 2 MiB of raw bytes
};

// The most the writer holds at once for rows of `row_bytes` (without the
// filter byte), `height` of them, on a pool of `threads`: the strips in
// flight and the one being filled, each raw, filtered and deflated, and a
// deflate state on every thread. Saturates at UINT64_MAX.
uint64_t png_parallel_writer_memory(uint64_t row_bytes, uint64_t height, unsigned threads);

class png_parallel_writer {
 public:
  // Writes the head at once, as the one encoder does (write_png_head,
  // imaging/png_encoder.h). Throws std::invalid_argument for a format PNG
  // cannot hold, a level outside 0..9 or a chunk of another type; whatever
  // sink throws.
  png_parallel_writer(const png_image_format& format,
                      const std::vector<png_chunk>& chunks,
                      const png_write_options& options, job_pool& pool,
                      png_byte_sink sink);
  // Waits for the strips still in flight (their output is dropped).
  ~png_parallel_writer() = default;
  png_parallel_writer(const png_parallel_writer&) = delete;
  png_parallel_writer& operator=(const png_parallel_writer&) = delete;

  // Takes the next count rows, top first, each png_row_bytes long and packed
  // one after another, in the program's layout (16-bit samples
  // native-endian; each strip's job turns them big-endian). Returns when
  // the rows are copied; may first write finished strips. Throws
  // std::invalid_argument past the image's last row; a failed job's or the
  // sink's exception.
  void write_rows(const uint8_t* rows, size_t count);

  // After the last row: writes the remaining strips, the Adler-32 and IEND.
  // Throws std::logic_error when rows are missing.
  void finish();

 private:
  // A job's result and whether it ends the stream.
  struct strip_result {
    png_compressed_strip compressed;
    bool last = false;
  };

  void write_strip(const strip_result& result);

  png_image_format format_;
  png_byte_sink sink_;
  uint32_t adler_ = 1;
  bool finished_ = false;
  // Last, so that it is destroyed first: it waits for the jobs, whose
  // results write_strip would otherwise be handed.
  std::unique_ptr<strip_writer<strip_result>> strips_;
};
