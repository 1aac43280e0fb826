#include "join/formats/pyramid/tile_encoding.h"

#include "join/formats/image_format.h"

#include <libdeflate.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <cstring>
#include <memory>

namespace {

std::string encode_jpeg(const tile_pixels& tile, const tile_quality& asked) {
  if (tile.channels != 1 && tile.channels != 3) {
    throw image_error("JPEG tiles take grey or RGB pixels, not alpha");
  }
  const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  if (!handle) throw image_error("can't start the JPEG encoder");
  unsigned char* data = nullptr;
  unsigned long size = 0;
  const int format = tile.channels == 1 ? TJPF_GRAY : TJPF_RGB;
  const int subsampling = tile.channels == 1                             ? TJSAMP_GRAY
                          : asked.chroma == jpeg_chroma::subsampled_420 ? TJSAMP_420
                                                                        : TJSAMP_444;
  if (tjCompress2(handle.get(), tile.samples.data(), tile.width, 0, tile.height, format, &data,
                  &size, subsampling, asked.quality, 0) != 0) {
    std::string why = tjGetErrorStr2(handle.get());
    tjFree(data);
    throw image_error("JPEG encoder: " + why);
  }
  std::string file(reinterpret_cast<const char*>(data), size);
  tjFree(data);
  return file;
}

std::string encode_webp(const tile_pixels& tile, int quality) {
  const std::vector<uint8_t>* pixels = &tile.samples;
  std::vector<uint8_t> expanded;
  int channels = tile.channels;
  if (channels <= 2) {
    // WebP has no grey: each grey sample becomes three.
    const std::size_t count = static_cast<std::size_t>(tile.width) * tile.height;
    channels += 2;
    expanded.resize(count * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < count; ++i) {
      const uint8_t* from = &tile.samples[i * static_cast<std::size_t>(tile.channels)];
      uint8_t* to = &expanded[i * static_cast<std::size_t>(channels)];
      to[0] = to[1] = to[2] = from[0];
      if (channels == 4) to[3] = from[1];
    }
    pixels = &expanded;
  }
  uint8_t* data = nullptr;
  const int stride = tile.width * channels;
  const std::size_t size =
      channels == 4 ? WebPEncodeRGBA(pixels->data(), tile.width, tile.height, stride,
                                     static_cast<float>(quality), &data)
                    : WebPEncodeRGB(pixels->data(), tile.width, tile.height, stride,
                                    static_cast<float>(quality), &data);
  if (size == 0) {
    WebPFree(data);
    throw image_error("WebP encoder failed");
  }
  std::string file(reinterpret_cast<const char*>(data), size);
  WebPFree(data);
  return file;
}

void put_u32(std::string& out, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 8), static_cast<char>(value)};
  out.append(bytes, 4);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out += data;
  put_u32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

// Filter "up" for every row but the first ("none"): smooth renders deflate
// far smaller so, and a tile is too small for a per-row choice to pay.
std::string encode_png(const tile_pixels& tile) {
  const std::size_t row_bytes = static_cast<std::size_t>(tile.width) * tile.channels;
  std::string filtered;
  filtered.reserve((row_bytes + 1) * static_cast<std::size_t>(tile.height));
  for (int32_t y = 0; y < tile.height; ++y) {
    const uint8_t* row = &tile.samples[static_cast<std::size_t>(y) * row_bytes];
    const uint8_t* above = y == 0 ? nullptr : row - row_bytes;
    filtered += static_cast<char>(above ? 2 : 0);
    for (std::size_t i = 0; i < row_bytes; ++i) {
      filtered += static_cast<char>(above ? row[i] - above[i] : row[i]);
    }
  }
  const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(6), libdeflate_free_compressor);
  if (!compressor) throw image_error("out of memory");
  std::string compressed(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()), '\0');
  compressed.resize(libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(),
                                             &compressed[0], compressed.size()));
  if (compressed.empty()) throw image_error("PNG encoder failed");

  static const char colour_types[] = {0, 0, 4, 2, 6};  // by channels
  std::string header;
  put_u32(header, static_cast<uint32_t>(tile.width));
  put_u32(header, static_cast<uint32_t>(tile.height));
  header += '\x08';
  header += colour_types[tile.channels];
  header.append(3, '\0');  // deflate, adaptive filtering, no interlace
  std::string file("\x89PNG\r\n\x1a\n", 8);
  put_chunk(file, "IHDR", header);
  put_chunk(file, "IDAT", compressed);
  put_chunk(file, "IEND", "");
  return file;
}

}  // namespace

std::string encode_tile(const tile_pixels& tile, tile_encoding encoding, const tile_quality& asked) {
  switch (encoding) {
    case tile_encoding::jpeg: return encode_jpeg(tile, asked);
    case tile_encoding::webp: return encode_webp(tile, asked.quality);
    case tile_encoding::png: return encode_png(tile);
  }
  return {};
}

tile_pixels without_alpha(const tile_pixels& tile) {
  if (tile.channels != 2 && tile.channels != 4) return tile;
  tile_pixels out;
  out.width = tile.width;
  out.height = tile.height;
  out.channels = tile.channels - 1;
  const std::size_t count = static_cast<std::size_t>(tile.width) * tile.height;
  out.samples.resize(count * static_cast<std::size_t>(out.channels));
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* from = &tile.samples[i * static_cast<std::size_t>(tile.channels)];
    const unsigned alpha = from[out.channels];
    for (int c = 0; c < out.channels; ++c) {
      out.samples[i * static_cast<std::size_t>(out.channels) + static_cast<std::size_t>(c)] =
          static_cast<uint8_t>((from[c] * alpha + 127) / 255);
    }
  }
  return out;
}
