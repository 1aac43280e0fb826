// Text from outside (a file name, a document's value) as a message shows it.
// A message is one line on a terminal or in a log: a line feed, a carriage
// return or an escape sequence in a file name would break it or rewrite what
// the terminal shows.
#pragma once

#include <string>
#include <string_view>

// `text` with every control character (bytes 0 to 31 and 127) written as an
// escape: \n, \r and \t by name, the others as \xHH. Every other byte, high
// bytes of UTF-8 included, stays as it is.
std::string shown_text(std::string_view text);
