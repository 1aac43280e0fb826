#include "demo_render/image_output.h"

#include "demo_render/demo_view.h"
#include "document/path_parts.h"
#include "document/write_all.h"
#include "imaging/exr_descriptor_stream.h"
#include "imaging/png_encoder.h"

#include <Imath/half.h>
#include <OpenEXR/IexBaseExc.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfThreading.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

uint16_t quantise(double value, double levels) {
  return static_cast<uint16_t>(std::lround(std::clamp(value, 0.0, 1.0) * levels));
}

// The display chunks of a PNG marked sRGB: gAMA 1/2.2, sRGB perceptual and
// cHRM with sRGB's primaries and white point, each in units of 1/100000.
std::vector<png_chunk> srgb_chunks() {
  const auto numbers = [](std::initializer_list<uint32_t> values) {
    std::string data;
    for (const uint32_t value : values) {
      for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>(value >> shift);
    }
    return data;
  };
  return {{"gAMA", numbers({45455})},
          {"sRGB", std::string(1, '\0')},
          {"cHRM", numbers({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000})}};
}

class png_writer final : public image_writer {
 public:
  png_writer(int fd, const std::string& path, const image_shape& shape) : shape_(shape) {
    png_image_format format;
    format.width = static_cast<uint32_t>(shape.width);
    format.height = static_cast<uint32_t>(shape.height);
    format.bit_depth = static_cast<uint8_t>(shape.depth);
    row_bytes_ = png_row_bytes(format);
    // Each sample less its left neighbour: on these smooth bands as small as
    // trying every filter per row makes it, in two thirds of the time.
    const auto sink = [fd, path](const uint8_t* bytes, size_t size) {
      if (const int error = write_all(fd, bytes, size)) {
        throw demo_render_error(path + ": can't write: " + std::strerror(error));
      }
    };
    encoder_ = std::make_unique<png_encoder>(format, srgb_chunks(),
                                             streamed_png_encoding(png_filter::sub), sink);
  }

  void start_band(int slot, int32_t rows) override {
    bands_[slot].rows = rows;
    bands_[slot].bytes.resize(static_cast<std::size_t>(rows) * row_bytes_);
  }

  // Samples in the program's layout, 16-bit ones native-endian: the encoder
  // turns them into PNG's order.
  void encode_row(int slot, int32_t row, const escape* points) override {
    unsigned char* out = &bands_[slot].bytes[static_cast<std::size_t>(row) * row_bytes_];
    const double levels = shape_.depth == 16 ? 65535.0 : 255.0;
    for (int32_t x = 0; x < shape_.width; ++x) {
      const colour c = palette_colour(points[x]);
      for (double sample : {c.red, c.green, c.blue}) {
        const uint16_t level = quantise(sample, levels);
        if (shape_.depth == 16) {
          std::memcpy(out, &level, 2);
          out += 2;
        } else {
          *out++ = static_cast<unsigned char>(level);
        }
      }
    }
  }

  void write_band(int slot) override {
    for (int32_t row = 0; row < bands_[slot].rows; ++row) {
      encoder_->write_row(&bands_[slot].bytes[static_cast<std::size_t>(row) * row_bytes_]);
    }
  }

  void finish() override { encoder_->finish(); }

 private:
  struct band {
    int32_t rows = 0;
    std::vector<unsigned char> bytes;
  };

  image_shape shape_;
  std::size_t row_bytes_ = 0;
  std::unique_ptr<png_encoder> encoder_;
  band bands_[slots];
};

// ---------------------------------------------------------------------------
// OpenEXR. The library writes the table of line offsets from the output
// file's destructor, which swallows exceptions, so a failed write is kept
// by the stream and checked after the file is closed.

class exr_writer final : public image_writer {
 public:
  exr_writer(int fd, const std::string& path, const image_shape& shape)
      : path_(path), shape_(shape), stream_(fd, path) {
    Imf::Header header(shape.width, shape.height);
    header.compression() = Imf::ZIP_COMPRESSION;
    header.channels().insert("R", Imf::Channel(Imf::HALF));
    header.channels().insert("G", Imf::Channel(Imf::HALF));
    header.channels().insert("B", Imf::Channel(Imf::HALF));
    header.channels().insert("N", Imf::Channel(Imf::UINT));
    header.channels().insert("NF", Imf::Channel(Imf::FLOAT));
    guarded([&] {
      // The library compresses line blocks on its global pool, which has no
      // threads until it is given some; the render's threads are idle while
      // a band is written but for those rendering the next.
      if (shape.threads > 1) Imf::setGlobalThreadCount(shape.threads);
      file_ = std::make_unique<Imf::OutputFile>(stream_, header, shape.threads > 1 ? shape.threads : 0);
    });
  }

  void start_band(int slot, int32_t rows) override {
    band& b = bands_[slot];
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(shape_.width);
    b.rows = rows;
    b.rgb.resize(count * 3);
    b.counts.resize(count);
    b.smooth.resize(count);
  }

  void encode_row(int slot, int32_t row, const escape* points) override {
    band& b = bands_[slot];
    const std::size_t first = static_cast<std::size_t>(row) * static_cast<std::size_t>(shape_.width);
    for (int32_t x = 0; x < shape_.width; ++x) {
      const std::size_t i = first + static_cast<std::size_t>(x);
      const colour c = palette_colour(points[x]);
      b.rgb[3 * i] = half(static_cast<float>(linear_light(c.red)));
      b.rgb[3 * i + 1] = half(static_cast<float>(linear_light(c.green)));
      b.rgb[3 * i + 2] = half(static_cast<float>(linear_light(c.blue)));
      b.counts[i] = points[x].count;
      b.smooth[i] = points[x].smooth;
    }
  }

  void write_band(int slot) override {
    band& b = bands_[slot];
    // The frame buffer is addressed by absolute row, so its base pointers
    // are moved back by the first row of this band.
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(next_row_) * shape_.width;
    const std::size_t width = static_cast<std::size_t>(shape_.width);
    Imf::FrameBuffer frame;
    const auto slice = [&](const char* name, Imf::PixelType type, char* base, std::size_t bytes,
                           std::size_t per_pixel) {
      const std::size_t stride = bytes * per_pixel;
      frame.insert(name, Imf::Slice(type, base - first * static_cast<std::ptrdiff_t>(stride),
                                    stride, stride * width));
    };
    char* rgb = reinterpret_cast<char*>(b.rgb.data());
    slice("R", Imf::HALF, rgb, sizeof(half), 3);
    slice("G", Imf::HALF, rgb + sizeof(half), sizeof(half), 3);
    slice("B", Imf::HALF, rgb + 2 * sizeof(half), sizeof(half), 3);
    slice("N", Imf::UINT, reinterpret_cast<char*>(b.counts.data()), sizeof(uint32_t), 1);
    slice("NF", Imf::FLOAT, reinterpret_cast<char*>(b.smooth.data()), sizeof(float), 1);
    guarded([&] {
      file_->setFrameBuffer(frame);
      file_->writePixels(b.rows);
    });
    next_row_ += b.rows;
  }

  void finish() override {
    guarded([&] { file_.reset(); });
    if (!stream_.error().empty()) {
      throw demo_render_error(path_ + ": can't write: " + stream_.error());
    }
  }

 private:
  template <typename Work>
  void guarded(Work work) {
    try {
      work();
    } catch (const std::exception& error) {
      file_.reset();
      throw demo_render_error(path_ + ": can't write: " +
                              (stream_.error().empty() ? error.what() : stream_.error()));
    }
  }

  std::string path_;
  image_shape shape_;
  exr_descriptor_stream stream_;
  std::unique_ptr<Imf::OutputFile> file_;
  struct band {
    int32_t rows = 0;
    std::vector<half> rgb;
    std::vector<uint32_t> counts;
    std::vector<float> smooth;
  };

  int32_t next_row_ = 0;
  band bands_[slots];
};

}  // namespace

image_kind image_kind_of(const std::string& path) {
  if (ends_with_folded(path, ".png")) return image_kind::png;
  if (ends_with_folded(path, ".exr")) return image_kind::exr;
  throw demo_render_error(path + ": unknown image type (the output must end in .png or .exr)");
}

std::unique_ptr<image_writer> make_image_writer(image_kind kind, int fd, const std::string& path,
                                                const image_shape& shape) {
  if (kind == image_kind::png) return std::make_unique<png_writer>(fd, path, shape);
  return std::make_unique<exr_writer>(fd, path, shape);
}
