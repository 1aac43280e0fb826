/*
 * Runs shown_text over a table of texts: control bytes, NUL and DEL become escapes, while UTF-8
 * bytes and backslashes pass through.
 */
#include "cli/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownText, EscapesControlCharactersOnly) {
  // The explicit length of 8 keeps the bytes after the embedded NUL.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"view-0000-0000.png", "view-0000-0000.png"},
      {"two\nlines.wzr", "two\\nlines.wzr"},
      {"2.5e50\r", "2.5e50\\r"},
      {"a\tb", "a\\tb"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9 back\\slash", "caf\xc3\xa9 back\\slash"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.shown, shown_text(c.text)) << c.text;
    // Shown text holds no control character, so showing it again keeps it.
    EXPECT_EQ(c.shown, shown_text(c.shown)) << c.text;
  }
}

}  // namespace
