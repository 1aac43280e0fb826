/*
 * Reports a broken property by building one message, with the input escaped, and then ending the
 * process.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

std::string escaped(std::string_view bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    // Unsigned, so that bytes from 0x80 up do not turn negative: 0xE9 indexes hex with 14 and 9
    // and gives \xE9.
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      case '\t': text += "\\t"; break;
      case '\\': text += "\\\\"; break;
      case '"': text += "\\\""; break;
      default:
        if (u >= 0x20 && u < 0x7F) {
          text += c;
        } else {
          text += "\\x";
          text += hex[u >> 4];
          text += hex[u & 15];
        }
    }
  }
  return text;
}

void property_failed(std::string_view what, std::string_view input) {
  // A long input would bury the message; the artifact file keeps all of it.
  constexpr std::size_t shown = 2000;
  // The cut counts bytes before escaping, so the printed input can reach 8000 characters.
  std::string line = "property failed: " + std::string(what) + "\ninput: \"" +
                     escaped(input.substr(0, shown)) + "\"" +
                     (input.size() > shown ? " (cut)" : "") + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // abort need not flush stdio buffers.
  std::fflush(stderr);
  std::abort();
}
