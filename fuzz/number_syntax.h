// The syntax that Zoom, Re and Im texts must have, written out here on its
// own so that the fuzzer can hold the parsers to it:
//
//   [blanks] [+|-] ( decimal | inf | infinity | @inf@ | (nan | @nan@) [tag] )
//   decimal = digits with at most one '.' and at least one digit,
//             then optionally (e | E | @) [+|-] digit {digit}
//   tag     = '(' {letter | digit | '_'} ')'
//
// Blanks are the six of the C locale (space, \t, \n, \v, \f, \r); the words
// match in any case; nothing may follow, not even a blank; a NUL byte never
// belongs to a number.
#pragma once

#include <string_view>

bool is_number_syntax(std::string_view text);
