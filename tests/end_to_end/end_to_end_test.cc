// End-to-end tests: the built wztile runs in a fresh directory on small
// documents, and its exit status, standard error, standard output and every
// file it leaves are compared byte for byte. Expected texts come from fixed
// tables or from the exact rational reference (tests/support), never from
// the tool's own numeric code.
#include "exact_reference.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Running the binary

struct run_result {
  int status;  // the exit status, or 128 + the signal that ended the process
  std::string out;
  std::string err;
};

// Runs the tool in `cwd` with the whole argument vector given (argv[0]
// included), stdin on /dev/null and both output streams captured. A finite
// `file_size_limit` is set as RLIMIT_FSIZE in the child, with SIGXFSZ
// ignored so that an oversized write fails with EFBIG instead of killing it.
run_result run_wztile(const fs::path& cwd, const std::vector<std::string>& args,
                      rlim_t file_size_limit = RLIM_INFINITY) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string dir = cwd.string();

  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (chdir(dir.c_str()) != 0 || null_fd < 0 || dup2(null_fd, 0) < 0 ||
        dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0) {
      _exit(126);
    }
    if (file_size_limit != RLIM_INFINITY) {
      const struct rlimit limit = {file_size_limit, file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      signal(SIGXFSZ, SIG_IGN);
    }
    execv(WZTILE_BINARY, argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  run_result result{-1, "", ""};
  std::string* sinks[2] = {&result.out, &result.err};
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.status = 128 + WTERMSIG(wait_status);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Directories and files

// A fresh directory for one test, removed with everything in it afterwards.
class scratch_directory {
 public:
  scratch_directory() {
    std::string name = (fs::temp_directory_path() / "wztile-e2e-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~scratch_directory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

fs::path fixture(const std::string& name) { return fs::path(WZTILE_FIXTURES) / name; }

// The bundled examples live at the top of the source tree, three levels above
// the fixtures (tests/end_to_end/fixtures).
fs::path example(const std::string& name) {
  return fs::path(WZTILE_FIXTURES).parent_path().parent_path().parent_path() /
         "examples" / name;
}

// Relative path → bytes for every file under a directory; a directory is the
// entry "name/" with no bytes, so a directory standing in for a file shows.
using file_map = std::map<std::string, std::string>;

file_map snapshot(const fs::path& root) {
  file_map files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).generic_string();
    if (entry.is_directory()) {
      files[name + "/"] = "";
    } else {
      files[name] = read_file(entry.path());
    }
  }
  return files;
}

// Compares the whole directory: the same names, and the same bytes in each.
void expect_files(const fs::path& dir, const file_map& expected) {
  const file_map actual = snapshot(dir);
  std::string missing;
  std::string unexpected;
  for (const auto& [name, bytes] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) {
      missing += " '" + name + "'";
    } else {
      EXPECT_EQ(bytes, found->second) << "contents of " << name;
    }
  }
  for (const auto& entry : actual) {
    if (expected.count(entry.first) == 0) unexpected += " '" + entry.first + "'";
  }
  EXPECT_EQ("", missing) << "files missing after the run";
  EXPECT_EQ("", unexpected) << "files the run should not have left";
}

// Runs the tool and checks everything it does: status, standard error,
// nothing on standard output, the inputs untouched and exactly `written`
// added to the directory (or replacing what stood at those names).
void expect_run(const fs::path& dir, const std::vector<std::string>& args,
                int status, const std::string& err, const file_map& written,
                rlim_t file_size_limit = RLIM_INFINITY) {
  file_map expected = snapshot(dir);
  for (const auto& [name, bytes] : written) expected[name] = bytes;
  const run_result result = run_wztile(dir, args, file_size_limit);
  EXPECT_EQ(status, result.status);
  EXPECT_EQ(err, result.err);
  EXPECT_EQ("", result.out);
  expect_files(dir, expected);
}

// ---------------------------------------------------------------------------
// Documents

using pairs = std::vector<std::pair<std::string, std::string>>;

std::string document(const pairs& list, const std::string& line_end) {
  std::string text;
  for (const auto& [key, value] : list) text += key + ": " + value + line_end;
  return text;
}

// The input form used for the inline fixtures: LF line ends.
std::string input_document(const pairs& list) { return document(list, "\n"); }

// The form every tile document has: CR LF line ends.
std::string tile_document(const pairs& list) { return document(list, "\r\n"); }

// The first pair with `key` decides, as in the renderer's documents.
std::string value_of(const pairs& list, const std::string& key) {
  for (const auto& pair : list) {
    if (pair.first == key) return pair.second;
  }
  return "";
}

void set_value(pairs& list, const std::string& key, const std::string& value) {
  for (auto& pair : list) {
    if (pair.first == key) {
      pair.second = value;
      return;
    }
  }
  list.emplace_back(key, value);
}

pairs with(pairs list, const pairs& changes) {
  for (const auto& [key, value] : changes) set_value(list, key, value);
  return list;
}

pairs without(pairs list, const std::string& key) {
  pairs kept;
  for (const auto& pair : list) {
    if (pair.first != key) kept.push_back(pair);
  }
  return kept;
}

// ---------------------------------------------------------------------------
// Expected output, computed independently of the tool

enum class tiling { adjacent, stratified };

const char* const usage_tail =
    " settings.wzs parameter.wzr factor [--auto|--adjacent|--stratify]\n";

std::string report(tiling t, const std::string& base, int n, bool slopes, bool de) {
  const std::string nt = std::to_string(n);
  if (t == tiling::stratified) {
    return "using stratified tiling (best quality)\n"
           "after rendering to EXR, assemble final image with mosaicjoin:\n"
           "mosaicjoin " + base + " " + nt + " 1 " + base + ".exr\n";
  }
  std::string text = "using adjacent tiling (seams may be visible)\n";
  if (slopes) text += "because of: numerical differencing for slopes (try analytic instead)\n";
  if (de) text += "because of: numerical differencing for DE (try analytic instead)\n";
  return text +
         "after rendering to EXR, assemble final image with mosaicjoin:\n"
         "mosaicjoin " + base + " " + nt + " 0 " + base + ".exr\n"
         "or, after rendering to PNG, assemble final image with ImageMagick:\n"
         "montage " + base + "-*-*.png -mode Concatenate -tile " + nt + "x" + nt +
         " " + base + ".png\n";
}

std::string tile_name(const std::string& base, int row, int column, const char* ext) {
  char indices[32];
  std::snprintf(indices, sizeof indices, "-%04d-%04d", row, column);
  return base + indices + ext;
}

// The C library's %g, the text a stratified JitterScale gets.
std::string g_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// E with 2^(E-1) <= |x| < 2^E, for x non-zero: MPFR's exponent of x.
long binary_exponent(const mpq_class& x) {
  const mpz_class num = abs(x.get_num());
  const mpz_class& den = x.get_den();
  long e = static_cast<long>(mpz_sizeinbase(num.get_mpz_t(), 2)) -
           static_cast<long>(mpz_sizeinbase(den.get_mpz_t(), 2));
  // |x| lies in (2^(e-1), 2^(e+1)); one comparison with 2^e decides.
  mpz_class scaled_num = num;
  mpz_class scaled_den = den;
  if (e >= 0) {
    mpz_mul_2exp(scaled_den.get_mpz_t(), den.get_mpz_t(), static_cast<unsigned long>(e));
  } else {
    mpz_mul_2exp(scaled_num.get_mpz_t(), num.get_mpz_t(), static_cast<unsigned long>(-e));
  }
  return scaled_num >= scaled_den ? e + 1 : e;
}

mpq_class zoom_at_178_bits(const std::string& text) {
  return round_to_bits(exact_decimal(text), 178);
}

// Decimal digits of Re and Im: from the binary exponent of Zoom at 178 bits
// plus 53 bits plus ceil(log2 N), at least 53 bits, converted with the double
// 0.30102999566398114 and rounded up.
long coordinate_digits(const std::string& zoom_text_in, int n) {
  long h = 53;
  const mpq_class zoom = zoom_at_178_bits(zoom_text_in);
  if (sgn(zoom) != 0) {
    long k = 0;
    while ((int64_t{1} << k) < n) ++k;
    h = std::max(binary_exponent(zoom) + 53 + k, 53L);
  }
  return static_cast<long>(std::ceil(static_cast<double>(h) * 0.30102999566398114));
}

int32_t wrapped_seed(int32_t jitter_seed, int n, int row, int column) {
  if (jitter_seed == 0) return 0;
  const uint32_t un = static_cast<uint32_t>(n);
  const uint32_t seed = un * un * static_cast<uint32_t>(jitter_seed) +
                        un * static_cast<uint32_t>(row) + static_cast<uint32_t>(column);
  return static_cast<int32_t>(seed);  // two's complement
}

// Texts pinned from the tables instead of computed; empty means computed.
struct pinned_texts {
  std::string zoom;                // the adjacent Zoom
  std::string jitter_scale;        // the stratified JitterScale
  std::vector<std::string> seeds;  // JitterSeed in tile order
};

// Every tile document a run writes for these input pairs, in the given
// tiling: the once-per-run change, then per tile the seed and the centre
// (exact reference, rounded as the tool must round) in the input's pairs.
// The view matrix is modelled for a pure rotation or a pure axis stretch,
// where it is exactly [[c, -s], [s, c]] or diag(k, 1/k).
file_map expected_tiles(pairs settings, pairs location, int n, tiling t,
                        const std::string& base, const pinned_texts& pins = {}) {
  const int width = std::atoi(value_of(settings, "ImageWidth").c_str());
  const int height = std::atoi(value_of(settings, "ImageHeight").c_str());
  const int jitter_seed = std::atoi(value_of(settings, "JitterSeed").c_str());
  const double jitter_scale = std::atof(value_of(settings, "JitterScale").c_str());
  const std::string zoom = value_of(location, "Zoom");
  const std::string re = value_of(location, "Re");
  const std::string im = value_of(location, "Im");

  const double theta = std::atof(value_of(location, "RotateAngle").c_str()) / 57.29577951308232;
  const double stretch = std::exp2(std::atof(value_of(location, "StretchAmount").c_str()));
  const double phi = std::atof(value_of(location, "StretchAngle").c_str());
  if (phi != 0 || (theta != 0 && stretch != 1)) {
    ADD_FAILURE() << "expected_tiles models a pure rotation or a pure stretch only";
  }
  double m00 = stretch, m01 = 0, m10 = 0, m11 = 1.0 / stretch;
  if (theta != 0) {
    m00 = std::cos(theta);
    m01 = -std::sin(theta);
    m10 = std::sin(theta);
    m11 = std::cos(theta);
  }

  const long centre_bits = reference_bits(coordinate_digits(zoom, n));
  const long decimals = 301 * reference_tile_bits(centre_bits) / 1000 + 3;

  if (t == tiling::stratified) {
    set_value(settings, "JitterScale",
              pins.jitter_scale.empty() ? g_text(jitter_scale / static_cast<double>(n))
                                        : pins.jitter_scale);
  } else {
    const mpq_class scaled = round_to_bits(zoom_at_178_bits(zoom) * n, 178);
    set_value(location, "Zoom", pins.zoom.empty() ? zoom_text(scaled) : pins.zoom);
  }

  const double nd = static_cast<double>(n);
  const double h = static_cast<double>(height);
  const double aspect = static_cast<double>(width) / h;
  file_map files;
  for (int row = 0; row < n; ++row) {
    for (int column = 0; column < n; ++column) {
      // Centres of N equal parts of [-0.5, 0.5]; the build has no FMA.
      const double tx = ((column + 0.5) / nd) - 0.5;
      const double ty = ((row + 0.5) / nd) - 0.5;
      double x = 0;
      double y = 0;
      if (t == tiling::stratified) {
        x = (tx * 4.0) / h;
        y = (ty * 4.0) / h;
      } else {
        x = (tx * 4.0) * aspect;
        y = ty * 4.0;
      }
      const double re_offset = (m00 * x) + (m01 * y);
      const double im_offset = (m10 * x) + (m11 * y);

      const std::size_t index = static_cast<std::size_t>(row * n + column);
      set_value(settings, "JitterSeed",
                pins.seeds.empty() ? std::to_string(wrapped_seed(jitter_seed, n, row, column))
                                   : pins.seeds.at(index));
      files[tile_name(base, row, column, ".wzs")] = tile_document(settings);
      set_value(location, "Re",
                fixed_text(reference_tile_centre(re, centre_bits, re_offset, zoom), decimals));
      set_value(location, "Im",
                fixed_text(reference_tile_centre(im, centre_bits, im_offset, zoom), decimals));
      files[tile_name(base, row, column, ".wzr")] = tile_document(location);
    }
  }
  return files;
}

// ---------------------------------------------------------------------------
// Shared documents

// A settings document with every key the tool reads and one it does not.
const pairs& plain_settings() {
  static const pairs list = {{"ImageWidth", "1920"},
                             {"ImageHeight", "1080"},
                             {"JitterSeed", "5"},
                             {"JitterScale", "1.0"},
                             {"Iterations", "2000"}};
  return list;
}

// A shallow view whose colouring uses no numerical differencing.
const pairs& plain_location() {
  static const pairs list = {{"Zoom", "1e3"},         {"Re", "-0.75"},
                             {"Im", "0.1"},           {"ColorMethod", "0"},
                             {"Differences", "3"},    {"Slopes", "0"},
                             {"Palette", "fire"}};
  return list;
}

// A deep view: Zoom near 1e50 and about 60 significant digits in Re and Im,
// so the coordinates need more than 53 digits.
const pairs& deep_location() {
  static const pairs list = {
      {"Zoom", "3.7e50"},
      {"Re", "-0.743643887037158704752191506114774010331226254685823512063711"},
      {"Im", "0.131825904205311970493132056385139939917150234719186735024432"},
      {"ColorMethod", "4"},
      {"Differences", "0"},
      {"Slopes", "0"},
      {"Iterations", "900000"}};
  return list;
}

std::vector<std::string> command(const std::vector<std::string>& tail,
                                 const std::string& location_path = "view.wzr") {
  std::vector<std::string> args = {"wztile", "view.wzs", location_path};
  args.insert(args.end(), tail.begin(), tail.end());
  return args;
}

// ---------------------------------------------------------------------------
// Complete runs

struct tiling_case {
  std::string name;
  pairs settings;
  pairs location;
  std::vector<std::string> tail;  // the factor text and an optional switch
  int n;                          // the factor that text stands for
  tiling expected;
  bool slopes_line;
  bool de_line;
};

void PrintTo(const tiling_case& c, std::ostream* os) { *os << c.name; }

class TilingRun : public ::testing::TestWithParam<tiling_case> {};

TEST_P(TilingRun, WritesEveryTileAndTheReport) {
  const tiling_case& c = GetParam();
  scratch_directory dir;
  write_file(dir.path() / "view.wzs", input_document(c.settings));
  write_file(dir.path() / "view.wzr", input_document(c.location));
  expect_run(dir.path(), command(c.tail), 0,
             report(c.expected, "view", c.n, c.slopes_line, c.de_line),
             expected_tiles(c.settings, c.location, c.n, c.expected, "view"));
}

std::vector<tiling_case> tiling_cases() {
  const pairs& s = plain_settings();
  const pairs& l = plain_location();
  const pairs slopes = with(l, {{"Slopes", "1"}});
  const tiling strat = tiling::stratified;
  const tiling adj = tiling::adjacent;
  return {
      {"stratified_n1", s, l, {"1"}, 1, strat, false, false},
      {"stratified_n2", s, l, {"2"}, 2, strat, false, false},
      {"stratified_n3", s, l, {"3"}, 3, strat, false, false},
      {"stratified_n12_deep", s, deep_location(), {"12"}, 12, strat, false, false},
      // Zoom 4e36 has the binary exponent 122: N = 2 keeps 53 digits (56
      // decimals in the tiles), N = 3 needs 54 (57 decimals).
      {"precision_boundary_n2", s, with(deep_location(), {{"Zoom", "4e36"}}), {"2"}, 2, strat,
       false, false},
      {"precision_boundary_n3", s, with(deep_location(), {{"Zoom", "4e36"}}), {"3"}, 3, strat,
       false, false},
      {"adjacent_switch_n1_no_condition", s, l, {"1", "--adjacent"}, 1, adj, false, false},
      {"adjacent_slopes_n2", s, slopes, {"2"}, 2, adj, true, false},
      {"adjacent_de_n3", s, with(l, {{"ColorMethod", "5"}}), {"3"}, 3, adj, false, true},
      {"adjacent_both_conditions_n12_deep", s,
       with(deep_location(), {{"Slopes", "2"}, {"ColorMethod", "6"}}), {"12"}, 12, adj,
       true, true},
      {"adjacent_rotated_90", s, with(l, {{"RotateAngle", "90"}}), {"2", "--adjacent"}, 2,
       adj, false, false},
      {"stratified_rotated_30", s, with(l, {{"RotateAngle", "30"}}), {"3"}, 3, strat, false,
       false},
      {"adjacent_stretched", s, with(l, {{"StretchAmount", "1"}, {"StretchAngle", "0"}}),
       {"2", "--adjacent"}, 2, adj, false, false},
      {"stratified_jitter_keys_appended", without(without(s, "JitterSeed"), "JitterScale"), l,
       {"2"}, 2, strat, false, false},
      {"adjacent_jitter_seed_appended", without(without(s, "JitterSeed"), "JitterScale"),
       slopes, {"2"}, 2, adj, true, false},
      {"negative_zoom_adjacent", s, with(slopes, {{"Zoom", "-2.5e5"}}), {"2"}, 2, adj, true,
       false},
      {"stratified_ignores_image_width", with(s, {{"ImageWidth", "0"}}), l, {"2"}, 2, strat,
       false, false},
      {"factor_text_2x", s, l, {"2x"}, 2, strat, false, false},
      {"factor_text_leading_blank", s, l, {" 4"}, 4, strat, false, false},
      {"factor_text_plus_sign", s, l, {"+3"}, 3, strat, false, false},
      {"auto_switch_like_none", s, slopes, {"2", "--auto"}, 2, adj, true, false},
      {"stratify_switch_overrides_slopes", s, with(slopes, {{"Differences", "0"}}),
       {"2", "--stratify"}, 2, strat, false, false},
      {"differences_7_cancels_both", s,
       with(l, {{"Slopes", "1"}, {"ColorMethod", "8"}, {"Differences", "7"}}), {"2"}, 2, strat,
       false, false},
      {"color_method_8_de", s, with(l, {{"ColorMethod", "8"}}), {"2"}, 2, adj, false, true},
      {"color_methods_without_de", s, with(l, {{"ColorMethod", "9"}}), {"2"}, 2, strat, false,
       false},
      {"no_colouring_keys", s,
       without(without(without(l, "Slopes"), "ColorMethod"), "Differences"), {"2"}, 2, strat,
       false, false},
      {"adjacent_switch_with_de_line", s, with(l, {{"ColorMethod", "7"}}),
       {"2", "--adjacent"}, 2, adj, false, true},
      // Values that the untileable-view checks let through.
      {"exponential_map_0", with(s, {{"ExponentialMap", "0"}}), l, {"1"}, 1, strat, false,
       false},
      {"exponential_map_word", with(s, {{"ExponentialMap", "yes"}}), l, {"1"}, 1, strat, false,
       false},
      {"ratio_360", s, with(l, {{"Ratio", "360"}}), {"1"}, 1, strat, false, false},
      {"ratio_360_0", s, with(l, {{"Ratio", "360.0"}}), {"1"}, 1, strat, false, false},
      {"ratio_3_6e2", s, with(l, {{"Ratio", "3.6e2"}}), {"1"}, 1, strat, false, false},
      {"ratio_leading_blanks", s, with(l, {{"Ratio", "   360"}}), {"1"}, 1, strat, false,
       false},
      {"ratio_empty", s, with(l, {{"Ratio", ""}}), {"1"}, 1, strat, false, false},
      {"rotate_0", s, with(l, {{"Rotate", "0"}}), {"1"}, 1, strat, false, false},
      {"rotate_minus_0", s, with(l, {{"Rotate", "-0"}}), {"1"}, 1, strat, false, false},
      {"rotate_0_0", s, with(l, {{"Rotate", "0.0"}}), {"1"}, 1, strat, false, false},
      {"rotate_word", s, with(l, {{"Rotate", "none"}}), {"1"}, 1, strat, false, false},
      // atof reads C99 hexadecimal floating point: 0x168 is 360.
      {"ratio_hexadecimal", s, with(l, {{"Ratio", "0x168"}}), {"1"}, 1, strat, false, false},
  };
}

INSTANTIATE_TEST_SUITE_P(Runs, TilingRun, ::testing::ValuesIn(tiling_cases()),
                         [](const ::testing::TestParamInfo<tiling_case>& info) {
                           return info.param.name;
                         });

// The report of a view in a subdirectory, line by line as documented.
TEST(Report, AdjacentExampleInSubdirectory) {
  scratch_directory dir;
  const pairs location =
      with(plain_location(), {{"Slopes", "1"}, {"Differences", "3"}, {"ColorMethod", "0"}});
  fs::create_directory(dir.path() / "tiles");
  write_file(dir.path() / "view.wzs", input_document(plain_settings()));
  write_file(dir.path() / "tiles" / "view.wzr", input_document(location));
  const std::string six_lines =
      "using adjacent tiling (seams may be visible)\n"
      "because of: numerical differencing for slopes (try analytic instead)\n"
      "after rendering to EXR, assemble final image with mosaicjoin:\n"
      "mosaicjoin tiles/view 3 0 tiles/view.exr\n"
      "or, after rendering to PNG, assemble final image with ImageMagick:\n"
      "montage tiles/view-*-*.png -mode Concatenate -tile 3x3 tiles/view.png\n";
  expect_run(dir.path(), command({"3"}, "tiles/view.wzr"), 0, six_lines,
             expected_tiles(plain_settings(), location, 3, tiling::adjacent, "tiles/view"));
}

// The tile names and the report take the location path up to its last ".",
// wherever that stands, byte for byte.
TEST(Report, OutputBaseFromLocationPath) {
  struct {
    std::string location_path;
    std::string base;
  } const cases[] = {
      {"a.b.wzr", "a.b"},
      {"view", "view"},
      {"renders.old/view", "renders"},
      {"my view.wzr", "my view"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location_path);
    scratch_directory dir;
    fs::create_directory(dir.path() / "renders.old");
    write_file(dir.path() / "view.wzs", input_document(plain_settings()));
    write_file(dir.path() / c.location_path, input_document(plain_location()));
    expect_run(dir.path(), command({"2"}, c.location_path), 0,
               report(tiling::stratified, c.base, 2, false, false),
               expected_tiles(plain_settings(), plain_location(), 2, tiling::stratified,
                              c.base));
  }
}

TEST(Report, EmptyOutputBase) {
  scratch_directory dir;
  write_file(dir.path() / "view.wzs", input_document(plain_settings()));
  write_file(dir.path() / ".wzr", input_document(plain_location()));
  const std::string three_lines =
      "using stratified tiling (best quality)\n"
      "after rendering to EXR, assemble final image with mosaicjoin:\n"
      "mosaicjoin  2 1 .exr\n";
  expect_run(dir.path(), command({"2"}, ".wzr"), 0, three_lines,
             expected_tiles(plain_settings(), plain_location(), 2, tiling::stratified, ""));
}

// ---------------------------------------------------------------------------
// Texts pinned from the tables

// N = 1: the centre is written unmoved, at 178 bits with 56 decimals, and
// the once-per-run change is still made.
TEST(PinnedTexts, SingleTileBothTilings) {
  const pairs settings = {{"ImageWidth", "640"},
                          {"ImageHeight", "480"},
                          {"JitterSeed", "3"},
                          {"JitterScale", "1.0"}};
  const pairs location = {{"Zoom", "1e36"},
                          {"Re", "-0.743643887037158704752191506114774"},
                          {"Im", "0.1"},
                          {"Palette", "fire"}};
  const std::string re = "-0.74364388703715870475219150611477399999999999999999999961";
  const std::string im = "0.09999999999999999999999999999999999999999999999999999993";
  struct {
    std::vector<std::string> tail;
    std::string err;
    std::string settings_text;
    std::string location_text;
  } const cases[] = {
      {{"1"}, report(tiling::stratified, "view", 1, false, false),
       "ImageWidth: 640\r\nImageHeight: 480\r\nJitterSeed: 3\r\nJitterScale: 1\r\n",
       "Zoom: 1e36\r\nRe: " + re + "\r\nIm: " + im + "\r\nPalette: fire\r\n"},
      {{"1", "--adjacent"}, report(tiling::adjacent, "view", 1, false, false),
       "ImageWidth: 640\r\nImageHeight: 480\r\nJitterSeed: 3\r\nJitterScale: 1.0\r\n",
       "Zoom: 1.000000000000000000E36\r\nRe: " + re + "\r\nIm: " + im +
           "\r\nPalette: fire\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail.back());
    scratch_directory dir;
    write_file(dir.path() / "view.wzs", input_document(settings));
    write_file(dir.path() / "view.wzr", input_document(location));
    expect_run(dir.path(), command(c.tail), 0, c.err,
               {{"view-0000-0000.wzs", c.settings_text},
                {"view-0000-0000.wzr", c.location_text}});
  }
}

// Seeds and the stratified JitterScale, every settings document spelled out.
TEST(PinnedTexts, SeedsAndJitterScale) {
  struct {
    std::string jitter_seed;
    std::string jitter_scale;
    int n;
    std::vector<std::string> seeds;
    std::string scale_text;
  } const cases[] = {
      {"5", "1", 2, {"20", "21", "22", "23"}, "0.5"},
      {"1", "1", 3, {"9", "10", "11", "12", "13", "14", "15", "16", "17"}, "0.333333"},
      {"-1", "-1", 3, {"-9", "-8", "-7", "-6", "-5", "-4", "-3", "-2", "-1"}, "-0.333333"},
      {"2147483647", "0.5", 3,
       {"2147483639", "2147483640", "2147483641", "2147483642", "2147483643", "2147483644",
        "2147483645", "2147483646", "2147483647"},
       "0.166667"},
      {"-1", "7", 2, {"-4", "-3", "-2", "-1"}, "3.5"},
      {"2147483647", "1", 2, {"-4", "-3", "-2", "-1"}, "0.5"},
      {"-2147483648", "1", 2, {"0", "1", "2", "3"}, "0.5"},
      {"0", "1", 2, {"0", "0", "0", "0"}, "0.5"},
      {"3", "1234567", 1, {"3"}, "1.23457e+06"},
      {"3", "1000000", 1, {"3"}, "1e+06"},
      {"3", "0", 1, {"3"}, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("JitterSeed " + c.jitter_seed + ", JitterScale " + c.jitter_scale +
                 ", N " + std::to_string(c.n));
    const pairs settings = {{"ImageWidth", "1920"},
                            {"ImageHeight", "1080"},
                            {"JitterSeed", c.jitter_seed},
                            {"JitterScale", c.jitter_scale}};
    scratch_directory dir;
    write_file(dir.path() / "view.wzs", input_document(settings));
    write_file(dir.path() / "view.wzr", input_document(plain_location()));
    file_map written = expected_tiles(settings, plain_location(), c.n, tiling::stratified,
                                      "view", {"", c.scale_text, c.seeds});
    for (int row = 0; row < c.n; ++row) {
      for (int column = 0; column < c.n; ++column) {
        const std::string& seed = c.seeds.at(static_cast<std::size_t>(row * c.n + column));
        EXPECT_EQ("ImageWidth: 1920\r\nImageHeight: 1080\r\nJitterSeed: " + seed +
                      "\r\nJitterScale: " + c.scale_text + "\r\n",
                  written[tile_name("view", row, column, ".wzs")]);
      }
    }
    expect_run(dir.path(), command({std::to_string(c.n)}), 0,
               report(tiling::stratified, "view", c.n, false, false), written);
  }
}

// The adjacent Zoom, 19 significant digits of Zoom × N at 178 bits.
TEST(PinnedTexts, AdjacentZoom) {
  struct {
    std::string zoom;
    int n;
    std::string text;
  } const cases[] = {
      {"1.23456789012345678901234567890e50", 2, "2.469135780246913578E50"},
      {"2.5e10", 3, "7.500000000000000000E10"},
      {"1e100", 3, "3.000000000000000000E100"},
      {"12345", 1, "1.234500000000000000E04"},
      {"0.5", 1, "5.000000000000000000E-01"},
      {"1e-5", 1, "1.000000000000000000E-05"},
      {"-2.5", 1, "-2.500000000000000000E00"},
      {"9.9999999999999999997e9", 1, "1.000000000000000000E10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Zoom " + c.zoom + " N " + std::to_string(c.n));
    const pairs location = with(plain_location(), {{"Zoom", c.zoom}});
    scratch_directory dir;
    write_file(dir.path() / "view.wzs", input_document(plain_settings()));
    write_file(dir.path() / "view.wzr", input_document(location));
    expect_run(dir.path(), command({std::to_string(c.n), "--adjacent"}), 0,
               report(tiling::adjacent, "view", c.n, false, false),
               expected_tiles(plain_settings(), location, c.n, tiling::adjacent, "view",
                              {c.text, "", {}}));
  }
}

// With N = 3 the middle tile sits on the view centre: its location document
// carries Re and Im unmoved, at 178 bits.
TEST(PinnedTexts, MiddleTileOfThree) {
  const pairs settings = {{"ImageWidth", "1920"},
                          {"ImageHeight", "1080"},
                          {"JitterSeed", "1"},
                          {"JitterScale", "1.0"}};
  const pairs location = {{"Zoom", "2.5e10"}, {"Re", "-0.75"}, {"Im", "0.5"}};
  scratch_directory dir;
  write_file(dir.path() / "view.wzs", input_document(settings));
  write_file(dir.path() / "view.wzr", input_document(location));
  file_map written = expected_tiles(settings, location, 3, tiling::adjacent, "view");
  EXPECT_EQ(
      "Zoom: 7.500000000000000000E10\r\n"
      "Re: -0.75000000000000000000000000000000000000000000000000000000\r\n"
      "Im: 0.50000000000000000000000000000000000000000000000000000000\r\n",
      written["view-0001-0001.wzr"]);
  EXPECT_EQ("ImageWidth: 1920\r\nImageHeight: 1080\r\nJitterSeed: 13\r\nJitterScale: 1.0\r\n",
            written["view-0001-0001.wzs"]);
  expect_run(dir.path(), command({"3", "--adjacent"}), 0,
             report(tiling::adjacent, "view", 3, false, false), written);
}

// ---------------------------------------------------------------------------
// Document form

// CR LF and LF inputs give the same tiles; lines without a colon are dropped,
// the byte after the first colon becomes a blank, later colons stay in the
// value, blanks belong to the key, duplicates stay and only the first counts,
// and a last line without line end is read like the others.
TEST(DocumentForm, LineEndsDuplicatesAndOddLines) {
  const pairs settings = {{"ImageWidth", "320"},        {"ImageHeight", "200"},
                          {"JitterSeed", "7"},          {"Iterations", "4096"},
                          {"JitterSeed", "99"},         {"OutputPath", "C:\\renders\\deep"}};
  const pairs location = {{"Zoom", "4.5e20"},   {" Zoom ", "77"},     {"Re", "-1.25"},
                          {"Im", "0.0625"},     {"Re", "3"},          {"ColorMethod", "7"},
                          {"Differences", "7"}, {"Slopes", "1"},      {"Palette", "ice"}};
  const char* const variants[] = {"lines_lf", "lines_crlf"};
  for (const char* variant : variants) {
    for (const tiling t : {tiling::stratified, tiling::adjacent}) {
      const bool adjacent = t == tiling::adjacent;
      SCOPED_TRACE(std::string(variant) + (adjacent ? " adjacent" : " auto"));
      scratch_directory dir;
      fs::copy_file(fixture(std::string(variant) + ".wzs"), dir.path() / "view.wzs");
      fs::copy_file(fixture(std::string(variant) + ".wzr"), dir.path() / "view.wzr");
      const std::vector<std::string> tail =
          adjacent ? std::vector<std::string>{"2", "--adjacent"} : std::vector<std::string>{"2"};
      expect_run(dir.path(), command(tail), 0, report(t, "view", 2, false, false),
                 expected_tiles(settings, location, 2, t, "view"));
    }
  }
}

// The bundled example: its documents are the pairs below with CR LF line
// ends, and it tiles adjacent because of its slopes.
TEST(DocumentForm, BundledExample) {
  const pairs settings = {{"ImageWidth", "1280"}, {"ImageHeight", "720"},
                          {"JitterSeed", "11"},   {"JitterScale", "1"},
                          {"Threads", "8"},       {"OutputFormat", "exr"}};
  const pairs location = {
      {"Zoom", "2.5e50"},
      {"Re", "-1.768778833091669638014571982366101853930727413305702617425201"},
      {"Im", "-0.001738996805569312944938264893104315239069152651239075136818"},
      {"Iterations", "1200000"},
      {"ColorMethod", "4"},
      {"Differences", "3"},
      {"Slopes", "1"},
      {"RotateAngle", "12.5"},
      {"StretchAngle", "0"},
      {"StretchAmount", "0"},
      {"Palette", "twilight"},
      {"PaletteOffset", "0.25"}};
  ASSERT_EQ(tile_document(settings), read_file(example("deep_view.wzs")));
  ASSERT_EQ(tile_document(location), read_file(example("deep_view.wzr")));
  scratch_directory dir;
  fs::copy_file(example("deep_view.wzs"), dir.path() / "deep_view.wzs");
  fs::copy_file(example("deep_view.wzr"), dir.path() / "deep_view.wzr");
  expect_run(dir.path(), {"wztile", "deep_view.wzs", "deep_view.wzr", "2"}, 0,
             report(tiling::adjacent, "deep_view", 2, true, false),
             expected_tiles(settings, location, 2, tiling::adjacent, "deep_view"));
}

// ---------------------------------------------------------------------------
// Refusals: one message, status 1, no file touched

struct refusal_case {
  std::string name;
  std::vector<std::string> args;
  std::string err;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class CommandLineRefusal : public ::testing::TestWithParam<refusal_case> {};

// No document exists, so a refusal that opened one would report it instead.
TEST_P(CommandLineRefusal, PrintsOneMessage) {
  const refusal_case& c = GetParam();
  scratch_directory dir;
  expect_run(dir.path(), c.args, 1, c.err, {});
}

std::vector<refusal_case> command_line_cases() {
  const std::string usage = std::string("usage: wztile") + usage_tail;
  const std::string bad_switch = "wztile: unknown mode switch\n";
  auto factor = [](const std::string& shown) {
    return "wztile: factor must be > 0 (got `" + shown + "')\n";
  };
  auto out_of_range = [](const std::string& text) {
    return "wztile: factor out of range (got `" + text + "')\n";
  };
  return {
      {"no_arguments", {"wztile"}, usage},
      {"two_arguments", {"wztile", "a.wzs", "b.wzr"}, usage},
      {"five_arguments", {"wztile", "a.wzs", "b.wzr", "2", "--auto", "x"}, usage},
      {"program_name_verbatim", {"./bin/wz tile", "a.wzs"},
       std::string("usage: ./bin/wz tile") + usage_tail},
      {"factor_zero", {"wztile", "a.wzs", "b.wzr", "0"}, factor("0")},
      {"factor_negative", {"wztile", "a.wzs", "b.wzr", "-3"}, factor("-3")},
      {"factor_word", {"wztile", "a.wzs", "b.wzr", "abc"}, factor("0")},
      {"factor_empty", {"wztile", "a.wzs", "b.wzr", ""}, factor("0")},
      {"factor_digit_after_letter", {"wztile", "a.wzs", "b.wzr", "x2"}, factor("0")},
      {"factor_smallest_int", {"wztile", "a.wzs", "b.wzr", "-2147483648"},
       factor("-2147483648")},
      {"factor_program_name", {"tiler", "a.wzs", "b.wzr", "0"},
       "tiler: factor must be > 0 (got `0')\n"},
      {"factor_too_large", {"wztile", "a.wzs", "b.wzr", "99999999999"},
       out_of_range("99999999999")},
      {"factor_just_too_large", {"wztile", "a.wzs", "b.wzr", "2147483648"},
       out_of_range("2147483648")},
      {"factor_too_small_with_tail", {"wztile", "a.wzs", "b.wzr", " -99999999999x"},
       out_of_range(" -99999999999x")},
      {"factor_out_of_range_before_switch",
       {"wztile", "a.wzs", "b.wzr", "99999999999", "--bogus"}, out_of_range("99999999999")},
      {"factor_zero_before_switch", {"wztile", "a.wzs", "b.wzr", "0", "--bogus"},
       factor("0")},
      {"largest_factor_then_switch", {"wztile", "a.wzs", "b.wzr", "2147483647", "--bogus"},
       bad_switch},
      {"switch_capitalised", {"wztile", "a.wzs", "b.wzr", "2", "--Adjacent"}, bad_switch},
      {"switch_single_dash", {"wztile", "a.wzs", "b.wzr", "2", "-adjacent"}, bad_switch},
      {"switch_trailing_blank", {"wztile", "a.wzs", "b.wzr", "2", "--adjacent "}, bad_switch},
      {"switch_empty", {"wztile", "a.wzs", "b.wzr", "2", ""}, bad_switch},
      {"switch_stratified", {"wztile", "a.wzs", "b.wzr", "2", "--stratified"}, bad_switch},
  };
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineRefusal,
                         ::testing::ValuesIn(command_line_cases()),
                         [](const ::testing::TestParamInfo<refusal_case>& info) {
                           return info.param.name;
                         });

// A document that is absent is not written: the case leaves it out.
struct view_refusal_case {
  std::string name;
  std::optional<pairs> settings;
  std::optional<pairs> location;
  std::vector<std::string> tail;
  std::string err;
};

void PrintTo(const view_refusal_case& c, std::ostream* os) { *os << c.name; }

class ViewRefusal : public ::testing::TestWithParam<view_refusal_case> {};

TEST_P(ViewRefusal, PrintsOneMessageAndWritesNothing) {
  const view_refusal_case& c = GetParam();
  scratch_directory dir;
  if (c.settings) write_file(dir.path() / "view.wzs", input_document(*c.settings));
  if (c.location) write_file(dir.path() / "view.wzr", input_document(*c.location));
  expect_run(dir.path(), command(c.tail), 1, c.err, {});
}

std::vector<view_refusal_case> view_refusal_cases() {
  const pairs& s = plain_settings();
  const pairs& l = plain_location();
  const std::string exponential_map = "wztile: can't tile (ExponentialMap)\n\n";
  const std::string ratio = "wztile: can't tile (old-style skew, Ratio != 360)\n\n";
  const std::string rotate = "wztile: can't tile (old-style angle, Rotate != 0)\n\n";
  auto parse = [](const std::string& text) {
    return "Unable to parse string \"" + text + "\"as a valid floating point number.\n";
  };
  const std::string zoom = "wztile: can't tile (Zoom must be finite and non-zero)\n";
  const std::string re = "wztile: can't tile (Re must be finite)\n";
  const std::string im = "wztile: can't tile (Im must be finite)\n";
  const std::string height = "wztile: can't tile (ImageHeight must be at least 1)\n";
  const std::string width = "wztile: can't tile (ImageWidth must be at least 1)\n";
  const std::string transform = "wztile: can't tile (view transform is not finite)\n";
  const std::vector<std::string> two = {"2"};
  return {
      // The exponential map is refused before the location document is
      // opened: it does not exist here.
      {"exponential_map_1", with(s, {{"ExponentialMap", "1"}}), std::nullopt, two,
       exponential_map},
      {"exponential_map_minus_1", with(s, {{"ExponentialMap", "-1"}}), std::nullopt, two,
       exponential_map},
      {"exponential_map_2", with(s, {{"ExponentialMap", "2"}}), std::nullopt, two,
       exponential_map},
      // Ratio and Rotate are refused before Zoom is parsed: there is none.
      {"ratio_359", s, pairs{{"Ratio", "359"}}, two, ratio},
      {"ratio_blanks", s, pairs{{"Ratio", "   "}}, two, ratio},
      {"ratio_before_rotate", s, pairs{{"Rotate", "0.5"}, {"Ratio", "359"}}, two, ratio},
      {"rotate_half", s, pairs{{"Rotate", "0.5"}}, two, rotate},
      {"rotate_180", s, pairs{{"Rotate", "180"}}, two, rotate},
      // atof reads the words too: an infinite or NaN value is not the one allowed.
      {"ratio_infinite", s, pairs{{"Ratio", "inf"}}, two, ratio},
      {"ratio_nan", s, pairs{{"Ratio", "nan"}}, two, ratio},
      {"rotate_nan", s, pairs{{"Rotate", "NaN"}}, two, rotate},
      // Parse errors, in the order Zoom, Re, Im.
      {"zoom_missing", s, without(l, "Zoom"), two, parse("")},
      {"zoom_empty", s, with(l, {{"Zoom", ""}}), two, parse("")},
      {"location_empty", s, pairs{}, two, parse("")},
      {"zoom_trailing_blank", s, with(l, {{"Zoom", "1e3 "}}), two, parse("1e3 ")},
      {"zoom_exponent_without_digits", s, with(l, {{"Zoom", "1e"}}), two, parse("1e")},
      {"zoom_before_re", s, with(l, {{"Zoom", "x"}, {"Re", "y"}, {"Im", "z"}}), two,
       parse("x")},
      {"re_before_im", s, with(l, {{"Re", "1,5"}, {"Im", "0x10"}}), two, parse("1,5")},
      {"im", s, with(l, {{"Im", "0x10"}}), two, parse("0x10")},
      {"re_missing", s, without(l, "Re"), two, parse("")},
      {"parse_before_tileability", s, with(l, {{"Zoom", "0"}, {"Re", "q"}}), two,
       parse("q")},
      // Views that parse but cannot give finite tiles.
      {"zoom_zero", s, with(l, {{"Zoom", "0"}}), two, zoom},
      {"zoom_negative_zero", s, with(l, {{"Zoom", "-0.0"}}), two, zoom},
      {"zoom_infinite", s, with(l, {{"Zoom", "inf"}}), two, zoom},
      {"zoom_overflowing", s, with(l, {{"Zoom", "1e999999999999"}}), two, zoom},
      {"zoom_nan", s, with(l, {{"Zoom", "nan"}}), two, zoom},
      {"zoom_before_re_check", s, with(l, {{"Zoom", "0"}, {"Re", "nan"}}), two, zoom},
      {"re_nan", s, with(l, {{"Re", "nan"}}), two, re},
      {"re_minus_infinity", s, with(l, {{"Re", "-Infinity"}}), two, re},
      {"re_before_im_check", s, with(l, {{"Re", "nan"}, {"Im", "inf"}}), two, re},
      {"im_inf", s, with(l, {{"Im", "inf"}}), two, im},
      {"im_before_height", with(s, {{"ImageHeight", "0"}}), with(l, {{"Im", "inf"}}), two, im},
      {"height_zero", with(s, {{"ImageHeight", "0"}}), l, two, height},
      {"height_negative", with(s, {{"ImageHeight", "-5"}}), l, two, height},
      {"height_missing", without(s, "ImageHeight"), l, two, height},
      {"settings_empty", pairs{}, l, two, height},
      {"width_zero_adjacent", with(s, {{"ImageWidth", "0"}}), l, {"2", "--adjacent"}, width},
      {"width_missing_auto_adjacent", without(s, "ImageWidth"), with(l, {{"Slopes", "1"}}), two,
       width},
      {"height_before_width", with(s, {{"ImageHeight", "0"}, {"ImageWidth", "0"}}), l,
       {"2", "--adjacent"}, height},
      {"stretch_overflows", s, with(l, {{"StretchAmount", "2000"}}), two, transform},
      {"stretch_underflows", s, with(l, {{"StretchAmount", "-2000"}}), {"1"}, transform},
      {"rotation_infinite", s, with(l, {{"RotateAngle", "inf"}}), two, transform},
      {"offset_product_overflows",
       with(s, {{"ImageWidth", "2000000000"}, {"ImageHeight", "1"}}),
       with(l, {{"StretchAmount", "1000"}}), {"2", "--adjacent"}, transform},
  };
}

INSTANTIATE_TEST_SUITE_P(Views, ViewRefusal, ::testing::ValuesIn(view_refusal_cases()),
                         [](const ::testing::TestParamInfo<view_refusal_case>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------
// Documents that cannot be read or written

TEST(DocumentFailure, UnreadableInputs) {
  enum class kind { file, directory, absent };
  struct {
    kind settings;
    kind location;
    std::string err;
  } const cases[] = {
      {kind::absent, kind::file, "wztile: can't read view.wzs: No such file or directory\n"},
      {kind::directory, kind::file, "wztile: can't read view.wzs: Is a directory\n"},
      {kind::file, kind::absent, "wztile: can't read view.wzr: No such file or directory\n"},
      {kind::file, kind::directory, "wztile: can't read view.wzr: Is a directory\n"},
      {kind::absent, kind::absent, "wztile: can't read view.wzs: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    scratch_directory dir;
    auto make = [&](kind k, const char* name, const pairs& list) {
      if (k == kind::file) write_file(dir.path() / name, input_document(list));
      if (k == kind::directory) fs::create_directory(dir.path() / name);
    };
    make(c.settings, "view.wzs", plain_settings());
    make(c.location, "view.wzr", plain_location());
    expect_run(dir.path(), command({"2"}), 1, c.err, {});
  }
}

// A tile document left from an earlier, larger run is replaced whole.
TEST(DocumentFailure, StaleTileDocumentReplaced) {
  scratch_directory dir;
  write_file(dir.path() / "view.wzs", input_document(plain_settings()));
  write_file(dir.path() / "view.wzr", input_document(plain_location()));
  write_file(dir.path() / "view-0000-0000.wzr", std::string(4000, 'x') + "\r\n");
  expect_run(dir.path(), command({"1"}), 0,
             report(tiling::stratified, "view", 1, false, false),
             expected_tiles(plain_settings(), plain_location(), 1, tiling::stratified,
                            "view"));
}

// A directory where the third document must go ends the run there; the two
// documents before it stay.
TEST(DocumentFailure, DirectoryInPlaceOfATileDocument) {
  scratch_directory dir;
  write_file(dir.path() / "view.wzs", input_document(plain_settings()));
  write_file(dir.path() / "view.wzr", input_document(plain_location()));
  fs::create_directory(dir.path() / "view-0000-0001.wzs");
  file_map all = expected_tiles(plain_settings(), plain_location(), 2, tiling::stratified,
                                "view");
  expect_run(dir.path(), command({"2"}), 1,
             report(tiling::stratified, "view", 2, false, false) +
                 "wztile: can't write view-0000-0001.wzs: Is a directory\n",
             {{"view-0000-0000.wzs", all["view-0000-0000.wzs"]},
              {"view-0000-0000.wzr", all["view-0000-0000.wzr"]}});
}

// A file size limit that the first tile's documents just fit: the second
// settings document has a two-digit seed, one byte more, so the run ends
// there and leaves no truncated copy of it.
TEST(DocumentFailure, FileSizeLimitPartWay) {
  const pairs settings = {{"ImageWidth", "64"},
                          {"ImageHeight", "64"},
                          {"JitterSeed", "1"},
                          {"JitterScale", "1"},
                          {"Notes", std::string(300, 'n')}};
  const pairs location = {{"Zoom", "1"}, {"Re", "0.25"}, {"Im", "-0.5"}};
  scratch_directory dir;
  write_file(dir.path() / "view.wzs", input_document(settings));
  write_file(dir.path() / "view.wzr", input_document(location));
  file_map all = expected_tiles(settings, location, 3, tiling::stratified, "view");
  const std::string& first_settings = all["view-0000-0000.wzs"];
  ASSERT_EQ(first_settings.size() + 1, all["view-0000-0001.wzs"].size());
  ASSERT_LT(all["view-0000-0000.wzr"].size(), first_settings.size());
  expect_run(dir.path(), command({"3"}), 1,
             report(tiling::stratified, "view", 3, false, false) +
                 "wztile: can't write view-0000-0001.wzs: File too large\n",
             {{"view-0000-0000.wzs", first_settings},
              {"view-0000-0000.wzr", all["view-0000-0000.wzr"]}},
             static_cast<rlim_t>(first_settings.size()));
}

}  // namespace
