#include "tiling/tile_naming.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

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

}  // namespace
