#include "join/formats/tiff/tiff_strips.h"

#include "imaging/byte_order.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <stdexcept>

namespace {

constexpr std::size_t strip_bytes_wanted = std::size_t{1} << 20;

template <class Sample>
void predict_row(Sample* row, std::size_t samples, std::size_t step) {
  for (std::size_t i = samples; i-- > step;) row[i] = static_cast<Sample>(row[i] - row[i - step]);
}

unsigned native_16(const uint8_t* at) {
  uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void put_little_endian_16(uint8_t* at, unsigned value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// 16-bit samples are differenced as numbers, not as byte pairs, so that a
// borrow reaches the high byte. Right to left, so that each sample's left
// neighbour is still in the program's order when it is read.
void predict_row_16(uint8_t* row, std::size_t samples, std::size_t step) {
  for (std::size_t i = samples; i-- > step;) {
    put_little_endian_16(row + 2 * i, native_16(row + 2 * i) - native_16(row + 2 * (i - step)));
  }
  for (std::size_t i = 0; i < step && i < samples; ++i) {
    put_little_endian_16(row + 2 * i, native_16(row + 2 * i));
  }
}

struct compressor_free {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A compressor is not thread-safe and costs some 650 KiB, so each thread
// keeps its own, for the last level it was asked for; freed when the
// thread ends.
libdeflate_compressor& thread_compressor(int level) {
  thread_local std::unique_ptr<libdeflate_compressor, compressor_free> compressor;
  thread_local int compressor_level = -1;
  if (!compressor || compressor_level != level) {
    compressor.reset(libdeflate_alloc_compressor(level));
    compressor_level = compressor ? level : -1;
    if (!compressor) throw std::bad_alloc();
  }
  return *compressor;
}

// zlib's own whole-buffer deflate, at its defaults but the level (window
// 15, memory level 8, the default strategy); always within compressBound.
std::vector<uint8_t> zlib_strip(const uint8_t* data, std::size_t size, int level) {
  uLongf written = compressBound(size);
  std::vector<uint8_t> out(written);
  const int result = compress2(out.data(), &written, data, size, level);
  if (result == Z_MEM_ERROR) throw std::bad_alloc();
  if (result != Z_OK) throw std::logic_error("zlib overran its own bound");
  out.resize(written);
  return out;
}

}  // namespace

strip_deflater tiff_strip_deflater(const tiff_image_format& format) {
  return format.bits_per_sample == 16 ? strip_deflater::zlib : strip_deflater::libdeflate;
}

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
  // Native rows are the file's order already on a little-endian host.
  if (format.bits_per_sample != 16 || host_is_little_endian()) return;
  const std::size_t bytes = count * tiff_row_bytes(format);
  for (std::size_t i = 0; i + 1 < bytes; i += 2) put_little_endian_16(rows + i, native_16(rows + i));
}

std::vector<uint8_t> deflate_strip(const uint8_t* data, std::size_t size, int level,
                                   strip_deflater deflater) {
  if (deflater == strip_deflater::zlib) return zlib_strip(data, size, level);
  libdeflate_compressor& compressor = thread_compressor(level);
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(&compressor, size));
  const std::size_t written = libdeflate_zlib_compress(&compressor, data, size, out.data(), out.size());
  // Within the bound it always fits; 0 would mean it did not.
  if (written == 0) throw std::logic_error("libdeflate overran its own bound");
  out.resize(written);
  // The BigTIFF choice counts on zlib's bound (libdeflate falls back to
  // stored blocks, which stay within it). Should a strip ever pass it, it is
  // stored instead.
  if (written > compressBound(size) && level != 0) {
    return deflate_strip(data, size, 0, strip_deflater::libdeflate);
  }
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
