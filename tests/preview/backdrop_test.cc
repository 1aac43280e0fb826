// The picture under the preview's tiling: the area averaging alone, then the
// built wztile-preview with --under and --render, its SVG taken apart (the
// data URI decoded by libpng) and drawn by rsvg-convert, an independent
// renderer.
#include "demo_render/perturbation.h"
#include "preview/picture_resize.h"
#include "run_tool.h"
#include "tile_documents.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

rgba_picture picture_of(int32_t width, int32_t height, std::vector<uint8_t> rgba) {
  rgba_picture p;
  p.width = width;
  p.height = height;
  p.rgba = std::move(rgba);
  return p;
}

// Worked by hand: 3 pixels into 2 puts the middle pixel half in each, so
// each output is (whole + half) / 1.5.
TEST(ShrinkPicture, AveragesTheAreaEachPixelCovers) {
  const struct {
    const char* what;
    rgba_picture in;
    int32_t width, height;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"3 to 2 across: (0 + 45) / 1.5, (45 + 180) / 1.5",
       picture_of(3, 1, {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255}), 2, 1,
       {30, 30, 30, 255, 150, 150, 150, 255}},
      {"2 × 2 to 1: the mean, rounded", picture_of(2, 2, {10, 0, 0, 255, 11, 0, 0, 255,
                                                          10, 0, 0, 255, 11, 0, 255, 255}),
       1, 1, {11, 0, 64, 255}},
      {"3 to 2 down, as across", picture_of(1, 3, {0, 0, 0, 255, 90, 0, 0, 255, 180, 0, 0, 255}),
       1, 2, {30, 0, 0, 255, 150, 0, 0, 255}},
      // A transparent pixel's colour does not bleed: the opaque blue stays
      // blue, at half the alpha.
      {"alpha weights the colour", picture_of(2, 1, {255, 0, 0, 0, 0, 0, 255, 255}), 1, 1,
       {0, 0, 255, 128}},
      {"same size: unchanged", picture_of(2, 1, {1, 2, 3, 4, 5, 6, 7, 8}), 2, 1,
       {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    const rgba_picture out = shrink_picture(c.in, c.width, c.height);
    EXPECT_EQ(c.width, out.width) << c.what;
    EXPECT_EQ(c.height, out.height) << c.what;
    EXPECT_EQ(c.expected, out.rgba) << c.what;
  }
}

// ---------------------------------------------------------------------------
// The built program

run_result preview(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"wztile-preview"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(WZTILE_PREVIEW_BINARY, dir, argv);
}

// A shallow view of 2:1 (its frame in the picture 760 × 380 px at N = 2),
// tiled.
void tile_view(const fs::path& dir, const char* mode, const char* zoom = "1",
               const char* width = "16", const char* height = "8") {
  write_file(dir / "view.wzs", input_document({{"ImageWidth", width},
                                               {"ImageHeight", height},
                                               {"JitterSeed", "0"},
                                               {"JitterScale", "0"}}));
  write_file(dir / "view.wzr",
             input_document({{"Zoom", zoom}, {"Re", "-0.75"}, {"Im", "0.1"}, {"Iterations", "200"}}));
  const run_result tiled = run_wztile(dir, {"wztile", "view.wzs", "view.wzr", "2", mode});
  ASSERT_EQ(0, tiled.status) << tiled.err;
}

// A PNG of 8-bit RGB whose every sample is a function of its place.
std::vector<uint8_t> pattern(int32_t width, int32_t height) {
  std::vector<uint8_t> rgb;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      rgb.push_back(static_cast<uint8_t>(x * 7 + y * 3));
      rgb.push_back(static_cast<uint8_t>((x ^ y) * 5));
      rgb.push_back(static_cast<uint8_t>(y * 11 + x % 13));
    }
  }
  return rgb;
}

void write_png(const fs::path& path, int32_t width, int32_t height, const std::vector<uint8_t>& rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr))
      << image.message;
}

// A JPEG of `samples`, RGB or (with `stored` JCS_CMYK or JCS_YCCK) CMYK, 4
// samples a pixel; `adobe_marker` false leaves out the marker that says
// the inks are inverted.
void write_jpeg(const fs::path& path, int32_t width, int32_t height,
                const std::vector<uint8_t>& samples, J_COLOR_SPACE stored = JCS_RGB,
                bool adobe_marker = true) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, file);
  jpeg_stdio_dest(&info, file);
  const bool cmyk = stored != JCS_RGB;
  const int components = cmyk ? 4 : 3;
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&info);
  if (cmyk) {
    jpeg_set_colorspace(&info, stored);
    jpeg_set_quality(&info, 100, TRUE);
    info.write_Adobe_marker = adobe_marker ? TRUE : FALSE;
  }
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&samples[info.next_scanline * width * components]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

// The one <image> of the SVG, and its data URI's media type and bytes.
struct embedded {
  std::string element;
  std::string media_type;
  std::string bytes;
};

std::string base64_decoded(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    const std::size_t value = digits.find(c);
    if (value == std::string::npos) {
      ADD_FAILURE() << "not base64: " << c;
      return out;
    }
    group = (group << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((group >> bits) & 0xff);
    }
  }
  return out;
}

embedded embedded_picture(const std::string& svg) {
  embedded found;
  const std::size_t at = svg.find("<image ");
  if (at == std::string::npos || svg.find("<image ", at + 1) != std::string::npos) {
    ADD_FAILURE() << "not one <image> in the SVG";
    return found;
  }
  found.element = svg.substr(at, svg.find('\n', at) - at);
  const std::string key = "href=\"data:";
  const std::size_t uri = found.element.find(key);
  const std::size_t comma = found.element.find(";base64,", uri);
  if (uri == std::string::npos || comma == std::string::npos) {
    ADD_FAILURE() << "no base64 data URI: " << found.element.substr(0, 200);
    return found;
  }
  found.media_type = found.element.substr(uri + key.size(), comma - uri - key.size());
  const std::size_t start = comma + 8;
  found.bytes = base64_decoded(found.element.substr(start, found.element.find('"', start) - start));
  return found;
}

// The attributes x, y, width and height of an element, as written.
std::string box_of(const std::string& element) {
  std::string box;
  for (const char* name : {" x=\"", " y=\"", " width=\"", " height=\""}) {
    const std::size_t at = element.find(name);
    if (at == std::string::npos) return "(none)";
    const std::size_t start = at + std::string(name).size();
    box += element.substr(start, element.find('"', start) - start) + " ";
  }
  return box;
}

std::string view_rect(const std::string& svg) {
  const std::size_t at = svg.find("<rect class=\"view\"");
  return at == std::string::npos ? "" : svg.substr(at, svg.find('\n', at) - at);
}

struct decoded_png {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;
};

decoded_png decode_png(const std::string& bytes) {
  decoded_png out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    ADD_FAILURE() << "libpng can't read it: " << image.message;
    return out;
  }
  image.format = PNG_FORMAT_RGB;
  out.width = static_cast<int32_t>(image.width);
  out.height = static_cast<int32_t>(image.height);
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) << image.message;
  return out;
}

// A picture no larger than the view's frame is embedded byte for byte, PNG
// or JPEG, in the view's frame, for both drawings.
TEST(PreviewUnder, SmallPictureEmbeddedAsItIs) {
  const struct {
    const char* mode;
    const char* file;
    const char* media_type;
  } cases[] = {{"--adjacent", "small.png", "image/png"},
               {"--adjacent", "small.jpg", "image/jpeg"},
               {"--stratify", "small.png", "image/png"}};
  for (const auto& c : cases) {
    scratch_directory dir;
    tile_view(dir.path(), c.mode);
    const std::string file = c.file;
    if (c.media_type == std::string("image/png")) {
      write_png(dir.path() / file, 200, 100, pattern(200, 100));
    } else {
      write_jpeg(dir.path() / file, 200, 100, pattern(200, 100));
    }
    const run_result drawn = preview(dir.path(), {"--under", file, "view.wzr"});
    ASSERT_EQ(0, drawn.status) << drawn.err;
    EXPECT_EQ("", drawn.err);
    const embedded picture = embedded_picture(drawn.out);
    EXPECT_EQ(c.media_type, picture.media_type) << c.mode << " " << file;
    EXPECT_TRUE(read_file(dir.path() / file) == picture.bytes) << c.mode << " " << file;
    EXPECT_EQ(box_of(view_rect(drawn.out)), box_of(picture.element)) << c.mode << " " << file;
  }
}

// Twice the frame's size: every embedded pixel is the mean of its 2 × 2
// block, rounded, as the area average gives at a whole ratio.
TEST(PreviewUnder, LargerPictureShrunkToTheFrame) {
  scratch_directory dir;
  tile_view(dir.path(), "--adjacent");
  const std::vector<uint8_t> big = pattern(1520, 760);
  write_png(dir.path() / "big.png", 1520, 760, big);
  const run_result drawn = preview(dir.path(), {"--under=big.png", "view.wzr"});
  ASSERT_EQ(0, drawn.status) << drawn.err;
  const embedded picture = embedded_picture(drawn.out);
  EXPECT_EQ("image/png", picture.media_type);
  EXPECT_EQ("20 20 760 380 ", box_of(picture.element));
  const decoded_png shrunk = decode_png(picture.bytes);
  ASSERT_EQ(760, shrunk.width);
  ASSERT_EQ(380, shrunk.height);
  std::size_t wrong = 0;
  for (int32_t y = 0; y < 380; ++y) {
    for (int32_t x = 0; x < 760; ++x) {
      for (int c = 0; c < 3; ++c) {
        const auto at = [&](int32_t bx, int32_t by) { return big[(by * 1520u + bx) * 3 + c]; };
        const int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                        at(2 * x + 1, 2 * y + 1);
        const int got = shrunk.rgb[(y * 760u + x) * 3 + c];
        if (got != (sum + 2) / 4 && wrong++ < 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": " << got
                        << ", the block's mean " << (sum + 2) / 4;
        }
      }
    }
  }
}

TEST(PreviewUnder, RefusesWhatIsNotAPictureOfTheView) {
  scratch_directory dir;
  tile_view(dir.path(), "--adjacent");
  write_png(dir.path() / "square.png", 100, 100, pattern(100, 100));
  write_png(dir.path() / "near.png", 101, 50, pattern(101, 50));
  write_file(dir.path() / "text.png", "not a picture\n");
  std::string cut = read_file(dir.path() / "near.png");
  // A header that claims 20000 x 10000 pixels, refused before they are
  // allocated: the signature, an IHDR and an empty IDAT.
  std::string ihdr("IHDR\0\0\x4e\x20\0\0\x27\x10\x08\x02\0\0\0", 17);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), 17);
  std::string huge = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12) + ihdr;
  for (int shift = 24; shift >= 0; shift -= 8) huge += static_cast<char>((crc >> shift) & 0xff);
  huge += std::string("\0\0\0\0IDAT\x35\xaf\x06\x1e", 12);  // crc32("IDAT")
  write_file(dir.path() / "huge.png", huge);
  write_file(dir.path() / "cut.png", cut.substr(0, cut.size() / 2));
  write_jpeg(dir.path() / "near.jpg", 101, 50, pattern(101, 50));
  const std::string jpeg = read_file(dir.path() / "near.jpg");
  // Cut inside its compressed data, where libjpeg warns and fills in grey.
  write_file(dir.path() / "cut.jpg", jpeg.substr(0, jpeg.size() / 2));
  // Cut before its last two bytes, the end-of-image marker.
  write_file(dir.path() / "no-end.jpg", jpeg.substr(0, jpeg.size() - 2));
  const std::string try_help = "Try 'wztile-preview --help' for more information.\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--under", "square.png", "view.wzr"},
       "wztile-preview: square.png: 100 x 100 pixels, not the aspect of the view (16 x 8): "
       "give a picture of the whole view\n"},
      {{"--under", "text.png", "view.wzr"}, "wztile-preview: text.png: not a PNG or JPEG file\n"},
      {{"--under", "cut.jpg", "view.wzr"},
       "wztile-preview: cut.jpg: damaged JPEG file (Premature end of JPEG file)\n"},
      {{"--under", "no-end.jpg", "view.wzr"},
       "wztile-preview: no-end.jpg: damaged JPEG file (Premature end of JPEG file)\n"},
      {{"--under", "huge.png", "view.wzr"},
       "wztile-preview: huge.png: 20000 x 10000 pixels is too large for a preview (at most "
       "67108864 pixels)\n"},
      {{"--under", "missing.png", "view.wzr"},
       "wztile-preview: missing.png: No such file or directory\n"},
      {{"--under", ".", "view.wzr"}, "wztile-preview: .: Is a directory\n"},
      {{"--under", "near.png", "--render", "view.wzr"},
       "wztile-preview: --under and --render both draw under the tiles: give one\n" + try_help},
      {{"view.wzr", "--under"},
       "wztile-preview: option '--under' needs a value\n" + try_help},
  };
  const file_map before = snapshot(dir.path());
  for (const auto& c : cases) {
    const run_result refused = preview(dir.path(), c.args);
    EXPECT_EQ(1, refused.status) << c.args[1];
    EXPECT_EQ(c.err, refused.err) << c.args[1];
    EXPECT_EQ("", refused.out) << c.args[1];
    expect_files(dir.path(), before);
  }
  // A PNG cut short: libpng's own words, on one line.
  const run_result cut_short = preview(dir.path(), {"--under", "cut.png", "view.wzr"});
  EXPECT_EQ(1, cut_short.status);
  EXPECT_EQ(0u, cut_short.err.rfind("wztile-preview: cut.png: damaged PNG file (", 0))
      << cut_short.err;
  EXPECT_EQ(1, std::count(cut_short.err.begin(), cut_short.err.end(), '\n')) << cut_short.err;
  // 101 × 50 is 2:1 to within a pixel's rounding (100.5 × 50).
  EXPECT_EQ(0, preview(dir.path(), {"--under", "near.png", "view.wzr"}).status);
}

// A CMYK JPEG, as print work keeps pictures, is drawn as RGB: each channel
// what its ink and the black leave of white, the inks read inverted when
// Adobe's marker says so (as every program writing CMYK JPEGs does) and
// plain without it. The inks are 20 % cyan, no magenta, 40 % yellow and
// 20 % black, in one flat colour that quality 100 keeps to a level or two:
// R = 204 · 204 / 255 = 163, G = 204, B = 153 · 204 / 255 = 122. Embedded as
// the PNG of those pixels, not as the file, which viewers draw differently.
TEST(PreviewUnder, CmykJpegDrawnAsRgb) {
  const struct {
    const char* what;
    J_COLOR_SPACE stored;
    bool adobe_marker;
    std::vector<uint8_t> inks;  // as the file holds them
  } cases[] = {
      {"CMYK, Adobe's inverted inks", JCS_CMYK, true, {204, 255, 153, 204}},
      {"YCCK, Adobe's inverted inks", JCS_YCCK, true, {204, 255, 153, 204}},
      {"CMYK without the marker, plain inks", JCS_CMYK, false, {51, 0, 102, 51}},
  };
  const uint8_t expected[3] = {163, 204, 122};
  for (const auto& c : cases) {
    scratch_directory dir;
    tile_view(dir.path(), "--adjacent");
    std::vector<uint8_t> flat;
    for (int i = 0; i < 200 * 100; ++i) flat.insert(flat.end(), c.inks.begin(), c.inks.end());
    write_jpeg(dir.path() / "cmyk.jpg", 200, 100, flat, c.stored, c.adobe_marker);
    const run_result drawn = preview(dir.path(), {"--under", "cmyk.jpg", "view.wzr"});
    ASSERT_EQ(0, drawn.status) << c.what << ": " << drawn.err;
    EXPECT_EQ("", drawn.err) << c.what;
    const embedded picture = embedded_picture(drawn.out);
    EXPECT_EQ("image/png", picture.media_type) << c.what;
    EXPECT_EQ(box_of(view_rect(drawn.out)), box_of(picture.element)) << c.what;
    const decoded_png rgb = decode_png(picture.bytes);
    ASSERT_EQ(200, rgb.width) << c.what;
    ASSERT_EQ(100, rgb.height) << c.what;
    int farthest = 0;
    for (std::size_t i = 0; i < rgb.rgb.size(); ++i) {
      farthest = std::max(farthest, std::abs(rgb.rgb[i] - expected[i % 3]));
    }
    EXPECT_LE(farthest, 2) << c.what << ": pixel (0, 0) is " << int{rgb.rgb[0]} << ", "
                           << int{rgb.rgb[1]} << ", " << int{rgb.rgb[2]};
  }
}

// rsvg-convert's drawing of the SVG, and the colours inside the view's
// frame (760 × 380 px from (20, 20), a pixel in from its edge).
std::set<uint32_t> colours_in_frame(const fs::path& dir, const std::string& svg) {
  write_file(dir / "drawn.svg", svg);
  const run_result drawn = run_program("/usr/bin/rsvg-convert", dir,
                                       {"rsvg-convert", "-o", "drawn.png", "drawn.svg"});
  if (drawn.status != 0) {
    ADD_FAILURE() << "rsvg-convert failed (bash scripts/install-deps.sh installs librsvg2-bin): "
                  << drawn.err;
    return {};
  }
  const decoded_png png = decode_png(read_file(dir / "drawn.png"));
  std::set<uint32_t> colours;
  for (int32_t y = 22; y < 398 && y < png.height; ++y) {
    for (int32_t x = 22; x < 778 && x < png.width; ++x) {
      const uint8_t* p = &png.rgb[(y * static_cast<std::size_t>(png.width) + x) * 3];
      colours.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    }
  }
  return colours;
}

// The rendered view is a picture: hundreds of colours where the plain
// preview has its few flat ones (frames, dots, labels and their halos).
TEST(PreviewRender, DrawsTheViewUnderTheTiles) {
  scratch_directory dir;
  tile_view(dir.path(), "--adjacent");
  const run_result plain = preview(dir.path(), {"view.wzr"});
  ASSERT_EQ(0, plain.status) << plain.err;
  const run_result rendered = preview(dir.path(), {"--render", "view.wzr"});
  ASSERT_EQ(0, rendered.status) << rendered.err;
  EXPECT_EQ("", rendered.err);
  const embedded picture = embedded_picture(rendered.out);
  EXPECT_EQ("image/png", picture.media_type);
  EXPECT_EQ(box_of(view_rect(rendered.out)), box_of(picture.element));
  const decoded_png render = decode_png(picture.bytes);
  EXPECT_EQ(760, render.width);
  EXPECT_EQ(380, render.height);

  const std::size_t plain_colours = colours_in_frame(dir.path(), plain.out).size();
  const std::size_t rendered_colours = colours_in_frame(dir.path(), rendered.out).size();
  EXPECT_GT(rendered_colours, 500u);
  EXPECT_GT(rendered_colours, 10 * plain_colours);
}

// Deep views are drawn over their own picture: the bundled deep view
// (Zoom 2.5e50; its centre lies outside the set, and every pixel escapes
// after 235 iterations, so the picture is one smooth field) and a view beside
// a minibrot at Zoom 2e22 (perturbation_test.cc), each pixel of the
// embedded picture the colour that the demo renderer's perturbation gives
// it at the picture's size, unjittered.
TEST(PreviewRender, DrawsADeepViewOverItsOwnPicture) {
  const fs::path source = WZTILE_SOURCE_DIR;
  for (const bool bundled : {true, false}) {
    scratch_directory dir;
    if (bundled) {
      fs::copy_file(source / "examples/deep_view.wzs", dir.path() / "view.wzs");
      fs::copy_file(source / "examples/deep_view.wzr", dir.path() / "view.wzr");
    } else {
      write_file(dir.path() / "view.wzs",
                 input_document({{"ImageWidth", "64"}, {"ImageHeight", "36"},
                                 {"JitterSeed", "3"}, {"JitterScale", "1"}}));
      write_file(dir.path() / "view.wzr",
                 input_document(
                     {{"Zoom", "2e22"},
                      {"Re", "0.00000000000652574137684419463492018318368224340857478952186016"},
                      {"Im", "0.99999999999674373308783653781501405951823448381110376550891488"},
                      {"Iterations", "3000"},
                      {"RotateAngle", "12.5"}}));
    }
    const run_result tiled = run_wztile(dir.path(), {"wztile", "view.wzs", "view.wzr", "3"});
    ASSERT_EQ(0, tiled.status) << tiled.err;
    const run_result drawn = preview(dir.path(), {"--render", "view.wzr"});
    ASSERT_EQ(0, drawn.status) << drawn.err;
    EXPECT_EQ("", drawn.err);
    const embedded picture = embedded_picture(drawn.out);
    EXPECT_EQ(box_of(view_rect(drawn.out)), box_of(picture.element)) << bundled;
    const decoded_png png = decode_png(picture.bytes);
    ASSERT_GT(png.width, 100) << bundled;

    demo_view view = read_demo_view((dir.path() / "view.wzs").string(),
                                    (dir.path() / "view.wzr").string());
    view.ImageWidth = png.width;
    view.ImageHeight = png.height;
    view.JitterSeed = 0;
    const deep_renderer renderer(view);
    int differing = 0;
    std::set<uint32_t> counts;
    for (int32_t row = 0; row < png.height; ++row) {
      for (int32_t column = 0; column < png.width; ++column) {
        const escape e = renderer.pixel(row, column);
        counts.insert(e.count);
        const colour c = palette_colour(e);
        const uint8_t* got = &png.rgb[(static_cast<std::size_t>(row) * png.width + column) * 3];
        for (int i = 0; i < 3; ++i) {
          const double level = (i == 0 ? c.red : i == 1 ? c.green : c.blue) * 255.0;
          differing += got[i] != static_cast<uint8_t>(std::lround(level));
        }
      }
    }
    EXPECT_EQ(0, differing) << bundled;
    if (bundled) {
      EXPECT_EQ(std::set<uint32_t>{235}, counts);
    } else {
      EXPECT_GE(counts.size(), 100u);
    }
  }
}

// A deep view whose reference orbit would not fit is refused as the demo
// renderer refuses it, and nothing is drawn.
TEST(PreviewRender, RefusesViewsTheDemoRendererRefuses) {
  scratch_directory dir;
  tile_view(dir.path(), "--adjacent", "1e50");
  write_file(dir.path() / "view.wzr", input_document({{"Zoom", "1e50"},
                                                      {"Re", "-0.75"},
                                                      {"Im", "0.1"},
                                                      {"Iterations", "2000000000"}}));
  const run_result refused = preview(dir.path(), {"--render", "view.wzr"});
  EXPECT_EQ(1, refused.status);
  EXPECT_EQ("", refused.out);
  EXPECT_EQ("wztile-preview: view.wzr: Zoom 1e50 and Iterations 2000000000 need a reference "
            "orbit and its tables of 144.0 GB, above the 4.0 GB a deep render may hold\n",
            refused.err);
}

}  // namespace
