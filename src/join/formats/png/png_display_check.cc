// libpng reports a chunk it finds wrong with a warning (or, for a benign
// error, a warning too, as set here) whose text starts with the chunk's
// name: "gAMA: gamma value out of range". The chunks are read back in a
// small PNG made of the tile's IHDR, the chunks, its PLTE and an empty
// IDAT, which is where libpng stops reading the header.
#include "join/formats/png/png_display_check.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace {

std::string big_endian(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string chunk_bytes(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  return big_endian(static_cast<uint32_t>(data.size())) + body +
         big_endian(static_cast<uint32_t>(
             crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

struct memory_file {
  std::string bytes;
  std::size_t at = 0;
  std::vector<std::string> messages;
};

void read_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* file = static_cast<memory_file*>(png_get_io_ptr(png));
  if (file->bytes.size() - file->at < length) png_error(png, "end of the header");
  std::memcpy(data, file->bytes.data() + file->at, length);
  file->at += length;
}

void keep_message(png_structp png, png_const_charp message) {
  static_cast<memory_file*>(png_get_error_ptr(png))->messages.push_back(message);
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  keep_message(png, message);
  png_longjmp(png, 1);
}

// The messages libpng gives while it reads the header made of these chunks.
std::vector<std::string> messages_for(const std::string& ihdr, const std::string& plte,
                                      const std::vector<png_chunk>& chunks) {
  memory_file file;
  file.bytes = std::string("\x89PNG\r\n\x1a\n", 8) + chunk_bytes("IHDR", ihdr);
  for (const png_chunk& chunk : chunks) file.bytes += chunk_bytes(chunk.type, chunk.data);
  if (!plte.empty()) file.bytes += chunk_bytes("PLTE", plte);
  file.bytes += chunk_bytes("IDAT", "");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &file, on_error, keep_message);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &file, read_memory);
    png_set_benign_errors(png, 1);
    png_read_info(png, info);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return file.messages;
}

}  // namespace

std::vector<std::string> invalid_display_chunks(const std::string& ihdr, const std::string& plte,
                                                const std::vector<png_chunk>& chunks) {
  std::vector<std::string> invalid;
  std::vector<png_chunk> kept = chunks;
  // A chunk dropped may have been what another contradicted: read again
  // until libpng says nothing more about the ones kept.
  for (std::size_t round = 0; round <= chunks.size(); ++round) {
    bool dropped = false;
    for (const std::string& message : messages_for(ihdr, plte, kept)) {
      for (auto chunk = kept.begin(); chunk != kept.end(); ++chunk) {
        if (message.compare(0, 4, chunk->type) == 0) {
          invalid.push_back(chunk->type);
          kept.erase(chunk);
          dropped = true;
          break;
        }
      }
    }
    if (!dropped) break;
  }
  std::vector<std::string> ordered;
  for (const png_chunk& chunk : chunks) {
    if (std::find(invalid.begin(), invalid.end(), chunk.type) != invalid.end() &&
        std::find(ordered.begin(), ordered.end(), chunk.type) == ordered.end()) {
      ordered.push_back(chunk.type);
    }
  }
  return ordered;
}
