// Shared by the fuzz targets. A broken property is reported as a crash, so
// that libFuzzer keeps the input as an artifact and the replay test fails on
// it with the same message.
#pragma once

#include <string>
#include <string_view>

// Prints what failed and the input (C escapes for every byte that is not
// printable ASCII) on standard error, then aborts.
[[noreturn]] void property_failed(std::string_view what, std::string_view input);

// The bytes as a C string literal body: \n, \r, \t, \\, \" and \xHH.
std::string escaped(std::string_view bytes);
