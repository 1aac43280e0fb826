/*
 * Runs tables of literal paths through the split into directory and name and through the suffix
 * match that ignores letter case, naming the failing path on a mismatch.
 */
#include "document/path_parts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The cut falls at the last slash, which stays only as the root's own directory: "/view.png" gives
// "/", while "out/" gives "out" and an empty name.
TEST(SplitPath, DirectoryAndName) {
  struct {
    const char* path;
    const char* directory;
    const char* name;
  } cases[] = {
      {"view.png", ".", "view.png"},   {"out/view.png", "out", "view.png"},
      {"/view.png", "/", "view.png"},  {"/a/b/view.png", "/a/b", "view.png"},
      {"out/", "out", ""},             {"", ".", ""},
  };
  for (const auto& c : cases) {
    const path_parts parts = split_path(c.path);
    EXPECT_EQ(c.directory, parts.directory) << c.path;
    EXPECT_EQ(c.name, parts.name) << c.path;
  }
}

// Only letters fold, so "_png" must not match ".png", and a path shorter than the suffix is a
// plain no.
TEST(EndsWithFolded, LettersWithoutCaseAndNothingElse) {
  struct {
    const char* path;
    const char* suffix;
    bool ends;
  } cases[] = {
      {"view.png", ".png", true},   {"VIEW.PNG", ".png", true},  {"view.Png", ".PNG", true},
      {"view.png", ".exr", false},  {"png", ".png", false},      {".png", ".png", true},
      {"view.pngx", ".png", false}, {"view_png", ".png", false}, {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ends, ends_with_folded(c.path, c.suffix)) << c.path << " " << c.suffix;
  }
}

}  // namespace
