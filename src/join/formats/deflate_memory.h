// What a zlib deflate stream holds, for the memory shares of the formats
// that deflate on every thread.
#pragma once

#include <cstdint>

// zlib's deflate state at the default settings: 256 KiB of window and hash
// tables, and a little more (measured, bench/).
constexpr uint64_t deflate_state_bytes = 272 << 10;
