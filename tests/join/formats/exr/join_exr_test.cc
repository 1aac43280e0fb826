// wztile-join end to end on OpenEXR tiles written here with the OpenEXR
// library: every channel (half, float, uint, an extra named one) a function
// of the sample's place in the final image, joined and decoded again.
#include "exr_test_images.h"
#include "join_runs.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfDeepFrameBuffer.h>
#include <OpenEXR/ImfDeepScanLineOutputFile.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <Imath/half.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Channels as a renderer might write them, listed in the library's order
// (sorted by name): colour in half, depth in float, an object index in uint
// and an extra data channel.
struct channel_kind {
  const char* name;
  Imf::PixelType type;
};
// The order matters: the tests match channels by index with what the library reads back, and it
// sorts names by byte value, so the lower-case "dwell.smooth" comes after the capitals. The index
// also goes into every sample's value.
const std::vector<channel_kind> render_channels = {
    {"B", Imf::HALF}, {"G", Imf::HALF}, {"N", Imf::UINT}, {"R", Imf::HALF},
    {"Z", Imf::FLOAT}, {"dwell.smooth", Imf::FLOAT}};

// A sample of the final image by its place; every value is exact in its
// type (halves hold the integers up to 2048 exactly).
double final_value(int64_t row, int64_t column, std::size_t channel, Imf::PixelType type) {
  // For row 1, column 2, channel 3 this gives 37 + 22 + 15 = 74 in half, 1000.25 + 1 + 3 = 1004.25
  // in float and 100003 + 14 + 3000000 = 3100017 in uint. Row, column and channel have different
  // weights, so a transposed pixel or two swapped channels change the value. The remainder keeps
  // halves at 2047 or below.
  switch (type) {
    case Imf::HALF: return static_cast<double>((row * 37 + column * 11 + channel * 5) % 2048);
    case Imf::FLOAT: return row * 1000.25 + column * 0.5 + channel;
    default: return static_cast<double>(row * 100003 + column * 7 + channel * 1000000);
  }
}

// Builds tile (r, c) of an n × n join by asking final_place where each of its pixels ends up and
// storing final_value of that place. A right join is then final_value of its own coordinates,
// whichever tiling was used. Compression, tile size and attributes stay at their defaults for the
// caller to change.
test_exr exr_tile(tiles t, int n, int w, int h, int r, int c) {
  test_exr image;
  image.width = w;
  image.height = h;
  for (std::size_t ch = 0; ch < render_channels.size(); ++ch) {
    test_exr_channel channel{render_channels[ch].name, render_channels[ch].type, {}};
    // Rows outside, columns inside: the samples have to be in row order, since the writer steps
    // through them a row at a time.
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const auto [row, column] = final_place(t, n, w, h, r, c, y, x);
        channel.samples.push_back(final_value(row, column, ch, channel.type));
      }
    }
    image.channels.push_back(std::move(channel));
  }
  return image;
}

// tiles_compression and expected_compression differ where the tiles are lossy. The test takes
// their being equal as the sign that samples must match final_value exactly, so a new case has to
// keep to that.
struct exr_case {
  std::string name;
  tiles tiling;
  int n;
  int w;
  int h;
  Imf::Compression tiles_compression;
  int tile_size;  // 0: scanline tiles
  Imf::Compression expected_compression;
  std::string tiling_text;  // as the closing line says it
};

void PrintTo(const exr_case& c, std::ostream* os) { *os << c.name; }

class JoinExr : public ::testing::TestWithParam<exr_case> {};

// Writes n × n tiles, decodes them again as the reference, joins them and compares the output with
// that reference sample by sample. Where the compression is lossless it also compares the output
// with final_value, which doesn't depend on the decoded tiles.
TEST_P(JoinExr, KeepsEveryChannelAndSampleInItsPlace) {
  const exr_case& c = GetParam();
  scratch_directory dir;
  make_documents(dir.path(), c.w, c.h, plain_location(), c.n, c.tiling);
  // The expected image is made of the tiles as the library decodes them, so
  // that a lossy compression's changes are expected too.
  std::vector<test_exr> decoded;
  for (int r = 0; r < c.n; ++r) {
    for (int col = 0; col < c.n; ++col) {
      test_exr tile = exr_tile(c.tiling, c.n, c.w, c.h, r, col);
      tile.compression = c.tiles_compression;
      tile.tile_size = c.tile_size;
      // Not the header's default of 1, so an output header that ignored the tiles' attributes
      // would fail below.
      tile.pixel_aspect_ratio = 2;
      tile.chromaticities = true;
      // The owner goes into tile (0, 0) alone, the tile whose display attributes the output is
      // expected to carry. Its absence from the output then shows that it was dropped, not that
      // another tile was used.
      if (r == 0 && col == 0) tile.owner = "tile zero's renderer";
      const std::string path = (dir.path() / tile_name("view", r, col, ".exr")).string();
      write_test_exr(path, tile);
      // Tiles are pushed row by row, so tile (r, col) sits at r * n + col, the index the
      // comparison uses.
      decoded.push_back(read_test_exr(path));
    }
  }
  const run_result result = join(dir.path(), {"-j", "3", "view.wzr", "view.exr"});
  EXPECT_EQ(0, result.status) << result.err;
  // The whole of stderr is compared, so a stray warning fails too. For three 5 × 20 tiles a side
  // it reads "15 x 60 pixels, adjacent tiling, N = 3".
  EXPECT_EQ("wztile-join: wrote view.exr: " + std::to_string(c.n * c.w) + " x " +
                std::to_string(c.n * c.h) + " pixels, " + c.tiling_text + "\n",
            result.err);

  Imf::Header header;
  const test_exr out = read_test_exr((dir.path() / "view.exr").string(), &header);
  // These have to stop the test: the loops below index the samples by this size and would run past
  // the end of a smaller image.
  ASSERT_EQ(c.n * c.w, out.width);
  ASSERT_EQ(c.n * c.h, out.height);
  EXPECT_EQ(header.dataWindow(), header.displayWindow());
  EXPECT_EQ(Imath::V2i(0, 0), header.dataWindow().min);
  // The output is a scanline file even when the tiles it came from are stored in blocks.
  EXPECT_FALSE(header.hasTileDescription());
  EXPECT_EQ(c.expected_compression, out.compression);
  // Display attributes of tile (0, 0) kept, its descriptive ones not.
  EXPECT_EQ(2.0f, out.pixel_aspect_ratio);
  EXPECT_TRUE(Imf::hasChromaticities(header));
  EXPECT_FALSE(Imf::hasOwner(header));
  // Fatal as well, because the loops index both channel lists with the same number.
  ASSERT_EQ(render_channels.size(), out.channels.size());
  for (std::size_t ch = 0; ch < render_channels.size(); ++ch) {
    EXPECT_EQ(render_channels[ch].name, out.channels[ch].name);
    EXPECT_EQ(render_channels[ch].type, out.channels[ch].type);
  }
  // Every mismatch is counted, but the first five alone are printed, so a misplaced tile doesn't
  // flood the log. The count is checked once after the loops.
  std::size_t wrong = 0;
  for (int r = 0; r < c.n; ++r) {
    for (int col = 0; col < c.n; ++col) {
      const test_exr& tile = decoded[static_cast<std::size_t>(r * c.n + col)];
      for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
          const auto [row, column] = final_place(c.tiling, c.n, c.w, c.h, r, col, y, x);
          for (std::size_t ch = 0; ch < out.channels.size(); ++ch) {
            const double got = out.channels[ch].samples[row * out.width + column];
            const double want = tile.channels[ch].samples[y * c.w + x];
            // The order of the two conditions matters: wrong goes up only when the samples differ.
            if (got != want && wrong++ < 5) {
              ADD_FAILURE() << out.channels[ch].name << " at (" << row << ", " << column
                            << "): " << got << ", not " << want;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(0u, wrong);
  // Among the cases below the two compressions differ for B44 and DWAA, whose decoded tiles are no
  // longer the exact function. The check above still covers those.
  if (c.expected_compression == c.tiles_compression) {
    // Lossless: the tiles decoded are the function itself.
    for (int row = 0; row < out.height; ++row) {
      for (int column = 0; column < out.width; ++column) {
        for (std::size_t ch = 0; ch < out.channels.size(); ++ch) {
          // Fatal, so it stops at the first wrong sample and needs no limit on messages.
          ASSERT_EQ(final_value(row, column, ch, out.channels[ch].type),
                    out.channels[ch].samples[row * out.width + column]);
        }
      }
    }
  }
}

// The tall cases in numbers: three tiles of 60 rows make 180, written as 144 and then 36; two of
// 161 make 322, written as 288 and then 34. The 7 × 5 tiles with blocks of 4 have partial blocks
// at the right (3 wide) and at the bottom (1 high). A 20-row ZIP tile needs two line blocks, as
// ZIP packs 16 rows into one.
INSTANTIATE_TEST_SUITE_P(
    Tilings, JoinExr,
    ::testing::Values(
        exr_case{"one_tile_none", tiles::adjacent, 1, 5, 4, Imf::NO_COMPRESSION, 0,
                 Imf::NO_COMPRESSION, "one tile"},
        exr_case{"adjacent_3_zip_scanline", tiles::adjacent, 3, 5, 20, Imf::ZIP_COMPRESSION, 0,
                 Imf::ZIP_COMPRESSION, "adjacent tiling, N = 3"},
        exr_case{"adjacent_2_piz_tiled", tiles::adjacent, 2, 7, 5, Imf::PIZ_COMPRESSION, 4,
                 Imf::PIZ_COMPRESSION, "adjacent tiling, N = 2"},
        exr_case{"stratified_3_zip_tiled", tiles::stratified, 3, 5, 4, Imf::ZIP_COMPRESSION, 2,
                 Imf::ZIP_COMPRESSION, "stratified tiling, N = 3; --shrink 3 gives the 5 x 4 print"},
        exr_case{"stratified_13_rle", tiles::stratified, 13, 2, 3, Imf::RLE_COMPRESSION, 0,
                 Imf::RLE_COMPRESSION, "stratified tiling, N = 13; --shrink 13 gives the 2 x 3 print"},
        // Taller than the rows the output gathers for one call on three
        // threads (three line blocks each: 144 for ZIP, 288 for PIZ), so the
        // file is written in several calls, the last one short.
        exr_case{"adjacent_3_zip_tall", tiles::adjacent, 3, 4, 60, Imf::ZIP_COMPRESSION, 0,
                 Imf::ZIP_COMPRESSION, "adjacent tiling, N = 3"},
        exr_case{"stratified_2_piz_tall", tiles::stratified, 2, 3, 161, Imf::PIZ_COMPRESSION, 0,
                 Imf::PIZ_COMPRESSION, "stratified tiling, N = 2; --shrink 2 gives the 3 x 161 print"},
        exr_case{"adjacent_2_lossy_b44_to_zip", tiles::adjacent, 2, 8, 8, Imf::B44_COMPRESSION,
                 0, Imf::ZIP_COMPRESSION, "adjacent tiling, N = 2"},
        exr_case{"stratified_2_lossy_dwaa_to_zip", tiles::stratified, 2, 6, 5,
                 Imf::DWAA_COMPRESSION, 0, Imf::ZIP_COMPRESSION, "stratified tiling, N = 2; --shrink 2 gives the 6 x 5 print"}),
    [](const ::testing::TestParamInfo<exr_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Refusals before anything is written

void write_multi_part(const std::string& path) {
  // Two parts of 3 × 2 pixels. The library demands a distinct name and a type for every part of a
  // multi-part file, and all headers must be complete before the file is opened.
  std::vector<Imf::Header> headers(2, Imf::Header(3, 2));
  headers[0].setName("left");
  headers[1].setName("right");
  for (Imf::Header& header : headers) {
    header.setType(Imf::SCANLINEIMAGE);
    header.channels().insert("R", Imf::Channel(Imf::HALF));
  }
  std::vector<half> pixels(6, half(1.0f));
  Imf::MultiPartOutputFile file(path.c_str(), headers.data(), 2);
  for (int part = 0; part < 2; ++part) {
    Imf::OutputPart out(file, part);
    Imf::FrameBuffer frame;
    // Both parts read the same six halves: 2 bytes from sample to sample, 6 from row to row.
    frame.insert("R", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(pixels.data()), 2, 6));
    out.setFrameBuffer(frame);
    out.writePixels(2);
  }
}

// Writes a 3 × 2 deep scanline file with one depth sample in every pixel.
void write_deep(const std::string& path) {
  Imf::Header header(3, 2);
  header.setType(Imf::DEEPSCANLINE);
  // The header starts out with ZIP, which deep data doesn't accept; ZIPS is one that it does.
  header.compression() = Imf::ZIPS_COMPRESSION;
  header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
  Imf::DeepScanLineOutputFile file(path.c_str(), header);
  std::vector<unsigned int> counts(6, 1);
  std::vector<float> depth(6, 1.0f);
  // A deep slice points at an array of pointers, one per pixel, and each of those points at the
  // pixel's own samples. With a count of 1 throughout, pointer i is simply the address of
  // depth[i], so depth must not be resized after this.
  std::vector<float*> pointers;
  for (float& d : depth) pointers.push_back(&d);
  Imf::DeepFrameBuffer frame;
  // The sample counts have to be in the frame buffer too, since they tell the library how many
  // floats to read behind each pointer.
  frame.insertSampleCountSlice(Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()),
                                          sizeof(unsigned int), 3 * sizeof(unsigned int)));
  frame.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(pointers.data()),
                                   sizeof(float*), 3 * sizeof(float*), sizeof(float)));
  file.setFrameBuffer(frame);
  file.writePixels(2);
}

// A 4 × 2 image whose second channel is sampled at every other column and row, so it has 2 × 1 = 2
// samples where "R" has 8.
void write_subsampled(const std::string& path) {
  Imf::Header header(4, 2);
  header.channels().insert("R", Imf::Channel(Imf::HALF));
  header.channels().insert("chroma", Imf::Channel(Imf::HALF, 2, 2));
  std::vector<half> full(8, half(1.0f));
  std::vector<half> sub(2, half(1.0f));
  Imf::FrameBuffer frame;
  frame.insert("R", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(full.data()), 2, 8));
  // The trailing 2, 2 repeats the sampling given in the header; the library rejects a slice that
  // disagrees with its channel. The row stride of 4 bytes is two stored halves, not four pixels.
  frame.insert("chroma", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(sub.data()), 2, 4, 2, 2));
  Imf::OutputFile file(path.c_str(), header, 0);
  file.setFrameBuffer(frame);
  file.writePixels(2);
}

// The display window is 4 × 2, but the data window begins at column 1 and holds 3 × 2 = 6 pixels.
void write_window_offset(const std::string& path) {
  const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(3, 1));
  const Imath::Box2i data(Imath::V2i(1, 0), Imath::V2i(3, 1));
  Imf::Header header(display, data);
  header.channels().insert("R", Imf::Channel(Imf::HALF));
  std::vector<half> pixels(6, half(1.0f));
  Imf::FrameBuffer frame;
  // Make gets the data window so that pixel (1, 0) lands on pixels[0]. A plain slice at
  // pixels.data() would start reading one sample too far in and run off the end.
  frame.insert("R", Imf::Slice::Make(Imf::HALF, pixels.data(), data));
  Imf::OutputFile file(path.c_str(), header, 0);
  file.setFrameBuffer(frame);
  file.writePixels(2);
}

struct exr_refusal {
  std::string name;
  std::function<void(const std::string&)> write;  // tile (1, 0)
  std::string message;
};

void PrintTo(const exr_refusal& c, std::ostream* os) { *os << c.name; }

class JoinExrRefusal : public ::testing::TestWithParam<exr_refusal> {};

// All four tiles are first written sound and then tile (1, 0) is overwritten, so the refusal can
// have no other cause than that one file.
TEST_P(JoinExrRefusal, NamesTheTileAndWritesNothing) {
  const exr_refusal& c = GetParam();
  scratch_directory dir;
  make_documents(dir.path(), 4, 2, plain_location(), 2, tiles::adjacent);
  for (int r = 0; r < 2; ++r) {
    for (int col = 0; col < 2; ++col) {
      write_test_exr((dir.path() / tile_name("view", r, col, ".exr")).string(),
                     exr_tile(tiles::adjacent, 2, 4, 2, r, col));
    }
  }
  c.write((dir.path() / "view-0001-0000.exr").string());
  expect_join_refused(dir.path(), {"view.wzr", "view.exr"}, c.message);
}

// The report for a single bad tile of a 2 × 2 join, where `reason` is all that varies. The kind
// mismatch below doesn't use it: that tile reads well by itself and is refused in comparison with
// tile (0, 0).
std::string unreadable(const std::string& reason) {
  return "wztile-join: 1 of 4 tile images missing or unreadable; render again:\n"
         "  view-0001-0000.exr: " + reason + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Files, JoinExrRefusal,
    ::testing::Values(
        exr_refusal{"multi_part", write_multi_part,
                    unreadable("a multi-part OpenEXR file, which the joiner can't join (save "
                               "one part per tile)")},
        exr_refusal{"deep", write_deep, unreadable("a deep OpenEXR file, which the joiner can't join")},
        exr_refusal{"subsampled", write_subsampled,
                    unreadable("channel chroma is subsampled (x/y sampling other than 1), which "
                               "the joiner can't interleave")},
        exr_refusal{"data_window_not_display_window", write_window_offset,
                    unreadable("the data window differs from the display window, which the "
                               "joiner can't place")},
        exr_refusal{"truncated_header",
                    [](const std::string& path) {
                      write_test_exr(path, exr_tile(tiles::adjacent, 2, 4, 2, 1, 0));
                      // Forty bytes end inside the header: 8 are the magic number and version, and
                      // the list of six channels alone needs more than the 32 that are left.
                      fs::resize_file(path, 40);
                    },
                    unreadable("the file ends early (truncated?)")},
        exr_refusal{"kind_mismatch",
                    [](const std::string& path) {
                      test_exr tile = exr_tile(tiles::adjacent, 2, 4, 2, 1, 0);
                      // Index 4 is "Z" in render_channels. Its samples stay as they were and are
                      // rounded to half by the writer, which doesn't matter, since the refusal
                      // rests on the type.
                      tile.channels[4].type = Imf::HALF;
                      write_test_exr(path, tile);
                    },
                    "wztile-join: view-0001-0000.exr: half B, half G, uint N, half R, half Z, "
                    "float dwell.smooth, but view-0000-0000.exr is half B, half G, uint N, half "
                    "R, float Z, float dwell.smooth\n"}),
    [](const ::testing::TestParamInfo<exr_refusal>& info) { return info.param.name; });

// Pixel data cut short is found before the join, from the offset table:
// the output is not even begun.
TEST(JoinExrFailure, TruncatedPixelDataLeavesNoOutput) {
  scratch_directory dir;
  make_documents(dir.path(), 4, 40, plain_location(), 2, tiles::adjacent);
  for (int r = 0; r < 2; ++r) {
    for (int col = 0; col < 2; ++col) {
      test_exr tile = exr_tile(tiles::adjacent, 2, 4, 40, r, col);
      // Without compression every line block has the same known size, which is what lets the test
      // name the block that is cut.
      tile.compression = Imf::NO_COMPRESSION;
      write_test_exr((dir.path() / tile_name("view", r, col, ".exr")).string(), tile);
    }
  }
  const fs::path cut = dir.path() / "view-0001-0001.exr";
  // The 40 blocks take 40 × 80 = 3200 bytes and 3000 remain. Block 36 ends at 37 × 80 = 2960 and
  // still fits; block 37 would end at 3040, so it is the first one past the end.
  fs::resize_file(cut, fs::file_size(cut) - 200);
  // Taken after the cut and before the join, so that an output or temporary file left behind would
  // show up as a difference.
  const file_map before = snapshot(dir.path());
  const run_result result = join(dir.path(), {"-q", "view.wzr", "view.exr"});
  EXPECT_EQ(1, result.status);
  // A line block is one row, 4 pixels of 18 bytes and an 8-byte header:
  // 200 bytes are the last two and 40 bytes of the one before.
  EXPECT_EQ("wztile-join: 1 of 4 tile images missing or unreadable; render again:\n"
            "  view-0001-0001.exr: line block 37 lies past the end of the file (truncated?)\n",
            result.err);
  expect_files(dir.path(), before);
}

// --partial into OpenEXR: a missing tile and a cut one become the
// checkerboard in every channel kind, 64/255 and 192/255 in half and float,
// 64 and 192 in uint, alpha opaque; the other tiles keep their samples.
TEST(JoinExrPartial, StandsInWithCheckerboardsInEveryChannelKind) {
  const int n = 2;
  const int w = 40;
  const int h = 20;
  scratch_directory dir;
  make_documents(dir.path(), w, h, plain_location(), n, tiles::adjacent);
  for (int r = 0; r < n; ++r) {
    for (int col = 0; col < n; ++col) {
      test_exr tile = exr_tile(tiles::adjacent, n, w, h, r, col);
      tile.compression = Imf::NO_COMPRESSION;
      // Alpha first, in the library's order of names.
      tile.channels.insert(tile.channels.begin(),
                           test_exr_channel{"A", Imf::HALF,
                                            std::vector<double>(std::size_t{w} * h, 0.5)});
      write_test_exr((dir.path() / tile_name("view", r, col, ".exr")).string(), tile);
    }
  }
  fs::remove(dir.path() / "view-0001-0000.exr");
  const fs::path cut = dir.path() / "view-0000-0001.exr";
  // A row is 40 pixels of 20 bytes and an 8-byte header, 808 bytes, so this removes part of the
  // last row and nothing else. The whole tile is still expected to be replaced, including the 19
  // rows that are intact.
  fs::resize_file(cut, fs::file_size(cut) - 200);

  const run_result result = join(dir.path(), {"--partial", "view.wzr", "proof.exr"});
  ASSERT_EQ(0, result.status) << result.err;
  // Parts of stderr are searched for here, not the whole text, so its other lines are left open.
  EXPECT_NE(std::string::npos, result.err.find("view-0001-0000.exr: No such file or directory"))
      << result.err;
  EXPECT_NE(std::string::npos, result.err.find("2 of 4 tiles stood in\n")) << result.err;

  const test_exr out = read_test_exr((dir.path() / "proof.exr").string());
  ASSERT_EQ(n * w, out.width);
  ASSERT_EQ(n * h, out.height);
  // One more than render_channels, for the added alpha.
  ASSERT_EQ(render_channels.size() + 1, out.channels.size());
  std::size_t wrong = 0;
  for (std::size_t ch = 0; ch < out.channels.size(); ++ch) {
    const test_exr_channel& channel = out.channels[ch];
    for (int row = 0; row < out.height; ++row) {
      for (int column = 0; column < out.width; ++column) {
        // Dividing by the tile's size gives the tile: row 25, column 10 is 25 / 20 = 1 and 10 / 40
        // = 0, the missing tile (1, 0).
        const bool stood_in = (row / h == 1 && column / w == 0) || (row / h == 0 && column / w == 1);
        // Squares are counted from the tile's own corner, so the pattern starts anew in every
        // tile. At row 25, column 20 the place within the tile is (5, 20), giving 0 + 1 = 1 and so
        // 192; at row 37, column 20 it is (17, 20), giving 1 + 1 = 2 and so 64.
        const int grey = ((row % h) / 16 + (column % w) / 16) % 2 == 1 ? 192 : 64;
        double expected = 0;
        if (channel.name == "A") {
          expected = stood_in ? 1.0 : 0.5;
        } else if (!stood_in) {
          // "A" took index 0 and moved the others up by one, while the tiles were filled with the
          // index in render_channels. The alpha branch comes first, so ch is at least 1 here.
          expected = final_value(row, column, ch - 1, channel.type);
        } else if (channel.type == Imf::HALF) {
          // Neither grey over 255 is exact in half, so the expected value goes through the same
          // rounding; the comparison below is for equality.
          expected = static_cast<float>(Imath::half(static_cast<float>(grey) / 255.0f));
        } else if (channel.type == Imf::FLOAT) {
          expected = static_cast<float>(grey) / 255.0f;
        } else {
          expected = grey;
        }
        const double got = channel.samples[static_cast<std::size_t>(row) * out.width + column];
        if (got != expected && wrong++ < 5) {
          ADD_FAILURE() << channel.name << " (" << row << ", " << column << ") is " << got
                        << ", not " << expected;
        }
      }
    }
  }
  EXPECT_EQ(0u, wrong);
}

// A write that fails (the file-size limit stands in for a full disk), early
// or only at the output's last bytes: the earlier output stays, no
// temporary file is left.
TEST(JoinExrFailure, FailedWriteKeepsTheEarlierOutput) {
  scratch_directory dir;
  make_documents(dir.path(), 4, 40, plain_location(), 2, tiles::adjacent);
  for (int r = 0; r < 2; ++r) {
    for (int col = 0; col < 2; ++col) {
      test_exr tile = exr_tile(tiles::adjacent, 2, 4, 40, r, col);
      tile.compression = Imf::NO_COMPRESSION;
      write_test_exr((dir.path() / tile_name("view", r, col, ".exr")).string(), tile);
    }
  }
  // A first join without a limit, to learn how large the complete output is.
  ASSERT_EQ(0, join(dir.path(), {"-q", "view.wzr", "whole.exr"}).status);
  const std::uintmax_t size = fs::file_size(dir.path() / "whole.exr");
  // Removed so that the snapshot holds the inputs and the earlier output alone.
  fs::remove(dir.path() / "whole.exr");
  write_file(dir.path() / "view.exr", "an earlier output");
  const file_map before = snapshot(dir.path());
  // The tiles are uncompressed and so is the join: 80 rows of 8 × 18 + 8 = 152 bytes, 12160 in
  // all, so 4096 is reached while pixels are being written. A limit of size - 8 leaves just the
  // last 8 bytes without room. The second round relies on the first having left the directory as
  // it was.
  for (const std::uintmax_t limit : {std::uintmax_t{4096}, size - 8}) {
    const run_result result = join(dir.path(), {"-q", "view.wzr", "view.exr"}, limit);
    EXPECT_EQ(1, result.status) << limit;
    EXPECT_EQ("wztile-join: view.exr: File too large\n", result.err) << limit;
    expect_files(dir.path(), before);
  }
}

}  // namespace
