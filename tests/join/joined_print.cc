/*
 * Ties the output formats' print readers to the tests through one table. Each lookup walks that
 * table in order: by output column, by file extension, or to gather the success table's cases.
 * Decoding is left to the reader found, while expect_final_samples compares samples already in
 * memory with final_sample.
 */
#include "joined_print.h"

#include "png_print.h"
#include "tiff_print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <stdexcept>
#include <string>

namespace {

// One line for each output format whose prints the tests read back.
const print_reader* const print_readers[] = {&png_print_reader, &tiff_print_reader};

}  // namespace

void expect_final_samples(const std::vector<uint16_t>& samples, const std::vector<uint32_t>& rows,
                          int64_t width, png_kind kind) {
  const int channels = test_channels(kind.color_type);
  // A mismatch returns here, so the loops can't index past the samples; two rows of 3 RGB pixels
  // need 18.
  ASSERT_EQ(rows.size() * width * channels, samples.size());
  std::size_t wrong = 0;
  std::size_t i = 0;
  // `row` is the image's row number, while `i` runs on without gaps, so `rows` may be a subset.
  for (uint32_t row : rows) {
    for (int64_t column = 0; column < width; ++column) {
      for (int ch = 0; ch < channels; ++ch, ++i) {
        // `wrong` rises only on a mismatch: with 8 wrong, five are printed and the total still
        // says 8.
        if (samples[i] != final_sample(row, column, ch, kind.bit_depth) && wrong++ < 5) {
          ADD_FAILURE() << "sample (" << row << ", " << column << ", " << ch << ") is "
                        << samples[i];
        }
      }
    }
  }
  EXPECT_EQ(0u, wrong) << "wrong samples";
}

std::vector<uint32_t> all_rows(uint32_t height) {
  std::vector<uint32_t> rows;
  for (uint32_t y = 0; y < height; ++y) rows.push_back(y);
  return rows;
}

const print_reader& print_reader_of(const std::string& output) {
  for (const print_reader* reader : print_readers) {
    if (reader->output == output) return *reader;
  }
  throw std::invalid_argument("no print reader for the output column " + output);
}

void PrintTo(const print_case& c, std::ostream* os) { *os << c.name << "_" << c.output; }

std::vector<print_case> all_print_cases() {
  std::vector<print_case> all;
  for (const print_reader* reader : print_readers) {
    // Kept in a local so that both iterators below come from one vector.
    const std::vector<print_case> cases = reader->cases();
    all.insert(all.end(), cases.begin(), cases.end());
  }
  return all;
}

void expect_final_print(const std::filesystem::path& path, int width, int height, png_kind kind) {
  std::string extension = path.extension().string();
  // std::tolower is undefined for negative char values, hence the unsigned cast.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const print_reader* reader : print_readers) {
    const std::vector<std::string>& extensions = reader->extensions;
    if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) {
      reader->expect_final(path, width, height, kind);
      return;
    }
  }
  ADD_FAILURE() << "no print reader for " << path;
}
