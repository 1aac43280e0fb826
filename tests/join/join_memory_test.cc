// The join's memory worked out from headers: the sizes --memory reads, the
// figures' text, how the estimate follows the pipeline's buffers and each
// format's share, and that it lies above what a join really takes.
#include "join/join_memory.h"

#include "join/formats/format_registry.h"
#include "join/formats/image_format.h"

#include "final_image.h"
#include "join_runs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

TEST(JoinMemory, SizesAsTheOptionReadsThem) {
  struct size_case {
    std::string text;
    bool valid;
    uint64_t bytes;
  };
  const std::vector<size_case> cases = {
      {"1", true, 1},
      {"4096", true, 4096},
      {"512K", true, 512 << 10},
      {"512k", true, 512 << 10},
      {"300M", true, uint64_t{300} << 20},
      {"300MB", true, uint64_t{300} << 20},
      {"300MiB", true, uint64_t{300} << 20},
      {"1.5G", true, uint64_t{3} << 29},
      {"2T", true, uint64_t{2} << 40},
      {"100B", true, 100},
      {"", false, 0},
      {"0", false, 0},
      {"0.1", false, 0},
      {"G", false, 0},
      {"-1G", false, 0},
      {"1..5G", false, 0},
      {"1X", false, 0},
      {"1GG", false, 0},
      {"1 G", false, 0},
      {"99999999999T", false, 0},
  };
  for (const size_case& c : cases) {
    uint64_t bytes = 0;
    EXPECT_EQ(parse_memory_size(c.text, bytes), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

TEST(JoinMemory, FiguresInBinaryUnits) {
  EXPECT_EQ(memory_text(0), "0 bytes");
  EXPECT_EQ(memory_text(1023), "1023 bytes");
  EXPECT_EQ(memory_text(1024), "1.0 KiB");
  EXPECT_EQ(memory_text(uint64_t{55} << 10), "55 KiB");
  EXPECT_EQ(memory_text(uint64_t{1600037500}), "1.5 GiB");
  EXPECT_EQ(memory_text(uint64_t{12} << 40), "12 TiB");
  EXPECT_EQ(memory_text(UINT64_MAX), "16 EiB");
}

namespace {

// An 8-bit RGB (or half RGB) tile of w × h, and the output of N × N of them.
image_description rgb(const image_format& format, int64_t width, int64_t height) {
  image_description image;
  image.width = static_cast<int32_t>(width);
  image.height = static_cast<int32_t>(height);
  const sample_kind kind = format.name == std::string("OpenEXR") ? sample_kind::half
                                                                 : sample_kind::uint8;
  image.channels = {{"R", kind}, {"G", kind}, {"B", kind}};
  image.block_rows = format.name == std::string("OpenEXR") ? 16 : 1;
  return image;
}

// A join of N × N such tiles into `output`, on four threads.
join_memory_inputs tiles_of(tiling_kind tiling, int32_t n, int64_t width, int64_t height,
                            const char* output = ".png") {
  join_memory_inputs in;
  in.tiling = tiling;
  in.factor = n;
  in.output_format = format_for_path(output);
  in.tile_format = format_for_path(in.output_format->tile_extension);
  in.tile = rgb(*in.tile_format, width, height);
  in.output = in.tile;
  in.output.width = static_cast<int32_t>(width * n);
  in.output.height = static_cast<int32_t>(height * n);
  in.threads = 4;
  return in;
}

struct pairing {
  const char* output;
  bool grows_with_height;  // the OpenEXR library keeps a little of every row
};

// A TIFF keeps an offset and a byte count for every strip.
const pairing pairings[] = {{".png", false}, {".tif", true}, {".exr", true}};

}  // namespace

// The shares each format gives, as the pipeline holds them: the decoders of
// one row of tiles (adjacent) or of all (stratified), bands and strips that
// follow the width and not the height.
TEST(JoinMemory, FollowsTheBuffersOfEachTilingAndFormat) {
  for (const pairing& p : pairings) {
    SCOPED_TRACE(p.output);
    const join_memory adjacent = estimate_join_memory(tiles_of(tiling_kind::adjacent, 40, 16, 9, p.output));
    const join_memory stratified =
        estimate_join_memory(tiles_of(tiling_kind::stratified, 40, 16, 9, p.output));
    EXPECT_EQ(stratified.decoders, 40 * adjacent.decoders);
    EXPECT_GT(adjacent.decoders, 0u);
    EXPECT_GT(adjacent.output, 0u);

    // Wider tiles cost more in every part that holds rows.
    const join_memory narrow = estimate_join_memory(tiles_of(tiling_kind::adjacent, 4, 500, 2000, p.output));
    const join_memory wide = estimate_join_memory(tiles_of(tiling_kind::adjacent, 4, 5000, 2000, p.output));
    EXPECT_GT(wide.decoders, narrow.decoders);
    EXPECT_GT(wide.band, narrow.band);
    EXPECT_GT(wide.total(), narrow.total());

    // Taller tiles, once a band is full, cost no more rows.
    const join_memory short_tiles =
        estimate_join_memory(tiles_of(tiling_kind::adjacent, 4, 32, 200000, p.output));
    const join_memory tall_tiles =
        estimate_join_memory(tiles_of(tiling_kind::adjacent, 4, 32, 2000000, p.output));
    EXPECT_EQ(short_tiles.band, tall_tiles.band);
    if (p.grows_with_height) {
      EXPECT_GT(tall_tiles.output, short_tiles.output);
      // ... by far less than a row of the output a row.
      EXPECT_LT(tall_tiles.output - short_tiles.output, (2000000u - 200000u) * 4 * 32 * 6);
    } else {
      EXPECT_EQ(short_tiles.decoders, tall_tiles.decoders);
      EXPECT_EQ(short_tiles.output, tall_tiles.output);
    }
    // More threads hold more in flight.
    join_memory_inputs more = tiles_of(tiling_kind::adjacent, 4, 5000, 2000, p.output);
    more.threads = 16;
    EXPECT_GT(estimate_join_memory(more).output, wide.output);
  }

  // Interlaced tiles are decoded whole, a row of tiles at a time: each one
  // more costs a whole tile more.
  join_memory_inputs one = tiles_of(tiling_kind::adjacent, 3, 1000, 500);
  one.interlaced_in_a_row = 1;
  join_memory_inputs two = one;
  two.interlaced_in_a_row = 2;
  EXPECT_GE(estimate_join_memory(one).whole_tiles, 1000u * 500 * 3);
  EXPECT_EQ(estimate_join_memory(two).whole_tiles, 2 * estimate_join_memory(one).whole_tiles);

  // Each of the two bands holds at least one output row (adjacent) or N
  // (stratified), even when one row is larger than the band's share.
  join_memory_inputs wide = tiles_of(tiling_kind::stratified, 8, 2000000, 100);
  wide.band_bytes = 1 << 20;
  EXPECT_EQ(estimate_join_memory(wide).band, 2 * 8u * 8 * 2000000 * 3);
  join_memory_inputs wide_adjacent = wide;
  wide_adjacent.tiling = tiling_kind::adjacent;
  EXPECT_EQ(estimate_join_memory(wide_adjacent).band, 2 * 8u * 2000000 * 3);
}

TEST(JoinMemory, HugeHeadersSaturateRatherThanWrap) {
  for (const pairing& p : pairings) {
    join_memory_inputs in = tiles_of(tiling_kind::stratified, 46340, 0x7fffffff, 0x7fffffff, p.output);
    in.tile.channels.push_back({"A", in.tile.channels[0].kind});
    in.output.channels = in.tile.channels;
    in.output.width = in.output.height = INT32_MAX;
    EXPECT_EQ(estimate_join_memory(in).total(), UINT64_MAX) << p.output;
    in.tiling = tiling_kind::adjacent;
    in.interlaced_in_a_row = 46340;
    EXPECT_EQ(estimate_join_memory(in).total(), UINT64_MAX) << p.output;
  }
}

namespace {

// The peak resident size of the built joiner run in `dir`, in bytes, as GNU
// time reports it for a child of its own: a child forked from this process
// would count, until it execs, the pages it shares with this one, which the
// tests' large location documents make larger than the join itself.
uint64_t peak_of_join(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  const std::string report = (dir / ".peak").string();
  std::vector<std::string> words = {"/usr/bin/time", "-f", "%M", "-o", report, join_binary()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || chdir(dir.c_str()) != 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the join failed under /usr/bin/time, status " << status;
    return 0;
  }
  std::ifstream in(report);
  uint64_t kib = 0;
  if (!(in >> kib)) ADD_FAILURE() << "no peak in " << report;
  std::filesystem::remove(report);
  return kib * 1024;
}

// The least the estimate in a refusal's "would need 23 MiB" can be, as
// memory_text rounds it.
uint64_t least_estimate(const std::string& message) {
  const std::string lead = "would need ";
  const std::size_t at = message.find(lead);
  if (at == std::string::npos) return UINT64_MAX;
  char unit[8] = "";
  double value = 0;
  if (std::sscanf(message.c_str() + at + lead.size(), "%lf %7s", &value, unit) != 2) return UINT64_MAX;
  const std::string units[] = {"bytes", "KiB", "MiB", "GiB"};
  double scale = 1;
  for (const std::string& u : units) {
    if (u == unit) return static_cast<uint64_t>((value - (value < 10 ? 0.05 : 0.5)) * scale);
    scale *= 1024;
  }
  return UINT64_MAX;
}

}  // namespace

// The estimate, as a refusal under a budget of one byte reports it, lies
// above the peak the same join then reaches, for every output format and
// on one thread and several.
TEST(JoinMemory, EstimateLiesAboveTheMeasuredPeak) {
#if defined(__SANITIZE_ADDRESS__)
  // The estimate is of the program as built for use; AddressSanitizer's
  // shadow memory and red zones are no part of it.
  GTEST_SKIP() << "the estimate does not count AddressSanitizer's memory";
#endif
  scratch_directory dir;
  const int n = 4, w = 1500, h = 300;
  make_documents(dir.path(), w, h, plain_location(), n, tiles::adjacent);
  make_tiles(dir.path(), tiles::adjacent, n, w, h, rgb16);
  for (const char* output : {"view.png", "view.tif"}) {
    for (const char* jobs : {"1", "6"}) {
      SCOPED_TRACE(std::string(output) + " -j " + jobs);
      const run_result refused = join(dir.path(), {"-j", jobs, "--memory", "1", "view.wzr", output});
      ASSERT_EQ(1, refused.status) << refused.err;
      const uint64_t estimate = least_estimate(refused.err);
      ASSERT_NE(UINT64_MAX, estimate) << refused.err;
      const uint64_t peak = peak_of_join(dir.path(), {"-q", "-j", jobs, "view.wzr", output});
      EXPECT_GT(peak, 0u);
      EXPECT_GE(estimate, peak) << refused.err;
      std::filesystem::remove(dir.path() / output);
    }
  }
}

namespace {

// A view whose location document carries 8 MiB of notes, which every copy
// of the document holds: the run's documents, read and compared whole (four
// copies at once, and the freed one the allocator keeps resident below
// 32 MiB), and the copies the output keeps to carry it. Counted
// by its bytes alone, each of these joins would pass the budget.
TEST(JoinMemory, CountsTheLocationDocumentsCopies) {
  scratch_directory dir;
  pairs location = plain_location();
  location.emplace_back("Notes", std::string(std::size_t{8} << 20, 'n'));
  make_documents(dir.path(), 8, 8, location, 1, tiles::adjacent);
  make_tiles(dir.path(), tiles::adjacent, 1, 8, 8, rgb8);
  const struct {
    std::vector<std::string> options;
    const char* output;
    std::string message;
  } cases[] = {
      {{}, "view.png",
       "wztile-join: view.wzr: the join would need 56 MiB of memory at once, more than the "
       "budget of 30 MiB (--memory): the program 12 MiB, 1 decoder open 56 KiB, the PNG "
       "encoder 4.1 MiB, output rows 384 bytes, the location document's copies 40 MiB\n"},
      {{}, "view.tif",
       "wztile-join: view.wzr: the join would need 62 MiB of memory at once, more than the "
       "budget of 30 MiB (--memory): the program 12 MiB, 1 decoder open 56 KiB, the TIFF "
       "encoder 9.8 MiB, output rows 384 bytes, the location document's copies 40 MiB\n"},
      // The pyramid writes location.wzr from the join's own bytes.
      {{"--location"}, "view.dzi",
       "wztile-join: view.wzr: the join would need 52 MiB of memory at once, more than the "
       "budget of 30 MiB (--memory): the program 12 MiB, 1 decoder open 56 KiB, the web "
       "pyramid encoder 135 KiB, output rows 384 bytes, the location document's copies "
       "40 MiB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = {"--memory", "30M"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"view.wzr", c.output});
    expect_join_refused(dir.path(), args, c.message);
  }
#if !defined(__SANITIZE_ADDRESS__)
  // And the estimate lies above the peak the join reaches without a budget.
  const run_result refused = join(dir.path(), {"--memory", "1", "view.wzr", "view.png"});
  const uint64_t estimate = least_estimate(refused.err);
  ASSERT_NE(UINT64_MAX, estimate) << refused.err;
  const uint64_t peak = peak_of_join(dir.path(), {"-q", "view.wzr", "view.png"});
  EXPECT_GT(peak, uint64_t{8} << 22) << "fewer than four copies held: is the fixture too small?";
  EXPECT_GE(estimate, peak) << refused.err;
#endif
}

}  // namespace
