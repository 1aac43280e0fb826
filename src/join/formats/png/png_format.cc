// libpng reports an error by calling an error function that must not
// return; here it keeps the message and long-jumps back to the setjmp of the
// libpng call that failed (png_call). Between the two only libpng runs and
// no C++ object that owns anything is alive, so nothing leaks past the jump;
// the error is then thrown as an image_error from ordinary C++ code.
#include "join/formats/png/png_format.h"

#include "document/text_coding.h"
#include "imaging/byte_order.h"
#include "imaging/png_encoder.h"
#include "join/formats/png/png_display_check.h"
#include "join/formats/png/png_structure.h"
#include "join/formats/shared_options.h"
#include "document/write_all.h"
#include "numeric/saturating.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

namespace {

// The message of the last libpng error, kept until it is thrown, and the
// faults of the image data that libpng only warns about.
struct png_failure {
  char message[256] = "";
  bool extra_data = false;  // more data than the declared rows
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* failure = static_cast<png_failure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

// Most warnings (a known-incorrect sRGB profile, a bad ancillary chunk)
// describe a tile that is still readable. Those about the image data itself
// mean a file whose pixels cannot be trusted: they are kept, and refused
// once the last row is read.
void on_warning(png_structp png, png_const_charp message) {
  auto* failure = static_cast<png_failure*>(png_get_error_ptr(png));
  const std::string text = message;
  if (text.find("Extra compressed data") != std::string::npos ||
      text.find("Too much image data") != std::string::npos) {
    failure->extra_data = true;
  }
}

// Runs libpng calls; false when one of them reported an error.
template <typename Body>
bool png_call(png_structp png, Body body) {
  if (setjmp(png_jmpbuf(png))) return false;
  body();
  return true;
}

// A short file is told from a read error, so that the message says which.
void read_bytes(png_structp png, png_bytep data, png_size_t length) {
  FILE* file = static_cast<FILE*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, file) != length) {
    png_error(png, std::ferror(file) ? std::strerror(errno)
                                     : "the file ends early (truncated?)");
  }
}

// The display chunks, in libpng's list form: five letters each, NUL last.
std::string display_chunk_list() {
  std::string list;
  for (const char* type : png_display_chunk_types) list.append(type, 5);
  return list;
}

class png_source final : public row_source {
 public:
  png_source(const std::string& path, const image_limits& limits) : path_(path) {
    std::string reason;
    file_ = open_image_file(path, reason);
    if (file_ == nullptr) throw image_error(path + ": " + reason);
    png_byte signature[8];
    const std::size_t got = std::fread(signature, 1, sizeof signature, file_);
    if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
      std::fclose(file_);
      throw image_error(path + ": not a PNG file");
    }
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure_, on_error, on_warning);
    info_ = png_ ? png_create_info_struct(png_) : nullptr;
    if (info_ == nullptr) {
      png_destroy_read_struct(&png_, nullptr, nullptr);
      std::fclose(file_);
      throw image_error(path + ": out of memory");
    }
    try {
      read_header(limits);
    } catch (...) {
      release();
      throw;
    }
  }

  ~png_source() override { release(); }

  const image_description& description() const override { return description_; }

  void read_row(unsigned char* first, std::size_t pixel_stride) override {
    if (next_row_ >= description_.height) throw image_error(path_ + ": read past the last row");
    const std::size_t bytes = pixel_bytes(description_);
    // Packed rows go straight into the caller's row, spread-out ones
    // through a row of our own.
    const bool packed = pixel_stride == bytes;
    if (!packed && row_.empty()) row_.resize(row_bytes_);
    unsigned char* target = packed ? first : row_.data();
    if (description_.interlaced) {
      if (whole_.empty()) decode_whole();
      const unsigned char* stored =
          whole_.data() + static_cast<std::size_t>(next_row_) * stored_row_bytes_;
      if (!palette_.empty()) {
        expand_palette(stored, target);
      } else {
        std::memcpy(target, stored, row_bytes_);
      }
    } else if (!palette_.empty()) {
      if (indices_.empty()) indices_.resize(stored_row_bytes_);
      unsigned char* indices = indices_.data();
      if (!png_call(png_, [&] { png_read_row(png_, indices, nullptr); })) fail();
      expand_palette(indices, target);
    } else {
      if (!png_call(png_, [&] { png_read_row(png_, target, nullptr); })) fail();
    }
    if (!packed) {
      scatter_pixels(target, static_cast<std::size_t>(description_.width), bytes, first,
                     pixel_stride);
    }
    if (++next_row_ == description_.height && !description_.interlaced) finish();
  }

 private:
  [[noreturn]] void fail() { throw image_error(path_ + ": " + failure_.message); }

  // After the last row: the rest of the file read through IEND, so that
  // data beyond the declared rows is refused rather than ignored.
  void finish() {
    if (!png_call(png_, [&] { png_read_end(png_, nullptr); })) fail();
    if (failure_.extra_data) {
      throw image_error(path_ + ": more image data than its " +
                        std::to_string(description_.height) +
                        " rows (a damaged file? render it again)");
    }
  }

  // Palette indices to RGB (RGBA with tRNS), as libpng's expansion would
  // give them, but with an index past the palette refused: libpng gives it
  // black, and checks indices only for images it does not expand.
  void expand_palette(const unsigned char* indices, unsigned char* out) {
    const std::size_t colours = palette_.size() / 3;
    const bool alpha = !alpha_.empty();
    for (int32_t x = 0; x < description_.width; ++x) {
      const unsigned index = indices[x];
      if (index >= colours) {
        throw image_error(path_ + ": palette indices beyond its " + std::to_string(colours) +
                          "-colour palette (a damaged file? render it again)");
      }
      out[0] = palette_[3 * index];
      out[1] = palette_[3 * index + 1];
      out[2] = palette_[3 * index + 2];
      out += 3;
      if (alpha) *out++ = index < alpha_.size() ? alpha_[index] : 255;
    }
  }

  void release() {
    png_destroy_read_struct(&png_, &info_, nullptr);
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

  void read_header(const image_limits& limits) {
    png_set_read_fn(png_, file_, read_bytes);
    png_set_sig_bytes(png_, 8);
    // Refused in the header, before libpng allocates anything for the rows.
    png_set_user_limits(png_, static_cast<png_uint_32>(limits.max_width),
                        static_cast<png_uint_32>(limits.max_height));
    // Kept as they stand in the file, to be copied into the output.
    static const std::string display_chunks = display_chunk_list();
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_ALWAYS,
                                reinterpret_cast<png_const_bytep>(display_chunks.data()),
                                static_cast<int>(std::size(png_display_chunk_types)));
    int passes = 1;
    std::string ihdr;
    std::string plte;
    if (!png_call(png_, [&] {
          png_read_info(png_, info_);
          ihdr = stored_ihdr();
          png_colorp palette = nullptr;
          int entries = 0;
          if (png_get_color_type(png_, info_) == PNG_COLOR_TYPE_PALETTE &&
              png_get_PLTE(png_, info_, &palette, &entries) != 0 && entries > 0) {
            plte.assign(reinterpret_cast<const char*>(palette),
                        static_cast<std::size_t>(entries) * 3);
            palette_.assign(plte.begin(), plte.end());
            png_bytep alpha = nullptr;
            int alpha_count = 0;
            if (png_get_tRNS(png_, info_, &alpha, &alpha_count, nullptr) != 0 && alpha_count > 0) {
              alpha_.assign(alpha, alpha + alpha_count);
            }
            // Indices of 1, 2 or 4 bits one a byte; expanded here.
            png_set_packing(png_);
          } else {
            // Grey below 8 bits to 8, a tRNS colour key to alpha.
            png_set_expand(png_);
            // 16-bit samples in the program's layout, native-endian.
            if (png_get_bit_depth(png_, info_) == 16 && host_is_little_endian()) png_set_swap(png_);
          }
          passes = png_set_interlace_handling(png_);
          png_read_update_info(png_, info_);
        })) {
      fail();
    }
    const png_uint_32 width = png_get_image_width(png_, info_);
    const png_uint_32 height = png_get_image_height(png_, info_);
    const int color_type = palette_.empty() ? png_get_color_type(png_, info_)
                           : alpha_.empty() ? PNG_COLOR_TYPE_RGB
                                            : PNG_COLOR_TYPE_RGB_ALPHA;
    const int bit_depth = png_get_bit_depth(png_, info_);
    const int channels = static_cast<int>(png_channel_count(color_type));
    if (channels == 0 || (bit_depth != 8 && bit_depth != 16)) {
      throw image_error(path_ + ": a PNG colour type the joiner cannot assemble");
    }
    if (static_cast<int64_t>(width) * height > limits.max_pixels) {
      throw image_error(path_ + ": " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels is more than the joiner accepts");
    }
    description_.width = static_cast<int32_t>(width);
    description_.height = static_cast<int32_t>(height);
    const sample_kind kind = bit_depth == 16 ? sample_kind::uint16 : sample_kind::uint8;
    for (const char* name = png_channel_names(color_type); *name != '\0'; ++name) {
      description_.channels.push_back({std::string(1, *name), kind});
    }
    description_.interlaced = passes > 1;
    stored_row_bytes_ = png_get_rowbytes(png_, info_);
    row_bytes_ = static_cast<std::size_t>(width) * pixel_bytes(description_);

    auto display = std::make_shared<png_display>();
    png_unknown_chunkp chunks = nullptr;
    const int count = png_get_unknown_chunks(png_, info_, &chunks);
    for (int i = 0; i < count; ++i) {
      png_chunk chunk{std::string(reinterpret_cast<const char*>(chunks[i].name), 4),
                      std::string(reinterpret_cast<const char*>(chunks[i].data),
                                  chunks[i].size)};
      // sBIT has one byte per channel of the stored colour type: a palette
      // expanded to RGBA through tRNS no longer matches it.
      if (chunk.type == "sBIT" && chunk.data.size() != static_cast<std::size_t>(channels)) {
        continue;
      }
      display->chunks.push_back(std::move(chunk));
    }
    // The chunks are copied, never parsed, so libpng is asked about them
    // apart; the ones it finds invalid stay out of the output.
    description_.invalid_display = invalid_display_chunks(ihdr, plte, display->chunks);
    const std::vector<std::string>& invalid = description_.invalid_display;
    display->chunks.erase(std::remove_if(display->chunks.begin(), display->chunks.end(),
                                         [&](const png_chunk& chunk) {
                                           return std::find(invalid.begin(), invalid.end(),
                                                            chunk.type) != invalid.end();
                                         }),
                          display->chunks.end());
    description_.display = std::move(display);
  }

  // The IHDR chunk's data as the file has it (before the expansions).
  std::string stored_ihdr() {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0, color_type = 0, interlace = 0, compression = 0, filter = 0;
    png_get_IHDR(png_, info_, &width, &height, &depth, &color_type, &interlace, &compression,
                 &filter);
    std::string data;
    for (const png_uint_32 value : {width, height}) {
      for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>(value >> shift);
    }
    for (const int byte : {depth, color_type, compression, filter, interlace}) {
      data += static_cast<char>(byte);
    }
    return data;
  }

  // Adam7 delivers rows only after its last pass: the whole image is
  // decoded at once and served from memory.
  void decode_whole() {
    const std::size_t height = static_cast<std::size_t>(description_.height);
    whole_.resize(height * stored_row_bytes_);
    std::vector<png_bytep> rows(height);
    for (std::size_t y = 0; y < height; ++y) rows[y] = whole_.data() + y * stored_row_bytes_;
    png_bytepp pointers = rows.data();
    if (!png_call(png_, [&] { png_read_image(png_, pointers); })) fail();
    finish();
  }

  std::string path_;
  FILE* file_ = nullptr;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  png_failure failure_;
  image_description description_;
  std::size_t row_bytes_ = 0;         // a row as delivered
  std::size_t stored_row_bytes_ = 0;  // a row as libpng decodes it
  std::vector<unsigned char> palette_;  // RGB triples of a palette image
  std::vector<unsigned char> alpha_;    // its tRNS alphas
  std::vector<unsigned char> indices_;  // one row of palette indices
  int32_t next_row_ = 0;
  std::vector<unsigned char> row_;    // one row, for pixels spread out
  std::vector<unsigned char> whole_;  // an interlaced image, decoded
};

int color_type_of(const image_description& image) {
  std::string names;
  for (const channel_description& channel : image.channels) names += channel.name;
  for (int type : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                   PNG_COLOR_TYPE_RGB_ALPHA}) {
    if (names == png_channel_names(type)) return type;
  }
  return -1;
}

// The output goes through the project's parallel writer rather than libpng's,
// which filters and deflates on one thread (see png_parallel_writer.h).
class png_sink final : public row_sink {
 public:
  png_sink(int fd, const std::string& path, const image_description& output,
           const png_options& options, const print_options* print,
           const std::string* location, job_pool& pool)
      : path_(path),
        fd_(fd) {
    const int color_type = color_type_of(output);
    const sample_kind kind = output.channels.empty() ? sample_kind::half : output.channels[0].kind;
    for (const channel_description& channel : output.channels) {
      if (channel.kind != kind) throw image_error(path + ": PNG can't hold " + kind_text(output));
    }
    if (color_type < 0 || (kind != sample_kind::uint8 && kind != sample_kind::uint16)) {
      throw image_error(path + ": PNG can't hold " + kind_text(output));
    }
    png_image_format format;
    format.width = static_cast<uint32_t>(output.width);
    format.height = static_cast<uint32_t>(output.height);
    format.bit_depth = kind == sample_kind::uint16 ? 16 : 8;
    format.colour_type = static_cast<uint8_t>(color_type);
    png_write_options write_options;
    write_options.level = options.level;
    write_options.filter = options.filter.value_or(default_png_filter(format.bit_depth));
    std::vector<png_chunk> chunks;
    if (auto display = std::dynamic_pointer_cast<const png_display>(output.display)) {
      chunks = display->chunks;
    }
    if (print != nullptr) {
      png_chunk phys{"pHYs", phys_data(print->resolution)};
      auto kept = std::find_if(chunks.begin(), chunks.end(),
                               [](const png_chunk& chunk) { return chunk.type == "pHYs"; });
      if (kept != chunks.end()) {
        *kept = std::move(phys);
      } else {
        chunks.push_back(std::move(phys));
      }
    }
    // The print's own text: the tiles' text chunks are never copied. iTXt
    // holds UTF-8 without a NUL; other bytes go in base64 under a keyword
    // of their own.
    if (location != nullptr) {
      chunks.push_back(utf8_without_nul(*location)
                           ? png_compressed_text_chunk("wztile-location", *location)
                           : png_compressed_text_chunk("wztile-location-base64",
                                                       base64_text(*location)));
    }
    try {
      writer_ = std::make_unique<png_parallel_writer>(
          format, chunks, write_options, pool,
          [this](const uint8_t* bytes, size_t size) { put(bytes, size); });
    } catch (const std::invalid_argument& e) {
      throw image_error(path + ": " + e.what());
    }
  }

  void write_rows(const unsigned char* rows, std::size_t count) override {
    writer_->write_rows(rows, count);
  }

  void finish() override { writer_->finish(); }

 private:
  void put(const uint8_t* bytes, size_t size) {
    if (const int error = write_all(fd_, bytes, size)) {
      throw image_error(path_ + ": " + std::strerror(error));
    }
  }

  std::string path_;
  int fd_;
  std::unique_ptr<png_parallel_writer> writer_;
};

}  // namespace

std::string png_display::display_difference(const display_metadata& other) const {
  const auto* png = dynamic_cast<const png_display*>(&other);
  if (png == nullptr) return "another format";
  // The chunk types that one has and the other lacks or holds otherwise,
  // in this one's order and then the other's.
  std::vector<std::string> types;
  auto compare = [&](const std::vector<png_chunk>& mine, const std::vector<png_chunk>& theirs) {
    for (const png_chunk& chunk : mine) {
      const bool same = std::find(theirs.begin(), theirs.end(), chunk) != theirs.end();
      if (!same && std::find(types.begin(), types.end(), chunk.type) == types.end()) {
        types.push_back(chunk.type);
      }
    }
  };
  compare(chunks, png->chunks);
  compare(png->chunks, chunks);
  std::string text;
  for (const std::string& type : types) text += (text.empty() ? "" : ", ") + type;
  // The same chunks in another order.
  if (text.empty() && png->chunks != chunks) text = "the order of the display chunks";
  return text;
}

std::optional<print_resolution> png_display::resolution() const {
  for (const png_chunk& chunk : chunks) {
    if (chunk.type == "pHYs") return resolution_from_phys(chunk.data);
  }
  return std::nullopt;
}

bool png_display::marked_srgb() const {
  return std::any_of(chunks.begin(), chunks.end(),
                     [](const png_chunk& chunk) { return chunk.type == "sRGB"; });
}

// iCCP: the profile's name (1 to 79 bytes), a NUL, the compression method
// (0, deflate) and the profile as a zlib stream.
std::string png_display::icc_profile() const {
  for (const png_chunk& chunk : chunks) {
    if (chunk.type != "iCCP") continue;
    const std::size_t name_end = chunk.data.find('\0');
    if (name_end == std::string::npos || name_end + 2 > chunk.data.size() ||
        chunk.data[name_end + 1] != 0) {
      throw image_error("tile (0, 0)'s ICC profile (iCCP) is malformed");
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data.data() + name_end + 2));
    z.avail_in = static_cast<uInt>(chunk.data.size() - name_end - 2);
    // Profiles are kilobytes, rarely megabytes: a stream that inflates past
    // this is not one.
    constexpr std::size_t largest = std::size_t{64} << 20;
    std::string profile;
    char buffer[16384];
    int status = Z_OK;
    while (status == Z_OK && profile.size() <= largest) {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      status = inflate(&z, Z_NO_FLUSH);
      profile.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END) throw image_error("tile (0, 0)'s ICC profile (iCCP) does not inflate");
    return profile;
  }
  return {};
}

std::unique_ptr<row_source> open_png_source(const std::string& path,
                                            const image_limits& limits) {
  return std::make_unique<png_source>(path, limits);
}

std::unique_ptr<row_sink> create_png_sink(int fd, const std::string& path,
                                          const image_description& output,
                                          const sink_options& options, job_pool& pool) {
  const png_options* asked = options.find<png_options>();
  return std::make_unique<png_sink>(fd, path, output, asked ? *asked : png_options{},
                                    options.find<print_options>(),
                                    options.carried_location(true), pool);
}

namespace {

// libpng's structures and zlib's inflate state with its 32 KiB window
// (measured, bench/), and libpng's current and previous row with the
// joiner's own row, where a stratified tile's pixels are spread out.
uint64_t png_decoder_bytes(const image_description& tile) {
  constexpr uint64_t decoder_state_bytes = 56 << 10;
  const uint64_t row = saturating_multiply(static_cast<uint64_t>(tile.width), pixel_bytes(tile));
  return saturating_add(decoder_state_bytes, saturating_multiply(row, 3));
}

// The location's iTXt chunk, held until the file is written: its data
// sized for deflate's worst case, from the document's base64 when it is
// no text iTXt can hold (the base64 held while it is compressed). The
// deflate state is let go before the first row is taken.
uint64_t png_location_bytes(const std::string& document) {
  uint64_t text = document.size();
  uint64_t base64 = 0;
  if (!utf8_without_nul(document)) text = base64 = (text + 2) / 3 * 4;
  return saturating_add(compressBound(static_cast<uLong>(text)), base64);
}

uint64_t png_encoder_bytes(const image_description& output, unsigned threads,
                            const sink_options& options) {
  const std::string* location = options.carried_location(true);
  return saturating_add(
      png_parallel_writer_memory(
          saturating_multiply(static_cast<uint64_t>(output.width), pixel_bytes(output)),
          static_cast<uint64_t>(output.height), threads),
      location != nullptr ? png_location_bytes(*location) : 0);
}

// The filters' words, in the enumeration's order.
constexpr option_word filter_words[] = {
    {png_filter_name(png_filter::none), static_cast<int>(png_filter::none)},
    {png_filter_name(png_filter::sub), static_cast<int>(png_filter::sub)},
    {png_filter_name(png_filter::up), static_cast<int>(png_filter::up)},
    {png_filter_name(png_filter::average), static_cast<int>(png_filter::average)},
    {png_filter_name(png_filter::paeth), static_cast<int>(png_filter::paeth)},
    {png_filter_name(png_filter::adaptive), static_cast<int>(png_filter::adaptive)}};
static_assert(std::size(filter_words) == std::size(every_png_filter), "a word for every filter");

constexpr option_declaration filter_declaration() {
  option_declaration d;
  d.name = "filter";
  d.argument = "F";
  d.what = "PNG filter";
  d.take_words(filter_words);
  d.help =
      "PNG row filter: none, sub, up, average, paeth or adaptive;\n"
      "default none for 8-bit output, sub for 16-bit";
  return d;
}

constexpr option_declaration filter_option = filter_declaration();

void store_level(const option_value& value, sink_options& options) {
  options.edit<png_options>().level = static_cast<int>(value.number);
}

void store_filter(const option_value& value, sink_options& options) {
  options.edit<png_options>().filter = static_cast<png_filter>(value.number);
}

// An image in memory as the pyramid's tiles have always been written: "up"
// for every row but the first (smooth renders deflate far smaller so, and a
// tile is too small for a per-row choice to pay), deflated whole by
// libdeflate at level 6, in one IDAT chunk.
std::string encode_png_image(const pixel_image& image) {
  static const uint8_t colour_types[] = {0, 0, 4, 2, 6};  // by channels
  if (image.channels < 1 || image.channels > 4) throw image_error("PNG takes 1 to 4 channels");
  png_image_format format;
  format.width = static_cast<uint32_t>(image.width);
  format.height = static_cast<uint32_t>(image.height);
  format.colour_type = colour_types[image.channels];
  png_encoding encoding;
  encoding.filter = png_filter::up;
  encoding.first_row_unfiltered = true;
  encoding.deflater = png_deflater::libdeflate_whole;
  encoding.idat_bytes = png_max_idat_data;
  try {
    return encode_png(format, {}, encoding, image.samples.data());
  } catch (const std::bad_alloc&) {
    throw image_error("out of memory");
  } catch (const std::exception& error) {
    throw image_error(std::string("PNG encoder: ") + error.what());
  }
}

image_format png_record() {
  image_format r;
  r.name = "PNG";
  r.extensions = {".png"};
  r.tile_extension = ".png";
  r.options = {
      taking(deflate_level_option, store_level, png_default_level_text),
      taking(filter_option, store_filter),
      taking(print_dpi_option, store_print_dpi),
  };
  r.structure_problem = png_structure_problem;
  r.open_source = open_png_source;
  r.create_sink = create_png_sink;
  r.library_bytes = 0;  // libpng and zlib are part of the program's own share
  r.decoder_bytes = png_decoder_bytes;
  r.encoder_bytes = png_encoder_bytes;
  r.usage = "output.png";
  r.encode_image = encode_png_image;
  return r;
}

}  // namespace

const image_format png_format_record = png_record();
