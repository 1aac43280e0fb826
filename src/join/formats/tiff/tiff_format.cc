/*
 * Turns the description of the joined image and the stored options into a running TIFF writer, and
 * ties that to the command line through a format record. The store functions fill tiff_options
 * inside sink_options, and create_tiff_sink reads them back. The sink's constructor checks the
 * channels and gathers resolution, location and colour profile before it creates the writer; after
 * that, rows and the final call are only passed on. The memory estimate starts from the same
 * description and location as the sink, so the two must change together.
 */
#include "join/formats/tiff/tiff_format.h"

#include "join/formats/shared_options.h"
#include "join/formats/tiff/tiff_location.h"
#include "join/formats/tiff/tiff_srgb_profile.h"
#include "join/formats/tiff/tiff_writer.h"
#include "numeric/saturating.h"

#include <stdexcept>
#include <utility>

namespace {

// Samples per pixel for the PNG tiles' channels, in their order; 0 for
// any other.
uint16_t samples_per_pixel(const image_description& output) {
  // Joining the names tests their order as well as their number: R, G, B gives "RGB" and 3, but B,
  // G, R gives "BGR" and 0.
  std::string names;
  for (const channel_description& channel : output.channels) names += channel.name;
  if (names == "Y") return 1;
  if (names == "YA") return 2;
  if (names == "RGB") return 3;
  if (names == "RGBA") return 4;
  return 0;
}

// The TIFF that holds `output`'s samples as they are.
tiff_image_format tiff_format_of(const image_description& output) {
  // Without channels the kind is one the sink refuses, so channels[0] is never read from an empty
  // list.
  const sample_kind kind = output.channels.empty() ? sample_kind::half : output.channels[0].kind;
  tiff_image_format format;
  format.width = static_cast<uint32_t>(output.width);
  format.height = static_cast<uint32_t>(output.height);
  format.samples_per_pixel = samples_per_pixel(output);
  // Every kind but uint16 comes out as 8 bits. The sink's constructor refuses kinds other than
  // uint8 and uint16 before the writer sees the format.
  format.bits_per_sample = kind == sample_kind::uint16 ? 16 : 8;
  return format;
}

// Adapts tiff_parallel_writer to row_sink. The writer is made in the constructor, so unsuitable
// channels or a refused tag fail before the first row. Write failures become image_error with the
// path in front.
class tiff_sink final : public row_sink {
 public:
  tiff_sink(int fd, const std::string& path, const image_description& output,
            const tiff_options& options, const print_options* print,
            const std::string* location, job_pool& pool)
      : path_(path) {
    const sample_kind kind = output.channels.empty() ? sample_kind::half : output.channels[0].kind;
    bool one_kind = true;
    // The writer takes a single bits_per_sample for all channels, so a mix such as 8-bit colour
    // with 16-bit alpha can't be described.
    for (const channel_description& channel : output.channels) one_kind &= channel.kind == kind;
    const tiff_image_format format = tiff_format_of(output);
    if (!one_kind || format.samples_per_pixel == 0 ||
        (kind != sample_kind::uint8 && kind != sample_kind::uint16)) {
      throw image_error(path + ": TIFF output can't hold " + kind_text(output));
    }
    tiff_write_options write_options;
    write_options.compression = options.compression;
    write_options.level = options.level;
    write_options.force_bigtiff = options.bigtiff;
    std::optional<print_resolution> resolution;
    // The print options win over the tile's own resolution. With neither, the optional stays empty
    // and the writer sets no resolution tags.
    if (print != nullptr) {
      resolution = print->resolution;
    } else if (output.display) {
      resolution = output.display->resolution();
    }
    if (resolution) write_options.resolution = tiff_resolution_of(*resolution);
    if (location != nullptr) {
      // One of the two strings at most is filled, so the file gets one location tag; an empty
      // string makes the writer leave its tag out.
      tiff_location_tags tags = tiff_location_tags_for(*location);
      write_options.description = std::move(tags.description);
      write_options.xmp_packet = std::move(tags.xmp_packet);
    }
    // Making the profile is inside the try as well, since its image_error doesn't name the file.
    try {
      if (output.display) {
        write_options.icc_profile = output.display->icc_profile();
        // A profile the tiles carry is kept. One is made only for tiles that are marked sRGB
        // without a profile, and 1 or 2 samples mean grey, which needs the grey profile.
        if (write_options.icc_profile.empty() && output.display->marked_srgb()) {
          write_options.icc_profile = srgb_icc_profile(format.samples_per_pixel <= 2);
        }
      }
      writer_ = std::make_unique<tiff_parallel_writer>(fd, format, write_options, pool);
    } catch (const image_error& error) {
      throw image_error(path + ": " + error.what());
    } catch (const std::invalid_argument& error) {
      // The writer reports a bad shape or level this way, such as a width of 0; callers get it as
      // image_error like the rest.
      throw image_error(path + ": " + error.what());
    } catch (const tiff_write_error& error) {
      throw image_error(path + ": " + error.what());
    }
    // The note is for a BigTIFF chosen by size only; a user who forced it already knows.
    if (writer_->bigtiff() && !options.bigtiff) {
      note_ = path + ": BigTIFF, since it could pass 4 GiB; some older programs can't read it";
    }
  }

  void write_rows(const unsigned char* rows, std::size_t count) override {
    try {
      writer_->write_rows(rows, count);
    } catch (const tiff_write_error& error) {
      throw image_error(path_ + ": " + error.what());
    }
  }

  void finish() override {
    try {
      writer_->finish();
    } catch (const tiff_write_error& error) {
      throw image_error(path_ + ": " + error.what());
    }
  }

  std::string note() const override { return note_; }

 private:
  std::string path_;
  std::string note_;
  std::unique_ptr<tiff_parallel_writer> writer_;
};

}  // namespace

std::unique_ptr<row_sink> create_tiff_sink(int fd, const std::string& path,
                                           const image_description& output,
                                           const sink_options& options, job_pool& pool) {
  // With no TIFF options found, the defaults apply: deflate, the level unset and BigTIFF by size.
  const tiff_options* asked = options.find<tiff_options>();
  return std::make_unique<tiff_sink>(fd, path, output, asked ? *asked : tiff_options{},
                                     options.find<print_options>(),
                                     options.carried_location(true), pool);
}

namespace {

uint64_t tiff_encoder_bytes(const image_description& output, unsigned threads,
                             const sink_options& options) {
  tiff_image_format format = tiff_format_of(output);
  // Channels it cannot hold are refused by the sink; the figure still
  // counts them.
  format.samples_per_pixel = static_cast<uint16_t>(output.channels.size());
  // The same call as in create_tiff_sink, so the estimate counts the document that the sink will
  // carry.
  const std::string* location = options.carried_location(true);
  return saturating_add(tiff_parallel_writer_memory(format, threads),
                        location != nullptr ? tiff_location_bytes(*location) : 0);
}

// Each word stands for its enumerator's integer, which store_compression casts back, so a new
// enumerator needs a word here to be reachable.
constexpr option_word compression_words[] = {
    {"deflate", static_cast<int>(tiff_compression::deflate)},
    {"none", static_cast<int>(tiff_compression::none)}};

constexpr option_declaration compression_declaration() {
  option_declaration d;
  d.name = "compression";
  d.argument = "C";
  d.what = "compression";
  d.take_words(compression_words);
  d.help =
      "TIFF compression: deflate (with the horizontal predictor;\n"
      "the default) or none";
  return d;
}

// Takes no argument: giving the option is the whole request, so store_bigtiff ignores the value.
constexpr option_declaration bigtiff_declaration() {
  option_declaration d;
  d.name = "bigtiff";
  d.help =
      "write a BigTIFF (default: only when the file could pass\n"
      "4 GiB)";
  return d;
}

constexpr option_declaration compression_option = compression_declaration();
constexpr option_declaration bigtiff_option = bigtiff_declaration();

void store_level(const option_value& value, sink_options& options) {
  // Assigning makes the optional hold a value, so an explicit 0 (stored) stays distinct from no
  // level given.
  options.edit<tiff_options>().level = static_cast<int>(value.number);
}

void store_compression(const option_value& value, sink_options& options) {
  options.edit<tiff_options>().compression = static_cast<tiff_compression>(value.number);
}

void store_bigtiff(const option_value&, sink_options& options) {
  options.edit<tiff_options>().bigtiff = true;
}

// The record below gives the default as text, which can't follow the constant by itself; changing
// one alone stops the build here.
static_assert(tiff_default_level == 7, "the record's default says 7");

image_format tiff_record() {
  image_format r;
  r.name = "TIFF";
  r.extensions = {".tif", ".tiff"};
  r.tile_extension = ".png";
  r.options = {
      taking(deflate_level_option, store_level, "7"),
      taking(compression_option, store_compression),
      taking(bigtiff_option, store_bigtiff),
      taking(print_dpi_option, store_print_dpi),
  };
  // Written, never read: no structure walk, no source, no decoder.
  r.create_sink = create_tiff_sink;
  r.library_bytes = 0;  // libtiff is part of the program's own share
  r.encoder_bytes = tiff_encoder_bytes;
  r.usage = "output.tif";
  return r;
}

}  // namespace

// Filled at program start. The shared and local option declarations are constexpr, so they are
// ready whatever order the source files are initialised in.
const image_format tiff_format_record = tiff_record();
