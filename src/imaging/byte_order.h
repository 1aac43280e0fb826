#pragma once

#include <cstdint>
#include <cstring>

// Whether native 16-bit samples are little-endian here: the program's rows
// are native-endian, and each file format converts at its edge (a libpng
// reader or writer is told to swap them, TIFF strips are little-endian).
inline bool host_is_little_endian() {
  const uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}
