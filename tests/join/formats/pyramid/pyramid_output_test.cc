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
#include "tile_documents.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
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

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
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

// What the encoder makes of the reference tile at quality 85, decoded.
double reference_jpeg_psnr(const std::vector<uint8_t>& pixels, int width, int height,
                           int channels) {
  const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  tjCompress2(handle.get(), pixels.data(), width, 0, height, channels == 1 ? TJPF_GRAY : TJPF_RGB,
              &data, &size, channels == 1 ? TJSAMP_GRAY : TJSAMP_420, 85, 0);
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

struct iiif_case {
  std::string name;
  tiles tiling;
  int n, w, h;
  png_kind kind;
  int tile_size;
  std::string scale_factors;  // as info.json writes them
};

void PrintTo(const iiif_case& c, std::ostream* os) { *os << c.name; }

class IiifLayout : public ::testing::TestWithParam<iiif_case> {};

// Every URL OpenSeadragon asks at every scale of info.json names the
// reference tile; a scale of a single tile is there under both its region
// and full/.
TEST_P(IiifLayout, EveryTileOpenSeadragonAsksForIsTheReferenceTile) {
  const iiif_case& c = GetParam();
  scratch_directory dir;
  make_documents(dir.path(), c.w, c.h, plain_location(), c.n, c.tiling);
  make_tiles(dir.path(), c.tiling, c.n, c.w, c.h, c.kind);
  const run_result result = join(dir.path(), {"--tile-format", "png", "--tile-size",
                                              std::to_string(c.tile_size), "view.wzr",
                                              "web/info.json"});
  ASSERT_EQ(0, result.status) << result.err;
  const int64_t width = int64_t{c.n} * c.w;
  const int64_t height = int64_t{c.n} * c.h;
  const std::string t = std::to_string(c.tile_size);
  EXPECT_EQ("{\n  \"@context\": \"http://iiif.io/api/image/3/context.json\",\n"
            "  \"id\": \".\",\n  \"type\": \"ImageService3\",\n"
            "  \"protocol\": \"http://iiif.io/api/image\",\n  \"profile\": \"level0\",\n"
            "  \"width\": " + std::to_string(width) + ",\n  \"height\": " +
                std::to_string(height) + ",\n  \"tiles\": [{\"width\": " + t +
                ", \"height\": " + t + ", \"scaleFactors\": [" + c.scale_factors +
                "]}],\n  \"extraFormats\": [\"png\"]\n}\n",
            read_file(dir.path() / "web" / "info.json"));

  const std::vector<level_image> all = reference_levels(width, height, c.kind);
  const int levels = static_cast<int>(std::count(c.scale_factors.begin(), c.scale_factors.end(), ',')) + 1;
  const fs::path web = dir.path() / "web";
  for (int level = 0; level < levels; ++level) {
    const level_image& image = all[all.size() - static_cast<std::size_t>(levels - level)];
    const bool single = image.width <= c.tile_size && image.height <= c.tile_size;
    for (int64_t y = 0; y * c.tile_size < image.height; ++y) {
      for (int64_t x = 0; x * c.tile_size < image.width; ++x) {
        const region r = tile_region(image, x, y, c.tile_size, 0);
        const std::vector<uint8_t> expected = crop(image, r, c.kind.bit_depth);
        expect_png_tile(web / openseadragon_iiif_url(width, height, c.tile_size, levels, level,
                                                     x, y, "png"),
                        r, c.kind.color_type, expected);
        if (single) {
          const std::string size = std::to_string(image.width) + "," + std::to_string(image.height);
          expect_png_tile(web / ("0,0," + std::to_string(width) + "," + std::to_string(height)) /
                              size / "0/default.png",
                          r, c.kind.color_type, expected);
          expect_png_tile(web / "full" / size / "0/default.png", r, c.kind.color_type, expected);
        }
      }
    }
  }
  EXPECT_TRUE(fs::exists(web / "index.html"));
}

INSTANTIATE_TEST_SUITE_P(
    Scales, IiifLayout,
    ::testing::Values(
        iiif_case{"adjacent_rgb8_7", tiles::adjacent, 3, 11, 7, rgb8, 7, "1, 2, 4, 8"},
        iiif_case{"stratified_grey16_16", tiles::stratified, 2, 19, 13, grey16, 16, "1, 2, 4"},
        // The print is exactly one tile: full/max is the only URL asked.
        iiif_case{"one_tile_rgba8", tiles::adjacent, 2, 8, 5, rgba8, 16, "1"}),
    [](const ::testing::TestParamInfo<iiif_case>& info) { return info.param.name; });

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

// What libwebp makes of the reference tile at quality 95 (grey as RGB),
// decoded, against the tile.
double reference_webp_psnr(const std::vector<uint8_t>& pixels, int width, int height,
                           int channels) {
  std::vector<uint8_t> rgb;
  for (std::size_t i = 0; i < pixels.size(); i += static_cast<std::size_t>(channels)) {
    for (int c = 0; c < 3; ++c) rgb.push_back(pixels[i + (channels == 1 ? 0 : c)]);
  }
  uint8_t* file = nullptr;
  const std::size_t size = WebPEncodeRGB(rgb.data(), width, height, width * 3, 95, &file);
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
