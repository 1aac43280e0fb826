// The document reader on arbitrary bytes. Properties: writing the list that
// was read and reading it again gives the same list, and writing that gives
// the same bytes; there is one pair for every line that holds a colon, keys
// hold no colon and no line feed, values no line feed.
#include "fuzz_support.h"
#include "document/key_value_document.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Lines split at LF, counted without the reader: a final piece after the
// last LF is a line when it is not empty.
std::size_t lines_with_colon(std::string_view bytes) {
  std::size_t count = 0;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (bytes.substr(0, end).find(':') != std::string_view::npos) ++count;
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return count;
}

bool same_list(const key_value_list& a, const key_value_list& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].key != b[i].key || a[i].value != b[i].value) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const key_value_list list = parse_key_values(bytes);

  if (list.size() != lines_with_colon(bytes)) {
    property_failed("one pair per line with a colon", bytes);
  }
  for (const key_value_pair& pair : list) {
    if (pair.key.find_first_of(":\n") != std::string::npos ||
        pair.value.find('\n') != std::string::npos) {
      property_failed("key without colon or LF, value without LF", bytes);
    }
  }

  const std::string written = render_key_values(list);
  const key_value_list reread = parse_key_values(written);
  if (!same_list(list, reread)) {
    property_failed("read, write, read gives the same list", bytes);
  }
  if (render_key_values(reread) != written) {
    property_failed("writing the reread list gives the same bytes", bytes);
  }
  return 0;
}
