// wztile-join on hostile and damaged input: forged and cut tile images,
// edited documents, headers that claim more than memory holds. Every case
// runs the built binary and checks its status, its whole message, that no
// temporary file is left and that every file that was there before (an
// earlier output among them, with its mode) is as it was.
#include "document/key_value_document.h"
#include "exr_test_images.h"
#include "join_runs.h"
#include "png_test_images.h"
#include "run_tool.h"
#include "tile_documents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Several expectations have these sizes written out, so they can't be changed alone: the palette
// case declares 3 x 2 in its IHDR, raw_rows counts 3 pixels a row, and the messages quote 3 x 2
// for a tile and 6 x 4 for the join of 2 x 2 of them.
constexpr int tile_width = 3;
constexpr int tile_height = 2;

// Colour type 2 is RGB, so the loop must supply width x height x 3 samples: 18 for the default
// tile, 12,000,000 for the 2000 x 2000 one.
test_png rgb_tile(int width = tile_width, int height = tile_height, bool interlaced = false) {
  test_png image;
  image.width = width;
  image.height = height;
  image.color_type = 2;
  image.interlaced = interlaced;
  for (int i = 0; i < width * height * 3; ++i) {
    // The remainder keeps each sample within 0 to 250, so it fits 8 bits at whatever size is asked
    // for. The values run 0, 37, 74, ... 222, 8, and since 251 is prime the 18 samples of a
    // default tile all differ.
    image.samples.push_back(static_cast<uint16_t>(i * 37 % 251));
  }
  return image;
}

// The extension picks which file of the same tile is meant: the image (.png or .exr), its location
// document (.wzr) or its settings document (.wzs).
fs::path tile(const fs::path& dir, int r, int c, const char* extension = ".png") {
  return dir / tile_name("view", r, c, extension);
}

// The tile's chunks, edited, written back with correct CRCs.
void edit_chunks(const fs::path& path, const std::function<void(std::vector<test_chunk>&)>& edit) {
  // Going through the chunk list, rather than patching bytes, keeps lengths and checksums right,
  // so a case built this way is about what the chunks say and not about a broken CRC.
  std::vector<test_chunk> chunks = chunks_of(path.string());
  edit(chunks);
  write_file(path, png_bytes(chunks));
}

// Drops the last bytes of the file. The count must not exceed the file's size: the subtraction
// would wrap round, substr would take everything and the file would stay whole.
void cut(const fs::path& path, std::size_t drop) {
  const std::string bytes = read_file(path);
  write_file(path, bytes.substr(0, bytes.size() - drop));
}

// Rows of a 3-pixel-wide RGB tile with their filter bytes, as IDAT holds
// them before deflate.
std::string raw_rows(int rows) {
  std::string raw;
  for (int y = 0; y < rows; ++y) {
    // Filter type 0, so the bytes after it are the samples themselves. A row is 1 + 9 = 10 bytes.
    raw += '\0';
    // Row 1 holds 16 to 24 and row 3 holds 48 to 56, so rows never share a value and all fit a
    // byte.
    for (int i = 0; i < tile_width * 3; ++i) raw += static_cast<char>(y * 16 + i);
  }
  return raw;
}

// Both changes a key and adds one: the RotateAngle case relies on a key that wztile doesn't write
// being put into the document.
void rewrite(const fs::path& path, const std::string& key, const std::string& value) {
  key_value_list list = read_key_values(path.string());
  assign_value(list, key, value);
  write_key_values(path.string(), list);
}

// One way to spoil a good set of tiles and what the joiner must answer. Status 1 means a refusal
// that leaves the directory alone, status 0 a join that goes ahead; in both the message is the
// whole of standard error, so a stray extra line fails the case.
struct hostile_case {
  std::string name;
  tiles tiling;
  std::function<void(const fs::path&)> spoil;  // after 2 x 2 tiles of 3 x 2 RGB
  std::vector<std::string> options;
  int status;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup when it reports a parameter; without it a
// failure would show the struct as a dump of bytes.
void PrintTo(const hostile_case& c, std::ostream* os) { *os << c.name; }

class JoinHostileInput : public ::testing::TestWithParam<hostile_case> {};

TEST_P(JoinHostileInput, RefusesOrNotesAndChangesNothingElse) {
  const hostile_case& c = GetParam();
  scratch_directory dir;
  make_documents(dir.path(), tile_width, tile_height, plain_location(), 2, c.tiling);
  for (int r = 0; r < 2; ++r) {
    for (int col = 0; col < 2; ++col) write_test_png(tile(dir.path(), r, col).string(), rgb_tile());
  }
  // Not a PNG on purpose: if a join reported success but left this file in place, read_test_png
  // would fail on it below.
  write_file(dir.path() / "view.png", "an earlier output");
  // Mode 0640 is set explicitly so that a refusal which rewrote the file, even with the same
  // bytes, could be told by a changed mode.
  fs::permissions(dir.path() / "view.png", fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_read);
  // Runs after the tiles, the documents and the earlier output exist, so a case can remove or
  // replace any of them.
  c.spoil(dir.path());
  std::vector<std::string> args = c.options;
  args.push_back("view.wzr");
  args.push_back("view.png");
  if (c.status != 0) {
    // Stops a table entry with some other non-zero status here, since the refusal path below never
    // passes c.status on.
    ASSERT_EQ(1, c.status);
    expect_join_refused(dir.path(), args, c.message);
    EXPECT_EQ(fs::status(dir.path() / "view.png").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    return;
  }
  // Taken after the spoiling, so the damage belongs to the state that must be preserved.
  file_map before = snapshot(dir.path());
  const run_result result = join(dir.path(), args);
  EXPECT_EQ(c.status, result.status);
  EXPECT_EQ(c.message, result.err);
  // The output replaced the earlier one; nothing else changed.
  EXPECT_NO_THROW(read_test_png((dir.path() / "view.png").string()));
  // view.png is dropped from both maps because its content is meant to change; a temporary file
  // left behind would still show up as an extra entry in the later one.
  before.erase("view.png");
  file_map after = snapshot(dir.path());
  after.erase("view.png");
  EXPECT_EQ(before, after);
}

// The listing the joiner prints when tile images fail its check ahead of the join. The total of 4
// is fixed because the cases that use this have N = 2; the lines must come in the order the joiner
// reports them, row by row.
std::string render_again(const std::vector<std::string>& lines) {
  std::string text = "wztile-join: " + std::to_string(lines.size()) +
                     " of 4 tile images missing or unreadable; render again:\n";
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Tiles, JoinHostileInput,
    ::testing::Values(
        hostile_case{"three_tiles_cut_all_listed_before_the_join", tiles::adjacent,
                     [](const fs::path& dir) {
                       // The three cuts differ in where they end. An IEND chunk is 12 bytes
                       // (length, type, CRC), so dropping 30 reaches 18 bytes into what precedes
                       // it, dropping 12 removes IEND exactly and leaves a file that ends on a
                       // chunk boundary, hence the other message, and dropping 1 leaves IEND with
                       // a short CRC. Tile (0, 0) stays sound, which makes it 3 of 4.
                       cut(tile(dir, 0, 1), 30);
                       cut(tile(dir, 1, 0), 12);
                       cut(tile(dir, 1, 1), 1);
                     },
                     {}, 1,
                     render_again({"view-0000-0001.png: the file ends early (truncated?)",
                                   "view-0001-0000.png: no IEND chunk at the end (truncated?)",
                                   "view-0001-0001.png: the file ends early (truncated?)"})},
        hostile_case{"a_name_with_blanks_stays_on_its_line", tiles::stratified,
                     [](const fs::path& dir) {
                       fs::remove(tile(dir, 0, 0));
                       // Six bytes, fewer than the 8 of a PNG signature, so the answer must be
                       // that it isn't a PNG and not that it was cut.
                       write_file(tile(dir, 1, 1), "GIF89a");
                     },
                     {}, 1,
                     render_again({"view-0000-0000.png: No such file or directory",
                                   "view-0001-0001.png: not a PNG file"})},
        hostile_case{"a_tile_image_that_is_a_directory", tiles::adjacent,
                     [](const fs::path& dir) {
                       // The image has to go first, because create_directory can't make a
                       // directory where a regular file stands.
                       fs::remove(tile(dir, 1, 0));
                       fs::create_directory(tile(dir, 1, 0));
                     },
                     {}, 1, render_again({"view-0001-0000.png: a directory, not an image"})},
        hostile_case{"a_tile_image_that_is_a_fifo", tiles::adjacent,
                     [](const fs::path& dir) {
                       fs::remove(tile(dir, 0, 1));
                       // An ordinary open for reading blocks on a FIFO without a writer, so a
                       // joiner that didn't look at the file type first would hang here. The
                       // assertion leaves only this lambda when it fails; the test itself goes on.
                       ASSERT_EQ(0, ::mkfifo(tile(dir, 0, 1).c_str(), 0600));
                     },
                     {}, 1, render_again({"view-0000-0001.png: not a regular file"})},
        hostile_case{"the_interlaced_bomb_of_20000_x_20000_rgba", tiles::adjacent,
                     [](const fs::path& dir) {
                       // The rows come to 20000 x 20000 x 4 = 1,600,000,000 bytes plus one filter
                       // byte for each row of each of the seven interlace passes: 2500 + 2500 +
                       // 2500 + 5000 + 5000 + 10000 + 10000 = 37,500. Eleven bytes of deflate give
                       // at most 11 x 1032 = 11,352, so the header can be refused before memory is
                       // taken for it.
                       write_file(tile(dir, 1, 1),
                                  png_bytes({{"IHDR", ihdr_data(20000, 20000, 8, 6, true)},
                                             {"IDAT", zlib_stream(std::string(12, '\0'))},
                                             {"IEND", ""}}));
                       // Signature 8, IHDR 25, IDAT 12 + 11 and IEND 12 make 68. This pins the 11
                       // bytes of compressed data that the message quotes, so a different deflate
                       // result shows up here first.
                       EXPECT_EQ(68u, fs::file_size(tile(dir, 1, 1)));
                     },
                     {}, 1,
                     render_again({"view-0001-0001.png: its 11 bytes of image data can't hold "
                                   "the 20000 x 20000 pixels it declares (1,600,037,500 bytes of "
                                   "rows; deflate packs at most 1032 bytes into one)"})},
        hostile_case{"100000_x_100000_declared", tiles::adjacent,
                     [](const fs::path& dir) {
                       // 100000 x 100000 x 3 bytes plus 100000 filter bytes is 30,000,100,000,
                       // which doesn't fit 32 bits: a size that wrapped would look smaller and
                       // might pass. The 1,039 bytes of data could give at most 1,072,248.
                       write_file(tile(dir, 0, 0),
                                  png_bytes({{"IHDR", ihdr_data(100000, 100000, 8, 2, false)},
                                             {"IDAT", zlib_stream(std::string(1 << 20, '\0'))},
                                             {"IEND", ""}}));
                     },
                     {}, 1,
                     render_again({"view-0000-0000.png: its 1,039 bytes of image data can't "
                                   "hold the 100000 x 100000 pixels it declares "
                                   "(30,000,100,000 bytes of rows; deflate packs at most 1032 "
                                   "bytes into one)"})},
        hostile_case{"animated", tiles::adjacent,
                     [](const fs::path& dir) {
                       edit_chunks(tile(dir, 0, 1), [](std::vector<test_chunk>& chunks) {
                         // Position 1 is straight after IHDR, ahead of the image data, where acTL
                         // has to stand. The length 8 is given because the data starts with a zero
                         // byte, at which a plain C string would end.
                         chunks.insert(chunks.begin() + 1,
                                       {"acTL", std::string("\0\0\0\2\0\0\0\0", 8)});
                       });
                     },
                     {}, 1,
                     render_again({"view-0000-0001.png: an animated PNG (acTL chunk), which the "
                                   "joiner can't join: save every tile as a still image"})},
        hostile_case{"image_data_beyond_the_declared_rows", tiles::adjacent,
                     [](const fs::path& dir) {
                       edit_chunks(tile(dir, 1, 0), [](std::vector<test_chunk>& chunks) {
                         // Four rows make 40 bytes where the two declared rows need 20. The stream
                         // is complete and its checksums are right, so the surplus shows only once
                         // the data is inflated; that is why the message is a single line and not
                         // the listing made before the join.
                         chunks = {chunks.front(), {"IDAT", zlib_stream(raw_rows(4))},
                                   {"IEND", ""}};
                       });
                     },
                     {}, 1,
                     "wztile-join: view-0001-0000.png: more image data than its 2 rows (a "
                     "damaged file? render it again)\n"},
        hostile_case{"palette_index_beyond_the_palette", tiles::adjacent,
                     [](const fs::path& dir) {
                       std::string rows;
                       // Filter byte 0, then the indices 1, 2 and 7. The 12 bytes of PLTE are 4
                       // colours, so 3 is the last valid index and 7 lies beyond it.
                       for (int y = 0; y < tile_height; ++y) rows += std::string("\0\1\2\7", 4);
                       write_file(tile(dir, 0, 1),
                                  png_bytes({{"IHDR", ihdr_data(3, 2, 8, 3, false)},
                                             {"PLTE", std::string(12, '\x40')},
                                             {"IDAT", zlib_stream(rows)},
                                             {"IEND", ""}}));
                     },
                     {}, 1,
                     "wztile-join: view-0000-0001.png: palette indices beyond its 4-colour "
                     "palette (a damaged file? render it again)\n"},
        hostile_case{"an_invalid_gamma_in_tile_0_0_is_not_copied", tiles::adjacent,
                     [](const fs::path& dir) {
                       for (int r = 0; r < 2; ++r) {
                         for (int col = 0; col < 2; ++col) {
                           // A gamma of zero is invalid. All four tiles get the same chunk, so
                           // there is no difference between tiles to warn about, and the note
                           // names only tile (0, 0), whose display chunks the output takes.
                           edit_chunks(tile(dir, r, col), [](std::vector<test_chunk>& chunks) {
                             chunks.insert(chunks.begin() + 1,
                                           {"gAMA", std::string(4, '\0')});
                           });
                         }
                       }
                     },
                     {}, 0,
                     "wztile-join: note: view-0000-0000.png: its gAMA chunk is invalid and is "
                     "not copied into the output\n"
                     "wztile-join: wrote view.png: 6 x 4 pixels, adjacent tiling, N = 2\n"},
        hostile_case{"a_differing_display_chunk_is_named", tiles::adjacent,
                     [](const fs::path& dir) {
                       edit_chunks(tile(dir, 1, 0), [](std::vector<test_chunk>& chunks) {
                         // The bytes 00 00 b1 8f are 45455, a gamma of 1/2.2 in the
                         // hundred-thousandths that PNG uses: a valid value, present in this tile
                         // alone. With -q the line saying what was written is gone, but the
                         // warning must still be printed.
                         chunks.insert(chunks.begin() + 1,
                                       {"gAMA", std::string("\0\0\xb1\x8f", 4)});
                       });
                     },
                     {"-q"}, 0,
                     "wztile-join: warning: view-0001-0000.png: says differently how to show "
                     "its pixels than view-0000-0000.png (gAMA); the output keeps "
                     "view-0000-0000.png's\n"},
        hostile_case{"grey_against_rgb", tiles::adjacent,
                     [](const fs::path& dir) {
                       test_png grey = rgb_tile();
                       grey.color_type = 0;
                       // Grey has one sample a pixel, so the 18 RGB samples are cut to 6 to match
                       // the colour type.
                       grey.samples.resize(tile_width * tile_height);
                       write_test_png(tile(dir, 0, 1).string(), grey);
                     },
                     {}, 1,
                     "wztile-join: view-0000-0001.png: 8-bit grey, but view-0000-0000.png is "
                     "8-bit RGB\n"},
        hostile_case{"adjacent_tiles_of_another_size_are_noted", tiles::adjacent,
                     [](const fs::path& dir) {
                       for (int r = 0; r < 2; ++r) {
                         for (int col = 0; col < 2; ++col) {
                           // All four images agree with each other and only the documents say
                           // otherwise, so the join goes ahead at the images' size: 2 x 4 by 2 x 3
                           // gives 8 x 6.
                           write_test_png(tile(dir, r, col).string(), rgb_tile(4, 3));
                         }
                       }
                     },
                     {}, 0,
                     "wztile-join: note: the tile images are 4 x 3 pixels where their documents "
                     "say 3 x 2 (ImageWidth x ImageHeight of view-0000-0000.wzs): joined at the "
                     "images' size\n"
                     "wztile-join: wrote view.png: 8 x 6 pixels, adjacent tiling, N = 2\n"},
        hostile_case{"a_memory_budget_too_small", tiles::stratified, [](const fs::path&) {},
                     {"-j", "2", "--memory", "4M"}, 1,
                     "wztile-join: view.png: the join would need 13 MiB of memory at once, more "
                     "than the budget of 4.0 MiB (--memory): the program 12 MiB, 4 decoders "
                     "open 224 KiB, the PNG encoder 640 KiB, output rows 144 bytes\n"},
        hostile_case{"interlaced_tiles_decoded_whole_over_the_budget", tiles::adjacent,
                     [](const fs::path& dir) {
                       for (int r = 0; r < 2; ++r) {
                         for (int col = 0; col < 2; ++col) {
                           // Only the lower row is interlaced, so just two tiles must be decoded
                           // whole. Each takes 12,000,000 + 2000 x 8 = 12,016,000 bytes, together
                           // 23 MiB; without them the sum of 93 MiB would be 70 and fit the budget
                           // of 80.
                           write_test_png(tile(dir, r, col).string(),
                                          rgb_tile(2000, 2000, r == 1), 0);
                         }
                       }
                     },
                     // Each 2000 x 2000 x 3 bytes with a pointer a row; each of
                     // the two bands holds a row of tiles; the encoder two
                     // strips of 2 MiB as raw, filtered and deflated rows.
                     // The budget holds all but the tiles decoded whole.
                     {"-j", "1", "--memory", "80M"}, 1,
                     "wztile-join: view-0001-0000.png: the join would need 93 MiB of memory at "
                     "once, more than the budget of 80 MiB (--memory): the program 12 MiB, 2 "
                     "decoders open 147 KiB, 2 interlaced tiles of 2000 x 2000 decoded whole 23 "
                     "MiB, the PNG encoder 12 MiB, output rows 46 MiB\n"},
        hostile_case{"rotate_angle_in_every_tile", tiles::adjacent,
                     [](const fs::path& dir) {
                       for (int r = 0; r < 2; ++r) {
                         for (int col = 0; col < 2; ++col) {
                           // Every tile gets the same angle, so comparing tiles with one another
                           // finds nothing; the refusal has to come from comparing a tile with
                           // what wztile would write for the view.
                           rewrite(tile(dir, r, col, ".wzr"), "RotateAngle", "30");
                         }
                       }
                     },
                     {}, 1,
                     "wztile-join: view-0000-0000.wzr: RotateAngle is `30' where wztile writes "
                     "none for tile (0, 0) of view.wzr in adjacent tiling, N = 2 (a tile of "
                     "another run, or an edited document? run wztile again)\n"},
        hostile_case{"a_settings_document_missing", tiles::stratified,
                     [](const fs::path& dir) { fs::remove(tile(dir, 1, 1, ".wzs")); }, {}, 1,
                     "wztile-join: can't read view-0001-0001.wzs: No such file or directory\n"},
        hostile_case{"iterations_raised_for_one_tile", tiles::stratified,
                     [](const fs::path& dir) {
                       // Iterations doesn't say where a tile lies in the view, so the difference
                       // is worth a note and not a refusal, and the status stays 0.
                       rewrite(tile(dir, 1, 0, ".wzs"), "Iterations", "90000");
                     },
                     {}, 0,
                     "wztile-join: note: tile documents that differ from what wztile writes in "
                     "keys that do not place the render (joined as rendered): "
                     "view-0001-0000.wzs (Iterations)\n"
                     "wztile-join: wrote view.png: 6 x 4 pixels, stratified tiling, N = 2; --shrink 2 gives "
                     "the 3 x 2 print\n"},
        hostile_case{"image_height_edited_in_tile_0_0", tiles::stratified,
                     [](const fs::path& dir) {
                       // Only this tile is changed, and its neighbours (0, 1) and (1, 0) agree on
                       // 2, so the message must blame tile (0, 0) although it is the first one
                       // read.
                       rewrite(tile(dir, 0, 0, ".wzs"), "ImageHeight", "3");
                     },
                     {}, 1,
                     "wztile-join: view-0000-0000.wzs: ImageHeight is `3' where tiles (0, 1) and "
                     "(1, 0) have `2' (an edited document? run wztile again)\n"}),
    [](const ::testing::TestParamInfo<hostile_case>& info) { return info.param.name; });

// OpenEXR tiles walked before the join: a directory is named as one, a cut
// tile by the line block that lies past its end.
TEST(JoinHostileExr, CutTilesAndDirectoriesAreListedBeforeTheJoin) {
  scratch_directory dir;
  make_documents(dir.path(), 4, 40, plain_location(), 2, tiles::adjacent);
  for (int r = 0; r < 2; ++r) {
    for (int col = 0; col < 2; ++col) {
      test_exr image;
      image.width = 4;
      image.height = 40;
      // Uncompressed files hold one scan line in each block, so the 40 rows are 40 blocks of known
      // size, which the cut below depends on.
      image.compression = Imf::NO_COMPRESSION;
      // One value for each of the 4 x 40 pixels.
      image.channels = {{"R", Imf::HALF, std::vector<double>(160, 0.5)}};
      write_test_exr(tile(dir.path(), r, col, ".exr").string(), image);
    }
  }
  fs::resize_file(tile(dir.path(), 0, 1, ".exr"), fs::file_size(tile(dir.path(), 0, 1, ".exr")) - 20);
  fs::remove(tile(dir.path(), 1, 1, ".exr"));
  fs::create_directory(tile(dir.path(), 1, 1, ".exr"));
  // Taken after the cut and the swap for a directory, so the damaged files themselves must also
  // come through unchanged.
  const file_map before = snapshot(dir.path());
  const run_result result = join(dir.path(), {"view.wzr", "view.exr"});
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("wztile-join: 2 of 4 tile images missing or unreadable; render again:\n"
            "  view-0000-0001.exr: line block 38 lies past the end of the file (truncated?)\n"
            "  view-0001-0001.exr: a directory, not an image\n",
            result.err);
  expect_files(dir.path(), before);
}

// The documents given in place of the view's, and a view edited after the
// run: each refusal names the cause, and nothing is written.
TEST(JoinWrongDocument, NamesTheCause) {
  scratch_directory dir;
  make_documents(dir.path(), tile_width, tile_height, plain_location(), 2, tiles::adjacent);
  for (int r = 0; r < 2; ++r) {
    // The images are sound, so the document named on the command line is the only cause for
    // refusal.
    for (int col = 0; col < 2; ++col) write_test_png(tile(dir.path(), r, col).string(), rgb_tile());
  }
  const std::string give = ": give the view's location document, the one given to wztile (view.wzr)\n";
  const struct {
    const char* given;
    std::string message;
  } cases[] = {
      {"view-0001-0000.wzr", "wztile-join: view-0001-0000.wzr is a tile's location document" + give},
      {"view.wzs", "wztile-join: view.wzs is a settings document" + give},
  };
  // One snapshot serves both cases, because a refusal changes nothing and each run therefore
  // starts from the same files.
  const file_map before = snapshot(dir.path());
  for (const auto& c : cases) {
    const run_result result = join(dir.path(), {c.given, "view.png"});
    EXPECT_EQ(1, result.status) << c.given;
    EXPECT_EQ(c.message, result.err) << c.given;
    expect_files(dir.path(), before);
  }
  // The view's Zoom doubled a minute after the run.
  rewrite(dir.path() / "view.wzr", "Zoom", "2e3");
  // Must follow the rewrite, which sets the time itself. Counting a minute from the tile
  // document's own time makes the view newer whatever the file system's clock resolution, and the
  // "it is newer than" part of the message depends on that.
  fs::last_write_time(dir.path() / "view.wzr",
                      fs::last_write_time(dir.path() / "view-0000-0000.wzr") + std::chrono::minutes(1));
  // A fresh snapshot, since the edit has just changed view.wzr and the earlier one no longer
  // matches.
  const file_map edited = snapshot(dir.path());
  const run_result result = join(dir.path(), {"view.wzr", "view.png"});
  EXPECT_EQ(1, result.status);
  // Twice the Zoom gives the tiles the Zoom of N = 1, whose one tile sits at
  // the centre: the first tile's Re does not.
  EXPECT_EQ("wztile-join: view-0000-0000.wzr: Re is not what wztile writes for tile (0, 0) of "
            "view.wzr in one tile (view.wzr changed since wztile ran: it is newer than "
            "view-0000-0000.wzr; give the view's location document as wztile read it, or run "
            "wztile again)\n",
            result.err);
  expect_files(dir.path(), edited);
}

}  // namespace
