#include "join/formats/png/png_parallel_writer.h"

#include "join/formats/deflate_memory.h"
#include "numeric/saturating.h"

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
  const uint64_t strips =
      std::min<uint64_t>(pool == 1 ? 2 : strips_in_flight(threads) + 1, all_strips);
  return saturating_add(saturating_multiply(saturating_multiply(strip, 3), strips),
                        deflate_state_bytes * pool);
}

png_parallel_writer::png_parallel_writer(const png_image_format& format,
                                         const std::vector<png_chunk>& chunks,
                                         const png_write_options& options,
                                         job_pool& pool, png_byte_sink sink)
    : format_(format), sink_(std::move(sink)) {
  if (options.level < 0 || options.level > 9) {
    throw std::invalid_argument("deflate level must be 0 to 9");
  }
  // Refuses the format and the chunks before anything is written.
  write_png_head(sink_, format, chunks);
  const size_t channels = png_channel_count(format.colour_type);
  png_strip_settings settings;
  settings.row_bytes = png_row_bytes(format);
  settings.pixel_bytes = channels * (format.bit_depth / 8);
  settings.dictionary_rows = png_dictionary_rows(settings.row_bytes);
  settings.filter = options.filter;
  settings.level = options.level;
  settings.bit_depth = format.bit_depth;
  strip_layout layout;
  layout.row_bytes = settings.row_bytes;
  layout.height = format.height;
  layout.strip_rows = options.strip_rows != 0
                          ? options.strip_rows
                          : std::max<size_t>(1, default_strip_bytes / settings.row_bytes);
  // A strip's first row is filtered against the row before it, and its
  // dictionary reaches back dictionary_rows further.
  layout.context_rows = settings.dictionary_rows + 1;

  // Room for a strip's raw rows with their context, for its filtered rows
  // with the dictionary's, and for their deflate output in all but odd cases
  // (its bound adds well under 1/256 to what it is given). Each strip alive
  // holds its raw rows and, while compressed, two more: as many are kept.
  const size_t filtered_most =
      (settings.dictionary_rows + 1 + layout.strip_rows) * (settings.row_bytes + 1);
  const size_t strips_held = strips_in_flight(pool.threads()) + 1;
  auto buffers = std::make_shared<buffer_pool>(filtered_most + filtered_most / 256 + 1024,
                                               3 * strips_held);
  strips_ = std::make_unique<strip_writer<strip_result>>(
      pool, layout, buffers,
      [settings, buffers](const raw_strip& strip) {
        const png_strip_rows rows{strip.raw, strip.context_rows, strip.first_row, strip.rows};
        return strip_result{
            compress_png_strip(rows, settings, strip.first_row == 0, strip.last, *buffers),
            strip.last};
      },
      [this](const strip_result& result) { write_strip(result); });
}

void png_parallel_writer::write_rows(const uint8_t* rows, size_t count) {
  if (finished_ || count > format_.height - strips_->rows_taken()) {
    throw std::invalid_argument("more rows than the PNG's height");
  }
  strips_->write_rows(rows, count);
}

// Folds the strip's Adler-32 into the stream's (adler32_combine, starting
// from 1, the Adler-32 of nothing) and writes its IDAT chunks.
void png_parallel_writer::write_strip(const strip_result& result) {
  const png_compressed_strip& out = result.compressed;
  adler_ = png_combine_adler(adler_, out.adler, out.filtered_bytes);
  write_png_idat_chunks(sink_, out.deflated, out.chunk_crcs, result.last, adler_);
}

void png_parallel_writer::finish() {
  if (finished_ || strips_->rows_taken() != format_.height) {
    throw std::logic_error("PNG finished before its last row");
  }
  strips_->finish();
  write_png_chunk(sink_, "IEND", nullptr, 0);
  finished_ = true;
}
