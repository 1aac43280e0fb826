/*
 * Decodes a TIFF through libtiff into a plain struct: the tags first, then the wanted rows with
 * their samples widened to 16 bits. Both public functions share one routine, where a null row list
 * means tags alone and an empty one every row. Errors are collected per open file, so a failed
 * open or row becomes an exception with libtiff's message.
 */
#include "tiff_test_images.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

struct reader_state {
  std::string error;
};

// Keeps only the first message, cut to 511 characters. The module may be null, which std::string
// cannot take. Returning 1 tells libtiff the message is handled, so its global handler stays
// quiet.
int keep_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  auto* state = static_cast<reader_state*>(user);
  if (state->error.empty()) state->error = std::string(module ? module : "") + ": " + text;
  return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// T must be exactly the type libtiff stores for the tag: the call is variadic, so the compiler
// cannot check the pointer.
template <class T>
std::optional<T> optional_tag(TIFF* tiff, ttag_t which) {
  T value{};
  if (TIFFGetField(tiff, which, &value) != 1) return std::nullopt;
  return value;
}

test_tiff read(const std::string& path, const std::vector<uint32_t>* rows) {
  // Must outlive the open handle, whose error handler writes into it.
  reader_state state;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, keep_error, &state);
  TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_warning, nullptr);
  TIFF* tiff = TIFFOpenExt(path.c_str(), "r", options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) throw std::runtime_error(path + ": " + state.error);

  test_tiff out;
  out.bigtiff = TIFFIsBigTIFF(tiff) != 0;
  out.big_endian = TIFFIsBigEndian(tiff) != 0;
  out.directories = TIFFNumberOfDirectories(tiff);
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &out.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &out.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &out.samples_per_pixel);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &out.bits_per_sample);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &out.compression);
  out.predictor = optional_tag<uint16_t>(tiff, TIFFTAG_PREDICTOR);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &out.photometric);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &out.planar_config);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &out.rows_per_strip);
  uint16_t extra_count = 0;
  const uint16_t* extra = nullptr;
  // The array belongs to libtiff, so it is copied before the file is closed.
  if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) == 1) {
    out.extra_samples.assign(extra, extra + extra_count);
  }
  out.x_resolution = optional_tag<float>(tiff, TIFFTAG_XRESOLUTION);
  out.y_resolution = optional_tag<float>(tiff, TIFFTAG_YRESOLUTION);
  out.resolution_unit = optional_tag<uint16_t>(tiff, TIFFTAG_RESOLUTIONUNIT);
  uint32_t icc_size = 0;
  const char* icc = nullptr;
  // The length is passed because a profile may contain zero bytes.
  if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &icc_size, &icc) == 1) out.icc_profile.assign(icc, icc_size);

  if (rows != nullptr) {
    std::vector<uint32_t> all;
    if (rows->empty()) {
      for (uint32_t y = 0; y < out.height; ++y) all.push_back(y);
      rows = &all;
    }
    const tmsize_t row_bytes = TIFFScanlineSize(tiff);
    std::vector<uint8_t> row(static_cast<std::size_t>(row_bytes));
    const std::size_t samples = std::size_t{out.width} * out.samples_per_pixel;
    out.samples.reserve(samples * rows->size());
    // A deflated strip decodes only from its start: a row out of turn is
    // reached from its strip's first row.
    int64_t last = -1;
    for (uint32_t y : *rows) {
      const uint32_t strip_rows = std::max<uint32_t>(1, out.rows_per_strip);
      // With strips of 4 rows, asking for row 6 after row 1 starts at 6 - 6 % 4 = 4, decodes 4, 5
      // and 6, and keeps only 6; row 7 would then follow directly.
      uint32_t from = last + 1 == y ? y : y - y % strip_rows;
      for (; from <= y; ++from) {
        if (TIFFReadScanline(tiff, row.data(), from) != 1) {
          // Nothing else owns the handle, so it is closed before throwing.
          TIFFClose(tiff);
          throw std::runtime_error(path + ": row " + std::to_string(from) + ": " + state.error);
        }
      }
      last = y;
      // libtiff gives 16-bit samples in the machine's byte order.
      for (std::size_t i = 0; i < samples; ++i) {
        if (out.bits_per_sample == 16) {
          uint16_t v;
          std::memcpy(&v, row.data() + 2 * i, 2);
          out.samples.push_back(v);
        } else {
          // 8-bit values are kept unscaled: 255 stays 255.
          out.samples.push_back(row[i]);
        }
      }
    }
  }
  TIFFClose(tiff);
  return out;
}

}  // namespace

test_tiff read_test_tiff(const std::string& path, const std::vector<uint32_t>& rows) {
  return read(path, &rows);
}

test_tiff read_test_tiff_tags(const std::string& path) { return read(path, nullptr); }
