/*
 * Writes a TIFF through libtiff while the strips are predicted and deflated on a job pool. The
 * constructor settles classic or BigTIFF, opens the handle and sets the tags; write_rows then
 * feeds the strip writer, whose finished strips come back to write_strip. The strips are numbered
 * as they arrive there, so they must arrive in image order. The last step, finish, drains the
 * strips before it writes the directory. The nested file struct carries the descriptor and the
 * first error between libtiff's callbacks and the methods.
 */
#include "join/formats/tiff/tiff_writer.h"

#include "document/write_all.h"
#include "join/formats/deflate_memory.h"
#include "numeric/saturating.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

// libtiff reaches the descriptor through these procedures, so that a failed
// write keeps its errno (a full disk is named as such) and libtiff's
// messages go to this file, not to standard error, with no global handler.
struct tiff_parallel_writer::file {
  int fd = -1;
  int write_errno = 0;   // the first failed write's
  bool abandoned = false;  // every write fails from now on
  std::string message;   // libtiff's first error
  TIFF* tiff = nullptr;

  // The handle is still set when the constructor threw after opening it or the writer was dropped
  // before finish reached its close.
  ~file() {
    if (tiff != nullptr) {
      // Frees the handle without writing a directory into the file.
      abandoned = true;
      TIFFCleanup(tiff);
    }
  }

  // The reason of the first failure: the system's if a write failed.
  [[noreturn]] void fail(const char* fallback) const {
    // The system's error comes first because libtiff's own message would only report that a write
    // failed, not why.
    if (write_errno != 0) throw tiff_write_error(std::strerror(write_errno));
    throw tiff_write_error(message.empty() ? fallback : message);
  }

  static file& of(thandle_t handle) { return *static_cast<file*>(handle); }

  static tmsize_t read(thandle_t handle, void* data, tmsize_t size) {
    const ssize_t n = ::read(of(handle).fd, data, static_cast<size_t>(size));
    return n < 0 ? -1 : n;
  }

  static tmsize_t write(thandle_t handle, void* data, tmsize_t size) {
    file& f = of(handle);
    if (f.abandoned) return -1;
    // A write counts as whole or failed, never short. The first errno is kept, so later failures
    // can't hide the cause.
    if (const int error = write_all(f.fd, data, static_cast<std::size_t>(size))) {
      if (f.write_errno == 0) f.write_errno = error;
      return -1;
    }
    return size;
  }

  static toff_t seek(thandle_t handle, toff_t offset, int whence) {
    const off_t at = ::lseek(of(handle).fd, static_cast<off_t>(offset), whence);
    // A failed seek must come back as toff_t's all-ones value, since the type is unsigned.
    return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
  }

  static int close(thandle_t) { return 0; }  // the descriptor is the caller's

  static toff_t size(thandle_t handle) {
    struct stat status;
    return fstat(of(handle).fd, &status) == 0 ? static_cast<toff_t>(status.st_size) : 0;
  }

  // Returning 0 says the file can't be mapped, so libtiff goes through the read procedure instead.
  static int map(thandle_t, void**, toff_t*) { return 0; }
  static void unmap(thandle_t, void*, toff_t) {}

  static int on_error(TIFF*, void* handle, const char*, const char* format, va_list args) {
    file& f = *static_cast<file*>(handle);
    // Only the first message is kept, cut to 511 characters by vsnprintf; later ones may just
    // follow from it.
    if (f.message.empty()) {
      char text[512];
      std::vsnprintf(text, sizeof text, format, args);
      f.message = text;
    }
    return 1;  // handled: nothing reaches standard error
  }

  static int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
};

namespace {

// One or two samples are grey with 0 as black; three or four are RGB. An alpha sample isn't
// counted here but declared as an extra sample.
uint16_t photometric_of(uint16_t samples_per_pixel) {
  return samples_per_pixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
}

}  // namespace

// An upper estimate for the default strip size. For 1024 x 1024 RGB at 8 bits, a row is 3,072
// bytes, a strip 341 rows, and the image 3 full strips and one of a single row, so 4 in all.
uint64_t tiff_parallel_writer_memory(const tiff_image_format& format, unsigned threads) {
  const uint64_t pool = std::max(1u, threads);
  const uint64_t rows = tiff_strip_rows(format);
  const uint64_t strip = saturating_multiply(rows, tiff_row_bytes(format));
  const uint64_t all_strips = std::max<uint64_t>(1, format.height) / rows +
                              (std::max<uint64_t>(1, format.height) % rows != 0);
  // The strips in flight and the one filling; deflated, a strip is at most
  // a little larger than raw. Each thread keeps a libdeflate compressor:
  // 671,744 bytes at levels 2 to 9, less below (libdeflate 1.14, measured
  // with mallinfo2 around libdeflate_alloc_compressor), or while it
  // compresses a zlib stream, deflate_state_bytes, which is less.
  constexpr uint64_t compressor_bytes = 672 << 10;
  // A small image never has more strips in memory than it has in total.
  const uint64_t held = std::min<uint64_t>(strips_in_flight(threads) + 1, all_strips);
  // Each held strip counts twice, raw and compressed, and every strip of the image adds 16 bytes,
  // enough for a 64-bit offset and a 64-bit byte count. Saturating keeps a huge image from
  // wrapping to a small figure.
  return saturating_add(
      saturating_add(saturating_multiply(saturating_multiply(strip, 2), held),
                     compressor_bytes * pool),
      saturating_multiply(all_strips, 16));
}

// The arguments are checked before libtiff is started. If a later step throws, file_ is already
// built, so its destructor frees the handle.
tiff_parallel_writer::tiff_parallel_writer(int fd, const tiff_image_format& format,
                                           const tiff_write_options& options, job_pool& pool)
    : format_(format), file_(std::make_unique<file>()) {
  if (format.samples_per_pixel < 1 || format.samples_per_pixel > 4 ||
      (format.bits_per_sample != 8 && format.bits_per_sample != 16)) {
    throw std::invalid_argument("TIFF samples per pixel and bits per sample not written");
  }
  if (format.width == 0 || format.height == 0) {
    throw std::invalid_argument("TIFF width and height must be at least 1");
  }
  const int level = options.level.value_or(tiff_default_level);
  if (level < 0 || level > 9) {
    throw std::invalid_argument("deflate level must be 0 to 9");
  }
  const std::size_t row_bytes = tiff_row_bytes(format);
  // Zero asks for the default. A larger request is cut to the height, so the strip buffers are no
  // bigger than the image needs.
  const uint32_t strip_rows = options.strip_rows != 0 ? std::min(options.strip_rows, format.height)
                                                      : tiff_strip_rows(format);
  // This must be known before the open call, because the mode string given there fixes the width
  // of the file's offsets.
  bigtiff_ = options.force_bigtiff ||
             tiff_needs_bigtiff(format, strip_rows, options.compression,
                                options.icc_profile.size() + options.description.size() +
                                    options.xmp_packet.size());

  // libtiff keeps this address for its callbacks, so the object has to stay where it is; the
  // unique_ptr holds it on the heap.
  file& f = *file_;
  f.fd = fd;
  TIFFOpenOptions* open_options = TIFFOpenOptionsAlloc();
  if (open_options == nullptr) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(open_options, file::on_error, &f);
  TIFFOpenOptionsSetWarningHandlerExtR(open_options, file::on_warning, &f);
  // Little-endian (see tiff_strips.h); "8" for BigTIFF.
  f.tiff = TIFFClientOpenExt("output", bigtiff_ ? "wl8" : "wl", &f, file::read, file::write,
                             file::seek, file::close, file::size, file::map, file::unmap,
                             open_options);
  TIFFOpenOptionsFree(open_options);
  if (f.tiff == nullptr) f.fail("libtiff could not start the file");

  TIFF* tiff = f.tiff;
  const uint16_t spp = format.samples_per_pixel;
  // The chain stops at the first refused tag, and ok then skips the later groups, so the message
  // kept is that tag's.
  bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, format.width) &&
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, format.height) &&
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, format.bits_per_sample) &&
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, spp) &&
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric_of(spp)) &&
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, strip_rows);
  if (ok && (spp == 2 || spp == 4)) {
    // Alpha as the tiles have it: not multiplied into the colour.
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    ok = TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (ok && options.compression == tiff_compression::deflate) {
    // The compression comes first because libtiff knows the predictor tag only once the deflate
    // codec is set. Both tags merely describe the data: raw strips bypass the codec, so the worker
    // below has to predict and deflate them itself.
    ok = TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
         TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  } else if (ok) {
    ok = TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  }
  if (ok && options.resolution) {
    ok = TIFFSetField(tiff, TIFFTAG_XRESOLUTION, options.resolution->x) &&
         TIFFSetField(tiff, TIFFTAG_YRESOLUTION, options.resolution->y) &&
         TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT,
                      static_cast<uint16_t>(options.resolution->per));
  }
  if (ok && !options.icc_profile.empty()) {
    ok = TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(options.icc_profile.size()),
                      options.icc_profile.data());
  }
  if (ok && !options.description.empty()) {
    // Passed as a C string, so the text must hold no NUL; tiff_location_tags_for sends such a
    // document to the XMP packet.
    ok = TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, options.description.c_str());
  }
  if (ok && !options.xmp_packet.empty()) {
    ok = TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<uint32_t>(options.xmp_packet.size()),
                      options.xmp_packet.data());
  }
  if (!ok) f.fail("libtiff refused a tag");

  strip_layout layout;
  layout.row_bytes = row_bytes;
  layout.height = format.height;
  layout.strip_rows = strip_rows;
  // One more than may be in flight, for the strip being filled; tiff_parallel_writer_memory counts
  // the same number.
  const std::size_t strips_held = strips_in_flight(pool.threads()) + 1;
  const tiff_compression compression = options.compression;
  // The compressing function captures its settings by value, so jobs share no changing state of
  // the writer. The writing function captures this, so the writer must not move while strips_
  // exists.
  strips_ = std::make_unique<strip_writer<std::vector<uint8_t>>>(
      pool, layout, std::make_shared<buffer_pool>(strip_rows * row_bytes, strips_held),
      [format, compression, level, row_bytes,
       deflater = tiff_strip_deflater(format)](const raw_strip& strip) {
        if (compression == tiff_compression::none) {
          // Works in place on the strip's buffer; the copy returned below owns its bytes and
          // doesn't depend on that buffer.
          order_samples(strip.raw, strip.rows, format);
          return std::vector<uint8_t>(strip.raw, strip.raw + strip.rows * row_bytes);
        }
        // This also leaves 16-bit samples little-endian, so order_samples must not run as well: on
        // a big-endian host it would swap them back.
        predict_rows(strip.raw, strip.rows, format);
        return deflate_strip(strip.raw, strip.rows * row_bytes, level, deflater);
      },
      [this](const std::vector<uint8_t>& strip) { write_strip(strip); });
}

// Defined here because destroying file_ needs the complete file struct, which the header only
// declares.
tiff_parallel_writer::~tiff_parallel_writer() = default;

void tiff_parallel_writer::write_rows(const uint8_t* rows, std::size_t count) {
  // Comparing with the rows left avoids a sum that could overflow: at height 100 with 90 taken, a
  // count of 11 exceeds 10 and is refused.
  if (finished_ || count > format_.height - strips_->rows_taken()) {
    throw std::invalid_argument("more rows than the TIFF's height");
  }
  strips_->write_rows(rows, count);
}

void tiff_parallel_writer::write_strip(const std::vector<uint8_t>& strip) {
  // The raw call stores the bytes as they are, without libtiff's own predictor or compression. The
  // const_cast is there because its parameter isn't const.
  const tmsize_t written = TIFFWriteRawStrip(file_->tiff, strips_written_,
                                             const_cast<uint8_t*>(strip.data()),
                                             static_cast<tmsize_t>(strip.size()));
  if (written != static_cast<tmsize_t>(strip.size())) {
    file_->fail("libtiff could not write a strip");
  }
  ++strips_written_;
}

void tiff_parallel_writer::finish() {
  // A second call is refused too, as is one after too few rows, so an incomplete image gets no
  // directory.
  if (finished_ || strips_->rows_taken() != format_.height) {
    throw std::logic_error("TIFF finished before its last row");
  }
  // The strips still in work must be written first, since the directory records every strip's
  // offset and byte count.
  strips_->finish();
  file& f = *file_;
  if (!TIFFWriteDirectory(f.tiff)) f.fail("libtiff could not write the directory");
  // Cleared before closing, so that the destructor doesn't free the handle a second time.
  TIFF* tiff = std::exchange(f.tiff, nullptr);
  TIFFClose(tiff);
  // TIFFClose returns nothing, so a write that fails while it closes shows only in write_errno.
  // The empty fallback is never used, as fail reports the errno first.
  if (f.write_errno != 0) f.fail("");
  // Set last, so a finish that threw doesn't count as done.
  finished_ = true;
}
