#include "concurrency/job_pool.h"
#include "document/path_parts.h"
#include "join/formats/pyramid/level_builder.h"
#include "join/formats/pyramid/pyramid_documents.h"
#include "join/formats/pyramid/pyramid_folder.h"
#include "join/formats/pyramid/pyramid_format.h"
#include "join/formats/pyramid/pyramid_geometry.h"
#include "join/formats/pyramid/pyramid_options.h"
#include "join/formats/pyramid/pyramid_pixels.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#ifndef WZTILE_VIEWER_FROM_BIN
#define WZTILE_VIEWER_FROM_BIN "../share/wztile/openseadragon"
#endif
#ifndef WZTILE_VIEWER_BUILD_DIR
#define WZTILE_VIEWER_BUILD_DIR ""
#endif

namespace {

namespace fs = std::filesystem;

bool exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

// The names the pyramid at `path` stands at; the folder empty for a IIIF
// layout without a folder of its own, which the plan refuses.
pyramid_names names_of_output(const std::string& path, pyramid_layout layout) {
  if (layout == pyramid_layout::iiif) {
    const fs::path folder = fs::path(path).parent_path();
    const std::string last = folder.filename().string();
    if (folder.empty() || last == "." || last == ".." || last.empty()) return {};
    return {folder.string(), "", ""};
  }
  const std::string base = path.substr(0, path.size() - 4);
  return {base + "_files", path, base + ".html"};
}

// Whether an earlier pyramid stands at `names`: its descriptor (in the
// folder while a cut commit is mended).
bool holds_pyramid(const pyramid_names& names) {
  if (names.descriptor.empty()) return exists(names.folder + "/info.json");
  return exists(names.descriptor) || exists(names.folder + "/" + hidden_descriptor);
}

// The folder of openseadragon.min.js: where the package installs it beside
// the program's bin/, then where the build put it.
std::string find_viewer_library(const std::string& shown) {
  std::vector<std::string> candidates;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) candidates.push_back((program.parent_path() / WZTILE_VIEWER_FROM_BIN).lexically_normal());
  if (*WZTILE_VIEWER_BUILD_DIR) candidates.push_back(WZTILE_VIEWER_BUILD_DIR);
  std::string tried;
  for (const std::string& folder : candidates) {
    if (exists(folder + "/openseadragon.min.js")) return folder;
    tried += (tried.empty() ? "" : " or ") + folder;
  }
  throw image_error(shown + ": the viewer page's library openseadragon.min.js is not in " +
                    tried + " (scripts/install-deps.sh installs it)");
}

struct pyramid_plan {
  pyramid_layout layout = pyramid_layout::deep_zoom;
  pyramid_description description;
  tile_quality quality;
  std::string iiif_id;        // asked, or the folder's file: URI
  bool id_asked = false;
  int channels = 0;
  bool sixteen_bit = false;
  // An OpenEXR print's channels made web samples, in the pyramid's order;
  // empty for a PNG print, whose samples pass as they are.
  std::vector<linear_channel> linear;
  std::size_t pixel_bytes = 0;  // of the print's rows
  std::string shown;          // the output as given
  pyramid_names names;        // where it is put in place
  std::string title;
  std::string library;        // the viewer library's folder
  // The view's location document, written beside the tiles when asked for.
  const std::string* location = nullptr;
};

// The location document's name inside the pyramid's folder.
constexpr const char* location_file = "location.wzr";

// One tile's pixels, cut from its rows of the level and made 8-bit.
tile_pixels cut_tile(const tile_row_band& band, pixel_span columns, int channels,
                     bool sixteen_bit) {
  tile_pixels tile;
  tile.width = columns.end - columns.first;
  tile.height = static_cast<int32_t>(band.rows.size());
  tile.channels = channels;
  const std::size_t row_samples = static_cast<std::size_t>(tile.width) * channels;
  tile.samples.resize(row_samples * static_cast<std::size_t>(tile.height));
  uint8_t* out = tile.samples.data();
  for (const level_row& row : band.rows) {
    const uint16_t* in = row.get() + static_cast<std::size_t>(columns.first) * channels;
    if (sixteen_bit) {
      for (std::size_t i = 0; i < row_samples; ++i) out[i] = reduce_to_8_bits(in[i]);
    } else {
      for (std::size_t i = 0; i < row_samples; ++i) out[i] = static_cast<uint8_t>(in[i]);
    }
    out += row_samples;
  }
  return tile;
}

class pyramid_sink : public row_sink {
 public:
  pyramid_sink(pyramid_plan plan, job_pool& pool)
      : plan_(std::move(plan)), pool_(pool), folder_(plan_.names, plan_.shown),
        builder_(
            shape(), [this](tile_row_band band) { queue_tile_row(std::move(band)); },
            [&pool](std::size_t count, const std::function<void(std::size_t)>& job) {
              pool.run(count, job);
            }) {
    const pyramid_description& d = plan_.description;
    const int lowest = shape().lowest_level;
    encodings_ = {d.encoding};
    if (plan_.layout == pyramid_layout::deep_zoom) {
      for (int level = lowest; level <= builder_.top(); ++level) {
        folder_.make_folder(folder_.path() + "/" + std::to_string(level));
      }
    } else {
      folder_.make_folder(folder_.path() + "/full");
      // Level 0's format is JPEG: beside PNG or WebP tiles, their JPEG
      // copies, for the clients that never read preferredFormats.
      if (d.encoding != tile_encoding::jpeg) encodings_.push_back(tile_encoding::jpeg);
      whole_sizes_ = iiif_whole_sizes(d.width, d.height, d.tile_size);
      lowest_ = lowest;
      for (std::size_t i = 1; i < whole_sizes_.size(); ++i) {
        tile_pixels& image = collecting_[lowest + static_cast<int>(i)];
        image.width = whole_sizes_[i].width;
        image.channels = plan_.channels;
        image.samples.reserve(static_cast<std::size_t>(whole_sizes_[i].width) *
                              static_cast<std::size_t>(whole_sizes_[i].height) *
                              static_cast<std::size_t>(plan_.channels));
      }
    }
    // Enough tiles in flight to keep every thread busy, few enough that
    // their pixels stay a small part of the join's memory.
    most_in_flight_ = 4 * static_cast<std::size_t>(pool.threads()) + 8;
  }

  ~pyramid_sink() override {
    // The jobs write into the folder: they end before it is removed.
    for (std::future<void>& job : in_flight_) {
      pool_.wait(job);
    }
  }

  void write_rows(const unsigned char* rows, std::size_t count) override {
    const std::size_t samples =
        static_cast<std::size_t>(plan_.description.width) * static_cast<std::size_t>(plan_.channels);
    const std::size_t row_bytes =
        static_cast<std::size_t>(plan_.description.width) * plan_.pixel_bytes;
    std::vector<std::shared_ptr<uint16_t>> unpacked(count);
    for (auto& row : unpacked) row = builder_.new_row();
    // The top level's rows are the print's whole width: unpacked on every
    // thread, in rows of 64.
    const std::size_t group = 64;
    pool_.run((count + group - 1) / group, [&](std::size_t index) {
      for (std::size_t y = index * group; y < std::min(count, (index + 1) * group); ++y) {
        if (plan_.linear.empty()) {
          unpack_samples(rows + y * row_bytes, samples, plan_.sixteen_bit, unpacked[y].get());
        } else {
          encode_linear_row(rows + y * row_bytes, plan_.description.width, plan_.pixel_bytes,
                            plan_.linear, unpacked[y].get());
        }
      }
    });
    builder_.push_rows(std::vector<level_row>(unpacked.begin(), unpacked.end()));
    collect_finished();
  }

  void finish() override {
    while (!in_flight_.empty()) finish_oldest();
    // The library, its button images and its licence.
    folder_.copy_folder(plan_.library, folder_.path() + "/viewer");
    // Inside the folder, so that it moves into place with the tiles.
    if (plan_.location != nullptr) {
      folder_.write_file(folder_.path() + "/" + location_file, *plan_.location);
    }
    if (plan_.layout == pyramid_layout::deep_zoom) {
      finish_deep_zoom();
    } else {
      finish_iiif();
    }
  }

 private:
  pyramid_shape shape() const {
    pyramid_shape shape;
    shape.width = plan_.description.width;
    shape.height = plan_.description.height;
    shape.channels = plan_.channels;
    shape.tile_size = plan_.description.tile_size;
    shape.overlap = plan_.description.overlap;
    if (plan_.layout == pyramid_layout::iiif) {
      shape.lowest_level = iiif_lowest_level(shape.width, shape.height, shape.tile_size);
    }
    return shape;
  }

  void finish_deep_zoom() {
    const std::string files = url_segment(split_path(plan_.names.folder).name);
    const std::string page = viewer_page(
        plan_.title, plan_.description.width, plan_.description.height,
        deep_zoom_tile_source(plan_.description, files + "/"), files + "/viewer/",
        location_link(files + "/"));
    // Written inside the folder, so that a failure or a signal takes them
    // with it; the commit moves them beside the tiles (pyramid_folder.h).
    // Each keeps the mode of the one it replaces.
    folder_.write_file(folder_.path() + "/" + hidden_page, page, plan_.names.page);
    folder_.write_file(folder_.path() + "/" + hidden_descriptor,
                       deep_zoom_descriptor(plan_.description), plan_.names.descriptor);
    folder_.commit();
  }

  std::string note() const override {
    if (plan_.layout != pyramid_layout::iiif || plan_.id_asked) return {};
    return plan_.shown + ": its id is " + plan_.iiif_id +
           "; --iiif-id URL sets the address it will be served from";
  }

  void finish_iiif() {
    const pyramid_description& d = plan_.description;
    iiif_service service{plan_.iiif_id, whole_sizes_, false};
    const level_size largest = whole_sizes_.back();
    service.max_bounded = largest.width != d.width || largest.height != d.height;
    folder_.write_file(folder_.path() + "/info.json", iiif_info(d, service));
    // The page's own copy of the tile source names the tiles beside it, so
    // that it works from disk or a copy whatever the id says.
    service.id = ".";
    std::string source = iiif_info(d, service);
    source.pop_back();  // the final newline
    source.pop_back();  // and the closing brace, for the format
    source += ",\n  \"tileFormat\": \"" + std::string(iiif_extension(plan_.description.encoding)) +
              "\"\n}";
    folder_.write_file(folder_.path() + "/index.html",
                       viewer_page(plan_.title, plan_.description.width,
                                   plan_.description.height, source, "viewer/",
                                   location_link("")));
    folder_.commit();
  }

  // The page's link to the location document in the folder at `folder_url`
  // (relative to the page), or none.
  std::string location_link(const std::string& folder_url) const {
    return plan_.location == nullptr ? "" : folder_url + location_file;
  }

  void queue_tile_row(tile_row_band band) {
    const int32_t level_width =
        pyramid_level_size(plan_.description.width, plan_.description.height, band.level,
                           builder_.top())
            .width;
    const int32_t columns = tile_count(level_width, plan_.description.tile_size);
    auto shared = std::make_shared<const tile_row_band>(std::move(band));
    for (int32_t column = 0; column < columns; ++column) {
      const pixel_span span =
          tile_span(column, plan_.description.tile_size, plan_.description.overlap, level_width);
      const std::vector<std::string> stems = tile_stems(*shared, column);
      submit([this, shared, span, stems] {
        write_encoded(cut_tile(*shared, span, plan_.channels, plan_.sixteen_bit), stems);
      });
    }
    collect_whole(*shared, level_width);
  }

  // A level written whole gathers its rows; once it has them all, it is
  // encoded as one image under full/.
  void collect_whole(const tile_row_band& band, int32_t level_width) {
    const auto found = collecting_.find(band.level);
    if (found == collecting_.end()) return;
    tile_pixels& image = found->second;
    const tile_pixels rows = cut_tile(band, {0, level_width}, plan_.channels, plan_.sixteen_bit);
    image.samples.insert(image.samples.end(), rows.samples.begin(), rows.samples.end());
    image.height += rows.height;
    const level_size size = whole_sizes_[static_cast<std::size_t>(band.level - lowest_)];
    if (image.height < size.height) return;
    auto whole = std::make_shared<const tile_pixels>(std::move(image));
    collecting_.erase(found);
    const std::vector<std::string> stems = full_stems(band.level);
    submit([this, whole, stems] { write_encoded(*whole, stems); });
  }

  // Runs `job` on the pool, at most most_in_flight_ at once.
  void submit(std::function<void()> job) {
    while (in_flight_.size() >= most_in_flight_) finish_oldest();
    in_flight_.push_back(pool_.submit(std::move(job)));
  }

  // The tile in each of the layout's encodings, at each stem with the
  // encoding's extension; a JPEG copy of a tile with alpha composited over
  // black.
  void write_encoded(const tile_pixels& tile, const std::vector<std::string>& stems) const {
    for (const tile_encoding encoding : encodings_) {
      const bool copy = encoding == tile_encoding::jpeg && (tile.channels == 2 || tile.channels == 4);
      const std::string file =
          encode_tile(copy ? without_alpha(tile) : tile, encoding, plan_.quality);
      const std::string extension = plan_.layout == pyramid_layout::deep_zoom
                                        ? deep_zoom_extension(encoding)
                                        : iiif_extension(encoding);
      for (const std::string& stem : stems) {
        folder_.write_file(stem + "." + extension, file);
      }
    }
  }

  // full/W,H/0/default of a level written whole, and full/max/0/default
  // for the largest, its folders made.
  std::vector<std::string> full_stems(int level) const {
    const level_size size = whole_sizes_[static_cast<std::size_t>(level - lowest_)];
    std::vector<std::string> names = {std::to_string(size.width) + "," +
                                      std::to_string(size.height)};
    if (level - lowest_ + 1 == static_cast<int>(whole_sizes_.size())) names.push_back("max");
    std::vector<std::string> stems;
    for (const std::string& name : names) {
      const std::string full = folder_.path() + "/full/" + name;
      folder_.make_folder(full);
      folder_.make_folder(full + "/0");
      stems.push_back(full + "/0/default");
    }
    return stems;
  }

  // Where tile (column, band.tile_row) of band.level goes, without the
  // extension: one path for Deep Zoom; for IIIF its region's, and at the
  // scale of a single tile also full/W,H (and full/max when that scale is
  // the largest written whole), the forms clients ask for there.
  std::vector<std::string> tile_stems(const tile_row_band& band, int32_t column) const {
    const pyramid_description& d = plan_.description;
    if (plan_.layout == pyramid_layout::deep_zoom) {
      return {folder_.path() + "/" + std::to_string(band.level) + "/" + std::to_string(column) +
              "_" + std::to_string(band.tile_row)};
    }
    const int64_t scale = int64_t{1} << (builder_.top() - band.level);
    const int64_t step = int64_t{d.tile_size} * scale;
    const int64_t x = column * step;
    const int64_t y = band.tile_row * step;
    const int64_t w = std::min<int64_t>(step, d.width - x);
    const int64_t h = std::min<int64_t>(step, d.height - y);
    const std::string size =
        std::to_string((w + scale - 1) / scale) + "," + std::to_string((h + scale - 1) / scale);
    const std::string region = folder_.path() + "/" + std::to_string(x) + "," +
                               std::to_string(y) + "," + std::to_string(w) + "," +
                               std::to_string(h);
    for (const std::string& folder : {region, region + "/" + size, region + "/" + size + "/0"}) {
      folder_.make_folder(folder);
    }
    std::vector<std::string> stems = {region + "/" + size + "/0/default"};
    if (band.level == lowest_) {
      for (std::string& stem : full_stems(band.level)) stems.push_back(std::move(stem));
    }
    return stems;
  }

  void finish_oldest() {
    std::future<void> job = std::move(in_flight_.front());
    in_flight_.pop_front();
    pool_.wait(job);
    job.get();
  }

  void collect_finished() {
    while (!in_flight_.empty() &&
           in_flight_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      finish_oldest();
    }
  }

  pyramid_plan plan_;
  job_pool& pool_;
  temporary_folder folder_;
  level_builder builder_;
  std::deque<std::future<void>> in_flight_;
  std::size_t most_in_flight_ = 0;
  // The encodings every tile is written in: the layout's, and JPEG beside
  // a IIIF layout's PNG or WebP.
  std::vector<tile_encoding> encodings_;
  // IIIF: the sizes written whole from level lowest_ up, and the levels
  // above lowest_ among them, gathering their rows.
  std::vector<level_size> whole_sizes_;
  int lowest_ = 0;
  std::map<int, tile_pixels> collecting_;
};

// The channels of a print of half or float samples that the web shows: R,
// G and B, or else Y, then A when there is one; any other (a depth, a
// normal) is left out. None when the print has no such colour.
std::vector<linear_channel> linear_channels(const image_description& output) {
  const auto find = [&](const char* name) -> std::optional<linear_channel> {
    std::size_t offset = 0;
    for (const channel_description& channel : output.channels) {
      if (channel.name == name &&
          (channel.kind == sample_kind::half || channel.kind == sample_kind::float32)) {
        return linear_channel{offset, channel.kind == sample_kind::half, false};
      }
      offset += sample_bytes(channel.kind);
    }
    return std::nullopt;
  };
  std::vector<linear_channel> channels;
  const auto r = find("R"), g = find("G"), b = find("B"), y = find("Y");
  if (r && g && b) {
    channels = {*r, *g, *b};
  } else if (y) {
    channels = {*y};
  } else {
    return {};
  }
  if (auto a = find("A")) {
    a->alpha = true;
    channels.push_back(*a);
  }
  return channels;
}

pyramid_plan plan_pyramid(const std::string& path, const image_description& output,
                          const pyramid_options& options, const std::string& location_path) {
  pyramid_plan plan;
  plan.shown = path;
  // The registry takes any name that ends so ("myinfo.json").
  const std::optional<pyramid_layout> layout = pyramid_layout_for(path);
  if (!layout) throw image_error(path + ": a IIIF layout is named DIR/info.json");
  plan.layout = *layout;
  const bool iiif = plan.layout == pyramid_layout::iiif;
  plan.pixel_bytes = pixel_bytes(output);
  plan.linear = linear_channels(output);
  if (!plan.linear.empty()) {
    plan.channels = static_cast<int>(plan.linear.size());
    plan.sixteen_bit = true;
  } else {
    plan.channels = static_cast<int>(output.channels.size());
    const sample_kind kind =
        output.channels.empty() ? sample_kind::uint8 : output.channels[0].kind;
    bool web_kind = plan.channels >= 1 && plan.channels <= 4;
    for (const channel_description& channel : output.channels) {
      web_kind = web_kind && channel.kind == kind &&
                 (kind == sample_kind::uint8 || kind == sample_kind::uint16);
    }
    if (!web_kind) {
      throw image_error(path + ": a pyramid is made of 8- or 16-bit grey or colour, or of "
                        "half or float R, G and B or Y (and A), not " + kind_text(output));
    }
    plan.sixteen_bit = kind == sample_kind::uint16;
  }
  const bool alpha = plan.channels == 2 || plan.channels == 4;

  pyramid_description& d = plan.description;
  d.width = output.width;
  d.height = output.height;
  // Resolved while the command line was read (resolve_pyramid_defaults).
  if (options.resolved_tile_size == 0) {
    throw std::logic_error("a pyramid's options are resolved while the command line is read");
  }
  d.tile_size = options.resolved_tile_size;
  d.overlap = options.resolved_overlap;
  d.encoding = options.encoding.value_or(alpha ? tile_encoding::png : tile_encoding::jpeg);
  if (d.encoding == tile_encoding::jpeg && alpha) {
    throw image_error(path + ": JPEG tiles have no alpha, which the print has: use "
                      "--tile-format png or webp");
  }
  plan.quality.quality = options.quality;
  plan.quality.chroma = options.chroma.value_or(jpeg_chroma::full_444);
  if (options.chroma && !iiif && d.encoding != tile_encoding::jpeg) {
    throw image_error(path + ": option '--chroma' goes with JPEG tiles, and the print's alpha "
                      "makes them PNG");
  }

  plan.names = names_of_output(path, plan.layout);
  const pyramid_names& names = plan.names;
  if (names.folder.empty()) {
    throw image_error(path + ": a IIIF layout needs a folder of its own: DIR/info.json");
  }
  // The print's name, as the user gave it: a IIIF layout's is the view's
  // document's, as its folder is often named for the web ("web").
  plan.title = iiif ? fs::path(location_path).stem().string()
                    : split_path(path.substr(0, path.size() - 4)).name;
  if (iiif) {
    plan.id_asked = !options.iiif_id.empty();
    plan.iiif_id = plan.id_asked
                       ? options.iiif_id
                       : file_uri(fs::absolute(names.folder).lexically_normal().string());
  }
  // Again, as the tiles may have been long to read.
  check_pyramid_names(names, location_path, holds_pyramid(names), path);
  plan.library = find_viewer_library(path);
  return plan;
}

}  // namespace

void check_pyramid_output(const std::string& path, const std::string& location_path) {
  const std::optional<pyramid_layout> layout = pyramid_layout_for(path);
  if (!layout) return;
  const pyramid_names names = names_of_output(path, *layout);
  if (names.folder.empty()) return;
  recover_pyramid(names);
  check_pyramid_names(names, location_path, holds_pyramid(names), path);
}

std::unique_ptr<row_sink> create_pyramid_sink(int, const std::string& path,
                                              const image_description& output,
                                              const sink_options& options, job_pool& pool) {
  const pyramid_options unresolved;
  const pyramid_options* asked = options.find<pyramid_options>();
  pyramid_plan plan =
      plan_pyramid(path, output, asked ? *asked : unresolved, options.location_path);
  // Shared online, a print keeps the view's coordinates private unless asked.
  plan.location = options.carried_location(false);
  return std::make_unique<pyramid_sink>(std::move(plan), pool);
}
