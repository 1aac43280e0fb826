// wztile-join end to end on PNG tiles, what is PNG's own: the tiles' kinds
// and chunks, the display data, the writer's settings and the refusals (the
// joins every output format shares are join_print_test's table).
#include "document/key_value_document.h"
#include "final_image.h"
#include "joined_print.h"
#include "join_runs.h"
#include "png_test_images.h"
#include "run_tool.h"
#include "tile_documents.h"

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Joins that must succeed

// Palette images and grey below 8 bits are expanded to 8 bits; a tRNS
// colour key becomes an alpha channel.
TEST(JoinPngKinds, PaletteAndLowBitDepthsAreExpandedToEightBits) {
  scratch_directory dir;
  // The documents are made for tiles named view; the second half of the test copies them for the
  // tiles named pal, so both joins describe the same 2 x 2 tiling of 4 x 2 tiles.
  make_documents(dir.path(), 4, 2, plain_location(), 2, tiles::adjacent);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      test_png grey;
      grey.width = 4;
      grey.height = 2;
      grey.color_type = PNG_COLOR_TYPE_GRAY;
      grey.bit_depth = 2;
      test_png palette = grey;
      palette.color_type = PNG_COLOR_TYPE_PALETTE;
      // Four entries, one for each 2-bit index. Entry i holds 30i + 10, 30i + 20 and 30i + 30, so
      // any mix-up of index or channel gives a different number.
      palette.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
      for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
          // r * 2 + y is the pixel's row in the joined image and c * 4 + x its column, so the ramp
          // runs on across the seams and a tile put in the wrong column or row can be told from
          // its neighbours by formula alone where the ramp shifts.
          grey.samples.push_back(static_cast<uint16_t>((r * 2 + y + c * 4 + x) % 4));
        }
      }
      // The palette image was copied from grey before the loops filled it, so its samples have to
      // be copied now. The same numbers serve as grey levels in one image and as palette indexes
      // in the other.
      palette.samples = grey.samples;
      write_test_png((dir.path() / tile_name("view", r, c, ".png")).string(), grey);
      write_test_png((dir.path() / tile_name("pal", r, c, ".png")).string(), palette);
    }
  }
  ASSERT_EQ(0, join(dir.path(), {"-q", "view.wzr", "grey.png"}).status);
  // 2-bit grey v becomes v × 85 (bits replicated: 0, 85, 170, 255).
  const test_png grey = read_test_png((dir.path() / "grey.png").string());
  EXPECT_EQ(PNG_COLOR_TYPE_GRAY, grey.color_type);
  EXPECT_EQ(8, grey.bit_depth);
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 8; ++column) {
      // Row 3, column 7 lies in tile (1, 1) at x = 3, y = 1, which was given (2 + 1 + 4 + 3) % 4 =
      // 2; the joined image must hold 2 * 85 = 170 there.
      EXPECT_EQ((row + column) % 4 * 85, grey.samples[row * 8 + column]) << row << "," << column;
    }
  }

  // The join finds its tiles by the parameter file's name, so the palette tiles need a pal.wzr
  // and, for each tile, a .wzs and a .wzr under the same stem.
  fs::copy(dir.path() / "view.wzr", dir.path() / "pal.wzr");
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      for (const char* ext : {".wzs", ".wzr"}) {
        fs::copy(dir.path() / tile_name("view", r, c, ext), dir.path() / tile_name("pal", r, c, ext));
      }
    }
  }
  ASSERT_EQ(0, join(dir.path(), {"-q", "pal.wzr", "pal.png"}).status);
  const test_png rgb = read_test_png((dir.path() / "pal.png").string());
  EXPECT_EQ(PNG_COLOR_TYPE_RGB, rgb.color_type);
  EXPECT_EQ(8, rgb.bit_depth);
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 8; ++column) {
      const int index = (row + column) % 4;
      for (int ch = 0; ch < 3; ++ch) {
        // Index 2, channel 1 gives 10 * (6 + 1 + 1) = 80, which is palette[7]. Output samples are
        // interleaved, three to a pixel, hence the factor 3 in the subscript.
        EXPECT_EQ(10 * (3 * index + ch + 1), rgb.samples[(row * 8 + column) * 3 + ch]);
      }
    }
  }
}

// Chunks that say how to show the pixels come from tile (0, 0); a tile's
// own text and time do not describe the whole image.
TEST(JoinPngChunks, KeepsTileZeroDisplayChunksAndDropsTextAndTime) {
  scratch_directory dir;
  make_documents(dir.path(), 3, 2, plain_location(), 2, tiles::adjacent);
  // Writes all four tiles; the loop below then replaces the two of the top row with images that
  // carry extra chunks.
  make_tiles(dir.path(), tiles::adjacent, 2, 3, 2, rgb8);
  // The length is given because the data has zero bytes: built from the literal alone, the string
  // would stop at the first of them.
  const std::string gama("\x00\x00\xb1\x8f", 4);
  const std::string phys("\x00\x00\x0b\x13\x00\x00\x0b\x13\x01", 9);
  const std::string sbit("\x05\x06\x07", 3);
  for (int tile = 0; tile < 2; ++tile) {
    test_png image = tile_image(tiles::adjacent, 2, 3, 2, 0, tile, rgb8);
    // Only gAMA differs between the two tiles. sBIT and pHYs are equal in both, so the one warning
    // expected below must name gAMA and nothing else.
    image.chunks = {{"gAMA", tile == 0 ? gama : std::string("\x00\x00\x9c\x40", 4)},
                    {"sBIT", sbit},
                    {"pHYs", phys},
                    {"tEXt", std::string("Comment\0tile", 12)},
                    {"tIME", std::string("\x07\xea\x0c\x14\x08\x00\x00", 7)}};
    write_test_png((dir.path() / tile_name("view", 0, tile, ".png")).string(), image);
  }
  const run_result result = join(dir.path(), {"view.wzr", "view.png"});
  EXPECT_EQ(0, result.status);
  // The centimetres follow from the pixels at 72 dpi: 6 / 72 * 2.54 = 0.21 and 4 / 72 * 2.54 =
  // 0.14, printed with one decimal as 0.2 x 0.1.
  EXPECT_EQ("wztile-join: warning: view-0000-0001.png: says differently how to show its "
            "pixels than view-0000-0000.png (gAMA); the output keeps view-0000-0000.png's\n"
            "wztile-join: wrote view.png: 6 x 4 pixels, 0.2 x 0.1 cm at 72 dpi, adjacent tiling, "
            "N = 2\n",
            result.err);
  std::vector<std::string> types;
  std::vector<test_chunk> kept;
  for (const test_chunk& chunk : chunks_of((dir.path() / "view.png").string())) {
    // IDAT is left out because the image data may be split over any number of such chunks; the
    // other types are compared in the order they stand in the file.
    if (chunk.type != "IDAT") types.push_back(chunk.type);
    if (chunk.type == "gAMA" || chunk.type == "pHYs" || chunk.type == "sBIT") kept.push_back(chunk);
  }
  // The one text chunk is the print's own location (join_location_test.cc).
  EXPECT_EQ((std::vector<std::string>{"IHDR", "gAMA", "sBIT", "pHYs", "iTXt", "IEND"}), types);
  // An ASSERT, since the three lines after it index kept and would read past its end if a chunk
  // were missing.
  ASSERT_EQ(3u, kept.size());
  EXPECT_EQ(gama, kept[0].data);
  EXPECT_EQ(sbit, kept[1].data);
  EXPECT_EQ(phys, kept[2].data);
  expect_final_print(dir.path() / "view.png", 6, 4, rgb8);
}

// Every filter, a level at each end and the default, on one thread and on
// many: the output's filter and deflate stream change, its pixels never.
TEST(JoinPngFilters, EveryFilterAndLevelKeepsThePixels) {
  scratch_directory dir;
  const int n = 3;
  make_documents(dir.path(), 40, 9, plain_location(), n, tiles::stratified);
  // The filters work on bytes and look back by one whole pixel, so the two kinds test different
  // distances: 3 bytes for 8-bit RGB, 8 bytes for 16-bit RGBA.
  for (png_kind kind : {rgb8, rgba16}) {
    // The tiles are rewritten for each kind while the documents stay, as they are made from the
    // tile size and the tiling, not from the pixel format.
    make_tiles(dir.path(), tiles::stratified, n, 40, 9, kind);
    for (const char* filter : {"none", "sub", "up", "average", "paeth", "adaptive", ""}) {
      for (const char* level : {"0", "9"}) {
        // Two kinds, seven filter choices, two levels and two job counts come to 56 joins.
        for (const char* jobs : {"1", "5"}) {
          std::vector<std::string> args = {"-q", "-j", jobs, "--level", level};
          // The last entry of the filter list adds no option, which runs the program's own choice.
          if (*filter != '\0') args.insert(args.end(), {"--filter", filter});
          args.insert(args.end(), {"view.wzr", "view.png"});
          SCOPED_TRACE(std::string("filter '") + filter + "', level " + level + ", -j " + jobs);
          const run_result result = join(dir.path(), args);
          // Each join writes over the same view.png, so a failure has to end the test here: the
          // check that follows would otherwise read the output of the join before.
          ASSERT_EQ(0, result.status) << result.err;
          expect_final_print(dir.path() / "view.png", n * 40, n * 9, kind);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// An independent tool on the same tiles

TEST(JoinPngVips, AdjacentJoinMatchesVipsArrayjoinPixelForPixel) {
  // A missing tool fails the test instead of skipping it, so the comparison can't drop out of a
  // run unnoticed. FAIL also returns, so nothing below runs without vips.
  if (system("command -v vips >/dev/null 2>&1") != 0) {
    FAIL() << "vips is missing: bash scripts/install-deps.sh installs libvips-tools";
  }
  scratch_directory dir;
  const int n = 3;
  make_documents(dir.path(), 7, 5, plain_location(), n, tiles::adjacent);
  make_tiles(dir.path(), tiles::adjacent, n, 7, 5, rgb16);
  ASSERT_EQ(0, join(dir.path(), {"-q", "view.wzr", "view.png"}).status);
  std::string tiles_list;
  for (int r = 0; r < n; ++r) {
    // Row by row, left to right: arrayjoin fills its grid in list order, --across images to a row.
    // The names are split at the spaces, so no tile name may contain one.
    for (int c = 0; c < n; ++c) tiles_list += (tiles_list.empty() ? "" : " ") + tile_name("view", r, c, ".png");
  }
  // Changing into the directory first keeps the tile names short and relative, and puts vips.png
  // beside them. The quotes keep the whole list one argument.
  const std::string command = "cd '" + dir.path().string() + "' && vips arrayjoin '" +
                              tiles_list + "' vips.png --across " + std::to_string(n);
  ASSERT_EQ(0, system(command.c_str())) << command;
  const test_png ours = read_test_png((dir.path() / "view.png").string());
  const test_png theirs = read_test_png((dir.path() / "vips.png").string());
  EXPECT_EQ(theirs.width, ours.width);
  EXPECT_EQ(theirs.height, ours.height);
  EXPECT_EQ(theirs.color_type, ours.color_type);
  EXPECT_EQ(theirs.bit_depth, ours.bit_depth);
  // Compared as one yes or no, so a mismatch does not print the samples: 21 x 15 pixels of three
  // make 945 on each side.
  EXPECT_TRUE(theirs.samples == ours.samples);
}

// ---------------------------------------------------------------------------
// Documents of other runs

TEST(JoinPngStaleRuns, DocumentsOfALargerEarlierRunAreIgnoredWithANote) {
  scratch_directory dir;
  // Both runs use the stem view, so the second overwrites tiles (0, 0) to (2, 2) and leaves the
  // rest of the 4 x 4 run lying beside them.
  make_documents(dir.path(), 2, 2, plain_location(), 4, tiles::adjacent);
  make_tiles(dir.path(), tiles::adjacent, 4, 2, 2, rgb8);
  make_documents(dir.path(), 2, 2, plain_location(), 3, tiles::stratified);
  make_tiles(dir.path(), tiles::stratified, 3, 2, 2, rgb8);
  const run_result result = join(dir.path(), {"view.wzr", "view.png"});
  EXPECT_EQ(0, result.status);
  // Of the earlier run's 16 tiles, 16 - 9 = 7 are left over, each with a .wzs and a .wzr, which
  // makes 14 documents.
  EXPECT_EQ("wztile-join: note: ignored 14 tile documents of another run (rows or columns 3 "
            "and beyond)\n"
            "wztile-join: wrote view.png: 6 x 6 pixels, stratified tiling, N = 3; --shrink 3 "
            "gives the 2 x 2 print\n",
            result.err);
  expect_final_print(dir.path() / "view.png", 6, 6, rgb8);
}

// Stratified tilings of N = 40 and 41 differ by a few ten-thousandths of a
// pixel: the documents still tell which tiles belong to the run.
TEST(JoinPngStaleRuns, FortyOverFortyOneAndTheReverse) {
  // With 41 first, row 40 and column 40 stay behind, 41 * 41 - 40 * 40 = 81 tiles that must be
  // ignored. With 40 first, the later run overwrites everything, and all 41 rows and columns must
  // be used.
  for (auto [earlier, later] : {std::pair{41, 40}, std::pair{40, 41}}) {
    scratch_directory dir;
    make_documents(dir.path(), 1, 1, plain_location(), earlier, tiles::stratified);
    make_tiles(dir.path(), tiles::stratified, earlier, 1, 1, grey8);
    make_documents(dir.path(), 1, 1, plain_location(), later, tiles::stratified);
    make_tiles(dir.path(), tiles::stratified, later, 1, 1, grey8);
    const run_result result = join(dir.path(), {"-q", "view.wzr", "view.png"});
    EXPECT_EQ(0, result.status) << result.err;
    // Tiles of one pixel make the output later x later pixels, so a wrong choice of N shows in its
    // size already.
    expect_final_print(dir.path() / "view.png", later, later, grey8);
  }
}

TEST(JoinPngStaleRuns, ImagesOlderThanTheirDocumentsAreNamed) {
  scratch_directory dir;
  make_documents(dir.path(), 2, 2, plain_location(), 2, tiles::adjacent);
  make_tiles(dir.path(), tiles::adjacent, 2, 2, 2, rgb8);
  const fs::path old = dir.path() / "view-0001-0000.png";
  // The time is set relative to the tile's own document, not to the clock, and a full hour is well
  // beyond the coarseness of file times. The other images were written after their documents, so
  // just this one counts as old.
  fs::last_write_time(old, fs::last_write_time(dir.path() / "view-0001-0000.wzr") -
                               std::chrono::hours(1));
  const run_result result = join(dir.path(), {"-q", "view.wzr", "view.png"});
  EXPECT_EQ(0, result.status);
  // The warning appears in spite of -q, which silences the closing line, and the join still
  // succeeds with status 0.
  EXPECT_EQ("wztile-join: warning: 1 tile images are older than their documents and may be "
            "renders of an earlier run:\n  view-0001-0000.png\n",
            result.err);
}

// ---------------------------------------------------------------------------
// Refusals: status 1, one message naming the file, nothing written

struct refusal_case {
  // Also becomes the last part of the test's name, so it must be unique in the suite and made of
  // letters, digits and underscores, as GoogleTest demands.
  std::string name;
  tiles tiling;
  // Gets the scratch directory and changes its files in place; each case does one kind of damage,
  // so the message can have one cause.
  std::function<void(const fs::path&)> spoil;  // after 2 x 2 tiles of 3 x 2 RGB
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// refusal_case. Without it a failure would show the struct as raw bytes.
void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class JoinPngRefusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(JoinPngRefusal, NamesTheFileAndWritesNothing) {
  const refusal_case& c = GetParam();
  scratch_directory dir;
  make_documents(dir.path(), 3, 2, plain_location(), 2, c.tiling);
  make_tiles(dir.path(), c.tiling, 2, 3, 2, rgb8);
  // A refusal must also leave an output from before alone, so there is one in the way.
  write_file(dir.path() / "view.png", "an earlier output");
  // Has to come after make_tiles and make_documents, which would write over the damage.
  c.spoil(dir.path());
  expect_join_refused(dir.path(), {"view.wzr", "view.png"}, c.message);
}

// Replaces one tile's image and leaves its documents as they are, for cases where the image is a
// valid PNG that does not fit the others.
void write_tile(const fs::path& dir, int r, int c, const test_png& image) {
  write_test_png((dir / tile_name("view", r, c, ".png")).string(), image);
}

INSTANTIATE_TEST_SUITE_P(
    Tiles, JoinPngRefusal,
    ::testing::Values(
        refusal_case{"missing_tiles", tiles::adjacent,
                     [](const fs::path& dir) {
                       // Two tiles from different rows, to show that one message lists all that
                       // are missing instead of stopping at the first.
                       fs::remove(dir / "view-0000-0001.png");
                       fs::remove(dir / "view-0001-0001.png");
                     },
                     "wztile-join: 2 of 4 tile images missing or unreadable; render again:\n"
                     "  view-0000-0001.png: No such file or directory\n"
                     "  view-0001-0001.png: No such file or directory\n"},
        refusal_case{"not_a_png", tiles::stratified,
                     [](const fs::path& dir) { write_file(dir / "view-0001-0000.png", "GIF89a"); },
                     "wztile-join: 1 of 4 tile images missing or unreadable; render again:\n"
                     "  view-0001-0000.png: not a PNG file\n"},
        refusal_case{"truncated_header", tiles::adjacent,
                     [](const fs::path& dir) {
                       const std::string bytes = read_file(dir / "view-0001-0001.png");
                       // Twenty bytes hold the 8-byte signature, the length and type of IHDR and 4
                       // of its 13 data bytes. The file is still recognised as PNG, unlike the
                       // case before, and ends inside its header.
                       write_file(dir / "view-0001-0001.png", bytes.substr(0, 20));
                     },
                     "wztile-join: 1 of 4 tile images missing or unreadable; render again:\n"
                     "  view-0001-0001.png: the file ends early (truncated?)\n"},
        refusal_case{"truncated_data", tiles::adjacent,
                     [](const fs::path& dir) {
                       const std::string bytes = read_file(dir / "view-0001-0001.png");
                       // The closing IEND chunk takes 12 bytes, so cutting 30 also takes 18 from
                       // what stands before it.
                       write_file(dir / "view-0001-0001.png", bytes.substr(0, bytes.size() - 30));
                     },
                     // Found by the walk before the join, not while decoding.
                     "wztile-join: 1 of 4 tile images missing or unreadable; render again:\n"
                     "  view-0001-0001.png: the file ends early (truncated?)\n"},
        refusal_case{"size_mismatch", tiles::adjacent,
                     [](const fs::path& dir) {
                       // The arguments after the tiling are N, width, height, row and column: this
                       // tile is 4 pixels wide where the others have 3.
                       write_tile(dir, 1, 0, tile_image(tiles::adjacent, 2, 4, 2, 1, 0, rgb8));
                     },
                     "wztile-join: view-0001-0000.png: 4 x 2 pixels, but view-0000-0000.png "
                     "has 3 x 2\n"},
        refusal_case{"kind_mismatch", tiles::stratified,
                     [](const fs::path& dir) {
                       write_tile(dir, 0, 1, tile_image(tiles::stratified, 2, 3, 2, 0, 1, rgb16));
                     },
                     "wztile-join: view-0000-0001.png: 16-bit RGB, but view-0000-0000.png is "
                     "8-bit RGB\n"},
        refusal_case{"stratified_size_not_rendered_size", tiles::stratified,
                     [](const fs::path& dir) {
                       // All four tiles are replaced, so they agree with each other and only the
                       // size recorded in the documents can give them away.
                       for (int r = 0; r < 2; ++r) {
                         for (int c = 0; c < 2; ++c) {
                           write_tile(dir, r, c, tile_image(tiles::stratified, 2, 4, 2, r, c, rgb8));
                         }
                       }
                     },
                     "wztile-join: view-0000-0000.png: 4 x 2 pixels, but the tiles were "
                     "rendered at 3 x 2 (ImageWidth x ImageHeight of view-0000-0000.wzs), and "
                     "stratified tiles must keep that size\n"},
        refusal_case{"interlaced_in_stratified", tiles::stratified,
                     [](const fs::path& dir) {
                       // Size and kind match the other tiles; the last argument asks for
                       // interlacing, the one thing wrong here.
                       write_tile(dir, 1, 1,
                                  tile_image(tiles::stratified, 2, 3, 2, 1, 1, rgb8, true));
                     },
                     "wztile-join: view-0001-0001.png: interlaced, which stratified tiling "
                     "can't join (every tile would be decoded whole at once): save the tiles "
                     "without interlacing\n"},
        refusal_case{"tile_of_another_run", tiles::adjacent,
                     [](const fs::path& dir) {
                       key_value_list tile = read_key_values((dir / "view-0001-0000.wzr").string());
                       // The images stay intact and the document stays readable; one changed
                       // coordinate is enough to break the match with what view.wzr yields for
                       // this tile.
                       assign_value(tile, "Re", "-0.5");
                       write_key_values((dir / "view-0001-0000.wzr").string(), tile);
                     },
                     "wztile-join: view-0001-0000.wzr: Re is not what wztile writes for tile "
                     "(1, 0) of view.wzr in adjacent tiling, N = 2 (a tile of another run? run "
                     "wztile again)\n"}),
    [](const ::testing::TestParamInfo<refusal_case>& info) { return info.param.name; });

TEST(JoinPngOutput, UnwritableDirectoryIsNamed) {
  scratch_directory dir;
  make_documents(dir.path(), 3, 2, plain_location(), 2, tiles::adjacent);
  make_tiles(dir.path(), tiles::adjacent, 2, 3, 2, rgb8);
  // Taken once the inputs are in place and compared after both failed joins, so a leftover from
  // either one shows.
  const file_map before = snapshot(dir.path());
  run_result result = join(dir.path(), {"view.wzr", "missing/view.png"});
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("wztile-join: missing/view.png: can't create a file in missing: No such file or "
            "directory\n",
            result.err);
  // Root may write into any directory, so the mode is only tried without it.
  if (geteuid() != 0) {
    fs::create_directory(dir.path() / "locked");
    // Readable and searchable but not writable: the path can be followed, and only creating a file
    // in it fails.
    fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    result = join(dir.path(), {"view.wzr", "locked/view.png"});
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("wztile-join: locked/view.png: can't create a file in locked: Permission denied\n",
              result.err);
    // The snapshot has no such directory, so it must go before the comparison. fs::remove takes
    // only an empty one and throws otherwise, so a file left inside would fail the test as well.
    fs::remove(dir.path() / "locked");
  }
  expect_files(dir.path(), before);
}

TEST(JoinPngOutput, UnknownExtensionIsRefused) {
  scratch_directory dir;
  // The directory is empty, yet the message is about the output's name and not about view.wzr: the
  // extension is judged before the missing input is reported.
  const run_result result = join(dir.path(), {"view.wzr", "view.jpg"});
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("wztile-join: view.jpg: unknown image format (the output's name must end in "
            ".png, .exr, .tif, .tiff, .dzi or info.json)\n",
            result.err);
}

// A write that fails part way (the file-size limit stands in for a full
// disk) leaves the earlier output as it was and no temporary file.
TEST(JoinPngOutput, FailedWriteKeepsTheEarlierOutput) {
  scratch_directory dir;
  // The joined image is 80 x 60 pixels of 6 bytes, 28800 bytes before filtering and compression.
  make_documents(dir.path(), 40, 30, plain_location(), 2, tiles::adjacent);
  make_tiles(dir.path(), tiles::adjacent, 2, 40, 30, rgb16);
  write_file(dir.path() / "view.png", "an earlier output");
  const file_map before = snapshot(dir.path());
  // Far less than even the filtered output, which compresses well.
  const run_result result = join(dir.path(), {"-q", "view.wzr", "view.png"}, 256);
  EXPECT_EQ(1, result.status);
  // Writing past a file-size limit raises SIGXFSZ, which by default kills the process. Status 1
  // with this text needs the write to come back with an error instead, so that the program can
  // clean up.
  EXPECT_EQ("wztile-join: view.png: File too large\n", result.err);
  expect_files(dir.path(), before);
}

// Stratified tiling keeps every tile open: the soft limit of open files is
// raised as far as the hard limit goes, and a hard limit too low is named.
TEST(JoinPngOutput, OpenFileLimitIsRaisedOrNamed) {
  scratch_directory dir;
  make_documents(dir.path(), 1, 1, plain_location(), 9, tiles::stratified);
  make_tiles(dir.path(), tiles::stratified, 9, 1, 1, grey8);
  const auto join_with_limits = [&](const char* limits) {
    // The limits are set in a shell of their own, so they bind the join and not the test process.
    // The && chain means that a ulimit that fails stops the command before the join and shows up
    // as a non-zero status.
    const std::string command = "cd '" + dir.path().string() + "' && " + limits + " && '" +
                                join_binary() + "' -q view.wzr view.png 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    // Reads to the end of the output before pclose, so the program can't be cut off while it still
    // writes.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    // A program killed by a signal gives -1, which matches neither expected status.
    return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
  };
  // 81 tiles and the program's own files need 97.
  auto [status, output] = join_with_limits("ulimit -Sn 40 && ulimit -Hn 200");
  // The soft limit of 40 is too low for 97 files and the hard limit of 200 is enough, so success
  // needs the raise. The soft limit is lowered first because a hard limit can't be set below it.
  EXPECT_EQ(0, status) << output;
  expect_final_print(dir.path() / "view.png", 9, 9, grey8);
  // Without S or H, ulimit sets both limits, so 60 can't be raised to the 97 needed: 81 tiles and
  // 16 more.
  std::tie(status, output) = join_with_limits("ulimit -n 60");
  EXPECT_EQ(1, status);
  EXPECT_EQ("wztile-join: stratified tiling, N = 9 needs 97 open files at once, but the "
            "limit is 60 (raise it with ulimit -Hn 97 as root)\n",
            output);
}

// Standard error on a terminal: what the join writes there.
std::string join_on_terminal(const fs::path& dir, const std::vector<std::string>& args) {
  // run_on_terminal takes the whole argument vector, so the program's name has to stand first.
  std::vector<std::string> argv{"wztile-join"};
  argv.insert(argv.end(), args.begin(), args.end());
  const run_result result = run_on_terminal(join_binary(), dir, argv);
  // An EXPECT, because GoogleTest's ASSERT macros only work in functions that return void; the
  // text still goes back to the caller for its own checks.
  EXPECT_EQ(0, result.status) << result.err;
  return result.err;
}

TEST(JoinPngOutput, ProgressLineOnATerminalOnly) {
  scratch_directory dir;
  make_documents(dir.path(), 3, 2, plain_location(), 2, tiles::adjacent);
  make_tiles(dir.path(), tiles::adjacent, 2, 3, 2, rgb8);
  const std::string shown = join_on_terminal(dir.path(), {"view.wzr", "view.png"});
  // Rows done of all, the rate and the time left, drawn over in place at
  // most four times a second (here once, after the first band), then cleared
  // before the closing line (the terminal turns "\n" into "\r\n").
  const std::string start = "\rwztile-join: 2 of 4 rows, ";
  // Position 0 means the output begins with this. The rate and time that follow vary from run to
  // run, so only the two ends of the text are compared.
  ASSERT_EQ(0u, shown.find(start)) << shown;
  const std::string end =
      " left\x1b[K\r\x1b[Kwztile-join: wrote view.png: 6 x 4 pixels, adjacent tiling, N = 2\r\n";
  // std::min guards against output shorter than end: the unsigned subtraction would wrap and
  // substr would throw, while this way the whole short text is compared and printed.
  EXPECT_EQ(end, shown.substr(shown.size() - std::min(shown.size(), end.size()))) << shown;
  // With -q even a terminal gets neither the progress line nor the closing one.
  EXPECT_EQ("", join_on_terminal(dir.path(), {"-q", "view.wzr", "view.png"}));
}

// ---------------------------------------------------------------------------
// The command line

TEST(JoinCommandLine, HelpVersionAndUsageErrors) {
  scratch_directory dir;
  run_result result = join(dir.path(), {"--help"});
  EXPECT_EQ(0, result.status);
  // Only the first line is compared, and it must open the output; the option list below it may
  // change freely.
  EXPECT_EQ(0u, result.out.find("usage: wztile-join [options] parameter.wzr "
                                "output.png|output.exr|output.tif\n"));
  EXPECT_EQ("", result.err);
  result = join(dir.path(), {"--version"});
  EXPECT_EQ(0, result.status);
  // Stops before the version number, so a new release does not break the test.
  EXPECT_EQ(0u, result.out.find("wztile-join "));

  // The usage errors one by one are ReadJoinFlags's (in-process); here the
  // program prints one and fails.
  result = join(dir.path(), {"-j", "0", "v.wzr", "v.png"});
  EXPECT_EQ(1, result.status);
  // Neither v.wzr nor v.png exists, but the complaint is about -j: the flags are checked before
  // any file is opened.
  EXPECT_EQ("wztile-join: invalid number of jobs '0' (a whole number from 1 to 4096)\n"
            "Try 'wztile-join --help' for more information.\n",
            result.err);
  // Errors go to standard error alone, so a caller that captures standard output gets nothing from
  // a failed run.
  EXPECT_EQ("", result.out);
}

}  // namespace
