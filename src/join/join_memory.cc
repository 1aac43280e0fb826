#include "join/join_memory.h"

#include "join/shrink_sink.h"
#include "numeric/saturating.h"
#include "tiling/tile_run.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Measured with the bench's peak resident size of joins of few and of many
// tiles: the program with its libraries loaded, and one more open decoder,
// before any row buffer.
constexpr uint64_t base_bytes = uint64_t{12} << 20;

// glibc's malloc raises its mmap threshold to the size of a mapped block
// when it is freed, up to 32 MiB; later blocks of that size come from the
// heap and their pages stay resident after they are freed. So a document
// below that ceiling peaks at one copy more than the program holds at once
// (measured with GNU time: five copies from 2 to 31 MiB, four at 40 MiB).
constexpr uint64_t heap_kept_below = uint64_t{32} << 20;

uint64_t resident_copies(uint64_t document, uint64_t held) {
  return saturating_multiply(document, document < heap_kept_below ? held + 1 : held);
}

}  // namespace

uint64_t join_memory::total() const {
  return saturating_add(saturating_add(saturating_add(base, decoders), whole_tiles),
                        saturating_add(saturating_add(saturating_add(band, output), shrink),
                                       location));
}

uint64_t open_decoders(const join_memory_inputs& in) {
  const uint64_t n = static_cast<uint64_t>(in.factor);
  return in.tiling == tiling_kind::stratified ? n * n : n;
}

join_memory estimate_join_memory(const join_memory_inputs& in) {
  join_memory memory;
  // A format's library is loaded once, however many parts use it.
  memory.base = saturating_add(base_bytes, in.tile_format->library_bytes);
  if (in.output_format != in.tile_format) {
    memory.base = saturating_add(memory.base, in.output_format->library_bytes);
  }
  const uint64_t n = static_cast<uint64_t>(in.factor);
  const uint64_t tile_row = saturating_multiply(static_cast<uint64_t>(in.tile.width),
                                                pixel_bytes(in.tile));
  const uint64_t tile_height = static_cast<uint64_t>(in.tile.height);

  memory.decoders = saturating_multiply(in.tile_format->decoder_bytes(in.tile), open_decoders(in));
  if (in.tiling == tiling_kind::adjacent) {
    // The image whole, and a pointer to each of its rows.
    const uint64_t whole = saturating_multiply(saturating_add(tile_row, 8), tile_height);
    memory.whole_tiles = saturating_multiply(whole, static_cast<uint64_t>(in.interlaced_in_a_row));
  }

  // Two bands (one decodes while the sink takes the other), as band_rows
  // cuts them: as many output rows as fit in band_bytes, at least one,
  // within a row of tiles (adjacent) or whole groups of N (stratified).
  const uint64_t out_row = saturating_multiply(tile_row, n);
  const uint64_t out_height = saturating_multiply(tile_height, n);
  const uint64_t fitting = std::max<uint64_t>(1, out_row == 0 ? 1 : in.band_bytes / out_row);
  const uint64_t band_rows = in.tiling == tiling_kind::adjacent
                                 ? std::min(fitting, tile_height)
                                 : std::min(std::max<uint64_t>(1, fitting / n) * n, out_height);
  memory.band = saturating_multiply(saturating_multiply(band_rows, out_row), 2);
  sink_options without_location = in.options;
  without_location.location = nullptr;
  memory.output = in.output_format->encoder_bytes(in.output, in.threads, without_location);
  if (in.options.location != nullptr) {
    const uint64_t document = in.options.location->size();
    const uint64_t with = in.output_format->encoder_bytes(in.output, in.threads, in.options);
    const uint64_t copies = with > memory.output ? with - memory.output : 0;
    memory.location = std::max(resident_copies(document, run_reading_copies),
                               saturating_add(document, copies));
  }
  if (in.shrink > 1) {
    image_description joined = in.tile;
    joined.width = static_cast<int32_t>(std::min<uint64_t>(
        saturating_multiply(static_cast<uint64_t>(in.tile.width), n), INT32_MAX));
    memory.shrink = shrink_sink_bytes(joined, in.shrink, band_rows);
  }
  return memory;
}

std::string memory_text(uint64_t bytes) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 6) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
  }
  return text;
}

bool parse_memory_size(const std::string& text, uint64_t& bytes) {
  std::size_t at = 0;
  while (at < text.size() && ((text[at] >= '0' && text[at] <= '9') || text[at] == '.')) ++at;
  const std::string number = text.substr(0, at);
  if (number.empty() || number.find('.') != number.rfind('.') || number == ".") return false;
  std::string unit = text.substr(at);
  for (char& c : unit) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  int power = 0;
  const std::size_t which = unit.empty() ? std::string::npos : std::string("KMGT").find(unit[0]);
  if (which != std::string::npos) {
    power = static_cast<int>(which) + 1;
    unit.erase(0, 1);
    if (unit == "IB") unit = "B";
  }
  if (!unit.empty() && unit != "B") return false;
  const double value = std::strtod(number.c_str(), nullptr) * std::pow(1024.0, power);
  if (!(value >= 1) || value >= 1.8e19) return false;
  bytes = static_cast<uint64_t>(value);
  return true;
}

uint64_t default_memory_budget() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return uint64_t{4} << 30;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) / 2;
}
