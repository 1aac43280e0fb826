// The room check's verdict and message, from figures given; the check of a
// real file system runs end to end (end_to_end/fault_test.cc).
#include "driver/room_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RoomRefusal, RefusesOnlyWhatCannotFit) {
  // The 150 bytes are for a tile's two documents together: 1000 × 1000 tiles make 150,000,000
  // bytes, but 2,000,000 inodes at one per document.
  const file_system_room needed = room_needed(1000, 150);
  ASSERT_EQ(150000000u, needed.bytes);
  ASSERT_EQ(2000000u, *needed.inodes);
  const struct {
    const char* name;
    file_system_room available;
    // Empty when the run fits, and having exactly the needed amount is enough. Without an inode
    // count the message leaves inodes out of both the need and the free figures.
    std::string message;
  } cases[] = {
      {"room for both, to the byte and the inode", {150000000, 2000000}, ""},
      {"no inode count: the bytes alone", {150000000, std::nullopt}, ""},
      {"one byte short", {149999999, 2000000},
       "no room for 2000000 tile documents in d: they need at least 150000000 bytes and "
       "2000000 inodes, the file system has 149999999 bytes and 2000000 inodes free"},
      {"one inode short", {150000000, 1999999},
       "no room for 2000000 tile documents in d: they need at least 150000000 bytes and "
       "2000000 inodes, the file system has 150000000 bytes and 1999999 inodes free"},
      {"bytes short, no inode count", {4194304, std::nullopt},
       "no room for 2000000 tile documents in d: they need at least 150000000 bytes, the file "
       "system has 4194304 bytes free"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.message, room_refusal(1000, needed, c.available, "d")) << c.name;
  }
}

TEST(RoomNeeded, SaturatesForAFactorNoDiskHolds) {
  // About 2^62 tiles of 2^20 bytes each come to some 2^82 bytes, past 64 bits, so the byte count
  // must stop at the maximum; a wrapped, small product would let the run pass.
  const file_system_room needed = room_needed(2147483647, 1u << 20);
  EXPECT_EQ(UINTMAX_MAX, needed.bytes);
  // 2 × (2^31 − 1)², exact in 64 bits.
  EXPECT_EQ(9223372028264841218u, *needed.inodes);
}

// An empty document takes no block, and a block size of 0 gives the size back unrounded instead of
// dividing by it.
TEST(BytesTaken, RoundsUpToWholeBlocks) {
  const struct {
    uintmax_t size, block, taken;
  } cases[] = {
      {151, 4096, 4096},   {4096, 4096, 4096},  {4097, 4096, 8192},
      {0, 4096, 0},        {151, 0, 151},       {1, 65536, 65536},
      {UINTMAX_MAX, 4096, UINTMAX_MAX},  // saturates, no wrap to 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.taken, bytes_taken(c.size, c.block)) << c.size << " in blocks of " << c.block;
  }
}

TEST(BytesKeptByEveryTile, LeavesOutTheValuesTheTilesRewrite) {
  const key_value_list location = {{"Zoom", "1e3"}, {"Re", "-0.75"}, {"Im", "0.1"},
                                   {"Iterations", "300"}};
  const key_value_list settings = {{"ImageWidth", "64"}, {"JitterSeed", "12345"},
                                   {"JitterScale", "1"}};
  // Zoom, Re and Im lose the lengths of their values, 3, 5 and 3, while their keys and separators
  // still count; Iterations counts in full.
  EXPECT_EQ(render_key_values(location).size() - 3 - 5 - 3,
            bytes_kept_by_every_tile(location));
  // Here JitterSeed's five digits and JitterScale's one drop out, and ImageWidth keeps its value.
  EXPECT_EQ(render_key_values(settings).size() - 5 - 1, bytes_kept_by_every_tile(settings));
}

}  // namespace
