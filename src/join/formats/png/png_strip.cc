#include "join/formats/png/png_strip.h"

#include "imaging/png_chunks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// zlib takes at most UINT_MAX bytes per call.
constexpr size_t max_zlib_span = size_t{1} << 30;

struct deflate_stream {
  z_stream z{};
  ~deflate_stream() { deflateEnd(&z); }
};

}  // namespace

size_t png_dictionary_rows(size_t row_bytes) {
  return (png_window_bytes + row_bytes) / (row_bytes + 1);
}

png_compressed_strip compress_png_strip(const png_strip_rows& in,
                                        const png_strip_settings& settings, bool first, bool last,
                                        buffer_pool& buffers) {
  const size_t row_bytes = settings.row_bytes;
  const size_t line = row_bytes + 1;
  const size_t dictionary_rows =
      static_cast<size_t>(std::min<uint64_t>(in.first_row, settings.dictionary_rows));
  const size_t filtered_rows = dictionary_rows + in.rows;
  // Buffers left uninitialised: every byte is written before it is read,
  // and zeroing them left the writer on one thread well behind libpng's
  // (doc/performance.md).
  const size_t filtered_bytes = filtered_rows * line;
  std::unique_ptr<uint8_t[]> filtered = buffers.take(filtered_bytes);
  std::vector<uint8_t> scratch(settings.filter == png_filter::adaptive ? line : 0);
  std::vector<uint8_t> zeros;
  // 16-bit rows come native-endian and are filtered in the file's order:
  // each row and the one above it turned round into these two halves.
  const bool sixteen_bit = settings.bit_depth == 16;
  std::vector<uint8_t> ordered(sixteen_bit ? 2 * row_bytes : 0);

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
      prior = in.raw + (r - 1) * row_bytes;
    }
    const uint8_t* row = in.raw + r * row_bytes;
    if (sixteen_bit) {
      uint8_t* now = ordered.data() + (i % 2) * row_bytes;
      uint8_t* above = ordered.data() + ((i + 1) % 2) * row_bytes;
      if (i == 0 && r > 0) png_samples_in_file_order(prior, row_bytes, 16, above);
      png_samples_in_file_order(row, row_bytes, 16, now);
      row = now;
      if (r > 0) prior = above;
    }
    uint8_t* out_row = filtered.get() + i * line;
    filter_row(settings.filter, row, prior, row_bytes, settings.pixel_bytes, out_row,
               scratch.data());
    // The checksum of the strip's own rows, while each is still in cache.
    if (i >= dictionary_rows) adler = adler32_z(adler, out_row, line);
  }
  const size_t before = dictionary_rows * line;
  const uint8_t* data = filtered.get() + before;
  const size_t size = in.rows * line;

  // Filtered images deflate better with Z_FILTERED, as libpng chooses too.
  const int strategy =
      settings.filter == png_filter::none ? Z_DEFAULT_STRATEGY : Z_FILTERED;
  deflate_stream stream;
  z_stream& z = stream.z;
  if (deflateInit2(&z, settings.level, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
    throw std::bad_alloc();
  }
  const size_t primed = std::min(before, png_window_bytes);
  if (primed > 0 &&
      deflateSetDictionary(&z, filtered.get() + before - primed,
                           static_cast<uInt>(primed)) != Z_OK) {
    throw std::logic_error("deflateSetDictionary refused a raw stream's dictionary");
  }

  const size_t header = first ? 2 : 0;
  size_t capacity = header + deflateBound(&z, size) + 64;
  std::unique_ptr<uint8_t[]> deflated = buffers.take(capacity);
  if (first) png_zlib_header(settings.level, deflated.get());
  size_t written = header;
  const int end = last ? Z_FINISH : Z_SYNC_FLUSH;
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
  png_compressed_strip out;
  out.deflated.assign(deflated.get(), deflated.get() + written);
  buffers.give(std::move(deflated), capacity);
  buffers.give(std::move(filtered), filtered_bytes);

  out.adler = static_cast<uint32_t>(adler);
  out.filtered_bytes = size;
  for (size_t at = 0; at < written; at += png_max_idat_data) {
    const size_t n = std::min(written - at, png_max_idat_data);
    out.chunk_crcs.push_back(png_idat_crc(out.deflated.data() + at, n));
  }
  return out;
}
