// The structure walk on files written by libpng and the OpenEXR library,
// then cut, edited or forged byte by byte.
#include "join/formats/image_structure.h"

#include "join/formats/format_registry.h"
#include "join/formats/png/png_structure.h"

#include "exr_test_images.h"
#include "png_test_images.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

// The process id keeps test programs that run at the same time out of each other's files. The
// directory is created on every call, so a test may remove it at its end and the next one gets it
// back.
fs::path scratch() {
  const fs::path dir = fs::temp_directory_path() / ("image_structure_test_" +
                                                    std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// A 16 × 8 RGB tile as libpng writes it: IHDR, IDAT (one or more), IEND.
std::vector<test_chunk> sound_png_chunks(bool interlaced) {
  // The samples are 16 × 8 × 3 = 384 varied values. Every call writes to the same path, so the
  // chunks are read back before the next call can overwrite the file.
  test_png image;
  image.width = 16;
  image.height = 8;
  image.color_type = 2;
  image.interlaced = interlaced;
  for (int i = 0; i < 16 * 8 * 3; ++i) image.samples.push_back(static_cast<uint16_t>(i * 7 % 256));
  const fs::path path = scratch() / "sound.png";
  write_test_png(path.string(), image);
  return chunks_of(path.string());
}

// Uses the overload that takes bytes in memory, so a damaged file needn't be written to disk. The
// format pointer is dereferenced unchecked, which holds as long as the extension is one the
// registry knows.
std::string check_png(const std::string& bytes) {
  return image_structure_problem(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size(), *format_for_path(".png"));
}

std::string check_exr(const std::string& bytes) {
  return image_structure_problem(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size(), *format_for_path(".exr"));
}

// The bytes come from a function, so each forgery is built when its turn comes and not while the
// table is set up.
struct png_case {
  const char* name;
  std::function<std::string()> bytes;
  std::string problem;
};

}  // namespace

TEST(ImageStructure, PngCases) {
  const std::vector<test_chunk> sound = sound_png_chunks(false);
  ASSERT_EQ(sound.front().type, "IHDR");
  ASSERT_EQ(sound.back().type, "IEND");
  const std::string whole = png_bytes(sound);
  // find lands on the chunk's type, and the 4-byte length stands before it, so idat_at is where
  // the chunk begins: 8 bytes of signature and 25 of IHDR make 33, the byte that a message below
  // names. The type is then at idat_at + 4 and the data at idat_at + 8.
  const std::size_t idat_at = whole.find("IDAT") - 4;
  // Edits a copy of the chunk list and assembles the file again. Those cases are expected to meet
  // the rule on the chunk itself, while the edits made directly in the bytes of `whole` leave the
  // old checksum in place.
  auto edited = [&](std::function<void(std::vector<test_chunk>&)> edit) {
    std::vector<test_chunk> chunks = sound;
    edit(chunks);
    return png_bytes(chunks);
  };
  // Inserts right behind IHDR, so the new chunk is number 2 in messages, which count from 1.
  auto before_idat = [](std::vector<test_chunk>& chunks, test_chunk chunk) {
    chunks.insert(chunks.begin() + 1, std::move(chunk));
  };
  // 4096 zero bytes deflated, declared as ten billion pixels.
  const std::string tiny_stream = zlib_stream(std::string(4096, '\0'));

  // The functions capture this test's locals by reference, so they must be called before it
  // returns, as the loop below does.
  const std::vector<png_case> cases = {
      {"as libpng wrote it", [&] { return whole; }, ""},
      {"interlaced as libpng wrote it", [&] { return png_bytes(sound_png_chunks(true)); }, ""},
      {"empty", [] { return std::string(); }, "not a PNG file"},
      {"another format", [] { return std::string("GIF89a, not a PNG at all"); },
       "not a PNG file"},
      {"the signature alone", [&] { return whole.substr(0, 8); },
       "the file ends early (truncated?)"},
      {"cut inside the image data", [&] { return whole.substr(0, idat_at + 20); },
       "the file ends early (truncated?)"},
      {"cut before IEND", [&] { return whole.substr(0, whole.size() - 12); },
       "no IEND chunk at the end (truncated?)"},
      {"bytes after IEND", [&] { return whole + "trailing"; },
       "data after the IEND chunk (damaged file)"},
      {"a flipped bit in the image data",
       [&] {
         std::string bytes = whole;
         // The fifth byte of the image data: 4 bytes of length and 4 of type come first. The
         // chunk's shape stays valid and the checksum alone gives the change away.
         bytes[idat_at + 12] ^= 0x10;
         return bytes;
       },
       "chunk 2 (IDAT) has a wrong checksum (damaged file)"},
      {"a chunk type that is not letters",
       [&] {
         std::string bytes = whole;
         // The second letter of the type, which makes it "I#AT". The message gives a byte
         // position, not a name, because the type can't be printed as one.
         bytes[idat_at + 5] = '#';
         return bytes;
       },
       "a damaged chunk header at byte 33 (damaged file)"},
      {"a length past 2^31",
       [&] {
         std::string bytes = whole;
         // Lengths are stored with the highest byte first, so this sets the top bit.
         bytes[idat_at] = '\x80';
         return bytes;
       },
       "chunk 2 (IDAT) has a damaged length"},
      {"no IHDR first", [&] { return edited([](auto& c) { c.erase(c.begin()); }); },
       "the IHDR chunk is missing or damaged"},
      {"IHDR with bit depth 3",
       [&] { return edited([](auto& c) { c[0].data = ihdr_data(16, 8, 3, 2, false); }); },
       "the IHDR chunk is damaged (its size, depth or method is not valid)"},
      {"IHDR of zero width",
       [&] { return edited([](auto& c) { c[0].data = ihdr_data(0, 8, 8, 2, false); }); },
       "the IHDR chunk is damaged (its size, depth or method is not valid)"},
      {"no image data",
       [&] { return edited([](auto& c) { c.erase(c.begin() + 1, c.end() - 1); }); },
       "no image data (IDAT chunk)"},
      {"image data split by a text chunk",
       [&] {
         return edited([](auto& c) {
           // Copied before the inserts, which may move the vector's elements. The second copy then
           // follows the text chunk, so image data stands on both sides of it.
           const test_chunk idat = c[1];
           c.insert(c.end() - 1, {"tEXt", std::string("Comment\0split", 13)});
           c.insert(c.end() - 1, idat);
         });
       },
       "the image data (IDAT chunks) is split by other chunks (damaged file)"},
      {"animated", [&] {
         return edited([&](auto& c) { before_idat(c, {"acTL", std::string(8, '\1')}); });
       },
       "an animated PNG (acTL chunk), which the joiner can't join: save every tile as a still "
       "image"},
      {"an unknown critical chunk",
       [&] { return edited([&](auto& c) { before_idat(c, {"XXXX", "?"}); }); },
       "chunk 2 (XXXX) is an unknown critical chunk"},
      {"an unknown ancillary chunk passes",
       [&] { return edited([&](auto& c) { before_idat(c, {"xxXx", "?"}); }); }, ""},
      {"a palette image without PLTE",
       [&] {
         // The image data is complete, 4 rows of 1 filter byte and 4 pixels, 20 bytes, so the
         // absent palette is the one thing wrong.
         return png_bytes({{"IHDR", ihdr_data(4, 4, 8, 3, false)},
                        {"IDAT", zlib_stream(std::string(20, '\0'))},
                        {"IEND", ""}});
       },
       "a palette image without a PLTE chunk"},
      {"a 68-byte interlaced bomb of 20000 x 20000 RGBA",
       [] {
         // The pixels take 20000 × 20000 × 4 = 1,600,000,000 bytes. Adam7's seven passes have 2500
         // + 2500 + 2500 + 5000 + 5000 + 10000 + 10000 = 37,500 rows with a filter byte each,
         // which gives the total in the message. Eleven bytes can unpack to 11 × 1032 = 11,352 at
         // most.
         return png_bytes({{"IHDR", ihdr_data(20000, 20000, 8, 6, true)},
                        {"IDAT", zlib_stream(std::string(12, '\0'))},
                        {"IEND", ""}});
       },
       "its 11 bytes of image data can't hold the 20000 x 20000 pixels it declares "
       "(1,600,037,500 bytes of rows; deflate packs at most 1032 bytes into one)"},
      {"100000 x 100000 declared in a few kilobytes",
       [&] {
         // Here it is 100,000 rows of 1 + 300,000 bytes, against at most 26 × 1032 = 26,832 bytes
         // unpacked.
         return png_bytes({{"IHDR", ihdr_data(100000, 100000, 8, 2, false)},
                        {"IDAT", tiny_stream},
                        {"IEND", ""}});
       },
       "its 26 bytes of image data can't hold the 100000 x 100000 pixels it declares "
       "(30,000,100,000 bytes of rows; deflate packs at most 1032 bytes into one)"},
  };
  for (const png_case& c : cases) {
    EXPECT_EQ(check_png(c.bytes()), c.problem) << c.name;
  }
  fs::remove_all(scratch());
}

TEST(ImageStructure, DeclaredRowBytes) {
  // Rows with their filter byte; Adam7 counts each pass's rows of its own
  // width, and skips passes with no pixels.
  EXPECT_EQ(png_declared_row_bytes(16, 8, 8, 2, false), 8u * (1 + 48));
  // Three 1-bit pixels round up to one whole byte, and the filter byte makes two.
  EXPECT_EQ(png_declared_row_bytes(3, 1, 1, 0, false), 2u);
  // A single pixel falls into the first pass, 1 + 8 bytes; the other six passes are empty and must
  // not add filter bytes.
  EXPECT_EQ(png_declared_row_bytes(1, 1, 16, 6, true), 9u);
  // 8 × 8 grey: passes of 1×1, 1×1, 2×1, 2×2, 4×2, 4×4, 8×4 pixels.
  EXPECT_EQ(png_declared_row_bytes(8, 8, 8, 0, true),
            2u + 2 + 3 + 2 * 3 + 2 * 5 + 4 * 5 + 4 * 9);
  // 2^31 − 1 rows of 2^34 bytes each: past 2^64.
  EXPECT_EQ(png_declared_row_bytes(0x7fffffff, 0x7fffffff, 16, 6, false), UINT64_MAX);
}

TEST(ImageStructure, ExrCases) {
  const fs::path dir = scratch();
  struct exr_case {
    const char* name;
    Imf::Compression compression;
    int tile_size;
  };
  // How 20 × 40 pixels divide into blocks: ZIP packs 16 rows, so 3 line blocks; PIZ packs 32, so
  // 2; no compression has one row in each, so 40; tiles of 8 give 3 across and 5 down, 15.
  for (const exr_case& c : {exr_case{"scanline ZIP", Imf::ZIP_COMPRESSION, 0},
                            exr_case{"scanline none", Imf::NO_COMPRESSION, 0},
                            exr_case{"scanline PIZ", Imf::PIZ_COMPRESSION, 0},
                            exr_case{"tiled ZIP", Imf::ZIP_COMPRESSION, 8}}) {
    test_exr image;
    image.width = 20;
    image.height = 40;
    image.compression = c.compression;
    image.tile_size = c.tile_size;
    image.channels = {{"R", Imf::HALF, {}}, {"Z", Imf::FLOAT, {}}};
    for (auto& channel : image.channels) {
      for (int i = 0; i < 20 * 40; ++i) channel.samples.push_back(i % 97);
    }
    const fs::path path = dir / "tile.exr";
    write_test_exr(path.string(), image);
    const std::string whole = read_file(path);
    const std::string block = c.tile_size ? "tile block " : "line block ";
    // The offset table starts after the header's last NUL; the header
    // ends with "\0\0" only there (the last attribute value is followed by
    // the empty name).
    const std::size_t blocks = c.tile_size ? 3 * 5 : (c.compression == Imf::ZIP_COMPRESSION ? 3
                                                      : c.compression == Imf::PIZ_COMPRESSION
                                                          ? 2
                                                          : 40);
    // The first entry of the table is the first block's offset, which is
    // the table's end.
    std::size_t table_start = 0;
    // Looks for the table by its own content, from byte 8 on, behind the magic number and version.
    // With 3 blocks the table is 24 bytes, so a table at byte 300 would begin with the value 324.
    // The copy into `first` needs a little-endian machine, as the file stores offsets that way.
    for (std::size_t at = 8; at + 8 * blocks <= whole.size(); ++at) {
      uint64_t first;
      std::memcpy(&first, whole.data() + at, 8);
      if (first == at + 8 * blocks) {
        table_start = at;
        break;
      }
    }
    // Zero means not found, since the search begins at 8.
    ASSERT_NE(table_start, 0u) << c.name;
    // Offset 0 lies before the end of the table, where no block can be, so the walk has to reject
    // it.
    auto zero_entry = [&](std::size_t entry) {
      std::string bytes = whole;
      std::memset(&bytes[table_start + 8 * entry], 0, 8);
      return bytes;
    };
    // The cuts go through the file in order: inside the version field, inside the attributes, in
    // the middle of the first table entry, and one byte short of the end, which damages the last
    // block alone.
    const std::vector<std::pair<std::string, std::string>> edits = {
        {whole, ""},
        {whole.substr(0, 6), "the file ends early (truncated?)"},
        {"not an image", "not an OpenEXR file"},
        {whole.substr(0, table_start - 20), "the file ends early (truncated?)"},
        {whole.substr(0, table_start + 4),
         "the offset table ends past the end of the file (truncated?)"},
        {whole.substr(0, whole.size() - 1),
         block + std::to_string(blocks - 1) + " lies past the end of the file (truncated?)"},
        {zero_entry(1), "damaged offset table (" + block + "1 points inside the header)"},
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
      EXPECT_EQ(check_exr(edits[i].first), edits[i].second) << c.name << ", edit " << i;
    }
    if (c.tile_size == 0) {
      // An entry that points at the wrong line block.
      std::string swapped = whole;
      // Entry 0 now holds entry 1's offset, which lies well within the file, so a check of ranges
      // can't catch it. A line block starts with its row number, and that gives it away: with ZIP
      // the walk finds row 16 where it expects 0.
      std::memcpy(&swapped[table_start], whole.data() + table_start + 8, 8);
      EXPECT_EQ(check_exr(swapped), "damaged offset table (line block 0 points at another block)")
          << c.name;
    }
  }
  fs::remove_all(dir);
}

TEST(ImageStructure, PathsThatAreNoImageFile) {
  const fs::path dir = scratch() / "paths";
  fs::create_directories(dir);
  const fs::path fifo = dir / "fifo.png";
  // mkfifo fails if the path exists, so one left by an earlier run goes first.
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir / "folder.exr");
  write_file(dir / "whole.png", png_bytes(sound_png_chunks(false)));
  EXPECT_EQ(image_structure_problem((dir / "whole.png").string(), *format_for_path(".png")), "");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a walk that
  // opened the path before looking at its kind could hang this test.
  EXPECT_EQ(image_structure_problem(fifo.string(), *format_for_path(".png")), "not a regular file");
  EXPECT_EQ(image_structure_problem((dir / "folder.exr").string(), *format_for_path(".exr")),
            "a directory, not an image");
  EXPECT_EQ(image_structure_problem((dir / "absent.png").string(), *format_for_path(".png")),
            "No such file or directory");
  // The registry finds a format by its extension in any case.
  EXPECT_EQ(format_for_path("a/b-0000-0001.PNG"), format_for_path(".png"));
  EXPECT_EQ(format_for_path("x.Exr"), format_for_path(".exr"));
  EXPECT_EQ(format_for_path("x.TIFF"), format_for_path(".tif"));
  // Without a dot there is no extension, and the registry answers with null.
  EXPECT_EQ(format_for_path("png"), nullptr);
  // A format the joiner only writes has no walk to fail.
  EXPECT_EQ(image_structure_problem((dir / "whole.png").string(), *format_for_path(".tif")), "");
  fs::remove_all(scratch());
}
