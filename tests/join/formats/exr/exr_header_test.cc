// The one header reader under its two users: the check made before the
// library opens a tile and the structure walk. For each fault the reader
// meets, both users' whole messages, since each puts some faults in its own
// words (a value's size cut short is a cut file to the check and a damaged
// header to the walk, which calls a file cut only where its last byte ends
// a name).
#include "join/formats/exr/exr_format.h"
#include "join/formats/exr/exr_structure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string int32(int32_t v) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff);
  return bytes;
}

std::string attribute(const std::string& name, const std::string& type, const std::string& value) {
  return name + '\0' + type + '\0' + int32(static_cast<int32_t>(value.size())) + value;
}

std::string start(uint32_t version = 2) { return int32(20000630) + int32(static_cast<int32_t>(version)); }

// A 3 × 2 scanline file, one R half channel, no compression (one line a
// block), its two blocks empty. `extra` goes after the attributes it needs.
std::string scanline_file(char compression = 0, const std::string& extra = "",
                          uint32_t version = 2) {
  const std::string window = int32(0) + int32(0) + int32(2) + int32(1);
  std::string file = start(version) +
                     attribute("channels", "chlist", std::string("R\0", 2) + int32(1) +
                                                         int32(0) + int32(1) + int32(1) + '\0') +
                     attribute("compression", "compression", std::string(1, compression)) +
                     attribute("dataWindow", "box2i", window) +
                     attribute("displayWindow", "box2i", window) + extra + '\0';
  const uint64_t blocks_at = file.size() + 16;
  for (uint64_t block = 0; block < 2; ++block) {
    const uint64_t offset = blocks_at + 8 * block;
    for (int i = 0; i < 8; ++i) file += static_cast<char>((offset >> (8 * i)) & 0xff);
  }
  for (int32_t y = 0; y < 2; ++y) file += int32(y) + int32(0);
  return file;
}

struct header_case {
  const char* name;
  std::string bytes;
  std::string check;      // the check's message before the library opens it
  std::string structure;  // the structure walk's
};

void PrintTo(const header_case& c, std::ostream* os) { *os << c.name; }

class ExrHeader : public ::testing::TestWithParam<header_case> {};

TEST_P(ExrHeader, EachUserSaysWhatTheReaderMet) {
  const header_case& c = GetParam();
  const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
  EXPECT_EQ(c.check, check_exr_header(bytes, c.bytes.size(), image_limits{}));
  byte_reader file(bytes, c.bytes.size());
  EXPECT_EQ(c.structure, exr_structure_problem(file));
}

const std::string truncated = "the file ends early (truncated?)";
const std::string damaged = "damaged OpenEXR header";

INSTANTIATE_TEST_SUITE_P(
    Faults, ExrHeader,
    ::testing::Values(
        header_case{"whole", scanline_file(), "", ""},
        header_case{"long_names_with_their_flag",
                    scanline_file(0, attribute(std::string(40, 'n'), std::string(40, 't'), "x"),
                                  2 | 0x400),
                    "", ""},
        header_case{"name_too_long", start() + std::string(32, 'n') + '\0' + "box2i" + '\0' + int32(0) + '\0',
                    damaged, damaged},
        header_case{"type_too_long_then_more", start() + "a" + '\0' + std::string(32, 't') + "xxxxxxxx",
                    damaged, damaged},
        header_case{"type_too_long_then_three_bytes",
                    start() + "a" + '\0' + std::string(32, 't') + "xx", truncated, damaged},
        header_case{"negative_size", start() + attribute("a", "b", "").substr(0, 4) + int32(-1) + "more",
                    damaged, damaged},
        header_case{"value_past_the_end", (start() + attribute("a", "b", "12345678")).substr(0, 20),
                    truncated, truncated},
        header_case{"cut_inside_a_name", start() + "chann", truncated, truncated},
        header_case{"size_cut_short", start() + "a" + '\0' + "b" + '\0' + "\x01\x00", truncated,
                    damaged},
        header_case{"unknown_compression", scanline_file(10), "an unknown OpenEXR compression",
                    damaged},
        header_case{"no_channels_attribute",
                    start() + attribute("compression", "compression", std::string(1, '\0')) +
                        attribute("dataWindow", "box2i", int32(0) + int32(0) + int32(2) + int32(1)) + '\0' +
                        std::string(16, '\0'),
                    "damaged OpenEXR header (a required attribute is missing)",
                    "damaged offset table (line block 0 points inside the header)"}),
    [](const ::testing::TestParamInfo<header_case>& info) { return info.param.name; });

}  // namespace
