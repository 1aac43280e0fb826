/*
 * Encodes an image as a PNG file row by row, through a sink that takes the bytes in file order.
 * The constructor checks the request and writes everything before the image data; write_row must
 * then be called once per row, top first, and finish closes the file. Each row is put in file byte
 * order and filtered against the row above. The zlib path compresses it at once and sends an IDAT
 * chunk whenever its buffer fills, while the libdeflate path collects all filtered rows and
 * compresses them in finish.
 */
#include "imaging/png_encoder.h"

#include "imaging/byte_order.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// The filtered image's bytes when it is small enough for a smaller window
// to matter (each side under 32768 rows or bytes), and SIZE_MAX otherwise.
size_t filtered_size(const png_image_format& format) {
  const size_t row_bytes = png_row_bytes(format);
  // SIZE_MAX is above the 16384 limit of both window functions below, so a large image keeps the
  // full window. Under the limits the product stays below 2^30 or so and cannot overflow.
  if (row_bytes >= 32768 || format.height >= 32768) return SIZE_MAX;
  // The extra byte per row is its filter type: 100 × 50 pixels of 8-bit RGB make 301 * 50 = 15050
  // bytes.
  return (row_bytes + 1) * format.height;
}

// The window bits that cover `data_size` bytes and the longest match after
// them; 15 for anything over 16 KiB.
int fitted_window_bits(size_t data_size) {
  int bits = 15;
  if (data_size > 16384) return bits;
  unsigned half_window = 1u << (bits - 1);
  // For 15050 bytes, 15312 fits in 16384 but not in 8192, so the result is 14. The 262 also stops
  // the loop at 9 bits even for the smallest image, the least deflateInit2 is given here.
  while (data_size + 262 <= half_window) {
    half_window >>= 1;
    --bits;
  }
  return bits;
}

// The zlib header's window made as small as the data alone needs (which
// may be below what the compressor used: no match reaches past the data),
// its check bits made good again.
void fit_zlib_header(uint8_t header[2], size_t data_size) {
  if (data_size > 16384) return;
  unsigned cmf = header[0];
  // Touches only a header that names deflate with a window of at most 32 KiB; anything else stays
  // as it is.
  if ((cmf & 0x0f) != 8 || (cmf & 0xf0) > 0x70) return;
  unsigned cinfo = cmf >> 4;
  // The header's window is 2^(cinfo + 8) bytes and this is half of it. 300 bytes compressed with
  // 10 window bits arrive with cinfo 2: they fit in 512, so cinfo becomes 1, and they do not fit
  // in 256, so it stays there.
  unsigned half_window = 1u << (cinfo + 7);
  if (data_size > half_window) return;
  do {
    half_window >>= 1;
    --cinfo;
  } while (cinfo > 0 && data_size <= half_window);
  cmf = (cmf & 0x0f) | (cinfo << 4);
  header[0] = static_cast<uint8_t>(cmf);
  // Keeps the level hint and the dictionary flag, and works out the five check bits again, since
  // they depend on the first byte just changed.
  unsigned flags = header[1] & 0xe0u;
  flags += 0x1f - ((cmf << 8) + flags) % 0x1f;
  header[1] = static_cast<uint8_t>(flags);
}

}  // namespace

size_t png_row_bytes(const png_image_format& format) {
  // Without the filter type byte, which callers add where they need it. The division gives 1 or 2
  // bytes a sample for the two depths written.
  return static_cast<size_t>(format.width) * png_channel_count(format.colour_type) *
         (format.bit_depth / 8);
}

void write_png_head(const png_byte_sink& sink, const png_image_format& format,
                    const std::vector<png_chunk>& chunks) {
  // Every refusal comes before the first byte goes to the sink, so a rejected format or chunk
  // leaves the output untouched.
  if (png_channel_count(format.colour_type) == 0 || (format.bit_depth != 8 && format.bit_depth != 16)) {
    throw std::invalid_argument("PNG colour type and bit depth not written");
  }
  if (format.width == 0 || format.height == 0 || format.width > INT32_MAX ||
      format.height > INT32_MAX) {
    throw std::invalid_argument("PNG width and height must be 1 to 2^31 - 1");
  }
  for (const png_chunk& chunk : chunks) {
    if ((!is_png_display_chunk(chunk.type) && chunk.type != "iTXt") ||
        chunk.data.size() > INT32_MAX) {
      throw std::invalid_argument("not a display chunk: " + chunk.type);
    }
  }
  write_png_signature(sink);
  uint8_t ihdr[13];
  png_put_u32(ihdr, format.width);
  png_put_u32(ihdr + 4, format.height);
  ihdr[8] = format.bit_depth;
  ihdr[9] = format.colour_type;
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // filter method 0
  ihdr[12] = 0;  // not interlaced
  write_png_chunk(sink, "IHDR", ihdr, sizeof ihdr);
  for (const png_chunk& chunk : chunks) {
    write_png_chunk(sink, chunk.type.c_str(), reinterpret_cast<const uint8_t*>(chunk.data.data()),
                    chunk.data.size());
  }
}

void png_samples_in_file_order(const uint8_t* row, size_t bytes, int bit_depth, uint8_t* out) {
  if (bit_depth != 16) {
    std::memcpy(out, row, bytes);
    return;
  }
  // The copy through memcpy lets `row` have any alignment, and the shifts give the high byte first
  // on either kind of host: 0x1234 becomes 12 34.
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    uint16_t sample;
    std::memcpy(&sample, row + i, 2);
    out[i] = static_cast<uint8_t>(sample >> 8);
    out[i + 1] = static_cast<uint8_t>(sample & 0xff);
  }
}

// Lives behind the encoder's unique_ptr and so stays at one address, which zlib needs because its
// internal state points back to the z_stream.
struct png_encoder::state {
  png_image_format format;
  png_encoding encoding;
  png_byte_sink sink;
  size_t row_bytes = 0;
  size_t pixel_bytes = 0;
  // One bit per filter type, bit 0 being none; the constructor clears those that cannot help an
  // image one pixel wide or high.
  unsigned allowed = every_png_filter_type;
  uint32_t rows_written = 0;
  bool finished = false;
  std::vector<uint8_t> prior;     // the row above, in file order (zeros above the first)
  std::vector<uint8_t> current;   // this row in file order
  std::vector<uint8_t> filtered;  // libdeflate: every row so far; zlib: this row
  std::vector<uint8_t> scratch;
  // zlib's stream and the IDAT data it fills.
  z_stream zlib{};
  // Set only once deflateInit2 has succeeded, so the destructor never ends a stream that was not
  // opened.
  bool zlib_open = false;
  std::vector<uint8_t> idat;
  bool first_idat = true;

  ~state() {
    if (zlib_open) deflateEnd(&zlib);
  }

  void write_idat(size_t size) {
    // The header has to be changed before write_png_chunk takes the CRC over it. With chunks of
    // one byte it is split over two of them and stays as zlib wrote it.
    if (first_idat && encoding.fitted_window && size >= 2) {
      fit_zlib_header(idat.data(), filtered_size(format));
    }
    first_idat = false;
    write_png_chunk(sink, "IDAT", idat.data(), size);
    // zlib writes straight into `idat`, so the whole buffer is handed back to it once the chunk is
    // out; `idat` must not be resized while the stream is open.
    zlib.next_out = idat.data();
    zlib.avail_out = static_cast<uInt>(idat.size());
  }

  // Feeds `size` bytes to zlib, writing each IDAT chunk as it fills; with
  // `finish`, to the stream's end and its last chunk, however short.
  void deflate_bytes(const uint8_t* data, size_t size, bool finish) {
    zlib.next_in = const_cast<Bytef*>(data);
    zlib.avail_in = static_cast<uInt>(size);
    for (;;) {
      const int result = deflate(&zlib, finish ? Z_FINISH : Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible, for instance when the input ran out
      // just as the buffer filled, so it is not a failure.
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        throw std::runtime_error("deflate failed");
      }
      if (zlib.avail_out == 0) write_idat(idat.size());
      // If the stream ends exactly as the buffer fills, the full chunk has gone out above and an
      // empty IDAT chunk follows here.
      if (finish && result == Z_STREAM_END) {
        write_idat(idat.size() - zlib.avail_out);
        return;
      }
      // All input is taken, so the caller may reuse its row buffer. Output that zlib still holds
      // back comes with a later call.
      if (!finish && zlib.avail_in == 0) return;
    }
  }
};

png_encoding streamed_png_encoding(png_filter filter) {
  // The deflater, the level and whatever else is not set here keep png_encoding's defaults.
  png_encoding encoding;
  encoding.filter = filter;
  encoding.fitted_filters = true;
  encoding.filtered_strategy = true;
  encoding.fitted_window = true;
  return encoding;
}

png_encoder::png_encoder(const png_image_format& format, const std::vector<png_chunk>& chunks,
                         const png_encoding& encoding, png_byte_sink sink)
    : state_(std::make_unique<state>()) {
  state& s = *state_;
  const bool zlib = encoding.deflater == png_deflater::zlib_stream;
  // zlib's levels end at 9, libdeflate's at 12.
  if (encoding.level < 0 || encoding.level > (zlib ? 9 : 12)) {
    throw std::invalid_argument("deflate level out of range");
  }
  if (encoding.idat_bytes == 0 || encoding.idat_bytes > png_max_idat_data) {
    throw std::invalid_argument("IDAT chunks must hold 1 byte to 1 GiB");
  }
  s.format = format;
  s.encoding = encoding;
  s.sink = std::move(sink);
  // From here on the sink has received bytes, so the arguments are checked above. `sink` itself
  // has been moved from; use s.sink.
  write_png_head(s.sink, format, chunks);
  s.row_bytes = png_row_bytes(format);
  s.pixel_bytes = png_channel_count(format.colour_type) * (format.bit_depth / 8);
  if (encoding.fitted_filters) {
    // Bits by type: 1 sub, 2 up, 3 average, 4 paeth.
    if (format.width == 1) s.allowed &= ~((1u << 1) | (1u << 3) | (1u << 4));
    if (format.height == 1) s.allowed &= ~((1u << 2) | (1u << 3) | (1u << 4));
  }
  s.prior.assign(s.row_bytes, 0);
  s.current.resize(s.row_bytes);
  s.scratch.resize(s.row_bytes + 1);
  if (!zlib) {
    // libdeflate compresses one whole buffer, so room for every filtered row is set aside at once
    // and write_row's resizing does not move it. The zlib stream and `idat` stay unused on this
    // path.
    s.filtered.reserve((s.row_bytes + 1) * format.height);
    return;
  }
  s.filtered.resize(s.row_bytes + 1);
  const int window_bits = encoding.fitted_window ? fitted_window_bits(filtered_size(format)) : 15;
  if (deflateInit2(&s.zlib, encoding.level, Z_DEFLATED, window_bits, 8,
                   encoding.filtered_strategy ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  s.zlib_open = true;
  s.idat.resize(encoding.idat_bytes);
  s.zlib.next_out = s.idat.data();
  s.zlib.avail_out = static_cast<uInt>(s.idat.size());
}

png_encoder::~png_encoder() = default;

void png_encoder::write_row(const uint8_t* row) {
  state& s = *state_;
  if (s.finished || s.rows_written == s.format.height) {
    throw std::logic_error("PNG row past the image's last");
  }
  png_samples_in_file_order(row, s.row_bytes, s.format.bit_depth, s.current.data());
  png_filter filter = s.rows_written == 0 && s.encoding.first_row_unfiltered
                          ? png_filter::none
                          : s.encoding.filter;
  // A fixed filter that the mask rules out falls back to none. Adaptive is tested first because it
  // is no single type with a bit of its own; filter_row gets the mask and chooses within it.
  if (filter != png_filter::adaptive && (s.allowed & (1u << static_cast<unsigned>(filter))) == 0) {
    filter = png_filter::none;
  }
  uint8_t* out;
  if (s.encoding.deflater == png_deflater::zlib_stream) {
    out = s.filtered.data();
  } else {
    s.filtered.resize(s.filtered.size() + s.row_bytes + 1);
    // Taken after the resize, which may move the buffer.
    out = s.filtered.data() + s.filtered.size() - (s.row_bytes + 1);
  }
  filter_row(filter, s.current.data(), s.prior.data(), s.row_bytes, s.pixel_bytes, out,
             s.scratch.data(), s.allowed);
  if (s.encoding.deflater == png_deflater::zlib_stream) {
    s.deflate_bytes(out, s.row_bytes + 1, false);
  }
  // The row just filtered becomes the row above for the next call, in file order as the filters
  // need it; the older buffer is overwritten then.
  s.prior.swap(s.current);
  ++s.rows_written;
}

void png_encoder::finish() {
  state& s = *state_;
  if (s.rows_written != s.format.height) throw std::logic_error("PNG rows missing");
  if (s.finished) return;
  // Set before the work, so that a second call writes nothing more and write_row refuses further
  // rows.
  s.finished = true;
  if (s.encoding.deflater == png_deflater::zlib_stream) {
    s.deflate_bytes(nullptr, 0, true);
  } else {
    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(s.encoding.level), libdeflate_free_compressor);
    if (!compressor) throw std::bad_alloc();
    std::vector<uint8_t> compressed(
        libdeflate_zlib_compress_bound(compressor.get(), s.filtered.size()));
    compressed.resize(libdeflate_zlib_compress(compressor.get(), s.filtered.data(),
                                               s.filtered.size(), compressed.data(),
                                               compressed.size()));
    // libdeflate returns 0 when the output does not fit, which the bound above rules out, so an
    // empty result is treated as an error.
    if (compressed.empty()) throw std::runtime_error("deflate failed");
    // With chunks of 8192 bytes, 20000 compressed bytes go out as 8192, 8192 and 3616. The zlib
    // header is left as libdeflate wrote it: fitted_window acts on the zlib path only.
    for (size_t at = 0; at < compressed.size(); at += s.encoding.idat_bytes) {
      write_png_chunk(s.sink, "IDAT", compressed.data() + at,
                      std::min(s.encoding.idat_bytes, compressed.size() - at));
    }
  }
  write_png_chunk(s.sink, "IEND", nullptr, 0);
}

std::string encode_png(const png_image_format& format, const std::vector<png_chunk>& chunks,
                       const png_encoding& encoding, const uint8_t* rows) {
  std::string file;
  // The sink refers to `file`, which is declared first and so outlives the encoder.
  png_encoder encoder(format, chunks, encoding, [&](const uint8_t* bytes, size_t size) {
    file.append(reinterpret_cast<const char*>(bytes), size);
  });
  const size_t row_bytes = png_row_bytes(format);
  // The rows must lie one after another without padding, 16-bit samples in the host's byte order.
  for (uint32_t y = 0; y < format.height; ++y) encoder.write_row(rows + y * row_bytes);
  encoder.finish();
  return file;
}
