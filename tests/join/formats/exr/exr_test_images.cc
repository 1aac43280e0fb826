/*
 * Writes a test_exr to disk through the OpenEXR library and decodes a file back into the same
 * structure, so that a test can compare samples as plain doubles whatever their stored type. Both
 * directions keep one channel_buffer per channel and hand the library raw pointers into the vector
 * that matches the channel's pixel type. Those vectors must therefore have their final length
 * before a slice is made from them, and must outlive the write or read call.
 */
#include "exr_test_images.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <Imath/half.h>

#include <cstdint>
#include <memory>

namespace {

// One channel's samples in the library's own type, for a frame buffer.
struct channel_buffer {
  std::vector<half> halves;
  std::vector<float> floats;
  std::vector<uint32_t> uints;

  // The pointer goes stale when the vector grows, so ask for it after the last push_back or
  // resize.
  char* base(Imf::PixelType type) {
    switch (type) {
      case Imf::HALF: return reinterpret_cast<char*>(halves.data());
      case Imf::FLOAT: return reinterpret_cast<char*>(floats.data());
      default: return reinterpret_cast<char*>(uints.data());
    }
  }
};

std::size_t type_size(Imf::PixelType type) { return type == Imf::HALF ? 2 : 4; }

}  // namespace

void write_test_exr(const std::string& path, const test_exr& image) {
  // OpenEXR boxes include their max corner, hence the minus one: a width of 5 spans columns 0 to
  // 4.
  const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(image.width - 1, image.height - 1));
  Imf::Header header(window, window, image.pixel_aspect_ratio, Imath::V2f(0, 0), 1,
                     Imf::INCREASING_Y, image.compression);
  std::vector<channel_buffer> buffers(image.channels.size());
  Imf::FrameBuffer frame;
  for (std::size_t i = 0; i < image.channels.size(); ++i) {
    const test_exr_channel& c = image.channels[i];
    header.channels().insert(c.name, Imf::Channel(c.type));
    // All three vectors are filled whatever the channel's type, so samples of half and float
    // channels must also fit the range of uint32_t.
    for (double v : c.samples) {
      buffers[i].halves.push_back(half(static_cast<float>(v)));
      buffers[i].floats.push_back(static_cast<float>(v));
      buffers[i].uints.push_back(static_cast<uint32_t>(v));
    }
    // Strides are in bytes: a half channel 5 pixels wide steps 2 per sample and 10 per row.
    frame.insert(c.name, Imf::Slice(c.type, buffers[i].base(c.type), type_size(c.type),
                                    type_size(c.type) * image.width));
  }
  if (image.chromaticities) {
    Imf::addChromaticities(header, Imf::Chromaticities(Imath::V2f(0.7f, 0.3f), Imath::V2f(0.2f, 0.7f),
                                                       Imath::V2f(0.15f, 0.05f), Imath::V2f(0.32f, 0.33f)));
  }
  if (!image.owner.empty()) Imf::addOwner(header, image.owner);
  // The file constructors take the header as it stands, so channels, attributes and the tile
  // description must be in it by now.
  if (image.tile_size > 0) {
    header.setTileDescription(Imf::TileDescription(image.tile_size, image.tile_size, Imf::ONE_LEVEL));
    Imf::TiledOutputFile out(path.c_str(), header, 0);
    out.setFrameBuffer(frame);
    out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
  } else {
    Imf::OutputFile out(path.c_str(), header, 0);
    out.setFrameBuffer(frame);
    out.writePixels(image.height);
  }
}

test_exr read_test_exr(const std::string& path, Imf::Header* header_out) {
  Imf::InputFile in(path.c_str(), 0);
  const Imf::Header& header = in.header();
  // A copy, since the reference dies with `in` on return.
  if (header_out) *header_out = header;
  const Imath::Box2i window = header.dataWindow();
  test_exr image;
  image.width = window.max.x - window.min.x + 1;
  image.height = window.max.y - window.min.y + 1;
  image.compression = header.compression();
  image.pixel_aspect_ratio = header.pixelAspectRatio();
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  std::vector<channel_buffer> buffers;
  Imf::FrameBuffer frame;
  for (auto c = header.channels().begin(); c != header.channels().end(); ++c) {
    image.channels.push_back({c.name(), c.channel().type, {}});
    buffers.emplace_back();
  }
  for (std::size_t i = 0; i < image.channels.size(); ++i) {
    buffers[i].halves.resize(pixels);
    buffers[i].floats.resize(pixels);
    buffers[i].uints.resize(pixels);
    const Imf::PixelType type = image.channels[i].type;
    // Make shifts the base pointer by the window's corner, so files whose window doesn't start at
    // (0, 0) decode too.
    frame.insert(image.channels[i].name,
                 Imf::Slice::Make(type, buffers[i].base(type), window, type_size(type)));
  }
  in.setFrameBuffer(frame);
  in.readPixels(window.min.y, window.max.y);
  for (std::size_t i = 0; i < image.channels.size(); ++i) {
    for (std::size_t p = 0; p < pixels; ++p) {
      // A double holds every half, float and 32-bit uint exactly, so nothing is rounded here.
      switch (image.channels[i].type) {
        case Imf::HALF: image.channels[i].samples.push_back(buffers[i].halves[p]); break;
        case Imf::FLOAT: image.channels[i].samples.push_back(buffers[i].floats[p]); break;
        default: image.channels[i].samples.push_back(buffers[i].uints[p]); break;
      }
    }
  }
  return image;
}
