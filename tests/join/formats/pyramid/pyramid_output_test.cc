// wztile-join into web pyramids, end to end: the tiles are written with
// libpng, every sample a function of its place in the print, and every tile
// of every level is decoded (libpng, TurboJPEG) and compared with a
// reference pyramid that this file computes from that function alone, by
// the rules of the levels and tiles written out again here.
#include "exr_test_images.h"
#include "final_image.h"
#include "join_runs.h"
#include "png_test_images.h"
#include "run_tool.h"
#include "test_files.h"
#include "tile_documents.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A level's samples, 16-bit whatever the depth.
struct level_image {
  int64_t width = 0;
  int64_t height = 0;
  int channels = 0;
  std::vector<uint32_t> samples;
  uint32_t at(int64_t y, int64_t x, int c) const {
    return samples[static_cast<std::size_t>((y * width + x) * channels + c)];
  }
};

level_image print_image(int64_t width, int64_t height, png_kind kind) {
  level_image image{width, height, test_channels(kind.color_type), {}};
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      for (int c = 0; c < image.channels; ++c) {
        image.samples.push_back(final_sample(y, x, c, kind.bit_depth));
      }
    }
  }
  return image;
}

// The level below: (a + b + c + d + 2) >> 2 over 2 × 2 blocks, the last
// column or row standing in for the missing one.
level_image halve(const level_image& above) {
  level_image below{(above.width + 1) / 2, (above.height + 1) / 2, above.channels, {}};
  for (int64_t y = 0; y < below.height; ++y) {
    for (int64_t x = 0; x < below.width; ++x) {
      const int64_t y1 = std::min(2 * y + 1, above.height - 1);
      const int64_t x1 = std::min(2 * x + 1, above.width - 1);
      for (int c = 0; c < above.channels; ++c) {
        below.samples.push_back((above.at(2 * y, 2 * x, c) + above.at(2 * y, x1, c) +
                                 above.at(y1, 2 * x, c) + above.at(y1, x1, c) + 2) >>
                                2);
      }
    }
  }
  return below;
}

// Every level, the print last: levels[l] is level l.
std::vector<level_image> reference_levels(int64_t width, int64_t height, png_kind kind) {
  std::vector<level_image> levels{print_image(width, height, kind)};
  while (levels.front().width > 1 || levels.front().height > 1) {
    levels.insert(levels.begin(), halve(levels.front()));
  }
  return levels;
}

uint8_t web_sample(uint32_t value, int bit_depth) {
  return bit_depth == 8 ? static_cast<uint8_t>(value)
                        : static_cast<uint8_t>((value * 255 + 32767) / 65535);
}

struct region {
  int64_t x0, y0, x1, y1;
};

// OpenSeadragon's getTileBounds in pixels.
region tile_region(const level_image& level, int64_t column, int64_t row, int64_t size,
                   int64_t overlap) {
  return {column * size - (column > 0 ? overlap : 0), row * size - (row > 0 ? overlap : 0),
          std::min(level.width, (column + 1) * size + overlap),
          std::min(level.height, (row + 1) * size + overlap)};
}

std::vector<uint8_t> crop(const level_image& level, region r, int bit_depth) {
  std::vector<uint8_t> out;
  for (int64_t y = r.y0; y < r.y1; ++y) {
    for (int64_t x = r.x0; x < r.x1; ++x) {
      for (int c = 0; c < level.channels; ++c) out.push_back(web_sample(level.at(y, x, c), bit_depth));
    }
  }
  return out;
}

// The PNG tile at `path` must be exactly `expected`.
void expect_png_tile(const fs::path& path, region r, int color_type,
                     const std::vector<uint8_t>& expected) {
  ASSERT_TRUE(fs::exists(path)) << path;
  const test_png tile = read_test_png(path.string());
  ASSERT_EQ(r.x1 - r.x0, tile.width) << path;
  ASSERT_EQ(r.y1 - r.y0, tile.height) << path;
  EXPECT_EQ(8, tile.bit_depth) << path;
  EXPECT_EQ(color_type, tile.color_type) << path;
  const std::vector<uint8_t> got(tile.samples.begin(), tile.samples.end());
  EXPECT_EQ(expected, got) << path;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

std::vector<uint8_t> decode_jpeg(const std::string& file, int& width, int& height,
                                 int channels) {
  const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  int subsampling = 0;
  int colours = 0;
  auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(file.data()));
  if (tjDecompressHeader3(handle.get(), data, file.size(), &width, &height, &subsampling,
                          &colours) != 0) {
    return {};
  }
  std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
  tjDecompress2(handle.get(), data, file.size(), pixels.data(), width, 0, height,
                channels == 1 ? TJPF_GRAY : TJPF_RGB, 0);
  return pixels;
}

// The join's JPEG colour by default (--chroma 444).
constexpr int default_sampling = TJSAMP_444;

// What the encoder makes of the reference tile at quality 85, decoded.
double reference_jpeg_psnr(const std::vector<uint8_t>& pixels, int width, int height,
                           int channels, int sampling = default_sampling) {
  const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  tjCompress2(handle.get(), pixels.data(), width, 0, height, channels == 1 ? TJPF_GRAY : TJPF_RGB,
              &data, &size, channels == 1 ? TJSAMP_GRAY : sampling, 85, 0);
  const std::string file(reinterpret_cast<const char*>(data), size);
  tjFree(data);
  int w = 0;
  int h = 0;
  return psnr(pixels, decode_jpeg(file, w, h, channels));
}

struct pyramid_case {
  std::string name;
  tiles tiling;
  int n, w, h;
  png_kind kind;
  int tile_size, overlap;
};

void PrintTo(const pyramid_case& c, std::ostream* os) { *os << c.name; }

class DeepZoomPixels : public ::testing::TestWithParam<pyramid_case> {};

TEST_P(DeepZoomPixels, EveryTileOfEveryLevelIsTheReferencePyramids) {
  const pyramid_case& c = GetParam();
  scratch_directory dir;
  make_documents(dir.path(), c.w, c.h, plain_location(), c.n, c.tiling);
  make_tiles(dir.path(), c.tiling, c.n, c.w, c.h, c.kind);
  const run_result result =
      join(dir.path(), {"-j", "3", "--tile-format", "png", "--tile-size",
                        std::to_string(c.tile_size), "--overlap", std::to_string(c.overlap),
                        "view.wzr", "print.dzi"});
  ASSERT_EQ(0, result.status) << result.err;
  const int64_t width = int64_t{c.n} * c.w;
  const int64_t height = int64_t{c.n} * c.h;
  // The pyramid and nothing else: no temporary left, the viewer's library
  // beside the levels.
  std::vector<std::string> names = run_files(c.n, {".wzs", ".wzr", ".png"});
  names.insert(names.end(), {"print.dzi", "print.html", "print_files"});
  expect_only(dir.path(), names);
  std::vector<std::string> folders{"viewer"};
  // Levels 0 to ⌈log₂ max(width, height)⌉.
  for (int l = 0;; ++l) {
    folders.push_back(std::to_string(l));
    if ((int64_t{1} << l) >= std::max(width, height)) break;
  }
  expect_only(dir.path() / "print_files", folders);
  EXPECT_TRUE(fs::exists(dir.path() / "print_files" / "viewer" / "openseadragon.min.js"));
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" Format=\"png\" "
            "Overlap=\"" + std::to_string(c.overlap) + "\" TileSize=\"" +
                std::to_string(c.tile_size) + "\">\n  <Size Width=\"" + std::to_string(width) +
                "\" Height=\"" + std::to_string(height) + "\"/>\n</Image>\n",
            read_file(dir.path() / "print.dzi"));

  const std::vector<level_image> levels = reference_levels(width, height, c.kind);
  for (std::size_t l = 0; l < levels.size(); ++l) {
    const level_image& level = levels[l];
    for (int64_t row = 0; row * c.tile_size < level.height; ++row) {
      for (int64_t column = 0; column * c.tile_size < level.width; ++column) {
        const region r = tile_region(level, column, row, c.tile_size, c.overlap);
        expect_png_tile(dir.path() / "print_files" / std::to_string(l) /
                            (std::to_string(column) + "_" + std::to_string(row) + ".png"),
                        r, c.kind.color_type, crop(level, r, c.kind.bit_depth));
      }
    }
    // No tile beyond those the viewer asks for.
    const fs::path folder = dir.path() / "print_files" / std::to_string(l);
    const auto written = static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    EXPECT_EQ(static_cast<std::size_t>(((level.width + c.tile_size - 1) / c.tile_size) *
                                       ((level.height + c.tile_size - 1) / c.tile_size)),
              written)
        << "level " << l;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "print_files" / std::to_string(levels.size())));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DeepZoomPixels,
    ::testing::Values(
        pyramid_case{"adjacent_rgb8_7_0", tiles::adjacent, 3, 11, 7, rgb8, 7, 0},
        pyramid_case{"stratified_rgb8_7_1", tiles::stratified, 3, 11, 7, rgb8, 7, 1},
        pyramid_case{"adjacent_rgba16_16_3", tiles::adjacent, 2, 19, 13, rgba16, 16, 3},
        pyramid_case{"stratified_grey16_7_3", tiles::stratified, 2, 9, 5, grey16, 7, 3},
        pyramid_case{"adjacent_grey_alpha8_16_1", tiles::adjacent, 3, 10, 11, grey_alpha8, 16, 1},
        pyramid_case{"stratified_rgb16_254_1", tiles::stratified, 2, 150, 140, rgb16, 254, 1},
        pyramid_case{"adjacent_grey8_254_0", tiles::adjacent, 1, 255, 3, grey8, 254, 0}),
    [](const ::testing::TestParamInfo<pyramid_case>& info) { return info.param.name; });

// JPEG tiles: what the encoder gives for the reference tile, within 0.5 dB,
// for grey and colour; the default format when the print has no alpha.
TEST(DeepZoomJpeg, TilesAreTheReferenceTilesEncoded) {
  for (const png_kind kind : {rgb16, grey8}) {
    scratch_directory dir;
    make_documents(dir.path(), 20, 12, plain_location(), 2, tiles::adjacent);
    make_tiles(dir.path(), tiles::adjacent, 2, 20, 12, kind);
    const run_result result = join(dir.path(), {"--tile-size", "16", "view.wzr", "print.dzi"});
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_EQ("wztile-join: wrote print.dzi: 40 x 24 pixels, adjacent tiling, N = 2\n",
              result.err);
    const std::vector<level_image> levels = reference_levels(40, 24, kind);
    const int channels = test_channels(kind.color_type);
    for (std::size_t l = 0; l < levels.size(); ++l) {
      for (int64_t row = 0; row * 16 < levels[l].height; ++row) {
        for (int64_t column = 0; column * 16 < levels[l].width; ++column) {
          const region r = tile_region(levels[l], column, row, 16, 1);
          const fs::path path = dir.path() / "print_files" / std::to_string(l) /
                                (std::to_string(column) + "_" + std::to_string(row) + ".jpeg");
          int width = 0;
          int height = 0;
          const std::vector<uint8_t> got = decode_jpeg(read_file(path), width, height, channels);
          ASSERT_EQ(r.x1 - r.x0, width) << path;
          ASSERT_EQ(r.y1 - r.y0, height) << path;
          const std::vector<uint8_t> expected = crop(levels[l], r, kind.bit_depth);
          EXPECT_GE(psnr(expected, got),
                    reference_jpeg_psnr(expected, width, height, channels) - 0.5)
              << path;
        }
      }
    }
  }
}

// What libwebp makes of the reference tile at `quality` (grey as RGB),
// decoded, against the tile.
double reference_webp_psnr(const std::vector<uint8_t>& pixels, int width, int height,
                           int channels, float quality = 95) {
  std::vector<uint8_t> rgb;
  for (std::size_t i = 0; i < pixels.size(); i += static_cast<std::size_t>(channels)) {
    for (int c = 0; c < 3; ++c) rgb.push_back(pixels[i + (channels == 1 ? 0 : c)]);
  }
  uint8_t* file = nullptr;
  const std::size_t size = WebPEncodeRGB(rgb.data(), width, height, width * 3, quality, &file);
  int w = 0;
  int h = 0;
  uint8_t* decoded = WebPDecodeRGB(file, size, &w, &h);
  std::vector<uint8_t> got;
  for (int i = 0; i < w * h; ++i) {
    for (int c = 0; c < channels; ++c) got.push_back(decoded[3 * i + c]);
  }
  WebPFree(decoded);
  WebPFree(file);
  return psnr(pixels, got);
}

// The URL OpenSeadragon asks of a IIIF 3 level-0 layout for tile (x, y) of
// its level `level` (its IIIFTileSource.getTileUrl, for a print of
// width × height, tiles of `size`, and `levels` levels).
std::string openseadragon_iiif_url(int64_t width, int64_t height, int64_t size, int levels,
                                   int level, int64_t x, int64_t y, const std::string& format) {
  const int64_t scale = int64_t{1} << (levels - 1 - level);
  const int64_t level_width = (width + scale - 1) / scale;
  const int64_t level_height = (height + scale - 1) / scale;
  std::string region;
  std::string shown;
  const auto size_text = [&](int64_t w, int64_t h) {
    return w == width && h == height ? std::string("max")
                                     : std::to_string(w) + "," + std::to_string(h);
  };
  if (level_width < size && level_height < size) {
    region = "full";
    shown = size_text(level_width, level_height);
  } else {
    const int64_t step = size * scale;
    const int64_t tile_x = x * step;
    const int64_t tile_y = y * step;
    const int64_t w = std::min(step, width - tile_x);
    const int64_t h = std::min(step, height - tile_y);
    region = x == 0 && y == 0 && w == width && h == height
                 ? "full"
                 : std::to_string(tile_x) + "," + std::to_string(tile_y) + "," +
                       std::to_string(w) + "," + std::to_string(h);
    shown = size_text(std::min(size, level_width - x * size), std::min(size, level_height - y * size));
  }
  return region + "/" + shown + "/0/default." + format;
}

// A JSON value as info.json holds them: objects, arrays, strings and whole
// numbers (read by the grammar, so that a document that is not JSON fails).
struct json {
  enum kind_t { null, number, string, array, object } kind = null;
  int64_t integer = 0;
  std::string text;
  std::vector<json> items;
  std::map<std::string, json> members;
  const json& operator[](const std::string& key) const {
    static const json none;
    const auto found = members.find(key);
    return found == members.end() ? none : found->second;
  }
};

struct json_reader {
  const std::string& in;
  std::size_t at = 0;
  void space() {
    while (at < in.size() && std::isspace(static_cast<unsigned char>(in[at]))) ++at;
  }
  bool take(char c) {
    space();
    if (at < in.size() && in[at] == c) return ++at, true;
    return false;
  }
  std::string text() {
    std::string out;
    if (!take('"')) throw std::runtime_error("a string expected at " + std::to_string(at));
    while (at < in.size() && in[at] != '"') {
      if (in[at] == '\\') ++at;  // info.json escapes no character it needs read here
      out += in[at++];
    }
    if (at++ >= in.size()) throw std::runtime_error("an unended string");
    return out;
  }
  json value() {
    json v;
    space();
    if (at >= in.size()) throw std::runtime_error("a value expected at the end");
    if (in[at] == '"') {
      v.kind = json::string;
      v.text = text();
    } else if (take('[')) {
      v.kind = json::array;
      if (!take(']')) {
        do v.items.push_back(value());
        while (take(','));
        if (!take(']')) throw std::runtime_error("']' expected at " + std::to_string(at));
      }
    } else if (take('{')) {
      v.kind = json::object;
      if (!take('}')) {
        do {
          const std::string key = text();
          if (!take(':')) throw std::runtime_error("':' expected at " + std::to_string(at));
          v.members[key] = value();
        } while (take(','));
        if (!take('}')) throw std::runtime_error("'}' expected at " + std::to_string(at));
      }
    } else {
      std::size_t used = 0;
      v.kind = json::number;
      v.integer = std::stoll(in.substr(at), &used);
      at += used;
    }
    return v;
  }
};

json parse_json(const std::string& document) {
  json_reader reader{document};
  json value = reader.value();
  reader.space();
  if (reader.at != document.size()) throw std::runtime_error("text after the document");
  return value;
}

// A web sample of the reference as a JPEG copy shows it: alpha composited
// over black.
std::vector<uint8_t> over_black(const std::vector<uint8_t>& samples, int channels) {
  if (channels != 2 && channels != 4) return samples;
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i < samples.size(); i += static_cast<std::size_t>(channels)) {
    for (int c = 0; c + 1 < channels; ++c) {
      out.push_back(static_cast<uint8_t>((samples[i + c] * samples[i + channels - 1] + 127) / 255));
    }
  }
  return out;
}

// The image at `path` in `format` (jpg, png, webp) must be `expected`
// (the reference's web samples of that region, `channels` a pixel): exactly
// for PNG, else within 0.5 dB of what the encoder makes of the reference at
// the join's defaults.
void expect_image(const fs::path& path, const std::string& format, int64_t width, int64_t height,
                  int channels, const std::vector<uint8_t>& expected) {
  ASSERT_TRUE(fs::exists(path)) << path;
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  if (format == "png") {
    const test_png image = read_test_png(path.string());
    ASSERT_EQ(width, image.width) << path;
    ASSERT_EQ(height, image.height) << path;
    EXPECT_EQ(expected, std::vector<uint8_t>(image.samples.begin(), image.samples.end())) << path;
  } else if (format == "jpg") {
    const std::vector<uint8_t> colour = over_black(expected, channels);
    const int shown = channels <= 2 ? 1 : 3;
    int got_width = 0;
    int got_height = 0;
    const std::vector<uint8_t> got = decode_jpeg(read_file(path), got_width, got_height, shown);
    ASSERT_EQ(w, got_width) << path;
    ASSERT_EQ(h, got_height) << path;
    EXPECT_GE(psnr(colour, got), reference_jpeg_psnr(colour, w, h, shown) - 0.5) << path;
  } else {
    const std::string file = read_file(path);
    int got_width = 0;
    int got_height = 0;
    uint8_t* rgba = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(file.data()), file.size(),
                                   &got_width, &got_height);
    ASSERT_NE(nullptr, rgba) << path;
    std::vector<uint8_t> got;
    for (int i = 0; i < got_width * got_height; ++i) {
      for (int c = 0; c < channels; ++c) {
        const bool alpha = channels % 2 == 0 && c == channels - 1;
        got.push_back(rgba[4 * i + (alpha ? 3 : channels <= 2 ? 0 : c)]);
      }
    }
    WebPFree(rgba);
    ASSERT_EQ(w, got_width) << path;
    ASSERT_EQ(h, got_height) << path;
    if (channels % 2 == 0) return;  // the lossy picture's alpha is lossless; colour not compared
    EXPECT_GE(psnr(expected, got), reference_webp_psnr(expected, w, h, channels, 85) - 0.5) << path;
  }
}

// What Image API 3 asks of a level-0 service, checked on a layout's
// folder from its info.json alone: an absolute id, the type, protocol and
// profile, the print's size, and every image the document promises in
// every format it names (jpg, level 0's, and any preferred one) there and
// decoding to the reference at its size: each tile of each scale by the
// Image API's own tile arithmetic (its implementation notes), at a scale
// of a single tile also under full/ (both forms clients ask), each of
// `sizes` as full/W,H, and full/max, the largest of them, which maxWidth
// and maxHeight bound when it is not the print. Every promised size within
// those bounds.
void expect_level0_service(const fs::path& folder, const std::vector<level_image>& levels,
                           int bit_depth) {
  const json info = parse_json(read_file(folder / "info.json"));
  const level_image& print = levels.back();
  EXPECT_EQ("http://iiif.io/api/image/3/context.json", info["@context"].text);
  const std::string id = info["id"].text;
  EXPECT_TRUE(id.rfind("file:///", 0) == 0 || id.rfind("http://", 0) == 0 ||
              id.rfind("https://", 0) == 0)
      << id;
  EXPECT_NE('/', id.back()) << id;
  EXPECT_EQ("ImageService3", info["type"].text);
  EXPECT_EQ("http://iiif.io/api/image", info["protocol"].text);
  EXPECT_EQ("level0", info["profile"].text);
  EXPECT_EQ(print.width, info["width"].integer);
  EXPECT_EQ(print.height, info["height"].integer);
  std::vector<std::string> formats{"jpg"};
  for (const json& format : info["preferredFormats"].items) {
    bool extra = false;
    for (const json& named : info["extraFormats"].items) extra = extra || named.text == format.text;
    EXPECT_TRUE(extra) << format.text << " is preferred but not among extraFormats";
    if (format.text != "jpg") formats.push_back(format.text);
  }
  // The largest size written whole: the print, unless bounded.
  const bool bounded = info["maxWidth"].kind == json::number;
  EXPECT_EQ(bounded, info["maxHeight"].kind == json::number);
  const int64_t max_width = bounded ? info["maxWidth"].integer : print.width;
  const int64_t max_height = bounded ? info["maxHeight"].integer : print.height;
  // Bounds below the print's only where the print is past them.
  EXPECT_EQ(bounded, max_width < print.width || max_height < print.height);
  const auto level_of = [&](int64_t width, int64_t height) -> const level_image* {
    for (const level_image& level : levels) {
      if (level.width == width && level.height == height) return &level;
    }
    return nullptr;
  };
  const auto expect_whole = [&](const std::string& size, const level_image& level) {
    for (const std::string& format : formats) {
      expect_image(folder / "full" / size / "0" / ("default." + format), format, level.width,
                   level.height, level.channels, crop(level, {0, 0, level.width, level.height}, bit_depth));
    }
  };
  // max is the print fitted into the bounds, the level that fits, within
  // a pixel of the Image API's own arithmetic (its implementation notes),
  // whose rounding it leaves to the server.
  const level_image* largest = nullptr;
  for (const level_image& level : levels) {
    if (level.width <= max_width && level.height <= max_height) largest = &level;
  }
  ASSERT_NE(nullptr, largest);
  int64_t w = print.width;
  int64_t h = print.height;
  if (max_width < w) {
    w = max_width;
    h = static_cast<int64_t>(static_cast<double>(print.height) * max_width / print.width + 0.5);
  }
  if (max_height < h) {
    h = max_height;
    w = static_cast<int64_t>(static_cast<double>(print.width) * max_height / print.height + 0.5);
  }
  EXPECT_LE(std::abs(largest->width - w), 1) << w << " x " << h;
  EXPECT_LE(std::abs(largest->height - h), 1) << w << " x " << h;
  expect_whole("max", *largest);
  const std::vector<json>& sizes = info["sizes"].items;
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(largest->width, sizes.back()["width"].integer);
  EXPECT_EQ(largest->height, sizes.back()["height"].integer);
  for (const json& size : sizes) {
    const level_image* level = level_of(size["width"].integer, size["height"].integer);
    ASSERT_NE(nullptr, level) << size["width"].integer << " x " << size["height"].integer;
    expect_whole(std::to_string(level->width) + "," + std::to_string(level->height), *level);
  }
  ASSERT_EQ(1u, info["tiles"].items.size());
  const json& tiles = info["tiles"].items[0];
  const int64_t tw = tiles["width"].integer;
  const int64_t th = tiles["height"].kind == json::number ? tiles["height"].integer : tw;
  ASSERT_GT(tw, 0);
  for (const json& factor : tiles["scaleFactors"].items) {
    const int64_t s = factor.integer;
    const level_image* level = level_of((print.width + s - 1) / s, (print.height + s - 1) / s);
    ASSERT_NE(nullptr, level) << "scale " << s;
    const bool single = level->width <= tw && level->height <= th;
    if (single) expect_whole(std::to_string(level->width) + "," + std::to_string(level->height), *level);
    for (int64_t m = 0; m * th * s < print.height; ++m) {
      for (int64_t n = 0; n * tw * s < print.width; ++n) {
        const int64_t xr = n * tw * s, yr = m * th * s;
        const int64_t wr = std::min(tw * s, print.width - xr), hr = std::min(th * s, print.height - yr);
        const int64_t ws = xr + tw * s > print.width ? (print.width - xr + s - 1) / s : tw;
        const int64_t hs = yr + th * s > print.height ? (print.height - yr + s - 1) / s : th;
        EXPECT_LE(ws, max_width);
        EXPECT_LE(hs, max_height);
        const std::string name = std::to_string(xr) + "," + std::to_string(yr) + "," +
                                 std::to_string(wr) + "," + std::to_string(hr) + "/" +
                                 std::to_string(ws) + "," + std::to_string(hs) + "/0";
        const region r{xr / s, yr / s, xr / s + ws, yr / s + hs};
        for (const std::string& format : formats) {
          expect_image(folder / name / ("default." + format), format, ws, hs, level->channels,
                       crop(*level, r, bit_depth));
        }
      }
    }
  }
}

struct iiif_case {
  std::string name;
  tiles tiling;
  int n, w, h;
  png_kind kind;
  int tile_size;
  std::string format;         // --tile-format
  std::string scale_factors;  // as info.json writes them
  std::string sizes;          // the sizes written whole, as info.json lists them
  std::string limits;         // maxWidth and maxHeight, when the print is past the cap
};

void PrintTo(const iiif_case& c, std::ostream* os) { *os << c.name; }

class IiifLayout : public ::testing::TestWithParam<iiif_case> {};

// info.json whole, the service's level 0 (expect_level0_service), and for
// PNG every URL OpenSeadragon asks at every scale, exactly the reference
// tile.
TEST_P(IiifLayout, IsALevel0ServiceOfTheReferencePyramid) {
  const iiif_case& c = GetParam();
  scratch_directory dir;
  make_documents(dir.path(), c.w, c.h, plain_location(), c.n, c.tiling);
  make_tiles(dir.path(), c.tiling, c.n, c.w, c.h, c.kind);
  const run_result result = join(dir.path(), {"--tile-format", c.format, "--tile-size",
                                              std::to_string(c.tile_size), "view.wzr",
                                              "web/info.json"});
  ASSERT_EQ(0, result.status) << result.err;
  const int64_t width = int64_t{c.n} * c.w;
  const int64_t height = int64_t{c.n} * c.h;
  const std::string t = std::to_string(c.tile_size);
  const std::string id = "file://" + fs::absolute(dir.path() / "web").lexically_normal().string();
  // Told once, with how to set it for a server.
  EXPECT_EQ(0u, result.err.find("wztile-join: note: web/info.json: its id is " + id +
                                "; --iiif-id URL sets the address it will be served from\n"))
      << result.err;
  const std::string extension = c.format == "jpeg" ? "jpg" : c.format;
  const std::string extra = c.format == "jpeg" ? ""
                                               : ",\n  \"extraFormats\": [\"" + extension +
                                                     "\"],\n  \"preferredFormats\": [\"" +
                                                     extension + "\"]";
  EXPECT_EQ("{\n  \"@context\": \"http://iiif.io/api/image/3/context.json\",\n"
            "  \"id\": \"" + id + "\",\n  \"type\": \"ImageService3\",\n"
            "  \"protocol\": \"http://iiif.io/api/image\",\n  \"profile\": \"level0\",\n"
            "  \"width\": " + std::to_string(width) + ",\n  \"height\": " +
                std::to_string(height) + ",\n" + c.limits + "  \"sizes\": [" + c.sizes +
                "],\n  \"tiles\": [{\"width\": " + t + ", \"height\": " + t +
                ", \"scaleFactors\": [" + c.scale_factors + "]}]" + extra + "\n}\n",
            read_file(dir.path() / "web" / "info.json"));

  const std::vector<level_image> all = reference_levels(width, height, c.kind);
  const fs::path web = dir.path() / "web";
  expect_level0_service(web, all, c.kind.bit_depth);
  EXPECT_TRUE(fs::exists(web / "index.html"));
  if (c.format != "png") return;
  const int levels = static_cast<int>(std::count(c.scale_factors.begin(), c.scale_factors.end(), ',')) + 1;
  for (int level = 0; level < levels; ++level) {
    const level_image& image = all[all.size() - static_cast<std::size_t>(levels - level)];
    for (int64_t y = 0; y * c.tile_size < image.height; ++y) {
      for (int64_t x = 0; x * c.tile_size < image.width; ++x) {
        const region r = tile_region(image, x, y, c.tile_size, 0);
        expect_png_tile(web / openseadragon_iiif_url(width, height, c.tile_size, levels, level,
                                                     x, y, "png"),
                        r, c.kind.color_type, crop(image, r, c.kind.bit_depth));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scales, IiifLayout,
    ::testing::Values(
        iiif_case{"adjacent_rgb8_7", tiles::adjacent, 3, 11, 7, rgb8, 7, "png", "1, 2, 4, 8",
                  "{\"width\": 5, \"height\": 3}, {\"width\": 9, \"height\": 6}, "
                  "{\"width\": 17, \"height\": 11}, {\"width\": 33, \"height\": 21}", ""},
        iiif_case{"stratified_grey16_16", tiles::stratified, 2, 19, 13, grey16, 16, "png",
                  "1, 2, 4",
                  "{\"width\": 10, \"height\": 7}, {\"width\": 19, \"height\": 13}, "
                  "{\"width\": 38, \"height\": 26}", ""},
        // The print is exactly one tile: full/max is the only URL asked.
        iiif_case{"one_tile_rgba8", tiles::adjacent, 2, 8, 5, rgba8, 16, "png", "1",
                  "{\"width\": 16, \"height\": 10}", ""},
        iiif_case{"jpeg_grey8", tiles::adjacent, 2, 20, 12, grey8, 16, "jpeg", "1, 2, 4",
                  "{\"width\": 10, \"height\": 6}, {\"width\": 20, \"height\": 12}, "
                  "{\"width\": 40, \"height\": 24}", ""},
        iiif_case{"webp_rgb16", tiles::stratified, 2, 20, 12, rgb16, 16, "webp", "1, 2, 4",
                  "{\"width\": 10, \"height\": 6}, {\"width\": 20, \"height\": 12}, "
                  "{\"width\": 40, \"height\": 24}", ""},
        // 4200 × 40, past the cap of 4096: max is the level of 2100 × 20,
        // bounded by 2100 each way, which the scale-1 tiles 512 × 40 fit.
        iiif_case{"past_the_cap_rgb8", tiles::adjacent, 2, 2100, 20, rgb8, 512, "jpeg",
                  "1, 2, 4, 8, 16",
                  "{\"width\": 263, \"height\": 3}, {\"width\": 525, \"height\": 5}, "
                  "{\"width\": 1050, \"height\": 10}, {\"width\": 2100, \"height\": 20}",
                  "  \"maxWidth\": 2100,\n  \"maxHeight\": 2100,\n"}),
    [](const ::testing::TestParamInfo<iiif_case>& info) { return info.param.name; });

// The sampling factors (horizontal × 10 + vertical) of each component of a
// JPEG file, read from its frame header (SOF0 to SOF2); empty when it has
// none.
std::vector<int> jpeg_sampling(const std::string& file) {
  std::size_t at = 2;  // past SOI
  while (at + 4 <= file.size() && static_cast<uint8_t>(file[at]) == 0xff) {
    const auto marker = static_cast<uint8_t>(file[at + 1]);
    const std::size_t length =
        static_cast<std::size_t>(static_cast<uint8_t>(file[at + 2])) << 8 |
        static_cast<uint8_t>(file[at + 3]);
    if (marker >= 0xc0 && marker <= 0xc2) {
      std::vector<int> factors;
      const int components = static_cast<uint8_t>(file[at + 9]);
      for (int c = 0; c < components; ++c) {
        const auto hv = static_cast<uint8_t>(file[at + 10 + 3 * static_cast<std::size_t>(c) + 1]);
        factors.push_back((hv >> 4) * 10 + (hv & 15));
      }
      return factors;
    }
    at += 2 + length;
  }
  return {};
}

// --chroma reaches the JPEG encoder, in Deep Zoom's JPEG tiles and in the
// JPEG copies beside a IIIF layout's PNG: the frame header says 4:4:4 (every
// component 1 × 1) by default and for 444, 4:2:0 (luma 2 × 2) for 420; and
// on the test pattern's colour detail full chroma is the nearer to the
// reference by decibels.
TEST(PyramidChroma, ReachesTheJpegEncoder) {
  scratch_directory dir;
  make_documents(dir.path(), 40, 30, plain_location(), 2, tiles::adjacent);
  make_tiles(dir.path(), tiles::adjacent, 2, 40, 30, rgb8);
  const level_image print = reference_levels(80, 60, rgb8).back();
  struct chroma_case {
    std::vector<std::string> asked;
    std::vector<int> sampling;
  };
  std::map<std::string, double> psnr_of;
  for (const chroma_case& c : {chroma_case{{}, {11, 11, 11}},
                               chroma_case{{"--chroma", "444"}, {11, 11, 11}},
                               chroma_case{{"--chroma", "420"}, {22, 11, 11}}}) {
    const std::string shown = c.asked.empty() ? "default" : c.asked[1];
    std::vector<std::string> deep_zoom = c.asked;
    deep_zoom.insert(deep_zoom.end(), {"-q", "--tile-size", "128", "view.wzr", "print.dzi"});
    ASSERT_EQ(0, join(dir.path(), deep_zoom).status) << shown;
    std::vector<std::string> iiif = c.asked;
    iiif.insert(iiif.end(), {"-q", "--tile-format", "png", "view.wzr", "web/info.json"});
    ASSERT_EQ(0, join(dir.path(), iiif).status) << shown;
    const std::string tile = read_file(dir.path() / "print_files" / "7" / "0_0.jpeg");
    EXPECT_EQ(c.sampling, jpeg_sampling(tile)) << shown;
    EXPECT_EQ(c.sampling, jpeg_sampling(read_file(dir.path() / "web/full/max/0/default.jpg")))
        << shown;
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> got = decode_jpeg(tile, width, height, 3);
    ASSERT_EQ(80, width);
    psnr_of[shown] = psnr(crop(print, {0, 0, 80, 60}, 8), got);
  }
  EXPECT_EQ(psnr_of["default"], psnr_of["444"]);
  EXPECT_GT(psnr_of["444"], psnr_of["420"] + 1) << psnr_of["444"] << " dB against " << psnr_of["420"];
}

// --iiif-id is the id, without its final slash, and nothing is noted; the
// viewer page is the same whatever the id, as it takes its own folder.
TEST(IiifId, AskedForAServer) {
  scratch_directory dir;
  make_documents(dir.path(), 20, 12, plain_location(), 2, tiles::adjacent);
  make_tiles(dir.path(), tiles::adjacent, 2, 20, 12, rgb8);
  ASSERT_EQ(0, join(dir.path(), {"-q", "view.wzr", "web/info.json"}).status);
  const std::string page = read_file(dir.path() / "web" / "index.html");
  const run_result result = join(
      dir.path(), {"--iiif-id", "https://example.org/prints/a%20b/", "view.wzr", "web/info.json"});
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ("wztile-join: wrote web/info.json: 40 x 24 pixels, adjacent tiling, N = 2\n",
            result.err);
  const json info = parse_json(read_file(dir.path() / "web" / "info.json"));
  EXPECT_EQ("https://example.org/prints/a%20b", info["id"].text);
  EXPECT_EQ(page, read_file(dir.path() / "web" / "index.html"));
  // Without it, the folder's file: URI, each byte a URI may not hold
  // percent-encoded.
  ASSERT_EQ(0, join(dir.path(), {"-q", "view.wzr", "a b%\xc3\xa9#/info.json"}).status);
  const std::string id = parse_json(read_file(dir.path() / "a b%\xc3\xa9#" / "info.json"))["id"].text;
  EXPECT_EQ("file://" + dir.path().string() + "/a%20b%25%C3%A9%23", id);
}

// The bytes of every tile of the pyramid.
uint64_t tile_bytes(const fs::path& folder) {
  uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().parent_path().filename() != "viewer" &&
        entry.path().parent_path().filename() != "images") {
      bytes += entry.file_size();
    }
  }
  return bytes;
}

// WebP tiles are lossy pictures of the reference tiles, grey ones given as
// RGB; --quality reaches both lossy encoders.
TEST(DeepZoomLossy, WebpTilesAndQuality) {
  for (const png_kind kind : {rgb8, grey16}) {
    scratch_directory dir;
    make_documents(dir.path(), 40, 30, plain_location(), 2, tiles::adjacent);
    make_tiles(dir.path(), tiles::adjacent, 2, 40, 30, kind);
    const run_result result = join(
        dir.path(), {"--tile-format", "webp", "--quality", "95", "--tile-size", "32", "view.wzr",
                     "print.dzi"});
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_NE(std::string::npos, read_file(dir.path() / "print.dzi").find("Format=\"webp\""));
    const std::vector<level_image> levels = reference_levels(80, 60, kind);
    const int channels = test_channels(kind.color_type);
    for (std::size_t l = 0; l < levels.size(); ++l) {
      for (int64_t row = 0; row * 32 < levels[l].height; ++row) {
        for (int64_t column = 0; column * 32 < levels[l].width; ++column) {
          const region r = tile_region(levels[l], column, row, 32, 1);
          const fs::path path = dir.path() / "print_files" / std::to_string(l) /
                                (std::to_string(column) + "_" + std::to_string(row) + ".webp");
          const std::string file = read_file(path);
          int width = 0;
          int height = 0;
          uint8_t* rgb = WebPDecodeRGB(reinterpret_cast<const uint8_t*>(file.data()),
                                       file.size(), &width, &height);
          ASSERT_NE(nullptr, rgb) << path;
          std::vector<uint8_t> got;
          for (int i = 0; i < width * height; ++i) {
            for (int c = 0; c < channels; ++c) got.push_back(rgb[3 * i + c]);
          }
          WebPFree(rgb);
          ASSERT_EQ(r.x1 - r.x0, width) << path;
          ASSERT_EQ(r.y1 - r.y0, height) << path;
          const std::vector<uint8_t> expected = crop(levels[l], r, kind.bit_depth);
          EXPECT_GE(psnr(expected, got),
                    reference_webp_psnr(expected, width, height, channels) - 0.5)
              << path;
        }
      }
    }
  }
  for (const char* format : {"jpeg", "webp"}) {
    std::vector<uint64_t> sizes;
    for (const char* quality : {"20", "90"}) {
      scratch_directory dir;
      make_documents(dir.path(), 40, 30, plain_location(), 2, tiles::adjacent);
      make_tiles(dir.path(), tiles::adjacent, 2, 40, 30, rgb8);
      ASSERT_EQ(0, join(dir.path(), {"-q", "--tile-format", format, "--quality", quality,
                                     "view.wzr", "print.dzi"})
                       .status);
      sizes.push_back(tile_bytes(dir.path() / "print_files"));
    }
    EXPECT_LT(sizes[0] * 3 / 2, sizes[1]) << format;
  }
}

// OpenEXR tiles (--tiles exr): each colour sample clamped to [0, 1], made
// sRGB and rounded to 16 bits, alpha rounded as it is, then the levels made
// and reduced as a 16-bit print's; channels the web does not show are left
// out. The samples are multiples of 1/64 from −1/8 to 1.25, which half and
// float hold exactly, so that the reference is exact.
double exr_sample(int64_t row, int64_t column, int channel) {
  return static_cast<double>((row * 37 + column * 11 + channel * 23) % 89 - 8) / 64;
}

uint32_t web16(double linear, bool alpha) {
  const double v = std::clamp(linear, 0.0, 1.0);
  const double encoded = alpha || v <= 0.0031308 ? (alpha ? v : 12.92 * v)
                                                 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return static_cast<uint32_t>(std::lround(encoded * 65535));
}

TEST(DeepZoomFromExr, TilesAreTheSrgbOfTheLinearPrint) {
  struct exr_case {
    std::string name;
    tiles tiling;
    // In the file's order; the pyramid's channels are R, G, B or Y, then A.
    std::vector<std::pair<std::string, Imf::PixelType>> channels;
    std::vector<std::string> shown;
    int color_type;
  };
  const std::vector<exr_case> cases = {
      {"rgb_with_depth", tiles::adjacent,
       {{"B", Imf::HALF}, {"G", Imf::HALF}, {"R", Imf::HALF}, {"Z", Imf::FLOAT}},
       {"R", "G", "B"}, PNG_COLOR_TYPE_RGB},
      {"grey_alpha_float", tiles::stratified,
       {{"A", Imf::HALF}, {"Y", Imf::FLOAT}}, {"Y", "A"}, PNG_COLOR_TYPE_GRAY_ALPHA},
  };
  const int n = 2, w = 13, h = 9, tile_size = 8, overlap = 1;
  for (const exr_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_directory dir;
    make_documents(dir.path(), w, h, plain_location(), n, c.tiling);
    for (int r = 0; r < n; ++r) {
      for (int col = 0; col < n; ++col) {
        test_exr tile;
        tile.width = w;
        tile.height = h;
        for (std::size_t ch = 0; ch < c.channels.size(); ++ch) {
          test_exr_channel channel{c.channels[ch].first, c.channels[ch].second, {}};
          for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
              const auto [row, column] = final_place(c.tiling, n, w, h, r, col, y, x);
              channel.samples.push_back(exr_sample(row, column, static_cast<int>(ch)));
            }
          }
          tile.channels.push_back(std::move(channel));
        }
        write_test_exr((dir.path() / tile_name("view", r, col, ".exr")).string(), tile);
      }
    }
    const run_result result =
        join(dir.path(), {"-q", "--tiles", "exr", "--tile-format", "png", "--tile-size",
                          std::to_string(tile_size), "view.wzr", "print.dzi"});
    ASSERT_EQ(0, result.status) << result.err;

    level_image print{int64_t{n} * w, int64_t{n} * h, static_cast<int>(c.shown.size()), {}};
    for (int64_t y = 0; y < print.height; ++y) {
      for (int64_t x = 0; x < print.width; ++x) {
        for (const std::string& name : c.shown) {
          int file_channel = 0;
          while (c.channels[static_cast<std::size_t>(file_channel)].first != name) ++file_channel;
          print.samples.push_back(web16(exr_sample(y, x, file_channel), name == "A"));
        }
      }
    }
    std::vector<level_image> levels{print};
    while (levels.front().width > 1 || levels.front().height > 1) {
      levels.insert(levels.begin(), halve(levels.front()));
    }
    for (std::size_t l = 0; l < levels.size(); ++l) {
      for (int64_t row = 0; row * tile_size < levels[l].height; ++row) {
        for (int64_t column = 0; column * tile_size < levels[l].width; ++column) {
          const region r = tile_region(levels[l], column, row, tile_size, overlap);
          expect_png_tile(dir.path() / "print_files" / std::to_string(l) /
                              (std::to_string(column) + "_" + std::to_string(row) + ".png"),
                          r, c.color_type, crop(levels[l], r, 16));
        }
      }
    }
  }
}

// A print with no colour the web can show is refused before anything is
// written.
TEST(DeepZoomFromExr, PrintWithoutColourIsRefused) {
  scratch_directory dir;
  make_documents(dir.path(), 4, 3, plain_location(), 1, tiles::adjacent);
  test_exr tile;
  tile.width = 4;
  tile.height = 3;
  tile.channels.push_back({"Z", Imf::FLOAT, std::vector<double>(12, 0.5)});
  write_test_exr((dir.path() / tile_name("view", 0, 0, ".exr")).string(), tile);
  const run_result result = join(dir.path(), {"--tiles", "exr", "view.wzr", "print.dzi"});
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("wztile-join: print.dzi: a pyramid is made of 8- or 16-bit grey or colour, or of "
            "half or float R, G and B or Y (and A), not float Z\n",
            result.err);
  expect_only(dir.path(), run_files(1, {".wzs", ".wzr", ".exr"}));
}

}  // namespace
