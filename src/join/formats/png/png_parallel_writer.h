// A PNG writer that filters and compresses on every core.
//
// Why it is hand-written: the packaged PNG libraries filter and deflate on
// the calling thread, one row after another, and compression is by far the
// slowest step of a join. Deflate itself splits well (each piece can be
// compressed on its own when it is primed with the data before it), so this
// file does that on top of zlib and writes the chunks itself.
//
// Threading model. The caller hands rows over in order, from one thread, and
// the writer cuts them into strips of a fixed number of rows (the same cut
// for any number of threads, so the bytes written never depend on -j). A
// full strip becomes one job for the joiner's job pool, which may be decoding
// the tiles' next rows at the same time; the job gets its own copy of
// the strip's raw rows plus the raw rows just before them, so it shares no
// mutable state with any other job, and it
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
// Memory is bounded by design: at most twice as many strips as there are
// threads are in flight (an in_order_queue of that limit), plus the one
// being filled; write_rows waits for the oldest strip before it queues
// another past the limit, running queued jobs meanwhile (the pool's owner
// waits, never a job). With an inline (one-thread) pool every strip is
// compressed as soon as it is full.
//
// The strip's compression (png_strip.h) and the file's framing
// (png_chunks.h) are pure functions of their own; this file only cuts the
// rows and orders the work.
#pragma once

#include "join/pipeline/in_order_queue.h"
#include "join/pipeline/job_pool.h"
#include "join/formats/png/png_chunks.h"
#include "join/formats/png/png_filter.h"
#include "join/formats/png/png_strip.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the PNG's IHDR says: size, 8 or 16 bits per sample, and colour type 0
// (grey), 2 (RGB), 4 (grey and alpha) or 6 (RGBA). Never interlaced.
struct png_image_format {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bit_depth = 8;
  uint8_t colour_type = 2;
};

struct png_write_options {
  int level = 6;                     // zlib's 0 (stored) to 9
  png_filter filter = png_filter::up;
  size_t strip_rows = 0;             // 0: rows for about 2 MiB of raw bytes
};

// The bytes of one row: width × channels × bit_depth / 8.
size_t png_row_bytes(const png_image_format& format);

// The most the writer holds at once for rows of `row_bytes` (without the
// filter byte), `height` of them, on a pool of `threads`: the strips in
// flight and the one being filled, each raw, filtered and deflated, and a
// deflate state on every thread. Saturates at UINT64_MAX.
uint64_t png_parallel_writer_memory(uint64_t row_bytes, uint64_t height, unsigned threads);

class png_parallel_writer {
 public:
  // Writes the signature, IHDR and the display chunks (gAMA, cHRM, sRGB,
  // iCCP, sBIT, pHYs, in the order given) at once. Throws
  // std::invalid_argument for a format PNG cannot hold, a level outside
  // 0..9 or a chunk of another type; whatever sink throws.
  png_parallel_writer(const png_image_format& format,
                      const std::vector<png_chunk>& display_chunks,
                      const png_write_options& options, job_pool& pool,
                      png_byte_sink sink);
  // Waits for the strips still in flight (their output is dropped).
  ~png_parallel_writer() = default;
  png_parallel_writer(const png_parallel_writer&) = delete;
  png_parallel_writer& operator=(const png_parallel_writer&) = delete;

  // Takes the next count rows, top first, each png_row_bytes long and packed
  // one after another, 16-bit samples big-endian as in the file. Returns when
  // the rows are copied; may first write finished strips. Throws
  // std::invalid_argument past the image's last row; a failed job's or the
  // sink's exception.
  void write_rows(const uint8_t* rows, size_t count);

  // After the last row: writes the remaining strips, the Adler-32 and IEND.
  // Throws std::logic_error when rows are missing.
  void finish();

 private:
  struct strip;  // a job's input: raw rows with the rows before them
  // A job's result and whether it ends the stream.
  struct strip_result {
    png_compressed_strip compressed;
    bool last = false;
  };

  std::shared_ptr<strip> new_strip(uint64_t first_row, size_t context_rows, size_t capacity);
  void submit_strip();
  void write_strip(const strip_result& result);

  png_image_format format_;
  png_write_options options_;
  png_byte_sink sink_;
  png_strip_settings settings_;
  size_t strip_rows_;
  uint64_t rows_taken_ = 0;
  uint32_t adler_ = 1;
  bool finished_ = false;
  std::shared_ptr<png_strip_buffers> buffers_;
  std::shared_ptr<strip> filling_;
  // Last, so that it is destroyed first: it waits for the jobs, whose
  // results write_strip would otherwise be handed.
  in_order_queue<strip_result> in_flight_;
};
