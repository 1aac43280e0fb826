// The shared round-trip check of a joined print: read back with its own
// format's library, never the joiner's code, and compared with the final
// image of the convention sample by sample.
#pragma once

#include "final_image.h"
#include "join_runs.h"
#include "tile_documents.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

// Every sample of the rows read is the final image's, exactly.
void expect_final_samples(const std::vector<uint16_t>& samples, const std::vector<uint32_t>& rows,
                          int64_t width, png_kind kind);

// 0, 1, … height − 1.
std::vector<uint32_t> all_rows(uint32_t height);

// A row of the success table (join_print_test.cc): n × n tiles of w × h
// joined into each of the prints its format's reader names.
struct print_case {
  std::string name;
  const char* output;  // a print reader's output column
  tiles tiling;
  int n;
  int w;
  int h;
  png_kind kind;
  bool interlaced;
  pairs location;
};

// NAME_OUTPUT, the case's test name.
void PrintTo(const print_case& c, std::ostream* os);

// How the tests read one output format's prints back, and its rows of the
// success table. Each format's folder under tests/join/formats defines its
// own (png_print.h, say), and the list in joined_print.cc has one line for
// each.
struct print_reader {
  std::string output;                   // the success table's output column
  std::vector<std::string> extensions;  // lower case, with the dot
  std::vector<std::string> names;       // the prints the success table writes
  // The print at `path` is the final image of `kind`, width × height.
  void (*expect_final)(const std::filesystem::path& path, int width, int height, png_kind kind);
  std::vector<print_case> (*cases)();   // its rows of the success table
};

// Every reader's rows, in the order of the list.
std::vector<print_case> all_print_cases();

// The reader whose output column is `output`; throws std::invalid_argument
// when there is none.
const print_reader& print_reader_of(const std::string& output);

// The print at `path`, read by the reader of its extension (in any case),
// is the final image of `kind`, width × height.
void expect_final_print(const std::filesystem::path& path, int width, int height, png_kind kind);
