// The renderer's settings (.wzs) and location (.wzr) documents: one
// "key: value" pair per line. A document is read into an ordered list, looked
// up and changed in memory, and written back whole for every tile.
//
// Bytes are kept exactly as read: keys and values may hold blanks, colons (in
// the value), NUL and high bytes. Lines end at LF; a CR directly before the LF
// is dropped, a CR anywhere else is kept. Lines without a colon carry nothing
// and are dropped. Written lines always end with CR LF.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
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

// The bytes of a document: every pair as key, ": ", value, CR LF. The tool
// itself writes through write_key_values and never needs them in memory;
// the tests and fuzz targets compare documents byte for byte with these,
// built from the same pieces that write_key_values writes so that the two
// cannot differ.
std::string render_key_values(const key_value_list& list);

// A document laid out for writing many times with only some values changed
// in between: every byte but those values is rendered once, into `fixed`,
// and each write gathers the fixed pieces and the values from where they lie
// in the list. Values of 4096 bytes or more are never copied either.
struct document_layout {
  static constexpr std::size_t fixed_piece = static_cast<std::size_t>(-1);
  struct piece {
    std::size_t pair;    // the pair whose value this is, or fixed_piece
    std::size_t start;   // for a fixed piece: where in `fixed` it lies
    std::size_t length;
  };
  std::string fixed;
  std::vector<piece> pieces;
  std::size_t pair_count = 0;
  std::vector<iovec> gathered;  // the pieces of the last write, storage reused
};

// The layout of `list` as it stands, with the values of the pairs at the
// indices `changing` left to be read at each write.
document_layout lay_out_document(const key_value_list& list,
                                 const std::vector<std::size_t>& changing = {});

// Reads the document at `path`. An existing empty file is an empty list.
// Throws document_error "can't read PATH: REASON" when the file cannot be
// opened or read (missing, a directory, a read error).
key_value_list read_key_values(const std::string& path);

// The largest document read_regular_key_values accepts. A run's documents
// hold a few coordinates of at most some megabytes.
constexpr std::size_t largest_document = std::size_t{1} << 30;

// The same for the programs that read documents they did not make (the
// joiner, the preview, the demo renderer), which only ever read regular
// files: a named pipe, a device or a directory gives "can't read PATH: not a regular file" (or the system's words, "Is a
// directory"), without waiting for a writer and without reading; a file
// larger than largest_document is refused without being read whole.
key_value_list read_regular_key_values(const std::string& path);

// The bytes of that document, read and refused alike, for a program that
// keeps them as they are as well as parsing them (the joiner carries the
// view's location document in the print).
std::string read_regular_document(const std::string& path);

// The value of the first pair with exactly this key, or "" when there is none.
std::string lookup_value(const key_value_list& list, std::string_view key);

// The same value not copied, as a value may be a hundred megabytes; null
// when there is none.
const std::string* find_value(const key_value_list& list, std::string_view key);

// That value converted as the renderer converts it, with the C library's
// atoi or atof: a missing key or a text that is no number is 0, and the
// number at the front of a text is taken, the rest ignored.
int32_t int_value(const key_value_list& list, std::string_view key);
double double_value(const key_value_list& list, std::string_view key);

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

// The same, from a layout of `list` made when only the values it leaves to
// each write may have changed since; its pieces' storage is reused, so
// writing allocates nothing. Throws std::logic_error when the list has gained
// or lost pairs since.
void write_key_values(const std::string& path, const key_value_list& list,
                      document_layout& layout);
