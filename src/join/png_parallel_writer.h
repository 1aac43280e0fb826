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
// threads are in flight; write_rows waits for the oldest strip when that
// many are queued, running queued jobs meanwhile (the pool's owner waits,
// never a job). With an inline (one-thread) pool every strip is compressed
// as soon as it is full.
#pragma once

#include "join/job_pool.h"
#include "join/png_filter.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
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

// A chunk as it stands in the file: its four-letter type and its data.
struct png_chunk {
  std::string type;
  std::string data;
};

struct png_write_options {
  int level = 6;                     // zlib's 0 (stored) to 9
  png_filter filter = png_filter::up;
  size_t strip_rows = 0;             // 0: rows for about 2 MiB of raw bytes
};

// Receives the file's bytes in order; throws to abandon the write.
using png_byte_sink = std::function<void(const uint8_t* bytes, size_t size)>;

// The bytes of one row: width × channels × bit_depth / 8.
size_t png_row_bytes(const png_image_format& format);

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
  ~png_parallel_writer();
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
  class buffer_pool;  // strip buffers kept for the next strips
  struct strip;       // a job's input: raw rows with the rows before them
  struct strip_job;   // what a job needs besides its rows
  // A job's result: the deflate data (the zlib header in front for the first
  // strip), the CRC of type and data of each IDAT chunk that the data fills,
  // and the Adler-32 and length of the strip's filtered bytes.
  struct strip_output {
    std::vector<uint8_t> deflated;
    std::vector<uint32_t> chunk_crcs;
    uint32_t adler = 1;
    uint64_t filtered_bytes = 0;
  };

  static strip_output compress_strip(const strip& in, const strip_job& job);
  std::shared_ptr<strip> new_strip(uint64_t first_row, size_t context_rows, size_t capacity);
  void submit_strip();
  void write_oldest();
  void write_chunk(const char* type, const uint8_t* data, size_t size);

  png_image_format format_;
  png_write_options options_;
  job_pool& pool_;
  png_byte_sink sink_;
  size_t row_bytes_;
  size_t pixel_bytes_;
  size_t dictionary_rows_;  // filtered rows that cover 32 KiB
  size_t strip_rows_;
  uint64_t rows_taken_ = 0;
  uint32_t adler_ = 1;
  bool finished_ = false;
  std::shared_ptr<buffer_pool> buffers_;
  std::shared_ptr<strip> filling_;
  struct pending {
    std::future<strip_output> output;
    bool last;
  };
  std::deque<pending> in_flight_;
};
