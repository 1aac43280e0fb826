/*
 * Checks and encodes byte strings for text formats. Both UTF-8 checks run the same strict decoder
 * and differ only in the predicate applied to each decoded character, so a malformed sequence
 * fails either one. Escaping and its size count share one entity table, which keeps the two in
 * step.
 */
#include "document/text_coding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// XML 1.0's Char: tab, LF, CR, U+0020 to U+D7FF, U+E000 to U+FFFD and
// U+10000 to U+10FFFF.
bool xml_char(uint32_t code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Whether `text` is well-formed UTF-8 (no overlong form, no surrogate, none
// past U+10FFFF) of characters that `allowed` takes.
template <class Allowed>
bool well_formed_utf8(const std::string& text, Allowed allowed) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    uint32_t code = lead;
    // Stays 0 for ASCII, which has no shorter form to guard against.
    uint32_t least = 0;  // below it, an overlong form
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07u, least = 0x10000;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0x80) {
      // Stray continuation bytes, C0 and C1 (which could only start overlong forms) and F5 upward
      // end here.
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 = 0xE9.
      code = code << 6 | (next & 0x3Fu);
    }
    // The lead byte alone cannot rule these out: E0 80 AF decodes to 0x2F, below the 0x800 that
    // three bytes require.
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF ||
        !allowed(code)) {
      return false;
    }
    i += length;
  }
  return true;
}

// What stands for `c` in XML text, or null where `c` stands for itself.
const char* xml_entity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\r': return "&#13;";
    default: return nullptr;
  }
}

}  // namespace

std::size_t xml_escaped_size(const std::string& text) {
  std::size_t size = 0;
  for (const char c : text) {
    const char* entity = xml_entity(c);
    size += entity != nullptr ? std::strlen(entity) : 1;
  }
  return size;
}

std::string xml_escaped(const std::string& text) {
  std::string out;
  out.reserve(xml_escaped_size(text));
  for (const char c : text) {
    const char* entity = xml_entity(c);
    if (entity != nullptr) {
      out += entity;
    } else {
      out += c;
    }
  }
  return out;
}

bool xml_can_hold(const std::string& text) { return well_formed_utf8(text, xml_char); }

bool utf8_without_nul(const std::string& text) {
  return well_formed_utf8(text, [](uint32_t code) { return code != 0; });
}

std::string base64_text(const std::string& bytes) {
  static const char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four digits for each started group of three bytes: 4 bytes give 6 / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // Bytes fill the 24-bit group from the top, so absent ones count as zero bits: the single byte
    // 0x4D gives digits 19 and 16, then padding, "TQ==".
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left > 1) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[(group >> 18) & 63];
    out += digits[(group >> 12) & 63];
    out += left > 1 ? digits[(group >> 6) & 63] : '=';
    out += left > 2 ? digits[group & 63] : '=';
  }
  return out;
}
