// Outside bytes written into text that others read (the preview's SVG, the
// location carried in a print: a PNG's iTXt, a TIFF's XMP packet), kept
// exactly: as escaped text, or as base64 where the text cannot hold them.
#pragma once

#include <cstddef>
#include <string>

// `text` as XML character data or an attribute value: &, <, >, " escaped,
// and CR as &#13; so that a reader's line-end handling keeps it.
std::string xml_escaped(const std::string& text);

// The size of xml_escaped(text), counted without making it.
std::size_t xml_escaped_size(const std::string& text);

// Whether `text` is UTF-8 (no overlong form, no surrogate) of characters
// that XML 1.0 can hold, escaped or not.
bool xml_can_hold(const std::string& text);

// Whether `text` is UTF-8 (as above) without a NUL, as a PNG's iTXt holds.
bool utf8_without_nul(const std::string& text);

// The bytes in base64 (RFC 4648, with padding, on one line).
std::string base64_text(const std::string& bytes);
