// Hard but legal inputs, run end to end: a 100 MB settings document with one
// 50 MB line, keys and values holding NUL, high bytes and lone CRs, and a
// view 10^100000 deep. Each run completes with status 0 and carries every
// byte of every pair into every tile document.
#include "exact_reference.h"
#include "tile_documents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// A 100 MB settings document

// splitmix64: a fixed seed gives the same document on every pass, so the
// document is generated again for each comparison instead of being held.
struct byte_source {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // `count` bytes of any value but LF, and but colon when `no_colon`.
  void fill(std::string& out, std::size_t count, bool no_colon) {
    out.resize(count);
    for (std::size_t i = 0; i < count; i += 8) {
      uint64_t word = next();
      for (std::size_t j = i; j < std::min(count, i + 8); ++j, word >>= 8) {
        char c = static_cast<char>(word & 0xFF);
        if (c == '\n' || (no_colon && c == ':')) c = '~';
        out[j] = c;
      }
    }
  }
};

// The two forms of the big document, fed piece by piece to a sink: the
// input form, with the odd gap bytes and a mix of LF and CR LF, and the form
// its tile document must have. The first four lines are the keys the tool
// reads; at N = 1 their texts come back as they are.
enum class form { input, tile };

template <typename Sink>
void big_settings(form f, Sink&& sink) {
  const std::size_t filler_lines = 52000;  // about 51 MiB in lines up to 2 KB
  const std::size_t big_value = 50u << 20;
  auto line = [&](std::string_view key, char gap, std::string_view value, bool crlf) {
    sink(key);
    if (f == form::input) {
      sink(std::string_view(":", 1));
      sink(std::string_view(&gap, 1));
      sink(value);
      sink(crlf ? "\r\n" : "\n");
    } else {
      sink(": ");
      sink(value);
      sink("\r\n");
    }
  };
  line("ImageWidth", ' ', "640", false);
  line("ImageHeight", ' ', "360", true);
  line("JitterSeed", ' ', "5", false);
  line("JitterScale", ' ', "1", true);

  byte_source bytes{20240601};
  std::string key;
  std::string value;
  for (std::size_t i = 0; i <= filler_lines; ++i) {
    const uint64_t shape = bytes.next();
    const bool is_big = i == filler_lines / 2;
    bytes.fill(key, 4 + shape % 60, true);
    // A high first byte keeps every key apart from the ones the tool reads.
    key[0] = static_cast<char>(0x80 | (key[0] & 0x7F));
    bytes.fill(value, is_big ? big_value : 1 + (shape >> 8) % 2000, false);
    // A CR right before the LF would end the line, not belong to the value.
    if (value.back() == '\r') value.back() = 'r';
    std::string gap;
    bytes.fill(gap, 1, false);
    line(is_big ? std::string_view("Blob") : std::string_view(key), gap[0], value,
         (shape >> 40) & 1);
  }
}

void write_big_settings(const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  big_settings(form::input, [&](std::string_view piece) {
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  });
  ASSERT_TRUE(out.flush()) << "cannot write " << path;
}

// Compares a file with a document piece by piece. Returns "" when they are
// equal, else where they first differ.
std::string compare_with_file(const fs::path& path, form f) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path.string();
  std::string read_back;
  uint64_t offset = 0;
  std::string difference;
  big_settings(f, [&](std::string_view piece) {
    if (!difference.empty()) return;
    read_back.resize(piece.size());
    in.read(read_back.data(), static_cast<std::streamsize>(piece.size()));
    read_back.resize(static_cast<std::size_t>(in.gcount()));
    if (read_back != piece) {
      const auto mismatch = std::mismatch(read_back.begin(), read_back.end(), piece.begin());
      difference = path.filename().string() + " differs at byte " +
                   std::to_string(offset + static_cast<uint64_t>(mismatch.first -
                                                                  read_back.begin()));
    }
    offset += piece.size();
  });
  if (difference.empty() && in.peek() != std::ifstream::traits_type::eof()) {
    difference = path.filename().string() + " is longer than " + std::to_string(offset);
  }
  return difference;
}

TEST(HardInput, HundredMegabyteSettingsWithFiftyMegabyteLine) {
  scratch_directory dir;
  write_big_settings(dir.path() / "view.wzs");
  ASSERT_GE(fs::file_size(dir.path() / "view.wzs"), 100u << 20);
  write_file(dir.path() / "view.wzr", input_document(plain_location()));

  const run_result result = run_wztile(dir.path(), command({"1"}));
  EXPECT_EQ(0, result.status);
  EXPECT_EQ(report(tiling::stratified, "view", 1, false, false), result.err);
  EXPECT_EQ("", result.out);

  // The location tile is small: the expected one comes from the reference.
  const pairs jitter_keys = {{"ImageWidth", "640"}, {"ImageHeight", "360"},
                             {"JitterSeed", "5"},   {"JitterScale", "1"}};
  file_map small = expected_tiles(jitter_keys, plain_location(), 1, tiling::stratified, "view");
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"view-0000-0000.wzr", "view-0000-0000.wzs", "view.wzr",
                                      "view.wzs"}),
            names);
  EXPECT_EQ(small["view-0000-0000.wzr"], read_file(dir.path() / "view-0000-0000.wzr"));
  EXPECT_EQ(input_document(plain_location()), read_file(dir.path() / "view.wzr"));
  EXPECT_EQ("", compare_with_file(dir.path() / "view.wzs", form::input));
  EXPECT_EQ("", compare_with_file(dir.path() / "view-0000-0000.wzs", form::tile));
}

// ---------------------------------------------------------------------------
// NUL, high bytes and lone CRs

// Each input line, and the pair that the document rules make of it: the
// line ends at LF, one CR right before it is dropped, any other CR and
// every NUL and high byte are bytes like the others, the byte after the
// first colon is the gap whatever it is.
struct odd_line {
  std::string text;
  std::string key;
  std::string value;
};

// Keys that equal a key the tool reads up to a NUL come first: a reader or a
// lookup that stopped at NUL would take them for that key.
const std::vector<odd_line>& odd_settings() {
  using namespace std::string_literals;
  static const std::vector<odd_line> lines = {
      {"\xEF\xBB\xBFNotes: byte-order mark in the first key\n",
       "\xEF\xBB\xBFNotes", "byte-order mark in the first key"},
      {"JitterSeed\0: 77\n"s, "JitterSeed\0"s, "77"},
      {"ImageHeight\0x: 0\n"s, "ImageHeight\0x"s, "0"},
      {"ImageWidth: 640\n", "ImageWidth", "640"},
      {"ImageHeight: 360\r\n", "ImageHeight", "360"},
      {"JitterSeed: 5\n", "JitterSeed", "5"},
      {"JitterScale: 1\n", "JitterScale", "1"},
      {"Nul\0Key: val\0ue\0\n"s, "Nul\0Key"s, "val\0ue\0"s},
      {"High\x80\xFF: \xC3\xA9\xFE\xFF\x80\n", "High\x80\xFF", "\xC3\xA9\xFE\xFF\x80"},
      {"Lone\rCR: a\rb\r\n", "Lone\rCR", "a\rb"},
      {"\rLead: \rvalue\n", "\rLead", "\rvalue"},
      {"TwoCR: v\r\r\n", "TwoCR", "v\r"},
      {"Gap:\0after a NUL gap\n"s, "Gap", "after a NUL gap"},
      {"Gap\xFF:\xFF" "after a high gap\n", "Gap\xFF", "after a high gap"},
      {"Controls: \x01\x02\x1B\x7F\t\v\f \n", "Controls", "\x01\x02\x1B\x7F\t\v\f "},
      // The last line has no line end, so its CR is a byte of the value.
      {"Last: ends in CR\r", "Last", "ends in CR\r"},
  };
  return lines;
}

const std::vector<odd_line>& odd_location() {
  using namespace std::string_literals;
  static const std::vector<odd_line> lines = {
      {"Zoom\0: not a number\n"s, "Zoom\0"s, "not a number"},
      {"Re\0\xFF: -\n"s, "Re\0\xFF"s, "-"},
      {"Zoom: 2.5e10\n", "Zoom", "2.5e10"},
      {"Re: -0.75\r\n", "Re", "-0.75"},
      {"Im: 0.1\n", "Im", "0.1"},
      {"Palette\xFF\xFE: \x80\0\r\x9B\n"s, "Palette\xFF\xFE", "\x80\0\r\x9B"s},
      {"Path: C:\\a\0:b\r\n"s, "Path", "C:\\a\0:b"s},
  };
  return lines;
}

std::string joined_text(const std::vector<odd_line>& lines) {
  std::string text;
  for (const odd_line& line : lines) text += line.text;
  return text;
}

pairs pairs_of(const std::vector<odd_line>& lines) {
  pairs list;
  for (const odd_line& line : lines) list.emplace_back(line.key, line.value);
  return list;
}

TEST(HardInput, NulHighBytesAndLoneCarriageReturns) {
  for (const tiling t : {tiling::stratified, tiling::adjacent}) {
    const bool adjacent = t == tiling::adjacent;
    SCOPED_TRACE(adjacent ? "adjacent" : "stratified");
    scratch_directory dir;
    write_file(dir.path() / "view.wzs", joined_text(odd_settings()));
    write_file(dir.path() / "view.wzr", joined_text(odd_location()));
    std::vector<std::string> tail = {"2"};
    if (adjacent) tail.push_back("--adjacent");
    expect_run(dir.path(), command(tail), 0, report(t, "view", 2, false, false),
               expected_tiles(pairs_of(odd_settings()), pairs_of(odd_location()), 2, t,
                              "view"));
  }
}

// ---------------------------------------------------------------------------
// Zoom 10^100000

// `count` decimal digits, the first non-zero, from a fixed seed.
std::string random_digits(std::size_t count, uint64_t seed) {
  byte_source source{seed};
  std::string digits(count, '0');
  for (std::size_t i = 0; i < count; ++i) {
    digits[i] = static_cast<char>('0' + source.next() % 10);
  }
  if (digits[0] == '0') digits[0] = '7';
  return digits;
}

// 2^k exactly, for any integer k.
mpq_class power_of_two(long k) { return times_power_of_two(mpq_class(1), k); }

// At N = 4 the coordinates carry about 100,000 digits. Besides the exact
// tiles, each written centre is checked against the exact offset over the
// exact zoom within what the roundings may move it: the centre text at the
// coordinate precision B, the quotient at 178 bits, the sum at P bits and
// the text at its last decimal.
TEST(HardInput, ZoomTenToTheHundredThousand) {
  const std::string zoom = "1e100000";
  const int n = 4;
  const long digits = coordinate_digits(zoom, n);
  ASSERT_GT(digits, 100000);
  const pairs settings = {{"ImageWidth", "640"}, {"ImageHeight", "360"},
                          {"JitterSeed", "9"},   {"JitterScale", "1"}};
  const pairs location = {{"Zoom", zoom},
                          {"Re", "-0." + random_digits(static_cast<std::size_t>(digits), 1)},
                          {"Im", "0." + random_digits(static_cast<std::size_t>(digits), 2)},
                          {"Slopes", "1"}};
  scratch_directory dir;
  write_file(dir.path() / "view.wzs", input_document(settings));
  write_file(dir.path() / "view.wzr", input_document(location));
  expect_run(dir.path(), command({std::to_string(n)}), 0,
             report(tiling::adjacent, "view", n, true, false),
             expected_tiles(settings, location, n, tiling::adjacent, "view"));

  // B = P here, as the coordinates have more than 53 digits.
  const long bits = reference_bits(digits);
  const long decimals = 301 * bits / 1000 + 3;
  const mpq_class exact_zoom = exact_decimal(zoom);
  const mpq_class text_half_unit = exact_decimal("0.5e-" + std::to_string(decimals));
  const double aspect = 640.0 / 360.0;
  for (int row = 0; row < n; ++row) {
    for (int column = 0; column < n; ++column) {
      // Adjacent cell centres with the identity view matrix.
      const double x = ((((column + 0.5) / n) - 0.5) * 4.0) * aspect;
      const double y = (((row + 0.5) / n) - 0.5) * 4.0;
      const std::string tile = read_file(dir.path() / tile_name("view", row, column, ".wzr"));
      for (const auto& [key, offset] : {std::pair{"Re", x}, std::pair{"Im", y}}) {
        SCOPED_TRACE(tile_name("view", row, column, ".wzr") + " " + key);
        const std::string marker = std::string("\r\n") + key + ": ";
        const std::size_t start = tile.find(marker);
        ASSERT_NE(std::string::npos, start);
        const std::size_t value_start = start + marker.size();
        const std::string text =
            tile.substr(value_start, tile.find('\r', value_start) - value_start);
        const mpq_class centre = exact_decimal(value_of(location, key));
        const mpq_class moved = exact_decimal(text) - centre;
        const mpq_class quotient = exact_double(offset) / exact_zoom;
        // Centre and sum lie below 1 in magnitude, so half a unit in their
        // last place is at most 2^-(B+1); the quotient is off by at most
        // 2^-177 of itself from the rounded zoom and 2^-178 from its own
        // rounding, so 2^-176 of it covers both.
        const mpq_class bound = text_half_unit + power_of_two(-bits - 1) * 2 +
                                abs(quotient) * power_of_two(-176);
        EXPECT_LE(abs(mpq_class(moved - quotient)), bound);
        // The bound is far below the move itself: the check sees its digits.
        EXPECT_LT(bound * mpq_class(1000000000000000L), abs(quotient));
      }
    }
  }
}

}  // namespace
