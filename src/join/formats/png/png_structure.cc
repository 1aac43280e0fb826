// Written by hand: libpng checks these things only while it decodes, one
// file at a time, and stops at the first fault.
#include "join/formats/png/png_structure.h"

#include "numeric/saturating.h"

#include <zlib.h>

#include <string>
#include <vector>

namespace {

constexpr unsigned char png_signature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};

// Deflate's best: a 258-byte match coded in two bits (one for the length,
// one for the distance) is 1032 bytes of output a byte of input.
constexpr uint64_t deflate_max_ratio = 1032;

// Gives samples per pixel, which png_declared_row_bytes multiplies by the bit depth; palette
// pixels count as one index because the file's rows hold indices, not colours.
int png_channels(int color_type) {
  switch (color_type) {
    case 0: return 1;  // grey
    case 2: return 3;  // RGB
    case 3: return 1;  // palette index
    case 4: return 2;  // grey + alpha
    case 6: return 4;  // RGBA
  }
  // The structure walk never gets this 0, since valid_bit_depth has already refused such a colour
  // type.
  return 0;
}

// Depths below 8 go only with one-sample pixels, and palette indices stop at 8 bits; an unknown
// colour type has no valid depth, so this check rejects it too.
bool valid_bit_depth(int color_type, int depth) {
  switch (color_type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
  }
  return false;
}

// Runs before the type is put into any message, so chunk_name only ever prints ASCII letters.
bool chunk_type_valid(const unsigned char* type) {
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = type[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// "chunk 3 (IDAT)": chunks are counted from 1, the signature not counted.
std::string chunk_name(std::size_t index, const std::string& type) {
  return "chunk " + std::to_string(index) + " (" + type + ")";
}

// Inserts from the right, so the positions still to come don't shift: 1234567 becomes 1234,567 and
// then 1,234,567.
std::string thousands(uint64_t value) {
  std::string digits = std::to_string(value);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

// Walks the chunks once from front to back and returns at the first problem. The comparison of
// compressed size with declared rows comes last, because it needs the total of all IDAT lengths.
std::string png_structure_problem(byte_reader& file) {
  unsigned char signature[8];
  if (!file.read(0, signature, sizeof signature) ||
      std::memcmp(signature, png_signature, sizeof signature) != 0) {
    return "not a PNG file";
  }
  uint64_t at = 8;
  std::size_t index = 0;
  unsigned char ihdr[13] = {};
  bool have_palette = false;
  bool in_idat = false;
  bool idat_ended = false;
  uint64_t idat_bytes = 0;
  // One 64 KiB buffer serves every chunk, so memory stays constant however long a chunk claims to
  // be.
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    // Each step forward was checked against the file's size, so the walk lands exactly on the end
    // or before it, never past it.
    if (at == file.size()) {
      if (index == 0) return truncated_file;
      return "no IEND chunk at the end (truncated?)";
    }
    unsigned char head[8];
    if (!file.read(at, head, sizeof head)) return truncated_file;
    ++index;
    const uint32_t length = big_endian32(head);
    if (!chunk_type_valid(head + 4)) {
      return "a damaged chunk header at byte " + thousands(at) + " (damaged file)";
    }
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    if (length > 0x7fffffffu) return chunk_name(index, type) + " has a damaged length";
    // The head was just read, so the subtraction can't go below zero; widening length to 64 bits
    // keeps the 4 checksum bytes from overflowing it.
    if (file.size() - at - 8 < uint64_t{length} + 4) return truncated_file;
    // Requiring exactly 13 bytes also guarantees that the first chunk arrives in one piece and
    // fills ihdr completely.
    if (index == 1 && (type != "IHDR" || length != sizeof ihdr)) {
      return "the IHDR chunk is missing or damaged";
    }

    // The checksum covers the type and the data, read in pieces.
    uLong crc = crc32(0, head + 4, 4);
    // An empty chunk such as IEND skips the loop, and its checksum covers the type alone.
    for (uint64_t done = 0; done < length;) {
      const std::size_t piece =
          static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), length - done));
      if (!file.read(at + 8 + done, buffer.data(), piece)) return truncated_file;
      if (index == 1) std::memcpy(ihdr, buffer.data(), sizeof ihdr);
      crc = crc32(crc, buffer.data(), static_cast<uInt>(piece));
      done += piece;
    }
    unsigned char stored[4];
    if (!file.read(at + 8 + length, stored, sizeof stored)) return truncated_file;
    if (big_endian32(stored) != static_cast<uint32_t>(crc)) {
      return chunk_name(index, type) + " has a wrong checksum (damaged file)";
    }
    // Length, type and checksum take 4 bytes each beside the data: IHDR at byte 8 with 13 bytes of
    // data puts the next chunk at 33.
    at += uint64_t{length} + 12;

    if (index == 1) {
      const uint32_t width = big_endian32(ihdr);
      const uint32_t height = big_endian32(ihdr + 4);
      const int depth = ihdr[8];
      const int color_type = ihdr[9];
      if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu ||
          !valid_bit_depth(color_type, depth) || ihdr[10] != 0 || ihdr[11] != 0 ||
          ihdr[12] > 1) {
        return "the IHDR chunk is damaged (its size, depth or method is not valid)";
      }
      continue;
    }
    if (type == "IHDR") return "a second IHDR chunk (damaged file)";
    if (type == "IDAT") {
      if (idat_ended) {
        return "the image data (IDAT chunks) is split by other chunks (damaged file)";
      }
      if (ihdr[9] == 3 && !have_palette) return "a palette image without a PLTE chunk";
      in_idat = true;
      idat_bytes += length;
      continue;
    }
    // The first other chunk after image data closes the run, IEND included, so idat_ended also
    // tells after the loop that image data was seen.
    if (in_idat) {
      in_idat = false;
      idat_ended = true;
    }
    if (type == "PLTE") have_palette = true;
    // Counts only ahead of the image data; a later acTL passes as an ordinary ancillary chunk.
    if (type == "acTL" && !idat_ended) {
      return "an animated PNG (acTL chunk), which the joiner can't join: save every tile as "
             "a still image";
    }
    if (type == "IEND") {
      // at already points past IEND's checksum here, so any difference is trailing data.
      if (at != file.size()) return "data after the IEND chunk (damaged file)";
      break;
    }
    // A critical chunk (its first letter upper case) that a decoder does
    // not know means an image that it cannot read.
    if (head[4] >= 'A' && head[4] <= 'Z' && type != "PLTE") {
      return chunk_name(index, type) + " is an unknown critical chunk";
    }
  }
  if (!idat_ended) return "no image data (IDAT chunk)";

  const uint32_t width = big_endian32(ihdr);
  const uint32_t height = big_endian32(ihdr + 4);
  const uint64_t rows = png_declared_row_bytes(width, height, ihdr[8], ihdr[9], ihdr[12] == 1);
  // Dividing rows avoids an overflow that multiplying idat_bytes could cause, and rounds in the
  // file's favour: 10320 bytes of rows need at least 10 compressed bytes, so 9 are refused.
  if (rows / deflate_max_ratio > idat_bytes) {
    return "its " + thousands(idat_bytes) + " bytes of image data can't hold the " +
           std::to_string(width) + " x " + std::to_string(height) + " pixels it declares (" +
           thousands(rows) + " bytes of rows; deflate packs at most 1032 bytes into one)";
  }
  return {};
}


uint64_t png_declared_row_bytes(uint32_t width, uint32_t height, int bit_depth, int color_type,
                                bool interlaced) {
  const uint64_t pixel_bits = static_cast<uint64_t>(png_channels(color_type)) *
                              static_cast<uint64_t>(bit_depth);
  auto rows = [&](uint64_t w, uint64_t h) {
    // An empty Adam7 pass has no rows at all; without this, zero width would still count a filter
    // byte for each row.
    if (w == 0 || h == 0) return uint64_t{0};
    // Bits round up to whole bytes, plus the filter byte: 10 pixels of 1 bit make 2 + 1 = 3 bytes.
    const uint64_t row = (w * pixel_bits + 7) / 8 + 1;  // w < 2^32, pixel bits <= 64
    return saturating_multiply(row, h);
  };
  if (!interlaced) return rows(width, height);
  // Adam7's seven passes: first column and row, and their steps.
  static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  uint64_t total = 0;
  for (const auto& pass : passes) {
    // Rounds up the columns from the pass's first one on. For the second pass (start 4, step 8),
    // width 5 gives (5 - 4 + 7) / 8 = 1, while width 4 gives 0 through the comparison, which also
    // keeps the unsigned subtraction from wrapping.
    const uint64_t w = width > uint32_t(pass[0]) ? (width - pass[0] + pass[2] - 1) / pass[2] : 0;
    const uint64_t h = height > uint32_t(pass[1]) ? (height - pass[1] + pass[3] - 1) / pass[3] : 0;
    total = saturating_add(total, rows(w, h));
  }
  return total;
}
