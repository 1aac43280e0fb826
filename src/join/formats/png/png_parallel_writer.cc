#include "join/formats/png/png_parallel_writer.h"

#include "join/formats/deflate_memory.h"
#include "join/formats/saturating.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// Raw bytes per strip when the caller does not choose: large enough that the
// restarts cost nothing measurable (one thread is as fast as libpng's
// writer), small enough that there are hundreds of strips to spread over the
// cores and that the strips in flight stay near 100 MB on 15 cores.
constexpr size_t default_strip_bytes = 2 << 20;

void put_u32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

size_t channels_of(uint8_t colour_type) { return std::strlen(png_channel_names(colour_type)); }

}  // namespace

uint64_t png_parallel_writer_memory(uint64_t row_bytes, uint64_t height, unsigned threads) {
  constexpr uint64_t window_bytes = 32 << 10;
  const uint64_t pool = std::max(1u, threads);
  const uint64_t rows = std::min<uint64_t>(
      std::max<uint64_t>(1, row_bytes == 0 ? 1 : default_strip_bytes / row_bytes),
      std::max<uint64_t>(1, height));
  const uint64_t context =
      row_bytes >= window_bytes ? 1 : (window_bytes + row_bytes) / (row_bytes + 1);
  const uint64_t strip = saturating_multiply(saturating_add(rows, context + 1),
                                             saturating_add(row_bytes, 1));
  // Raw, filtered and deflated, for the strips in flight (one, on one
  // thread, which compresses each strip as it fills) and the one being
  // filled.
  const uint64_t all_strips = std::max<uint64_t>(1, height) / rows +
                              (std::max<uint64_t>(1, height) % rows != 0);
  const uint64_t strips = std::min<uint64_t>(pool == 1 ? 2 : 2 * pool + 1, all_strips);
  return saturating_add(saturating_multiply(saturating_multiply(strip, 3), strips),
                        deflate_state_bytes * pool);
}

size_t png_row_bytes(const png_image_format& format) {
  return static_cast<size_t>(format.width) * channels_of(format.colour_type) *
         (format.bit_depth / 8);
}

struct png_parallel_writer::strip {
  ~strip() {
    if (buffers) buffers->give(std::move(raw), raw_bytes);
  }

  // Shared: a job may drop its strip after the writer is gone.
  std::shared_ptr<png_strip_buffers> buffers;
  // context_rows raw rows just before first_row, then the strip's own rows.
  std::unique_ptr<uint8_t[]> raw;
  size_t raw_bytes = 0;
  size_t context_rows = 0;
  uint64_t first_row = 0;
  size_t rows = 0;      // filled so far
  size_t capacity = 0;  // rows the strip will hold
};

png_parallel_writer::png_parallel_writer(const png_image_format& format,
                                         const std::vector<png_chunk>& display_chunks,
                                         const png_write_options& options,
                                         job_pool& pool, png_byte_sink sink)
    : format_(format),
      options_(options),
      sink_(std::move(sink)),
      in_flight_(pool, 2 * static_cast<size_t>(pool.threads())) {
  const size_t channels = channels_of(format.colour_type);
  if (channels == 0 || (format.bit_depth != 8 && format.bit_depth != 16)) {
    throw std::invalid_argument("PNG colour type and bit depth not written");
  }
  if (format.width == 0 || format.height == 0 || format.width > INT32_MAX ||
      format.height > INT32_MAX) {
    throw std::invalid_argument("PNG width and height must be 1 to 2^31 - 1");
  }
  if (options.level < 0 || options.level > 9) {
    throw std::invalid_argument("deflate level must be 0 to 9");
  }
  for (const png_chunk& chunk : display_chunks) {
    if (!is_png_display_chunk(chunk.type) || chunk.data.size() > INT32_MAX) {
      throw std::invalid_argument("not a display chunk: " + chunk.type);
    }
  }
  settings_.row_bytes = png_row_bytes(format);
  settings_.pixel_bytes = channels * (format.bit_depth / 8);
  settings_.dictionary_rows = png_dictionary_rows(settings_.row_bytes);
  settings_.filter = options.filter;
  settings_.level = options.level;
  strip_rows_ = options.strip_rows != 0
                    ? options.strip_rows
                    : std::max<size_t>(1, default_strip_bytes / settings_.row_bytes);

  write_png_signature(sink_);
  uint8_t ihdr[13];
  put_u32(ihdr, format.width);
  put_u32(ihdr + 4, format.height);
  ihdr[8] = format.bit_depth;
  ihdr[9] = format.colour_type;
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // filter method 0
  ihdr[12] = 0;  // not interlaced
  write_png_chunk(sink_, "IHDR", ihdr, sizeof ihdr);
  for (const png_chunk& chunk : display_chunks) {
    write_png_chunk(sink_, chunk.type.c_str(), reinterpret_cast<const uint8_t*>(chunk.data.data()),
                    chunk.data.size());
  }

  // Room for a strip's raw rows with their context, for its filtered rows
  // with the dictionary's, and for their deflate output in all but odd cases
  // (its bound adds well under 1/256 to what it is given). Each strip alive
  // holds its raw rows and, while compressed, two more: as many are kept.
  const size_t filtered_most =
      (settings_.dictionary_rows + 1 + strip_rows_) * (settings_.row_bytes + 1);
  buffers_ = std::make_shared<png_strip_buffers>(filtered_most + filtered_most / 256 + 1024,
                                                 3 * (in_flight_.limit() + 1));

  filling_ = new_strip(0, 0, std::min<uint64_t>(strip_rows_, format.height));
}

void png_parallel_writer::write_rows(const uint8_t* rows, size_t count) {
  if (finished_ || count > format_.height - rows_taken_) {
    throw std::invalid_argument("more rows than the PNG's height");
  }
  const size_t row_bytes = settings_.row_bytes;
  while (count > 0) {
    strip& s = *filling_;
    const size_t n = std::min(count, s.capacity - s.rows);
    std::memcpy(s.raw.get() + (s.context_rows + s.rows) * row_bytes, rows, n * row_bytes);
    s.rows += n;
    rows_taken_ += n;
    rows += n * row_bytes;
    count -= n;
    if (s.rows == s.capacity) submit_strip();
  }
}

void png_parallel_writer::submit_strip() {
  std::shared_ptr<const strip> done = filling_;
  const uint64_t end_row = done->first_row + done->rows;
  const bool first = done->first_row == 0;
  const bool last = end_row == format_.height;
  const png_strip_settings settings = settings_;
  const size_t row_bytes = settings_.row_bytes;

  // Written in order as they are done; at the limit, the oldest is waited
  // for before this one is queued, and only then is the next strip made,
  // which bounds the memory.
  in_flight_.push(
      [done, settings, first, last] {
        const png_strip_rows rows{done->raw.get(), done->context_rows, done->first_row,
                                  done->rows};
        return strip_result{compress_png_strip(rows, settings, first, last, *done->buffers),
                            last};
      },
      [this](const strip_result& result) { write_strip(result); });

  if (!last) {
    // The next strip starts with copies of the raw rows that its filtering
    // and dictionary reach back to: the tail of this strip's raw rows, which
    // already hold this strip's own context.
    std::shared_ptr<strip> next = new_strip(
        end_row,
        static_cast<size_t>(std::min<uint64_t>(done->context_rows + done->rows,
                                               settings_.dictionary_rows + 1)),
        static_cast<size_t>(std::min<uint64_t>(strip_rows_, format_.height - end_row)));
    const size_t held = done->context_rows + done->rows;
    std::memcpy(next->raw.get(), done->raw.get() + (held - next->context_rows) * row_bytes,
                next->context_rows * row_bytes);
    filling_ = std::move(next);
  } else {
    filling_.reset();
  }
}

std::shared_ptr<png_parallel_writer::strip> png_parallel_writer::new_strip(
    uint64_t first_row, size_t context_rows, size_t capacity) {
  auto s = std::make_shared<strip>();
  s->buffers = buffers_;
  s->first_row = first_row;
  s->context_rows = context_rows;
  s->capacity = capacity;
  s->raw_bytes = (context_rows + capacity) * settings_.row_bytes;
  s->raw = buffers_->take(s->raw_bytes);
  return s;
}

// Folds the strip's Adler-32 into the stream's (adler32_combine, starting
// from 1, the Adler-32 of nothing) and writes its IDAT chunks.
void png_parallel_writer::write_strip(const strip_result& result) {
  const png_compressed_strip& out = result.compressed;
  adler_ = png_combine_adler(adler_, out.adler, out.filtered_bytes);
  write_png_idat_chunks(sink_, out.deflated, out.chunk_crcs, result.last, adler_);
}

void png_parallel_writer::finish() {
  if (finished_ || rows_taken_ != format_.height) {
    throw std::logic_error("PNG finished before its last row");
  }
  in_flight_.drain([this](const strip_result& result) { write_strip(result); });
  write_png_chunk(sink_, "IEND", nullptr, 0);
  finished_ = true;
}
