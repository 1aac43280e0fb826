/*
 * Replaces each control byte with a visible escape, one byte at a time.
 */
#include "cli/shown_text.h"

std::string shown_text(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    // Unsigned, because a plain char may be negative from 0x80 up and would fail the test below.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else {
      shown += "\\x";
      // High half first: byte 0x1b becomes \x1b.
      shown += hex[byte >> 4];
      shown += hex[byte & 0xf];
    }
  }
  return shown;
}
