/*
 * Escapes text in one pass, so ampersands it inserts are not escaped again.
 */
#include "document/markup_text.h"

std::string escape_markup(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Multibyte UTF-8 characters pass unchanged, as none of their bytes is ASCII.
      default: out += c;
    }
  }
  return out;
}
