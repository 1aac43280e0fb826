/*
 * Encodes one tile of packed 8-bit samples into a complete JPEG, WebP or PNG file held in a
 * string. encode_tile picks the encoder by the encoding asked for. The JPEG path refuses alpha, so
 * a tile with 2 or 4 channels has to go through without_alpha first, while the WebP path widens
 * grey to RGB by itself. Buffers that the JPEG and WebP libraries allocate are copied into the
 * string and released here, and their failures become image_error.
 */
#include "join/formats/pyramid/tile_encoding.h"

#include "join/formats/image_format.h"

#include <turbojpeg.h>
#include <webp/encode.h>

#include <cstring>
#include <memory>

namespace {

std::string encode_jpeg(const tile_pixels& tile, const tile_quality& asked) {
  if (tile.channels != 1 && tile.channels != 3) {
    throw image_error("JPEG tiles take grey or RGB pixels, not alpha");
  }
  // The deleter destroys the compressor on each way out, the throws below included.
  const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  if (!handle) throw image_error("can't start the JPEG encoder");
  // A null buffer with size 0 makes TurboJPEG allocate the output itself, which is why tjFree must
  // release it.
  unsigned char* data = nullptr;
  unsigned long size = 0;
  const int format = tile.channels == 1 ? TJPF_GRAY : TJPF_RGB;
  // A grey tile has no chroma planes, so the chroma setting counts for RGB alone.
  const int subsampling = tile.channels == 1                             ? TJSAMP_GRAY
                          : asked.chroma == jpeg_chroma::subsampled_420 ? TJSAMP_420
                                                                        : TJSAMP_444;
  // The 0 after the width is the pitch: rows follow each other without padding.
  if (tjCompress2(handle.get(), tile.samples.data(), tile.width, 0, tile.height, format, &data,
                  &size, subsampling, asked.quality, 0) != 0) {
    // Copied into a string because the message belongs to the handle, which is destroyed as the
    // exception leaves.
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
    // 1 channel becomes 3 and 2 become 4, so a grey and alpha pixel (90, 255) is passed on as (90,
    // 90, 90, 255).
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
  // The simple WebP calls report failure only by a size of 0; WebPFree accepts a null pointer.
  if (size == 0) {
    WebPFree(data);
    throw image_error("WebP encoder failed");
  }
  std::string file(reinterpret_cast<const char*>(data), size);
  WebPFree(data);
  return file;
}

}  // namespace

std::string encode_tile(const tile_pixels& tile, tile_encoding encoding, const tile_quality& asked) {
  switch (encoding) {
    case tile_encoding::jpeg: return encode_jpeg(tile, asked);
    case tile_encoding::webp: return encode_webp(tile, asked.quality);
    // The PNG record's own encoding to memory: one PNG encoder in the
    // program.
    case tile_encoding::png: {
      const image_format* png = memory_encoder_for(".png");
      if (png == nullptr) throw image_error("no PNG encoder");
      return png->encode_image(tile);
    }
  }
  // Reached only by a value outside the enumerators, and gives an empty string.
  return {};
}

tile_pixels without_alpha(const tile_pixels& tile) {
  // A tile without alpha comes back as an unchanged copy.
  if (tile.channels != 2 && tile.channels != 4) return tile;
  tile_pixels out;
  out.width = tile.width;
  out.height = tile.height;
  out.channels = tile.channels - 1;
  const std::size_t count = static_cast<std::size_t>(tile.width) * tile.height;
  out.samples.resize(count * static_cast<std::size_t>(out.channels));
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* from = &tile.samples[i * static_cast<std::size_t>(tile.channels)];
    // Alpha is the last sample, so its index equals the number of colour channels: 1 for grey, 3
    // for RGB.
    const unsigned alpha = from[out.channels];
    for (int c = 0; c < out.channels; ++c) {
      // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100. Alpha 255 keeps
      // the sample and alpha 0 makes it 0.
      out.samples[i * static_cast<std::size_t>(out.channels) + static_cast<std::size_t>(c)] =
          static_cast<uint8_t>((from[c] * alpha + 127) / 255);
    }
  }
  return out;
}
