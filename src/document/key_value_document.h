// The renderer's settings (.wzs) and location (.wzr) documents: one
// "key: value" pair per line. A document is read into an ordered list, looked
// up and changed in memory, and written back whole for every tile.
//
// Bytes are kept exactly as read: keys and values may hold blanks, colons (in
// the value), NUL and high bytes. Lines end at LF; a CR directly before the LF
// is dropped, a CR anywhere else is kept. Lines without a colon carry nothing
// and are dropped. Written lines always end with CR LF.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct key_value_pair {
  std::string key;
  std::string value;
};

// File order, then keys added by assign_value in the order of their addition.
// Duplicate keys are kept; only the first of them is ever looked up or changed.
using key_value_list = std::vector<key_value_pair>;

// A document that could not be read or written. what() is the message without
// the program name, e.g. "can't read view.wzs: No such file or directory".
struct document_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The pairs of a whole document held in memory. The byte after each first
// colon is skipped whatever it is; a colon at the very end gives an empty value.
key_value_list parse_key_values(std::string_view bytes);

// The bytes of a document: every pair as key, ": ", value, CR LF.
std::string render_key_values(const key_value_list& list);

// Reads the document at `path`. An existing empty file is an empty list.
// Throws document_error "can't read PATH: REASON" when the file cannot be
// opened or read (missing, a directory, a read error).
key_value_list read_key_values(const std::string& path);

// The value of the first pair with exactly this key, or "" when there is none.
std::string lookup_value(const key_value_list& list, std::string_view key);

// The index of the first pair with this key, after appending the pair with an
// empty value when there is none. An index stays valid while pairs are added.
std::size_t pair_index(key_value_list& list, std::string_view key);

// Replaces the value of the first pair with this key, or appends the pair.
key_value_list& assign_value(key_value_list& list, std::string_view key,
                             std::string_view value);

// Creates or truncates `path` and writes the whole document with one gathered
// write (long values are not copied first).
// Throws document_error "can't write PATH: REASON" when the file cannot be
// created, written or closed; what was written of it is removed first, so no
// truncated document is left behind. While it is written, a signal that ends
// the process removes it too (unfinished_file.h).
void write_key_values(const std::string& path, const key_value_list& list);
