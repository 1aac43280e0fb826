#include "join/formats/tiff/tiff_strips.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <utility>
#include <stdexcept>

namespace {

constexpr std::size_t strip_bytes_wanted = std::size_t{1} << 20;

// zlib takes at most UINT_MAX bytes per call.
constexpr std::size_t max_zlib_span = std::size_t{1} << 30;

template <class Sample>
void predict_row(Sample* row, std::size_t samples, std::size_t step) {
  for (std::size_t i = samples; i-- > step;) row[i] = static_cast<Sample>(row[i] - row[i - step]);
}

unsigned big_endian_16(const uint8_t* at) { return unsigned{at[0]} << 8 | at[1]; }

void put_little_endian_16(uint8_t* at, unsigned value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// 16-bit samples are differenced as numbers, not as byte pairs, so that a
// borrow reaches the high byte. Right to left, so that each sample's left
// neighbour is still big-endian when it is read.
void predict_row_16(uint8_t* row, std::size_t samples, std::size_t step) {
  for (std::size_t i = samples; i-- > step;) {
    put_little_endian_16(row + 2 * i, big_endian_16(row + 2 * i) - big_endian_16(row + 2 * (i - step)));
  }
  for (std::size_t i = 0; i < step && i < samples; ++i) {
    put_little_endian_16(row + 2 * i, big_endian_16(row + 2 * i));
  }
}

struct deflate_stream {
  z_stream z{};
  ~deflate_stream() { deflateEnd(&z); }
};

}  // namespace

std::size_t tiff_row_bytes(const tiff_image_format& format) {
  return std::size_t{format.width} * format.samples_per_pixel * (format.bits_per_sample / 8);
}

uint32_t tiff_strip_rows(const tiff_image_format& format) {
  const std::size_t row_bytes = std::max<std::size_t>(1, tiff_row_bytes(format));
  const std::size_t rows = std::max<std::size_t>(1, strip_bytes_wanted / row_bytes);
  return static_cast<uint32_t>(std::min<std::size_t>(rows, std::max<uint32_t>(1, format.height)));
}

void predict_rows(uint8_t* rows, std::size_t count, const tiff_image_format& format) {
  const std::size_t row_bytes = tiff_row_bytes(format);
  const std::size_t samples = std::size_t{format.width} * format.samples_per_pixel;
  for (std::size_t r = 0; r < count; ++r) {
    uint8_t* row = rows + r * row_bytes;
    if (format.bits_per_sample == 16) {
      predict_row_16(row, samples, format.samples_per_pixel);
    } else {
      predict_row(row, samples, format.samples_per_pixel);
    }
  }
}

void order_samples(uint8_t* rows, std::size_t count, const tiff_image_format& format) {
  if (format.bits_per_sample != 16) return;
  const std::size_t bytes = count * tiff_row_bytes(format);
  for (std::size_t i = 0; i + 1 < bytes; i += 2) std::swap(rows[i], rows[i + 1]);
}

std::vector<uint8_t> deflate_strip(const uint8_t* data, std::size_t size, int level,
                                   const tiff_image_format& format) {
  // Measured on the benchmark's prints (bench/join_run.sh), predicted, level
  // 6, strips of about 1 MiB, MB for the first rows (3,584 of 8-bit RGB,
  // 2,048 of 16-bit):
  //   8-bit:  memory level 8 47.356, 9 47.293; with Z_FILTERED 47.660, 47.588
  //   16-bit: memory level 8 112.916, 9 114.616; with Z_FILTERED 112.483,
  //           114.238
  // The larger hash of level 9 finds more of the 8-bit matches; at 16 bits
  // the smaller blocks of level 8 and the filtered strategy's preference for
  // literals suit the noisy low bytes.
  const bool wide = format.bits_per_sample == 16;
  deflate_stream stream;
  z_stream& z = stream.z;
  if (deflateInit2(&z, level, Z_DEFLATED, 15, wide ? 8 : 9,
                   wide ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  std::vector<uint8_t> out(deflateBound(&z, size));
  std::size_t written = 0;
  std::size_t left = size;
  for (;;) {
    const std::size_t span = std::min(left, max_zlib_span);
    const int flush = span == left ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(span);
    // Called again while it fills the whole output: zlib then has more to
    // say (the bound makes that rare).
    do {
      if (written == out.size()) out.resize(2 * out.size());
      z.next_out = out.data() + written;
      z.avail_out = static_cast<uInt>(std::min(out.size() - written, max_zlib_span));
      if (deflate(&z, flush) == Z_STREAM_ERROR) {
        throw std::logic_error("deflate reported an inconsistent stream");
      }
      written = static_cast<std::size_t>(z.next_out - out.data());
    } while (z.avail_out == 0);
    data += span;
    left -= span;
    if (flush == Z_FINISH) break;
  }
  out.resize(written);
  // The BigTIFF choice counts on zlib's bound for its default settings
  // (deflate never adds more than about 0.03 %). Should other settings ever
  // pass it, the strip is stored instead, which always stays within it.
  if (written > compressBound(size) && level != 0) return deflate_strip(data, size, 0, format);
  return out;
}

uint64_t tiff_size_bound(const tiff_image_format& format, uint32_t strip_rows,
                         tiff_compression compression, uint64_t other_tag_bytes) {
  const uint64_t row_bytes = tiff_row_bytes(format);
  strip_rows = std::max<uint32_t>(1, strip_rows);
  const uint64_t full_strips = format.height / strip_rows;
  const uint64_t last_rows = format.height % strip_rows;
  const uint64_t strips = full_strips + (last_rows > 0 ? 1 : 0);
  const auto strip_bound = [&](uint64_t rows) -> uint64_t {
    const uint64_t raw = rows * row_bytes;
    return compression == tiff_compression::deflate ? compressBound(raw) : raw;
  };
  const uint64_t data = full_strips * strip_bound(strip_rows) + (last_rows > 0 ? strip_bound(last_rows) : 0);
  // Header 8; a directory of at most 32 entries of 12 bytes with its count
  // and link; offsets and byte counts 4 bytes a strip each; bits per sample,
  // the resolutions and the rest out of line, each on a word boundary.
  const uint64_t tables = 8 + (2 + 32 * 12 + 4) + 8 * strips + 4 * 8 + 32 * 2;
  return data + tables + other_tag_bytes + 2 * 32;
}

bool tiff_needs_bigtiff(const tiff_image_format& format, uint32_t strip_rows,
                        tiff_compression compression, uint64_t other_tag_bytes) {
  return tiff_size_bound(format, strip_rows, compression, other_tag_bytes) > UINT32_MAX;
}
