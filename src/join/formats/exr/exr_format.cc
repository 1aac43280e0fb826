#include "join/formats/exr/exr_format.h"

#include "imaging/exr_descriptor_stream.h"

#include "join/formats/exr/background_writer.h"
#include "join/formats/exr/exr_task_routing.h"
#include "concurrency/job_pool.h"

#include "join/formats/exr/exr_header.h"
#include "join/formats/exr/exr_structure.h"
#include "numeric/saturating.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/IexBaseExc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The header, read here before the library sees the file. The library would
// parse it too, but only after deciding how much to allocate; these checks
// come first, in the joiner's words, over the one header reader.

struct header_check {
  std::string problem;      // empty when fit
  bool incomplete = false;  // the bytes end inside the header
};

std::string check_channels(const unsigned char* value, std::size_t size) {
  byte_reader list(value, size);
  uint64_t at = 0;
  std::string name;
  std::size_t count = 0;
  for (;;) {
    if (read_exr_name(list, at, 255, name) != exr_name_read::read) return "damaged channel list";
    if (name.empty()) break;
    unsigned char entry[16];
    if (!list.read(at, entry, 16)) return "damaged channel list";
    at += 16;
    const int32_t type = little_endian32(entry);
    // Then pLinear and three reserved bytes.
    const int32_t x_sampling = little_endian32(entry + 8);
    const int32_t y_sampling = little_endian32(entry + 12);
    if (type < 0 || type > 2) return "channel " + name + " has an unknown pixel type";
    if (x_sampling != 1 || y_sampling != 1) {
      return "channel " + name + " is subsampled (x/y sampling other than 1), which the "
             "joiner can't interleave";
    }
    ++count;
  }
  return count == 0 ? "no channels" : "";
}

header_check check_header(const unsigned char* bytes, std::size_t size,
                          const image_limits& limits) {
  byte_reader file(bytes, size);
  unsigned char start[8];
  if (!file.read(0, start, 8)) return {truncated_file, true};
  if (little_endian32(start) != exr_magic) return {"not an OpenEXR file"};
  const uint32_t version = static_cast<uint32_t>(little_endian32(start + 4));
  if ((version & 0xff) != 2) return {"an OpenEXR version the joiner can't read"};
  if (version & exr_multi_part_flag) {
    return {"a multi-part OpenEXR file, which the joiner can't join (save one part per tile)"};
  }
  if (version & exr_deep_flag) return {"a deep OpenEXR file, which the joiner can't join"};
  if (version & ~uint32_t{0xff | exr_tiled_flag | exr_long_names_flag}) {
    return {"an OpenEXR version the joiner can't read"};
  }

  bool have_data = false, have_display = false, have_channels = false, have_tiles = false;
  exr_box data, display;
  std::string refusal;
  const exr_header_walk walk =
      walk_exr_header(file, exr_longest_name(version), [&](const exr_attribute& attribute) {
        const std::string& name = attribute.name;
        const std::string& type = attribute.type;
        const unsigned char* value = bytes + attribute.at;
        if ((name == "dataWindow" || name == "displayWindow") && type == "box2i" &&
            attribute.size == 16) {
          (name == "dataWindow" ? data : display) = exr_box_value(value);
          (name == "dataWindow" ? have_data : have_display) = true;
        } else if (name == "channels" && type == "chlist") {
          refusal = check_channels(value, attribute.size);
          have_channels = true;
        } else if (name == "compression" && type == "compression" && attribute.size == 1) {
          if (value[0] >= exr_compression_count) refusal = "an unknown OpenEXR compression";
        } else if (name == "tiles" && type == "tiledesc" && attribute.size == 9) {
          const exr_tile_description tiles = exr_tile_value(value);
          const int64_t tile_width = tiles.width;
          const int64_t tile_height = tiles.height;
          if (tile_width < 1 || tile_height < 1 || tile_width > limits.max_width ||
              tile_height > limits.max_height || tile_width * tile_height > limits.max_pixels ||
              tiles.level_mode > 2 || tiles.rounding_mode > 1) {
            refusal = "damaged OpenEXR tile description";
          }
          have_tiles = true;
        } else if (name == "type" && type == "string") {
          const std::string part_type(reinterpret_cast<const char*>(value), attribute.size);
          if (part_type.rfind("deep", 0) == 0) {
            refusal = "a deep OpenEXR file, which the joiner can't join";
          }
        }
        return refusal.empty();
      });
  switch (walk.fault) {
    case exr_header_fault::none: break;
    case exr_header_fault::stopped: return {refusal};
    case exr_header_fault::name_too_long:
    case exr_header_fault::negative_size: return {"damaged OpenEXR header"};
    case exr_header_fault::type_too_long:
      // The size's four bytes are looked for past the name's last byte read.
      return {size - walk.at < 4 ? truncated_file : "damaged OpenEXR header", true};
    default: return {truncated_file, true};  // the bytes end inside the header
  }
  if (!have_data || !have_display || !have_channels || ((version & exr_tiled_flag) && !have_tiles)) {
    return {"damaged OpenEXR header (a required attribute is missing)"};
  }
  const int64_t width = int64_t{data.x_max} - data.x_min + 1;
  const int64_t height = int64_t{data.y_max} - data.y_min + 1;
  if (width < 1 || height < 1) return {"damaged OpenEXR header (an empty data window)"};
  if (width > limits.max_width || height > limits.max_height ||
      width * height > limits.max_pixels) {
    return {std::to_string(width) + " x " + std::to_string(height) +
            " pixels is more than the joiner accepts"};
  }
  if (data != display) {
    return {"the data window differs from the display window, which the joiner can't place"};
  }
  return {};
}

// Reads the header's bytes, more while they end inside the header.
header_check check_file_header(const std::string& path, const image_limits& limits) {
  std::string reason;
  FILE* file = open_image_file(path, reason);
  if (file == nullptr) return {reason};
  std::vector<unsigned char> bytes;
  header_check check;
  for (std::size_t want = 1 << 16; want <= (std::size_t{1} << 26); want *= 4) {
    const std::size_t had = bytes.size();
    bytes.resize(want);
    const std::size_t got = std::fread(bytes.data() + had, 1, want - had, file);
    bytes.resize(had + got);
    check = check_header(bytes.data(), bytes.size(), limits);
    if (!check.incomplete || got < want - had) break;
  }
  if (std::ferror(file)) check = {std::strerror(errno)};
  std::fclose(file);
  if (check.incomplete && check.problem.empty()) check.problem = "damaged OpenEXR header";
  return check;
}

// ---------------------------------------------------------------------------
// Channels and rows

sample_kind kind_of(Imf::PixelType type) {
  switch (type) {
    case Imf::HALF: return sample_kind::half;
    case Imf::FLOAT: return sample_kind::float32;
    default: return sample_kind::uint32;
  }
}

Imf::PixelType pixel_type_of(sample_kind kind) {
  switch (kind) {
    case sample_kind::half: return Imf::HALF;
    case sample_kind::float32: return Imf::FLOAT;
    default: return Imf::UINT;
  }
}

class exr_source final : public row_source {
 public:
  exr_source(const std::string& path, const image_limits& limits) : path_(path) {
    const header_check check = check_file_header(path, limits);
    if (!check.problem.empty()) throw image_error(path + ": " + check.problem);
    // The library's own limits as well, for what the header check cannot
    // see. They are process-wide and sources open on several threads: set
    // once, from the first limits (a process uses one set).
    static std::once_flag library_limits;
    std::call_once(library_limits, [&] {
      Imf::Header::setMaxImageSize(static_cast<int>(limits.max_width),
                                   static_cast<int>(limits.max_height));
      Imf::Header::setMaxTileSize(static_cast<int>(limits.max_width),
                                  static_cast<int>(limits.max_height));
    });
    try {
      // No threads of its own: the joiner decodes many files side by side.
      file_ = std::make_unique<Imf::InputFile>(path.c_str(), 0);
      const Imf::Header& header = file_->header();
      const Imath::Box2i window = header.dataWindow();
      first_x_ = window.min.x;
      first_y_ = window.min.y;
      description_.width = window.max.x - window.min.x + 1;
      description_.height = window.max.y - window.min.y + 1;
      // A scanline file is decoded a line block at a time, a tiled one a
      // row of tiles at a time.
      description_.block_rows = header.hasTileDescription()
                                    ? static_cast<int32_t>(header.tileDescription().ySize)
                                    : exr_lines_per_block(header.compression());
      for (auto channel = header.channels().begin(); channel != header.channels().end();
           ++channel) {
        description_.channels.push_back({channel.name(), kind_of(channel.channel().type)});
      }
      pixel_bytes_ = pixel_bytes(description_);
      for (const channel_description& channel : description_.channels) {
        types_.push_back(pixel_type_of(channel.kind));
      }

      auto display = std::make_shared<exr_display>();
      display->compression = header.compression();
      display->pixel_aspect_ratio = header.pixelAspectRatio();
      display->screen_window_center = header.screenWindowCenter();
      display->screen_window_width = header.screenWindowWidth();
      if (Imf::hasChromaticities(header)) display->chromaticities = Imf::chromaticities(header);
      if (Imf::hasWhiteLuminance(header)) display->white_luminance = Imf::whiteLuminance(header);
      description_.display = std::move(display);
    } catch (const std::exception& error) {
      throw image_error(path + ": " + failure_words(error));
    }
  }

  const image_description& description() const override { return description_; }

  // The library decodes straight into the caller's row: the frame buffer's
  // slices have the caller's pixel stride, and a row stride learnt from the
  // two calls before, so that successive rows (side by side in a band, or N
  // output rows apart when interleaved) need no new frame buffer.
  void read_row(unsigned char* first, std::size_t pixel_stride) override {
    if (next_row_ >= description_.height) throw image_error(path_ + ": read past the last row");
    const int y = first_y_ + next_row_;
    try {
      if (first != expected_first_ || pixel_stride != frame_pixel_stride_) {
        const bool regular = pixel_stride == frame_pixel_stride_ && last_first_ != nullptr &&
                             first > last_first_;
        place_rows(first, pixel_stride, regular ? static_cast<std::size_t>(first - last_first_) : 0,
                   y);
      }
      file_->readPixels(y);
    } catch (const std::exception& error) {
      throw image_error(path_ + ": " + failure_words(error));
    }
    last_first_ = first;
    expected_first_ = first + frame_row_stride_;
    ++next_row_;
  }

 private:
  std::string path_;
  std::unique_ptr<Imf::InputFile> file_;
  image_description description_;
  std::size_t pixel_bytes_ = 0;
  int32_t first_x_ = 0;
  int32_t first_y_ = 0;
  int32_t next_row_ = 0;
  std::vector<Imf::PixelType> types_;  // by channel, in the file's order
  // Where the frame buffer puts the next row, and the last row's place.
  unsigned char* expected_first_ = nullptr;
  unsigned char* last_first_ = nullptr;
  std::size_t frame_pixel_stride_ = 0;
  std::size_t frame_row_stride_ = 0;

  // Pixel (x, y) of the file lands at first + (x − first x) × pixel_stride
  // + (y − row) × row_stride. The base address lies outside the row when the
  // data window does not start at 0, as the library expects; it is formed
  // as an integer, never dereferenced.
  void place_rows(unsigned char* first, std::size_t pixel_stride, std::size_t row_stride,
                  int row) {
    const intptr_t base = reinterpret_cast<intptr_t>(first) -
                          static_cast<intptr_t>(first_x_) * static_cast<intptr_t>(pixel_stride) -
                          static_cast<intptr_t>(row) * static_cast<intptr_t>(row_stride);
    Imf::FrameBuffer frame;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < types_.size(); ++i) {
      frame.insert(description_.channels[i].name,
                   Imf::Slice(types_[i], reinterpret_cast<char*>(base + offset), pixel_stride,
                              row_stride));
      offset += sample_bytes(description_.channels[i].kind);
    }
    file_->setFrameBuffer(frame);
    frame_pixel_stride_ = pixel_stride;
    frame_row_stride_ = row_stride;
  }
};

class exr_sink final : public row_sink {
 public:
  exr_sink(int fd, const std::string& path, const image_description& output,
           const std::string* location, job_pool& pool)
      : path_(path), stream_(fd, path) {
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(output.width - 1, output.height - 1));
    exr_display display;
    if (auto kept = std::dynamic_pointer_cast<const exr_display>(output.display)) display = *kept;
    const int threads = static_cast<int>(pool.threads());
    try {
      Imf::Header header(window, window, display.pixel_aspect_ratio,
                         display.screen_window_center, display.screen_window_width,
                         Imf::INCREASING_Y, output_compression(display.compression));
      for (const channel_description& channel : output.channels) {
        header.channels().insert(channel.name, Imf::Channel(pixel_type_of(channel.kind)));
      }
      if (display.chromaticities) Imf::addChromaticities(header, *display.chromaticities);
      if (display.white_luminance) Imf::addWhiteLuminance(header, *display.white_luminance);
      // A string attribute holds any bytes: its length is stored.
      if (location != nullptr) header.insert("wztileLocation", Imf::StringAttribute(*location));
      // The output compresses its line blocks on the joiner's pool, through
      // the library's (the tiles are opened without threads of their own);
      // the background writer's thread writes them in order.
      if (threads > 1) routing_.emplace(pool);
      // The library keeps twice as many line blocks in flight as the
      // threads it is told of, each with its own buffers: as many blocks as
      // threads keep them all busy, for less memory.
      file_ = std::make_unique<Imf::OutputFile>(stream_, header,
                                                threads > 1 ? (threads + 1) / 2 : 0);
    } catch (const std::exception& error) {
      throw image_error(path + ": " + failure_words(error));
    }
    for (const channel_description& channel : output.channels) {
      channels_.push_back({channel.name, pixel_type_of(channel.kind), pixel_bytes_});
      pixel_bytes_ += sample_bytes(channel.kind);
    }
    row_bytes_ = static_cast<std::size_t>(output.width) * pixel_bytes_;
    width_ = output.width;
    // A pool gains only from a call that spans many line blocks (16 lines
    // for ZIP, 32 for PIZ), since each call waits for its last block: rows
    // are gathered for three blocks per thread, up to 256 MiB of them
    // (doc/performance.md, "OpenEXR batches").
    std::size_t batch_rows = 0;  // each band is encoded as it comes
    if (threads > 1) {
      const Imf::Compression compression = output_compression(display.compression);
      const std::size_t block = compression == Imf::ZIP_COMPRESSION   ? 16
                                : compression == Imf::PIZ_COMPRESSION ? 32
                                                                      : 1;
      const std::size_t cap = std::max<std::size_t>(block, (std::size_t{256} << 20) / row_bytes_);
      batch_rows = std::min(3 * block * static_cast<std::size_t>(threads), cap);
    }
    writer_.emplace(row_bytes_, batch_rows,
                    [this](const unsigned char* rows, std::size_t count) { encode(rows, count); });
  }

  void write_rows(const unsigned char* rows, std::size_t count) override {
    writer_->write_rows(rows, count);
  }

  void finish() override {
    writer_->finish();
    file_.reset();  // writes the line offset table
    if (!stream_.error().empty()) throw image_error(path_ + ": " + stream_.error());
  }

 private:
  void encode(const unsigned char* rows, std::size_t count) {
    try {
      Imf::FrameBuffer frame;
      for (const channel& c : channels_) {
        frame.insert(c.name, Imf::Slice::Make(c.type, rows + c.offset, Imath::V2i(0, next_row_),
                                              width_, static_cast<int64_t>(count), pixel_bytes_,
                                              row_bytes_));
      }
      file_->setFrameBuffer(frame);
      exr_task_routing::compress_here([&] { file_->writePixels(static_cast<int>(count)); });
    } catch (const std::exception& error) {
      throw image_error(path_ + ": " +
                        (stream_.error().empty() ? failure_words(error) : stream_.error()));
    }
    next_row_ += static_cast<int>(count);
  }

  struct channel {
    std::string name;
    Imf::PixelType type;
    std::size_t offset;
  };

  std::string path_;
  exr_descriptor_stream stream_;
  std::optional<exr_task_routing> routing_;  // outlives file_
  std::unique_ptr<Imf::OutputFile> file_;
  std::vector<channel> channels_;
  std::size_t pixel_bytes_ = 0;
  std::size_t row_bytes_ = 0;
  int64_t width_ = 0;
  int next_row_ = 0;
  // Last, so that it is destroyed first: it waits for its thread, which
  // uses the members above.
  std::optional<background_writer> writer_;
};

}  // namespace

std::string exr_display::display_difference(const display_metadata& other) const {
  const auto* exr = dynamic_cast<const exr_display*>(&other);
  if (exr == nullptr) return "another format";
  const auto same_chromaticities = [](const std::optional<Imf::Chromaticities>& a,
                                       const std::optional<Imf::Chromaticities>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  };
  // The attributes by the names the file gives them.
  std::string text;
  const auto differs = [&](bool same, const char* name) {
    if (!same) text += (text.empty() ? "" : ", ") + std::string(name);
  };
  differs(exr->pixel_aspect_ratio == pixel_aspect_ratio, "pixelAspectRatio");
  differs(exr->screen_window_center == screen_window_center, "screenWindowCenter");
  differs(exr->screen_window_width == screen_window_width, "screenWindowWidth");
  differs(same_chromaticities(exr->chromaticities, chromaticities), "chromaticities");
  differs(exr->white_luminance == white_luminance, "whiteLuminance");
  return text;
}

Imf::Compression output_compression(Imf::Compression tiles) {
  switch (tiles) {
    case Imf::NO_COMPRESSION:
    case Imf::RLE_COMPRESSION:
    case Imf::ZIPS_COMPRESSION:
    case Imf::ZIP_COMPRESSION:
    case Imf::PIZ_COMPRESSION:
      return tiles;
    default:
      return Imf::ZIP_COMPRESSION;
  }
}

std::string check_exr_header(const unsigned char* bytes, std::size_t size,
                             const image_limits& limits) {
  return check_header(bytes, size, limits).problem;
}

std::unique_ptr<row_source> open_exr_source(const std::string& path,
                                            const image_limits& limits) {
  return std::make_unique<exr_source>(path, limits);
}

std::unique_ptr<row_sink> create_exr_sink(int fd, const std::string& path,
                                          const image_description& output,
                                          const sink_options& options, job_pool& pool) {
  return std::make_unique<exr_sink>(fd, path, output, options.carried_location(true), pool);
}

namespace {

// The library's file, header and frame-buffer objects (measured, bench/),
// and its decoded and compressed copies of one block and the offset table.
uint64_t exr_decoder_bytes(const image_description& tile) {
  constexpr uint64_t decoder_state_bytes = 64 << 10;
  const uint64_t row = saturating_multiply(static_cast<uint64_t>(tile.width), pixel_bytes(tile));
  const uint64_t block = static_cast<uint64_t>(std::max<int32_t>(1, tile.block_rows));
  const uint64_t height = static_cast<uint64_t>(tile.height);
  return saturating_add(
      saturating_add(decoder_state_bytes, saturating_multiply(saturating_multiply(row, block), 2)),
      8 * (height / block + (height % block != 0)));
}

uint64_t exr_encoder_bytes(const image_description& output, unsigned threads,
                            const sink_options& options) {
  // The output's line blocks: 32 rows at most for the compressions it
  // writes (PIZ; ZIP has 16).
  constexpr uint64_t block = 32;
  // An output grows with its height: 44, 48 and 55 MiB for 100,000,
  // 200,000 and 400,000 rows at a width of 128, about 35 bytes a row.
  constexpr uint64_t bytes_a_row = 36;
  const uint64_t row = saturating_multiply(static_cast<uint64_t>(output.width), pixel_bytes(output));
  const uint64_t pool = std::max(1u, threads);
  // The rows gathered for the library and those it encodes (three blocks
  // a thread, up to 256 MiB, with more than one thread), its own line
  // buffers (decoded and compressed), and what it keeps for every row.
  uint64_t gathered = 0;
  if (pool > 1) {
    const uint64_t cap = std::max<uint64_t>(block, row == 0 ? 1 : (uint64_t{256} << 20) / row);
    gathered = saturating_multiply(saturating_multiply(std::min(3 * block * pool, cap), row), 2);
  }
  const uint64_t buffers =
      saturating_multiply(saturating_multiply(saturating_multiply(block, row), 2), pool);
  // The location document as a string attribute, five times at once as the
  // library opens the file (measured: 3.9 times): the header's, the output
  // file's copy of the header, and the header written into a string stream
  // (which grows by doubling) and copied out of it.
  const std::string* location = options.carried_location(true);
  const uint64_t attribute = location != nullptr ? 5 * static_cast<uint64_t>(location->size()) : 0;
  return saturating_add(
      saturating_add(saturating_add(gathered, buffers), attribute),
      saturating_multiply(static_cast<uint64_t>(output.height), bytes_a_row));
}

}  // namespace

namespace {

image_format exr_record() {
  image_format r;
  r.name = "OpenEXR";
  r.extensions = {".exr"};
  r.tile_extension = ".exr";
  r.structure_problem = exr_structure_problem;
  r.open_source = open_exr_source;
  r.create_sink = create_exr_sink;
  // The library's own share, with its thread pool: an 8-bit PNG join of
  // 100 tiles peaks at 11.6 MiB, the same join of OpenEXR tiles at 20 MiB.
  r.library_bytes = uint64_t{8} << 20;
  r.decoder_bytes = exr_decoder_bytes;
  r.encoder_bytes = exr_encoder_bytes;
  r.usage = "output.exr";
  return r;
}

}  // namespace

const image_format exr_format_record = exr_record();
