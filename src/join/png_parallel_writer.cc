#include "join/png_parallel_writer.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

namespace {

const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Deflate's window: matches reach back at most this far, so this much of the
// filtered data before a strip is all that its dictionary can use.
constexpr size_t window_bytes = 32768;

// Raw bytes per strip when the caller does not choose: large enough that the
// restarts cost nothing measurable (one thread is as fast as libpng's
// writer), small enough that there are hundreds of strips to spread over the
// cores and that the strips in flight stay near 100 MB on 15 cores.
constexpr size_t default_strip_bytes = 2 << 20;

// The longest IDAT data written, well below PNG's limit of 2^31 − 1 with room
// for the zlib header and the Adler-32.
constexpr size_t max_chunk_data = size_t{1} << 30;

// zlib takes at most UINT_MAX bytes per call.
constexpr size_t max_zlib_span = size_t{1} << 30;

void put_u32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

uint32_t crc_of_type(const char* type) {
  return crc32(0, reinterpret_cast<const Bytef*>(type), 4);
}

int channels_of(uint8_t colour_type) {
  switch (colour_type) {
    case 0: return 1;
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

bool is_display_chunk(const std::string& type) {
  static const char* const types[] = {"gAMA", "cHRM", "sRGB", "iCCP", "sBIT", "pHYs"};
  return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// The two bytes in front of a zlib stream: deflate with a 32 KiB window, no
// preset dictionary, and the level hint that zlib itself would write.
void zlib_header(int level, uint8_t out[2]) {
  const int level_hint = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const unsigned cmf = 0x78;
  unsigned flg = static_cast<unsigned>(level_hint) << 6;
  flg += 31 - ((cmf * 256 + flg) % 31);
  out[0] = static_cast<uint8_t>(cmf);
  out[1] = static_cast<uint8_t>(flg);
}

}  // namespace

size_t png_row_bytes(const png_image_format& format) {
  return static_cast<size_t>(format.width) * channels_of(format.colour_type) *
         (format.bit_depth / 8);
}

// Strip buffers go back to the writer to be used again rather than freed:
// buffers this large come straight from the kernel, and each fresh one is
// paid for again in page faults, which on one thread made the writer a tenth
// slower than libpng's. They are all of one size, enough for any buffer of a
// strip; a larger need gets a buffer of its own, freed after use.
class png_parallel_writer::buffer_pool {
 public:
  explicit buffer_pool(size_t bytes) : bytes_(bytes) {}

  // A buffer of at least `bytes` bytes, uninitialised.
  std::unique_ptr<uint8_t[]> take(size_t bytes) {
    if (bytes <= bytes_) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<uint8_t[]> buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
      }
    }
    return std::unique_ptr<uint8_t[]>(new uint8_t[std::max(bytes, bytes_)]);
  }

  // Back from take(bytes).
  void give(std::unique_ptr<uint8_t[]> buffer, size_t bytes) noexcept {
    if (!buffer || bytes > bytes_) return;
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(std::move(buffer));
    } catch (...) {  // no room to keep it: it is freed
    }
  }

 private:
  const size_t bytes_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<uint8_t[]>> free_;
};

struct png_parallel_writer::strip {
  ~strip() {
    if (buffers) buffers->give(std::move(raw), raw_bytes);
  }

  // Shared: a job may drop its strip after the writer is gone.
  std::shared_ptr<buffer_pool> buffers;
  // context_rows raw rows just before first_row, then the strip's own rows.
  std::unique_ptr<uint8_t[]> raw;
  size_t raw_bytes = 0;
  size_t context_rows = 0;
  uint64_t first_row = 0;
  size_t rows = 0;      // filled so far
  size_t capacity = 0;  // rows the strip will hold
};

// Copied into each job.
struct png_parallel_writer::strip_job {
  size_t row_bytes;
  size_t pixel_bytes;
  size_t dictionary_rows;
  png_filter filter;
  int level;
  bool first;
  bool last;
};

namespace {

struct deflate_stream {
  z_stream z{};
  ~deflate_stream() { deflateEnd(&z); }
};

}  // namespace

// Filters the strip and the rows before it that the dictionary needs, then
// deflates the strip; see the threading model in the header. Runs on a
// worker thread and touches nothing but its arguments.
png_parallel_writer::strip_output png_parallel_writer::compress_strip(
    const strip& in, const strip_job& job) {
  const size_t row_bytes = job.row_bytes;
  const size_t line = row_bytes + 1;
  const size_t dictionary_rows =
      static_cast<size_t>(std::min<uint64_t>(in.first_row, job.dictionary_rows));
  const size_t filtered_rows = dictionary_rows + in.rows;
  // Buffers left uninitialised: every byte is written before it is read,
  // and zeroing them made the writer on one thread 1.2–1.3 × as slow as
  // libpng's (the first 540 rows of a 24,960-pixel-wide 8-bit print).
  buffer_pool& buffers = *in.buffers;
  const size_t filtered_bytes = filtered_rows * line;
  std::unique_ptr<uint8_t[]> filtered = buffers.take(filtered_bytes);
  std::vector<uint8_t> scratch(job.filter == png_filter::adaptive ? line : 0);
  std::vector<uint8_t> zeros;

  // The first raw row held is either image row 0 (then nothing is above it)
  // or the row above the first one filtered.
  const size_t skip = in.context_rows - dictionary_rows;
  uLong adler = adler32(0, nullptr, 0);
  for (size_t i = 0; i < filtered_rows; ++i) {
    const size_t r = skip + i;
    const uint8_t* prior;
    if (r == 0) {
      zeros.assign(row_bytes, 0);
      prior = zeros.data();
    } else {
      prior = in.raw.get() + (r - 1) * row_bytes;
    }
    uint8_t* out_row = filtered.get() + i * line;
    filter_row(job.filter, in.raw.get() + r * row_bytes, prior, row_bytes,
               job.pixel_bytes, out_row, scratch.data());
    // The checksum of the strip's own rows, while each is still in cache.
    if (i >= dictionary_rows) adler = adler32_z(adler, out_row, line);
  }
  const size_t before = dictionary_rows * line;
  const uint8_t* data = filtered.get() + before;
  const size_t size = in.rows * line;

  // Filtered images deflate better with Z_FILTERED, as libpng chooses too.
  const int strategy =
      job.filter == png_filter::none ? Z_DEFAULT_STRATEGY : Z_FILTERED;
  deflate_stream stream;
  z_stream& z = stream.z;
  if (deflateInit2(&z, job.level, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
    throw std::bad_alloc();
  }
  const size_t primed = std::min(before, window_bytes);
  if (primed > 0 &&
      deflateSetDictionary(&z, filtered.get() + before - primed,
                           static_cast<uInt>(primed)) != Z_OK) {
    throw std::logic_error("deflateSetDictionary refused a raw stream's dictionary");
  }

  const size_t header = job.first ? 2 : 0;
  size_t capacity = header + deflateBound(&z, size) + 64;
  std::unique_ptr<uint8_t[]> deflated = buffers.take(capacity);
  if (job.first) zlib_header(job.level, deflated.get());
  size_t written = header;
  const int end = job.last ? Z_FINISH : Z_SYNC_FLUSH;
  size_t left = size;
  const uint8_t* next = data;
  for (;;) {
    const size_t span = std::min(left, max_zlib_span);
    const int flush = span == left ? end : Z_NO_FLUSH;
    z.next_in = const_cast<Bytef*>(next);
    z.avail_in = static_cast<uInt>(span);
    // Called again while it fills the whole output: that is zlib's sign that
    // it has more to say (the bound makes it rare).
    do {
      if (written == capacity) {
        std::unique_ptr<uint8_t[]> larger = buffers.take(2 * capacity);
        std::memcpy(larger.get(), deflated.get(), written);
        buffers.give(std::move(deflated), capacity);
        deflated = std::move(larger);
        capacity *= 2;
      }
      z.next_out = deflated.get() + written;
      z.avail_out = static_cast<uInt>(std::min(capacity - written, max_zlib_span));
      if (deflate(&z, flush) == Z_STREAM_ERROR) {
        throw std::logic_error("deflate reported an inconsistent stream");
      }
      written = z.next_out - deflated.get();
    } while (z.avail_out == 0);
    next += span;
    left -= span;
    if (flush != Z_NO_FLUSH) break;
  }
  // Only the compressed bytes wait for their turn to be written, not the
  // worst-case buffer.
  strip_output out;
  out.deflated.assign(deflated.get(), deflated.get() + written);
  buffers.give(std::move(deflated), capacity);
  buffers.give(std::move(filtered), filtered_bytes);

  out.adler = static_cast<uint32_t>(adler);
  out.filtered_bytes = size;
  for (size_t at = 0; at < written; at += max_chunk_data) {
    const size_t n = std::min(written - at, max_chunk_data);
    out.chunk_crcs.push_back(crc32_z(crc_of_type("IDAT"), out.deflated.data() + at, n));
  }
  return out;
}

png_parallel_writer::png_parallel_writer(const png_image_format& format,
                                         const std::vector<png_chunk>& display_chunks,
                                         const png_write_options& options,
                                         job_pool& pool, png_byte_sink sink)
    : format_(format), options_(options), pool_(pool), sink_(std::move(sink)) {
  const int channels = channels_of(format.colour_type);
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
    if (!is_display_chunk(chunk.type) || chunk.data.size() > INT32_MAX) {
      throw std::invalid_argument("not a display chunk: " + chunk.type);
    }
  }
  row_bytes_ = png_row_bytes(format);
  pixel_bytes_ = static_cast<size_t>(channels) * (format.bit_depth / 8);
  dictionary_rows_ = (window_bytes + row_bytes_) / (row_bytes_ + 1);
  strip_rows_ = options.strip_rows != 0
                    ? options.strip_rows
                    : std::max<size_t>(1, default_strip_bytes / row_bytes_);

  sink_(png_signature, sizeof png_signature);
  uint8_t ihdr[13];
  put_u32(ihdr, format.width);
  put_u32(ihdr + 4, format.height);
  ihdr[8] = format.bit_depth;
  ihdr[9] = format.colour_type;
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // filter method 0
  ihdr[12] = 0;  // not interlaced
  write_chunk("IHDR", ihdr, sizeof ihdr);
  for (const png_chunk& chunk : display_chunks) {
    write_chunk(chunk.type.c_str(), reinterpret_cast<const uint8_t*>(chunk.data.data()),
                chunk.data.size());
  }

  // Room for a strip's raw rows with their context, for its filtered rows
  // with the dictionary's, and for their deflate output in all but odd cases
  // (its bound adds well under 1/256 to what it is given).
  const size_t filtered_most = (dictionary_rows_ + 1 + strip_rows_) * (row_bytes_ + 1);
  buffers_ = std::make_shared<buffer_pool>(filtered_most + filtered_most / 256 + 1024);

  filling_ = new_strip(0, 0, std::min<uint64_t>(strip_rows_, format.height));
}

png_parallel_writer::~png_parallel_writer() {
  for (pending& job : in_flight_) pool_.wait(job.output);
}

void png_parallel_writer::write_rows(const uint8_t* rows, size_t count) {
  if (finished_ || count > format_.height - rows_taken_) {
    throw std::invalid_argument("more rows than the PNG's height");
  }
  while (count > 0) {
    strip& s = *filling_;
    const size_t n = std::min(count, s.capacity - s.rows);
    std::memcpy(s.raw.get() + (s.context_rows + s.rows) * row_bytes_, rows,
                n * row_bytes_);
    s.rows += n;
    rows_taken_ += n;
    rows += n * row_bytes_;
    count -= n;
    if (s.rows == s.capacity) submit_strip();
  }
}

void png_parallel_writer::submit_strip() {
  std::shared_ptr<const strip> done = filling_;
  const uint64_t end_row = done->first_row + done->rows;
  const strip_job job{row_bytes_,      pixel_bytes_,         dictionary_rows_,
                      options_.filter, options_.level,       done->first_row == 0,
                      end_row == format_.height};
  in_flight_.push_back({pool_.submit([done, job] { return compress_strip(*done, job); }),
                        job.last});

  if (!job.last) {
    // The next strip starts with copies of the raw rows that its filtering
    // and dictionary reach back to: the tail of this strip's raw rows, which
    // already hold this strip's own context.
    std::shared_ptr<strip> next = new_strip(
        end_row,
        static_cast<size_t>(
            std::min<uint64_t>(done->context_rows + done->rows, dictionary_rows_ + 1)),
        static_cast<size_t>(std::min<uint64_t>(strip_rows_, format_.height - end_row)));
    const size_t held = done->context_rows + done->rows;
    std::memcpy(next->raw.get(),
                done->raw.get() + (held - next->context_rows) * row_bytes_,
                next->context_rows * row_bytes_);
    filling_ = std::move(next);
  } else {
    filling_.reset();
  }

  // Write what is done, in order, without waiting, unless too many strips
  // are queued: then the oldest is waited for, which bounds the memory.
  const size_t limit = 2 * static_cast<size_t>(pool_.threads());
  while (!in_flight_.empty()) {
    const bool ready = in_flight_.front().output.wait_for(std::chrono::seconds(0)) ==
                       std::future_status::ready;
    if (!ready && in_flight_.size() <= limit) break;
    write_oldest();
  }
}

std::shared_ptr<png_parallel_writer::strip> png_parallel_writer::new_strip(
    uint64_t first_row, size_t context_rows, size_t capacity) {
  auto s = std::make_shared<strip>();
  s->buffers = buffers_;
  s->first_row = first_row;
  s->context_rows = context_rows;
  s->capacity = capacity;
  s->raw_bytes = (context_rows + capacity) * row_bytes_;
  s->raw = buffers_->take(s->raw_bytes);
  return s;
}

void png_parallel_writer::write_oldest() {
  pending job = std::move(in_flight_.front());
  in_flight_.pop_front();
  pool_.wait(job.output);
  strip_output out = job.output.get();
  adler_ = adler32_combine(adler_, out.adler, static_cast<z_off_t>(out.filtered_bytes));

  uint8_t trailer[4];
  put_u32(trailer, adler_);
  for (size_t i = 0; i < out.chunk_crcs.size(); ++i) {
    const size_t at = i * max_chunk_data;
    const size_t n = std::min(out.deflated.size() - at, max_chunk_data);
    const bool ends_stream = job.last && i + 1 == out.chunk_crcs.size();
    uint32_t crc = out.chunk_crcs[i];
    uint8_t head[8];
    put_u32(head, static_cast<uint32_t>(n + (ends_stream ? 4 : 0)));
    std::memcpy(head + 4, "IDAT", 4);
    sink_(head, sizeof head);
    sink_(out.deflated.data() + at, n);
    if (ends_stream) {
      sink_(trailer, sizeof trailer);
      crc = crc32_combine(crc, crc32(0, trailer, 4), 4);
    }
    uint8_t tail[4];
    put_u32(tail, crc);
    sink_(tail, sizeof tail);
  }
}

void png_parallel_writer::finish() {
  if (finished_ || rows_taken_ != format_.height) {
    throw std::logic_error("PNG finished before its last row");
  }
  while (!in_flight_.empty()) write_oldest();
  write_chunk("IEND", nullptr, 0);
  finished_ = true;
}

void png_parallel_writer::write_chunk(const char* type, const uint8_t* data,
                                      size_t size) {
  uint8_t head[8];
  put_u32(head, static_cast<uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  sink_(head, sizeof head);
  if (size > 0) sink_(data, size);
  uint8_t tail[4];
  // crc32 with no buffer would return its initial value, not the type's CRC.
  const uint32_t crc = size > 0 ? crc32_z(crc_of_type(type), data, size) : crc_of_type(type);
  put_u32(tail, crc);
  sink_(tail, sizeof tail);
}
