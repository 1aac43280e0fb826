#include "join/join_memory.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Measured with the bench's peak resident size of joins of few and of many
// tiles: the program with libpng, zlib and OpenEXR loaded, and one more
// open PNG decoder (libpng's structures and zlib's inflate state with its
// 32 KiB window) or OpenEXR decoder (the library's file, header and
// frame-buffer objects), before any row buffer.
constexpr uint64_t base_bytes = uint64_t{12} << 20;
// The OpenEXR library's own share, with its thread pool: an 8-bit PNG join
// of 100 tiles peaks at 11.6 MiB, the same join of OpenEXR tiles at 20 MiB.
constexpr uint64_t exr_library_bytes = uint64_t{8} << 20;
// An OpenEXR output grows with its height: 44, 48 and 55 MiB for 100,000,
// 200,000 and 400,000 rows at a width of 128, about 35 bytes a row.
constexpr uint64_t exr_output_row_bytes = 36;
constexpr uint64_t png_decoder_bytes = 56 << 10;
constexpr uint64_t exr_decoder_bytes = 64 << 10;
// zlib's deflate state at the default settings: 256 KiB of window and hash
// tables, and a little more.
constexpr uint64_t deflate_state_bytes = 272 << 10;
// The PNG writer's strips: about 2 MiB of raw rows each, at most two per
// thread in flight and one being filled, each with a copy filtered and its
// deflated form.
constexpr uint64_t strip_bytes = 2 << 20;
constexpr uint64_t window_bytes = 32 << 10;

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t saturating_multiply(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

}  // namespace

uint64_t join_memory::total() const {
  return saturating_add(saturating_add(saturating_add(base, decoders), whole_tiles),
                        saturating_add(band, output));
}

uint64_t open_decoders(const join_memory_inputs& in) {
  const uint64_t n = static_cast<uint64_t>(in.factor);
  return in.tiling == tiling_kind::stratified ? n * n : n;
}

join_memory estimate_join_memory(const join_memory_inputs& in) {
  join_memory memory;
  memory.base = base_bytes + (in.tiles_png && in.output_png ? 0 : exr_library_bytes);
  const uint64_t n = static_cast<uint64_t>(in.factor);
  const uint64_t tile_row = saturating_multiply(static_cast<uint64_t>(in.tile_width),
                                                in.pixel_bytes);
  const uint64_t tile_height = static_cast<uint64_t>(in.tile_height);

  // Each decoder: libpng's current and previous row, and the joiner's own
  // row where a tile's pixels are spread out (stratified); OpenEXR's
  // decoded and compressed copies of one block and its offset table.
  uint64_t each;
  if (in.tiles_png) {
    each = saturating_add(png_decoder_bytes, saturating_multiply(tile_row, 3));
  } else {
    const uint64_t block = static_cast<uint64_t>(std::max<int64_t>(1, in.tile_block_rows));
    each = saturating_add(saturating_add(exr_decoder_bytes,
                                         saturating_multiply(saturating_multiply(tile_row, block), 2)),
                          8 * ceil_div(tile_height, block));
  }
  memory.decoders = saturating_multiply(each, open_decoders(in));
  if (in.tiling == tiling_kind::adjacent) {
    // The image whole, and a pointer to each of its rows.
    const uint64_t whole = saturating_multiply(saturating_add(tile_row, 8), tile_height);
    memory.whole_tiles = saturating_multiply(whole, static_cast<uint64_t>(in.interlaced_in_a_row));
  }

  // The band, as band_rows cuts it: as many output rows as fit in
  // band_bytes, at least one, within a row of tiles (adjacent) or whole
  // groups of N (stratified).
  const uint64_t out_row = saturating_multiply(tile_row, n);
  const uint64_t out_height = saturating_multiply(tile_height, n);
  const uint64_t fitting = std::max<uint64_t>(1, out_row == 0 ? 1 : in.band_bytes / out_row);
  const uint64_t band_rows = in.tiling == tiling_kind::adjacent
                                 ? std::min(fitting, tile_height)
                                 : std::min(std::max<uint64_t>(1, fitting / n) * n, out_height);
  memory.band = saturating_multiply(band_rows, out_row);

  const uint64_t threads = std::max(1u, in.threads);
  if (in.output_png) {
    const uint64_t rows = std::min(std::max<uint64_t>(1, out_row == 0 ? 1 : strip_bytes / out_row),
                                   std::max<uint64_t>(1, out_height));
    const uint64_t context = (window_bytes + out_row) / (out_row + 1);
    const uint64_t strip = saturating_multiply(saturating_add(rows, context + 1),
                                               saturating_add(out_row, 1));
    // Raw, filtered and deflated, for the strips in flight (one, on one
    // thread, which compresses each strip as it fills) and the one being
    // filled; a deflate state on every thread.
    const uint64_t strips = std::min(threads == 1 ? 2 : 2 * threads + 1,
                                     ceil_div(std::max<uint64_t>(1, out_height), rows));
    memory.output = saturating_add(saturating_multiply(saturating_multiply(strip, 3), strips),
                                   deflate_state_bytes * threads);
  } else {
    const uint64_t block = static_cast<uint64_t>(std::max<int64_t>(1, in.output_block_rows));
    // The rows gathered for the library and those it encodes (three blocks
    // a thread, up to 256 MiB, with more than one thread), its own line
    // buffers (decoded and compressed), and what it keeps for every row.
    uint64_t gathered = 0;
    if (threads > 1) {
      const uint64_t cap = std::max<uint64_t>(block, out_row == 0 ? 1 : (uint64_t{256} << 20) / out_row);
      gathered = saturating_multiply(saturating_multiply(std::min(3 * block * threads, cap), out_row), 2);
    }
    const uint64_t buffers = saturating_multiply(
        saturating_multiply(saturating_multiply(block, out_row), 2), threads);
    memory.output = saturating_add(saturating_add(gathered, buffers),
                                   saturating_multiply(out_height, exr_output_row_bytes));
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
