// wztile-join end to end into TIFF, what is TIFF's own: its options, tags,
// resolution and profile, BigTIFF, vips's reading, and its failures (the
// joins every output format shares are join_print_test's table).
#include "demo_render_runs.h"
#include "final_image.h"
#include "joined_print.h"
#include "join_runs.h"
#include "png_test_images.h"
#include "run_tool.h"
#include "tiff_print.h"
#include "tiff_test_images.h"
#include "tile_documents.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Tiles of 300 × 200 pixels, so that strips of about a mebibyte hold
// several rows and the image several strips.
TEST(JoinTiffOptions, CompressionLevelAndBigTiff) {
  scratch_directory dir;
  make_documents(dir.path(), 300, 200, plain_location(), 3, tiles::stratified);
  make_tiles(dir.path(), tiles::stratified, 3, 300, 200, rgb16);
  const uint32_t width = 900, height = 600;
  const uint64_t raw = uint64_t{width} * height * 6;
  struct option_case {
    std::vector<std::string> options;
    bool deflate;
    bool bigtiff;
  };
  std::vector<uint64_t> sizes;
  for (const option_case& c : std::vector<option_case>{
           {{"--compression", "none"}, false, false},
           {{"--compression", "deflate", "--level", "0"}, true, false},
           {{"--level", "9"}, true, false},
           {{"--level", "1"}, true, false},
           {{"--bigtiff"}, true, true},
           {{"--bigtiff", "--compression=none"}, false, true}}) {
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"view.wzr", "view.tif"});
    SCOPED_TRACE(testing::PrintToString(c.options));
    const run_result result = join(dir.path(), args);
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.err);
    const test_tiff out = read_test_tiff((dir.path() / "view.tif").string());
    expect_tiff_tags(out, rgb16, c.deflate);
    EXPECT_EQ(c.bigtiff, out.bigtiff);
    expect_final_samples(out.samples, all_rows(height), width, rgb16);
    sizes.push_back(fs::file_size(dir.path() / "view.tif"));
  }
  // Uncompressed: the samples and a few hundred bytes of tags; level 0:
  // zlib's stored blocks, a little more; level 9 smaller than level 1.
  EXPECT_GT(sizes[0], raw);
  EXPECT_LT(sizes[0], raw + 1000);
  EXPECT_GT(sizes[1], sizes[0]);
  EXPECT_LT(sizes[2], sizes[3]);
  EXPECT_LT(sizes[3], raw / 2);
}

// 20 × 20 flat 16-bit RGB tiles of 1920 × 1080: 4.98 GB of samples, a few
// MB deflated. The file is BigTIFF without being asked, since its raw size
// alone passes what 32-bit offsets reach. The tiles are two files, linked
// in a chequer so that a misplaced tile shows; rows are read at tile edges.
TEST(JoinTiffOptions, BigTiffUnaskedPastFourGibibytes) {
  scratch_directory dir;
  const int n = 20, w = 1920, h = 1080;
  make_documents(dir.path(), w, h, plain_location(), n, tiles::adjacent);
  for (int colour = 0; colour < 2; ++colour) {
    test_png flat;
    flat.width = w;
    flat.height = h;
    flat.color_type = PNG_COLOR_TYPE_RGB;
    flat.bit_depth = 16;
    flat.samples.resize(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < flat.samples.size(); ++i) {
      flat.samples[i] = static_cast<uint16_t>(colour == 0 ? 0x1234 + i % 3 : 0xfedc - i % 3);
    }
    write_test_png((dir.path() / ("flat" + std::to_string(colour) + ".png")).string(), flat, 9);
  }
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      fs::create_hard_link(dir.path() / ("flat" + std::to_string((r + c) % 2) + ".png"),
                           dir.path() / tile_name("view", r, c, ".png"));
    }
  }
  const run_result result = join(dir.path(), {"--level", "1", "view.wzr", "big.tif"});
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ("wztile-join: note: big.tif: BigTIFF, since it could pass 4 GiB; some older programs "
            "can't read it\n"
            "wztile-join: wrote big.tif: 38400 x 21600 pixels, adjacent tiling, N = 20\n",
            result.err);
  EXPECT_LT(fs::file_size(dir.path() / "big.tif"), uint64_t{100} << 20);
  const std::vector<uint32_t> rows = {0, 1079, 1080, 10799, 10800, 21599};
  const test_tiff out = read_test_tiff((dir.path() / "big.tif").string(), rows);
  EXPECT_TRUE(out.bigtiff);
  ASSERT_EQ(38400u, out.width);
  ASSERT_EQ(21600u, out.height);
  expect_tiff_tags(out, rgb16);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (uint32_t x = 0; x < out.width; x += 1919) {
      const int colour = (rows[i] / h + x / w) % 2;
      for (int ch = 0; ch < 3; ++ch) {
        const uint16_t want = static_cast<uint16_t>(colour == 0 ? 0x1234 + ch : 0xfedc - ch);
        if (out.samples[(i * out.width + x) * 3 + ch] != want && wrong++ < 5) {
          ADD_FAILURE() << "row " << rows[i] << " column " << x << " channel " << ch;
        }
      }
    }
  }
  EXPECT_EQ(0u, wrong);
}

// ---------------------------------------------------------------------------
// The print's resolution and colour profile

std::string phys(uint32_t x, uint32_t y, char unit) {
  std::string data;
  for (uint32_t v : {x, y}) {
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<char>(v >> shift));
  }
  return data + unit;
}

// Tiles of 150 × 100, 2 × 2, each with `chunks`: a print of 300 × 200
// pixels.
void make_print_tiles(const fs::path& dir, const std::vector<test_chunk>& chunks,
                      png_kind kind = rgb8) {
  make_documents(dir, 150, 100, plain_location(), 2, tiles::adjacent);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      test_png tile = tile_image(tiles::adjacent, 2, 150, 100, r, c, kind);
      tile.chunks = chunks;
      write_test_png((dir / tile_name("view", r, c, ".png")).string(), tile);
    }
  }
}

TEST(JoinTiffPrint, ResolutionFromDpiOrTileZero) {
  struct print_case {
    std::string name;
    std::vector<test_chunk> chunks;  // of tile (0, 0)
    std::vector<std::string> options;
    std::optional<double> resolution;
    std::optional<uint16_t> unit;
    std::string size_text;  // in the closing line
  };
  for (const print_case& c : std::vector<print_case>{
           {"dpi", {}, {"--dpi", "300"}, 300, RESUNIT_INCH, ", 2.5 x 1.7 cm at 300 dpi"},
           {"dpi over the tile's", {{"pHYs", phys(2835, 2835, 1)}}, {"--dpi=1440"}, 1440,
            RESUNIT_INCH, ", 0.5 x 0.4 cm at 1440 dpi"},
           // 11,811 pixels per metre is 300 dpi rounded: 300 dpi again.
           {"tile's pHYs from whole dpi", {{"pHYs", phys(11811, 11811, 1)}}, {}, 300,
            RESUNIT_INCH, ", 2.5 x 1.7 cm at 300 dpi"},
           // 5,905 is 149.99 dpi, and 150 dpi would be 5,906: kept per cm.
           {"tile's pHYs per cm", {{"pHYs", phys(5905, 5905, 1)}}, {}, 59.05,
            RESUNIT_CENTIMETER, ", 5.1 x 3.4 cm at 150.0 dpi"},
           {"tile's aspect ratio only", {{"pHYs", phys(1, 1, 0)}}, {}, 1, RESUNIT_NONE, ""},
           {"none", {}, {}, std::nullopt, std::nullopt, ""}}) {
    SCOPED_TRACE(c.name);
    scratch_directory dir;
    make_print_tiles(dir.path(), c.chunks);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"view.wzr", "view.tif"});
    const run_result result = join(dir.path(), args);
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_EQ("wztile-join: wrote view.tif: 300 x 200 pixels" + c.size_text +
                  ", adjacent tiling, N = 2\n",
              result.err);
    const test_tiff out = read_test_tiff((dir.path() / "view.tif").string());
    // Stored as fractions: as near as a float holds.
    ASSERT_EQ(c.resolution.has_value(), out.x_resolution.has_value());
    if (c.resolution) {
      EXPECT_NEAR(*c.resolution, *out.x_resolution, 1e-4);
      EXPECT_NEAR(*c.resolution, out.y_resolution.value_or(0), 1e-4);
    }
    EXPECT_EQ(c.unit, out.resolution_unit);
    expect_final_samples(out.samples, all_rows(200), 300, rgb8);
  }
}

// --dpi sets a PNG's pHYs in pixels per metre, in tile (0, 0)'s place.
TEST(JoinTiffPrint, DpiIntoPng) {
  for (bool tile_has_phys : {false, true}) {
    scratch_directory dir;
    std::vector<test_chunk> chunks = {{"gAMA", std::string("\0\0\xb1\x8f", 4)}};
    if (tile_has_phys) chunks.push_back({"pHYs", phys(2835, 2835, 1)});
    make_print_tiles(dir.path(), chunks);
    const run_result result = join(dir.path(), {"--dpi", "300", "view.wzr", "view.png"});
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_EQ("wztile-join: wrote view.png: 300 x 200 pixels, 2.5 x 1.7 cm at 300 dpi, "
              "adjacent tiling, N = 2\n",
              result.err);
    std::vector<test_chunk> kept;
    for (const test_chunk& chunk : chunks_of((dir.path() / "view.png").string())) {
      if (chunk.type == "gAMA" || chunk.type == "pHYs") kept.push_back(chunk);
    }
    ASSERT_EQ(2u, kept.size());
    EXPECT_EQ("gAMA", kept[0].type);
    EXPECT_EQ("pHYs", kept[1].type);
    EXPECT_EQ(phys(11811, 11811, 1), kept[1].data);
  }
}

// An iCCP chunk holds the profile's name and the profile deflated.
TEST(JoinTiffPrint, IccProfileOfTileZero) {
  std::string profile(2000, '\0');
  for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<char>(i * 7 % 256);
  // A header that libpng takes as an RGB display profile (it drops a tile's
  // iCCP that does not look like one): the size, version 2.1, class, colour
  // space, connection space, signature, intent and the D50 illuminant, and an
  // empty tag table.
  const auto put = [&](std::size_t at, const std::string& bytes) {
    profile.replace(at, bytes.size(), bytes);
  };
  put(0, std::string("\0\0\x07\xd0", 4));
  put(4, std::string(4, '\0'));
  put(8, std::string("\x02\x10\0\0", 4));
  put(12, "mntrRGB XYZ ");
  put(36, "acsp");
  put(64, std::string(4, '\0'));
  put(68, std::string("\0\0\xf6\xd6\0\x01\0\0\0\0\xd3\x2d", 12));  // D50
  put(128, std::string(4, '\0'));
  std::string deflated(compressBound(profile.size()), '\0');
  uLongf size = deflated.size();
  ASSERT_EQ(Z_OK, compress(reinterpret_cast<Bytef*>(&deflated[0]), &size,
                           reinterpret_cast<const Bytef*>(profile.data()), profile.size()));
  deflated.resize(size);
  scratch_directory dir;
  make_print_tiles(dir.path(), {{"iCCP", std::string("print profile\0\0", 15) + deflated}});
  const run_result result = join(dir.path(), {"view.wzr", "view.tif"});
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ("wztile-join: wrote view.tif: 300 x 200 pixels, adjacent tiling, N = 2\n", result.err);
  const test_tiff out = read_test_tiff((dir.path() / "view.tif").string());
  EXPECT_EQ(profile, out.icc_profile);
}

// What Little CMS makes of a profile: its colour space, and the XYZ (ICC's
// D50 connection space) of encoded colours through it.
struct profile_reading {
  cmsColorSpaceSignature space;
  std::vector<cmsCIEXYZ> xyz;
};

profile_reading read_profile(const std::string& bytes, const std::vector<std::vector<double>>& colours) {
  profile_reading reading{};
  cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  if (profile == nullptr) {
    ADD_FAILURE() << "Little CMS can't open the profile";
    return reading;
  }
  reading.space = cmsGetColorSpace(profile);
  cmsHPROFILE xyz = cmsCreateXYZProfile();
  const bool grey = reading.space == cmsSigGrayData;
  cmsHTRANSFORM transform = cmsCreateTransform(profile, grey ? TYPE_GRAY_DBL : TYPE_RGB_DBL, xyz,
                                               TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  if (transform == nullptr) {
    ADD_FAILURE() << "Little CMS can't transform from the profile";
  } else {
    for (const std::vector<double>& colour : colours) {
      cmsCIEXYZ out{};
      cmsDoTransform(transform, colour.data(), &out, 1);
      reading.xyz.push_back(out);
    }
    cmsDeleteTransform(transform);
  }
  cmsCloseProfile(xyz);
  cmsCloseProfile(profile);
  return reading;
}

// The demo renderer's tiles say sRGB and carry no iCCP: the TIFF gets an
// sRGB profile. Checked by what it does, not by its bytes: sRGB's red, blue
// and mid grey land on their XYZ, the sRGB matrix adapted to D50 by Bradford
// (0.4361 0.2225 0.0139 for red, 0.1431 0.0606 0.7142 for blue) and the
// decoded mid grey ((0.555 / 1.055)^2.4 = 0.2140), to 4 digits.
TEST(JoinTiffPrint, SrgbTilesGiveAnSrgbProfile) {
  scratch_directory dir;
  write_view(dir.path(), "view", render_settings(24, 16), {{"Re", "-0.75"}, {"Im", "0"}, {"Zoom", "1"}});
  const run_result tiled = run_wztile(dir.path(), {"wztile", "view.wzs", "view.wzr", "2", "--adjacent"});
  ASSERT_EQ(0, tiled.status) << tiled.err;
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      const run_result rendered = demo_render(
          dir.path(), {"-q", tile_name("view", r, c, ".wzs"), tile_name("view", r, c, ".wzr"),
                       tile_name("view", r, c, ".png")});
      ASSERT_EQ(0, rendered.status) << rendered.err;
    }
  }
  const run_result joined = join(dir.path(), {"-q", "view.wzr", "view.tif"});
  ASSERT_EQ(0, joined.status) << joined.err;
  const test_tiff out = read_test_tiff_tags((dir.path() / "view.tif").string());
  ASSERT_FALSE(out.icc_profile.empty());
  const profile_reading reading =
      read_profile(out.icc_profile, {{1, 0, 0}, {0, 0, 1}, {0.5, 0.5, 0.5}});
  EXPECT_EQ(cmsSigRgbData, reading.space);
  ASSERT_EQ(3u, reading.xyz.size());
  const double expected[3][3] = {{0.4361, 0.2225, 0.0139}, {0.1431, 0.0606, 0.7142},
                                 {0.9642 * 0.2140, 0.2140, 0.8249 * 0.2140}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(expected[i][0], reading.xyz[i].X, 1e-3) << "colour " << i;
    EXPECT_NEAR(expected[i][1], reading.xyz[i].Y, 1e-3) << "colour " << i;
    EXPECT_NEAR(expected[i][2], reading.xyz[i].Z, 1e-3) << "colour " << i;
  }
}

// Grey tiles marked sRGB get a grey profile on sRGB's tone curve (an RGB
// profile would not describe their one channel); tiles with no colour chunk
// get no profile.
TEST(JoinTiffPrint, GreySrgbTilesGiveAGreyProfileAndUnmarkedTilesNone) {
  scratch_directory dir;
  make_print_tiles(dir.path(), {{"sRGB", std::string(1, '\0')}}, grey8);
  ASSERT_EQ(0, join(dir.path(), {"-q", "view.wzr", "grey.tif"}).status);
  const test_tiff grey = read_test_tiff_tags((dir.path() / "grey.tif").string());
  const profile_reading reading = read_profile(grey.icc_profile, {{0.5}, {1}, {0.02}});
  EXPECT_EQ(cmsSigGrayData, reading.space);
  ASSERT_EQ(3u, reading.xyz.size());
  // 0.02 is on the curve's linear part: 0.02 / 12.92.
  const double expected[3] = {0.2140, 1.0, 0.02 / 12.92};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(expected[i], reading.xyz[i].Y, 1e-3) << "grey " << i;

  make_print_tiles(dir.path(), {});
  ASSERT_EQ(0, join(dir.path(), {"-q", "view.wzr", "plain.tif"}).status);
  EXPECT_EQ("", read_test_tiff_tags((dir.path() / "plain.tif").string()).icc_profile);
}

// ---------------------------------------------------------------------------
// An independent reader

TEST(JoinTiffVips, VipsReadsTheFinalImage) {
  if (system("command -v vips >/dev/null 2>&1") != 0) {
    FAIL() << "vips is missing: bash scripts/install-deps.sh installs libvips-tools";
  }
  for (png_kind kind : {rgba16, rgb8}) {
    scratch_directory dir;
    make_documents(dir.path(), 7, 5, plain_location(), 3, tiles::stratified);
    make_tiles(dir.path(), tiles::stratified, 3, 7, 5, kind);
    ASSERT_EQ(0, join(dir.path(), {"-q", "view.wzr", "view.tif"}).status);
    const std::string command = "cd '" + dir.path().string() + "' && vips copy view.tif vips.png";
    ASSERT_EQ(0, system(command.c_str())) << command;
    const test_png theirs = read_test_png((dir.path() / "vips.png").string());
    ASSERT_EQ(21, theirs.width);
    ASSERT_EQ(15, theirs.height);
    EXPECT_EQ(kind.color_type, theirs.color_type);
    EXPECT_EQ(kind.bit_depth, theirs.bit_depth);
    std::vector<uint32_t> rows = all_rows(15);
    expect_final_samples(theirs.samples, rows, 21, kind);
  }
}

// ---------------------------------------------------------------------------
// Failures: status 1, one message, nothing left behind

TEST(JoinTiffFailure, FullDiskKeepsTheEarlierOutput) {
  scratch_directory dir;
  make_documents(dir.path(), 40, 30, plain_location(), 2, tiles::adjacent);
  make_tiles(dir.path(), tiles::adjacent, 2, 40, 30, rgb16);
  ASSERT_EQ(0, join(dir.path(), {"-q", "view.wzr", "whole.tif"}).status);
  const rlim_t size = fs::file_size(dir.path() / "whole.tif");
  fs::remove(dir.path() / "whole.tif");
  write_file(dir.path() / "view.tif", "an earlier output");
  const file_map before = snapshot(dir.path());
  // Full before the header, part way through the strips, and before the
  // directory's last byte.
  for (rlim_t limit : {rlim_t{4}, size / 2, size - 1}) {
    const run_result result = join(dir.path(), {"-q", "view.wzr", "view.tif"}, limit);
    EXPECT_EQ(1, result.status) << limit;
    EXPECT_EQ("wztile-join: view.tif: File too large\n", result.err) << limit;
    expect_files(dir.path(), before);
  }
}

TEST(JoinTiffFailure, OpenExrTilesAreRefused) {
  scratch_directory dir;
  make_documents(dir.path(), 3, 2, plain_location(), 2, tiles::adjacent);
  write_file(dir.path() / "view.tif", "an earlier output");
  const file_map before = snapshot(dir.path());
  const run_result result = join(dir.path(), {"--tiles", "exr", "view.wzr", "view.tif"});
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("wztile-join: view.tif: TIFF output is joined from PNG tiles, not OpenEXR\n",
            result.err);
  expect_files(dir.path(), before);
}

}  // namespace
