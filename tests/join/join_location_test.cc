// The view's location document carried in the print, end to end: each
// format's print is read back with its own library (libpng, libtiff,
// OpenEXR), the TIFF also with tiffinfo and vips, and the document must come
// back byte for byte as the file on disk holds it, or not at all with
// --no-location.
#include "exr_test_images.h"
#include "final_image.h"
#include "join_runs.h"
#include "png_test_images.h"
#include "run_tool.h"
#include "test_files.h"
#include "tile_documents.h"

#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A one-tile run of `w` × `h` beside a view document of exactly these bytes,
// with its tile image in the output's tile format.
void make_run(const fs::path& dir, const std::string& view_bytes, const std::string& output) {
  const int w = 5;
  const int h = 3;
  write_file(dir / "view.wzs", input_document(with(plain_settings(), {{"ImageWidth", "5"},
                                                                      {"ImageHeight", "3"}})));
  write_file(dir / "view.wzr", view_bytes);
  const run_result run = run_wztile(dir, {"wztile", "view.wzs", "view.wzr", "1"});
  ASSERT_EQ(0, run.status) << run.err;
  if (fs::path(output).extension() == ".exr") {
    test_exr tile;
    tile.width = w;
    tile.height = h;
    tile.channels = {{"Y", Imf::HALF, std::vector<double>(w * h, 0.5)}};
    write_test_exr((dir / "view-0000-0000.exr").string(), tile);
  } else {
    make_tiles(dir, tiles::adjacent, 1, w, h, rgb8);
  }
}

// A standard tool's decoding of base64, so that the test does not restate
// the encoder.
std::string base64_decoded(const std::string& text) {
  scratch_directory dir;
  write_file(dir.path() / "in", text);
  const std::string command = "base64 -d '" + (dir.path() / "in").string() + "' > '" +
                              (dir.path() / "out").string() + "'";
  EXPECT_EQ(0, std::system(command.c_str()));
  return read_file(dir.path() / "out");
}

// The text of the wztile-location iTXt, or of wztile-location-base64
// decoded, which libpng reads with the chunks before the image data; none
// when there is no text.
std::optional<std::string> png_location(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ADD_FAILURE() << "can't open " << path;
    return std::nullopt;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::optional<std::string> found;
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng could not read " << path;
  } else {
    png_init_io(png, file);
    png_read_info(png, info);
    png_textp text = nullptr;
    int count = 0;
    png_get_text(png, info, &text, &count);
    EXPECT_LE(count, 1);
    if (count == 1) {
      EXPECT_EQ(PNG_ITXT_COMPRESSION_zTXt, text[0].compression);
      EXPECT_STREQ("", text[0].lang);
      EXPECT_STREQ("", text[0].lang_key);
      const std::string key = text[0].key;
      found = std::string(text[0].text, text[0].itxt_length);
      if (key == "wztile-location-base64") {
        found = base64_decoded(*found);
      } else {
        EXPECT_EQ("wztile-location", key);
      }
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return found;
}

std::string xml_unescaped(const std::string& text) {
  static const std::vector<std::pair<std::string, char>> entities = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#13;", '\r'}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : entities) {
      if (text.compare(i, entity.size(), entity) == 0) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The property's content in an XMP packet, or none.
std::optional<std::string> xmp_property(const std::string& packet, const std::string& name) {
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  const std::size_t start = packet.find(open);
  const std::size_t end = packet.find(close);
  if (start == std::string::npos || end == std::string::npos) return std::nullopt;
  return packet.substr(start + open.size(), end - start - open.size());
}

// ImageDescription, or the location held in the XMP packet.
std::optional<std::string> tiff_location(const fs::path& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) {
    ADD_FAILURE() << "libtiff could not open " << path;
    return std::nullopt;
  }
  std::optional<std::string> found;
  char* description = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description)) found = description;
  uint32_t size = 0;
  void* data = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &size, &data)) {
    EXPECT_FALSE(found) << "both ImageDescription and XMP";
    const std::string packet(static_cast<const char*>(data), size);
    EXPECT_EQ(0u, packet.find("<?xpacket begin=")) << packet;
    if (const auto text = xmp_property(packet, "wztile:location")) {
      found = xml_unescaped(*text);
    } else if (const auto coded = xmp_property(packet, "wztile:locationBase64")) {
      found = base64_decoded(*coded);
    } else {
      ADD_FAILURE() << "no location in the XMP packet: " << packet;
    }
  }
  TIFFClose(tiff);
  return found;
}

std::optional<std::string> exr_location(const fs::path& path) {
  Imf::InputFile file(path.c_str());
  const auto* attribute =
      file.header().findTypedAttribute<Imf::StringAttribute>("wztileLocation");
  if (attribute == nullptr) return std::nullopt;
  return attribute->value();
}

std::optional<std::string> carried_location(const fs::path& print) {
  const std::string extension = print.extension();
  if (extension == ".png") return png_location(print);
  if (extension == ".tif") return tiff_location(print);
  return exr_location(print);
}

struct location_case {
  std::string name;
  std::string document;
};

void PrintTo(const location_case& c, std::ostream* os) { *os << c.name; }

const std::string plain_view = input_document(plain_location());

class JoinLocation : public ::testing::TestWithParam<location_case> {};

TEST_P(JoinLocation, EveryPrintCarriesTheDocumentByteForByteUnlessLeftOut) {
  const location_case& c = GetParam();
  for (const char* output : {"view.png", "view.tif", "view.exr"}) {
    SCOPED_TRACE(output);
    scratch_directory dir;
    make_run(dir.path(), c.document, output);
    const run_result joined = join(dir.path(), {"-q", "view.wzr", output});
    ASSERT_EQ(0, joined.status) << joined.err;
    EXPECT_EQ(std::optional<std::string>(c.document), carried_location(dir.path() / output));

    // What these formats do already.
    const run_result asked = join(dir.path(), {"-q", "--location", "view.wzr", output});
    ASSERT_EQ(0, asked.status) << asked.err;
    EXPECT_EQ(std::optional<std::string>(c.document), carried_location(dir.path() / output));

    const run_result left_out = join(dir.path(), {"-q", "--no-location", "view.wzr", output});
    ASSERT_EQ(0, left_out.status) << left_out.err;
    EXPECT_EQ(std::nullopt, carried_location(dir.path() / output));
  }
}

// ASCII goes into TIFF's ImageDescription; UTF-8 (with CR LF, which XML
// would turn into LF) into the XMP packet as text; bytes that no XML text
// holds (Latin-1, a NUL) into it as base64, and into the PNG's iTXt as
// base64 too (iTXt holds UTF-8 without a NUL).
INSTANTIATE_TEST_SUITE_P(
    Documents, JoinLocation,
    ::testing::Values(
        location_case{"ascii", plain_view},
        location_case{"utf8_crlf", document(with(plain_location(),
                                                 {{"Comment", "pr\xC3\xA8s de l'\xC3\xAEle <&>"}}),
                                            "\r\n")},
        location_case{"latin1_nul",
                      plain_view + "Comment: pr\xE8s\n" + std::string("Note: a\0b\n", 10)}),
    [](const auto& info) { return info.param.name; });

// The readers people use on a TIFF see the ASCII document as it is.
TEST(JoinLocationTools, TiffinfoAndVipsReadTheDescription) {
  scratch_directory dir;
  make_run(dir.path(), plain_view, "view.tif");
  ASSERT_EQ(0, join(dir.path(), {"-q", "view.wzr", "view.tif"}).status);
  const run_result tiffinfo =
      run_program("/usr/bin/tiffinfo", dir.path(), {"tiffinfo", "view.tif"});
  ASSERT_EQ(0, tiffinfo.status) << tiffinfo.err;
  EXPECT_NE(std::string::npos, tiffinfo.out.find("  ImageDescription: " + plain_view))
      << tiffinfo.out;
  const run_result vips = run_program("/usr/bin/vipsheader", dir.path(),
                                      {"vipsheader", "-f", "image-description", "view.tif"});
  ASSERT_EQ(0, vips.status) << vips.err;
  EXPECT_EQ(plain_view + "\n", vips.out);
}

// A million-digit coordinate: the PNG holds it compressed, and every print
// gives it back whole.
TEST(JoinLocationSize, AMegabyteLocationComesBackWhole) {
  std::mt19937 random(27);
  std::string digits(1 << 20, '0');
  for (char& digit : digits) digit = static_cast<char>('0' + random() % 10);
  const std::string view =
      input_document(with(plain_location(), {{"Re", "-0.75" + digits}}));
  for (const char* output : {"view.png", "view.tif", "view.exr"}) {
    SCOPED_TRACE(output);
    scratch_directory dir;
    make_run(dir.path(), view, output);
    const run_result joined = join(dir.path(), {"-q", "view.wzr", output});
    ASSERT_EQ(0, joined.status) << joined.err;
    EXPECT_TRUE(std::optional<std::string>(view) == carried_location(dir.path() / output));
    // Random digits hold log2(10) bits each: 0.42 of their bytes.
    if (output == std::string("view.png")) {
      EXPECT_LT(fs::file_size(dir.path() / output), view.size() / 2);
    }
  }
}

}  // namespace
