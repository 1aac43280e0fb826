#include "tiling/tile_naming.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The dot is looked for in the whole path, not just its last component: "renders.old/view" has its
// last dot in the directory and becomes "renders", losing the file name. A path without a dot
// comes back unchanged.
TEST(MakeOutputBase, DropsEverythingFromTheLastDot) {
  struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"tiles/view.wzr", "tiles/view"}, {"view", "view"},
      {"a.b.wzr", "a.b"},               {"renders.old/view", "renders"},
      {".wzr", ""},                     {"my view.wzr", "my view"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.base, make_output_base(c.path)) << c.path;
  }
}

TEST(TileFileName, IndicesFilledToFourDigits) {
  EXPECT_EQ("view-0000-0001.wzs", tile_file_name("view", 0, 1, ".wzs"));
  EXPECT_EQ("view-0000-0001.wzr", tile_file_name("view", 0, 1, ".wzr"));
  EXPECT_EQ("view-0012-0003.wzs", tile_file_name("view", 12, 3, ".wzs"));
  EXPECT_EQ("view-10000-0000.wzs", tile_file_name("view", 10000, 0, ".wzs"));
  EXPECT_EQ("-2147483646-0009.wzr",
            tile_file_name("", INT32_MAX - 1, 9, ".wzr"));
}

// The indices are formatted by hand; printf's "%04d" is the reference, at
// every change of width and at both ends of int32_t. One buffer is reused
// for all of them, as the tile loop reuses it, so a name left longer by the
// one before would show.
TEST(TileFileName, IndicesAsPrintfWritesThem) {
  // The width of four counts the minus sign, so -1 is written "-001" and -999 "-999", while -1000
  // takes five characters.
  const int32_t indices[] = {0,    1,     9,     10,    999,    1000,      9999,
                             10000, 65535, 99999, 100000, INT32_MAX, -1,  -99,
                             -999, -1000, -10000, INT32_MIN};
  std::string reused;
  for (int32_t row : indices) {
    // Column 10000 is followed by 7, written "0007", so the reused string has to shrink by one
    // character.
    for (int32_t column : {0, 10000, 7}) {
      char expected[64];
      std::snprintf(expected, sizeof expected, "tiles/view-%04d-%04d.wzr",
                    static_cast<int>(row), static_cast<int>(column));
      EXPECT_EQ(expected, tile_file_name("tiles/view", row, column, ".wzr")) << row;
      assign_tile_file_name(reused, "tiles/view", row, column, ".wzr");
      EXPECT_EQ(expected, reused) << row << " " << column;
    }
  }
}

// Names read back: each accepted name is one that tile_file_name makes, and
// every near miss is refused.
TEST(ParseTileFileName, ReadsBackOnlyTheNamesItMakes) {
  // Negative indices are refused although the builder writes them: row -1 gives
  // "view--001-0002.wzr", a refused row below.
  struct {
    const char* name;
    const char* prefix;
    bool parsed;
    int32_t row;
    int32_t column;
    const char* extension;
  } cases[] = {
      {"view-0000-0000.wzr", "view", true, 0, 0, ".wzr"},
      {"view-0012-0003.wzs", "view", true, 12, 3, ".wzs"},
      {"view-10000-0000.png", "view", true, 10000, 0, ".png"},
      {"view-2147483647-0001.exr", "view", true, INT32_MAX, 1, ".exr"},
      {"view-0001-0002", "view", true, 1, 2, ""},
      {"view.x-0001-0002.wzr", "view.x", true, 1, 2, ".wzr"},
      {"-0001-0002.wzr", "", true, 1, 2, ".wzr"},
      {"view-001-0002.wzr", "view", false, 0, 0, ""},      // too few digits
      {"view-00001-0002.wzr", "view", false, 0, 0, ""},    // a leading zero too many
      {"view-0001-00020.wzr", "view", false, 0, 0, ""},
      {"view-2147483648-0000.wzr", "view", false, 0, 0, ""},  // past int32_t
      {"view-99999999999-0000.wzr", "view", false, 0, 0, ""},
      {"view--001-0002.wzr", "view", false, 0, 0, ""},     // negative
      {"view-0001.wzr", "view", false, 0, 0, ""},
      {"view-0001-.wzr", "view", false, 0, 0, ""},
      {"view_0001_0002.wzr", "view", false, 0, 0, ""},
      {"other-0001-0002.wzr", "view", false, 0, 0, ""},
      {"vie", "view", false, 0, 0, ""},
      {"", "view", false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // No row expects -1 or "unset", so an accepted name whose outputs were left unwritten fails
    // the checks below. After a refusal only the return value is checked.
    int32_t row = -1;
    int32_t column = -1;
    std::string extension = "unset";
    EXPECT_EQ(c.parsed, parse_tile_file_name(c.name, c.prefix, row, column, extension))
        << c.name;
    if (c.parsed) {
      EXPECT_EQ(c.row, row) << c.name;
      EXPECT_EQ(c.column, column) << c.name;
      EXPECT_EQ(c.extension, extension) << c.name;
      EXPECT_EQ(c.name, tile_file_name(c.prefix, row, column, extension));
    }
  }
}

}  // namespace
