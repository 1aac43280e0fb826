// One strip of a PNG's rows filtered and deflated on its own, so that strips
// compress side by side and their pieces concatenate into one zlib stream
// (the threading model in png_parallel_writer.h says how).
#pragma once

#include "imaging/png_encoder.h"
#include "imaging/png_filter.h"
#include "join/pipeline/buffer_pool.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Deflate's window: matches reach back at most this far, so this much of the
// filtered data before a strip is all that its dictionary can use.
constexpr size_t png_window_bytes = 32768;

// The rows of one strip as its job gets them: context_rows raw rows just
// before first_row, then the strip's own `rows`, each row_bytes long.
struct png_strip_rows {
  const uint8_t* raw = nullptr;
  size_t context_rows = 0;
  uint64_t first_row = 0;
  size_t rows = 0;
};

// How every strip of one image is compressed.
struct png_strip_settings {
  size_t row_bytes = 0;
  size_t pixel_bytes = 0;
  // Filtered rows before a strip that cover the window (png_dictionary_rows).
  size_t dictionary_rows = 0;
  png_filter filter = png_filter::none;
  int level = 6;
  int bit_depth = 8;  // 16: rows native-endian, filtered big-endian
};

// The filtered rows that cover deflate's window: (32768 + row_bytes) /
// (row_bytes + 1), each filtered row being row_bytes + 1 long.
size_t png_dictionary_rows(size_t row_bytes);

// A strip's share of the stream: its deflate data (with the zlib header in
// front for the first strip, ended by Z_FINISH for the last and by
// Z_SYNC_FLUSH otherwise), the CRC of each IDAT chunk that the data fills
// (png_max_idat_data bytes each), and the Adler-32 and length of the
// strip's filtered bytes, filter-type bytes included.
struct png_compressed_strip {
  std::vector<uint8_t> deflated;
  std::vector<uint32_t> chunk_crcs;
  uint32_t adler = 1;
  uint64_t filtered_bytes = 0;
};

// Filters the strip and the rows before it that the dictionary needs, then
// deflates the strip with the filtered bytes before it as dictionary; the
// bytes never depend on how the strips are spread over threads. Touches
// nothing but its arguments (the buffers are locked). Throws std::bad_alloc.
png_compressed_strip compress_png_strip(const png_strip_rows& strip,
                                        const png_strip_settings& settings, bool first,
                                        bool last, buffer_pool& buffers);
