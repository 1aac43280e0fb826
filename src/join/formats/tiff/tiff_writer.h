// A TIFF writer that predicts and deflates the strips on every core.
//
// libtiff writes the file: the header, the directory, every tag with its
// type and the BigTIFF layout, which are easy to get subtly wrong by hand.
// It is handed strips already compressed (TIFFWriteRawStrip), because its
// own encoder predicts and deflates one strip after another on the calling
// thread, and compression is by far the slowest step of a join.
//
// Threading model. The pipeline's strip_writer cuts the rows into strips (a
// fixed number of rows, the same for any -j, so the bytes written never
// depend on it) and runs one job a strip on the joiner's job pool, which may
// be decoding the tiles' next rows at the same time; the job predicts its
// copy of the rows in place and deflates it into a zlib stream of its own
// (or, uncompressed, puts the samples in the file's byte order). The calling
// thread is the one writer: it gives finished strips to libtiff strictly in
// order, and memory follows the width and the threads, never the height.
#pragma once

#include "join/formats/print_resolution.h"
#include "join/formats/tiff/tiff_strips.h"
#include "concurrency/job_pool.h"
#include "join/pipeline/strip_writer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct tiff_write_options {
  tiff_compression compression = tiff_compression::deflate;  // with predictor 2
  std::optional<int> level;  // deflate level 0 to 9; unset: tiff_default_level
  bool force_bigtiff = false;  // else BigTIFF only when the file could need it
  std::optional<tiff_resolution> resolution;
  std::string icc_profile;  // the profile's bytes; empty: no ICC profile tag
  std::string description;  // ImageDescription, 7-bit ASCII; empty: none
  std::string xmp_packet;   // XMLPacket; empty: none
  uint32_t strip_rows = 0;  // 0: tiff_strip_rows
};

// A file that could not be written. what() is the reason, without the file's
// name: the system's ("No space left on device") or libtiff's.
struct tiff_write_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The most the writer holds at once for `format` on a pool of `threads`,
// deflating: the strips in flight and the one being filled, each raw and
// deflated, a deflate state on every thread, and libtiff's offset and byte
// count of every strip. Saturates at UINT64_MAX.
uint64_t tiff_parallel_writer_memory(const tiff_image_format& format, unsigned threads);

class tiff_parallel_writer {
 public:
  // Starts the file at the current offset of `fd`, which must be a new,
  // empty, seekable file; the writer never closes it. Samples per pixel: 1
  // grey, 2 grey and unassociated alpha, 3 RGB, 4 RGB and unassociated
  // alpha. Throws std::invalid_argument for a format or level it does not
  // write, tiff_write_error.
  tiff_parallel_writer(int fd, const tiff_image_format& format,
                       const tiff_write_options& options, job_pool& pool);
  // Waits for the strips still in flight and abandons the file: nothing
  // more is written to it.
  ~tiff_parallel_writer();
  tiff_parallel_writer(const tiff_parallel_writer&) = delete;
  tiff_parallel_writer& operator=(const tiff_parallel_writer&) = delete;

  // Whether the file has 64-bit offsets.
  bool bigtiff() const { return bigtiff_; }

  // Takes the next `count` rows, top first, each tiff_row_bytes long and
  // packed one after another, 16-bit samples native-endian (as tiff_strips.h
  // says). Returns once the rows are copied; may first
  // write finished strips. Throws std::invalid_argument past the last row,
  // tiff_write_error, or a job's exception.
  void write_rows(const uint8_t* rows, std::size_t count);

  // After the last row: the remaining strips and the directory. Throws
  // std::logic_error when rows are missing, tiff_write_error.
  void finish();

 private:
  struct file;  // libtiff's handle with the descriptor and the errors met

  void write_strip(const std::vector<uint8_t>& strip);

  tiff_image_format format_;
  std::unique_ptr<file> file_;
  bool bigtiff_ = false;
  uint32_t strips_written_ = 0;
  bool finished_ = false;
  // Strips ready to write, handed over in order; last, so that it is
  // destroyed (waiting for its jobs) before the file.
  std::unique_ptr<strip_writer<std::vector<uint8_t>>> strips_;
};
