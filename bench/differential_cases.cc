// Writes the cases of a differential run (scripts/differential.sh): each case
// a directory holding `in/`, the files the run starts from, and `args`, the
// arguments after the program name, one a line ("@RUN@" stands for the
// absolute path of the directory the run happens in).
//
//   wztile_differential_cases OUTDIR SOURCE_ROOT [GENERATED [SEED]]
//
// The cases: every whole-run fuzz input of SOURCE_ROOT (seed corpus and
// regressions), the end-to-end fixtures and bundled examples under a few
// factors and switches, a fixed list of refusals and failures, and GENERATED
// random views (default 300) with both tilings, N from 1 to 70, coordinate
// texts of 50 to 100,000 digits, rotations, stretches and odd documents.
// Prints the number of cases written and of fuzz inputs skipped as too large.
//
// Only the standard library: the script builds this with the compiler alone,
// whatever state the trees under comparison are in.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A run whose coordinate texts would exceed this many digits is left out, as
// the whole-run fuzz target leaves it out.
constexpr double largest_digits = 100000;

// Tile bytes a generated run may write, roughly: N^2 times the digits.
constexpr double largest_output = 3e6;

struct file {
  std::string path;  // relative to the run directory; a trailing '/' makes a directory
  std::string bytes;
};

// The name becomes a directory under OUTDIR, so it must be unique across all sources of cases. A
// second case of the same name would write into the first one's directory and replace its args.
// Prefixes such as "fuzz_" and "refuse_" keep the sources apart.
struct test_case {
  std::string name;
  std::vector<file> inputs;
  std::vector<std::string> args;
};

// A file that can't be opened reads as an empty string, the same as an empty file; callers get no
// other sign of it.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns false when a stream fails; the directory calls throw instead. Nothing is cleared first,
// so files left in the directory by an earlier run stay there.
bool write_case(const fs::path& root, const test_case& c) {
  const fs::path dir = root / c.name;
  fs::create_directories(dir / "in");
  for (const file& f : c.inputs) {
    const fs::path path = dir / "in" / f.path;
    // The trailing slash is tested on the text itself, and such an entry's bytes are ignored. This
    // is how a case puts a directory where the program expects a document.
    if (!f.path.empty() && f.path.back() == '/') {
      fs::create_directories(path);
      continue;
    }
    // An output stream doesn't create directories, so an input such as "renders/deep.view.wzr"
    // needs its parent made first.
    fs::create_directories(path.parent_path());
    // Binary mode keeps the bytes exact, including the "\r\n" line ends of some generated
    // documents.
    std::ofstream out(path, std::ios::binary);
    out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
    if (!out) return false;
  }
  // Arguments are written without quoting, so none may contain a newline. An empty argument
  // becomes an empty line, while a case without arguments gets an empty file.
  std::ofstream args(dir / "args", std::ios::binary);
  for (const std::string& a : c.args) args << a << '\n';
  return static_cast<bool>(args);
}

// ---------------------------------------------------------------------------
// Fuzz inputs: one control byte, the settings document, "\n--\n", the
// location document (fuzz/whole_run_fuzz.cc).

// A rough decimal magnitude of a number text: log10 of |value|, or 0 when it
// does not read as a plain decimal. Enough to keep huge zooms out.
double rough_log10(std::string_view text) {
  std::size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return 0;
  // A text that is only a sign leaves i at the end; the bounds checks below then let it fall
  // through to 0.
  if (text[i] == '+' || text[i] == '-') ++i;
  double integer_digits = 0;
  bool nonzero = false;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    if (text[i] != '0') nonzero = true;
    // Leading zeros don't count: "007" has one integer digit and "0.5" has none.
    if (nonzero) ++integer_digits;
  }
  // Fraction digits are stepped over only to reach the exponent; they add nothing to the
  // magnitude.
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  }
  double exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // For a text ending in "e", i + 1 equals the size, which substr accepts, and atof gives 0 for
    // the empty rest. The copy is needed because atof wants a terminated string.
    exponent = std::atof(std::string(text.substr(i + 1, 20)).c_str());
  }
  // The absolute value makes very small numbers count like very large ones. "1e20" gives 20 + 1 =
  // 21, and "1e-307" gives |-307 + 1| = 306.
  return std::abs(exponent + integer_digits);
}

// Whether any Zoom, Re or Im line of a document is beyond largest_digits.
bool too_large(const std::string& location) {
  std::size_t start = 0;
  while (start < location.size()) {
    std::size_t end = location.find('\n', start);
    // The last line may lack its newline; it then runs to the end of the text, and start moves
    // past the size to end the loop.
    if (end == std::string::npos) end = location.size();
    const std::string_view line(location.data() + start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view key = line.substr(0, colon);
      // The key must match exactly, so a space before the colon hides the line from this test. The
      // 12 is a margin: "1e99987" counts 99,988 + 12 = 100,000 and stays, while "1e99988" goes one
      // over and is left out.
      if ((key == "Zoom" || key == "Re" || key == "Im") &&
          rough_log10(line.substr(colon + 1)) + 12 > largest_digits) {
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

// Turns each file of the directory into one case and returns how many were left out as too large.
// A missing directory adds no cases and counts as 0.
int add_fuzz_inputs(const fs::path& dir, const std::string& prefix,
                    std::vector<test_case>& cases) {
  // Indexed by bits 2 and 3 of the control byte; the null entry means no switch.
  static const char* const switches[] = {nullptr, "--auto", "--adjacent", "--stratify"};
  if (!fs::is_directory(dir)) return 0;
  std::vector<fs::path> paths;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") {
      paths.push_back(entry.path());
    }
  }
  // Directory iteration has no set order; sorting makes the order of the cases repeatable.
  std::sort(paths.begin(), paths.end());
  int skipped = 0;
  for (const fs::path& path : paths) {
    std::string input = read_file(path);
    // Without a first byte there is no control byte to read. Such a file isn't counted as skipped.
    if (input.empty()) continue;
    const unsigned char control = static_cast<unsigned char>(input[0]);
    input.erase(0, 1);
    const std::string separator = "\n--\n";
    // The first separator splits the input. Without one, the whole text is the settings document
    // and the location document is empty.
    const std::size_t at = input.find(separator);
    std::string settings = input;
    std::string location;
    if (at != std::string::npos) {
      settings = input.substr(0, at);
      location = input.substr(at + separator.size());
    }
    if (too_large(location)) {
      ++skipped;
      continue;
    }
    // The low two bits give a factor from 1 to 4, the next two the switch, and the upper four are
    // ignored. For example, 14 is binary 1110: the low bits 10 give factor 3 and the bits 11 give
    // "--stratify".
    test_case c{prefix + path.filename().string(),
                {{"s.wzs", settings}, {"v.wzr", location}},
                {"s.wzs", "v.wzr", std::to_string(1 + (control & 3))}};
    if (const char* mode = switches[(control >> 2) & 3]) c.args.push_back(mode);
    cases.push_back(c);
  }
  return skipped;
}

// ---------------------------------------------------------------------------
// Fixtures, examples and the fixed refusals.

void add_document_pairs(const fs::path& dir, const std::string& prefix,
                        std::vector<test_case>& cases) {
  if (!fs::is_directory(dir)) return;
  std::vector<fs::path> stems;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    // The location documents decide which pairs exist. A settings document without a location is
    // passed over, and a location without settings gets an empty settings file.
    if (entry.path().extension() == ".wzr") stems.push_back(entry.path().stem());
  }
  std::sort(stems.begin(), stems.end());
  // Each tail is a factor and perhaps a switch, appended after the two document names, so each
  // pair yields five cases.
  const std::vector<std::vector<std::string>> tails = {
      {"1"}, {"2"}, {"3", "--adjacent"}, {"5", "--stratify"}, {"16", "--auto"}};
  for (const fs::path& stem : stems) {
    const std::string s = stem.string();
    const std::string settings = read_file(dir / (s + ".wzs"));
    const std::string location = read_file(dir / (s + ".wzr"));
    for (const std::vector<std::string>& tail : tails) {
      // Dropping one dash of the switch leaves the other as a divider: stem "a" with the third
      // tail under "fixture_" is named "fixture_a_n3-adjacent".
      test_case c{prefix + s + "_n" + tail[0] + (tail.size() > 1 ? tail[1].substr(1) : ""),
                  {{s + ".wzs", settings}, {s + ".wzr", location}},
                  {s + ".wzs", s + ".wzr"}};
      c.args.insert(c.args.end(), tail.begin(), tail.end());
      cases.push_back(c);
    }
  }
}

// Cases append further lines to this text and to plain_location, so both must end in a newline.
const std::string plain_settings =
    "ImageWidth: 64\nImageHeight: 48\nJitterSeed: 3\nJitterScale: 1\n";
const std::string plain_location = "Zoom: 1e20\nRe: -0.75\nIm: 0.125\n";

// The fixed refusals and failures: argument errors, views that cannot be
// tiled, missing or unwritable files, and the order of the checks.
void add_refusals(std::vector<test_case>& cases) {
  const std::vector<std::string> view = {"view.wzs", "view.wzr"};
  // Builds a case from the two plain documents, so that only the arguments after their names
  // differ from an ordinary run.
  auto with_args = [&](const std::string& name, std::vector<std::string> tail) {
    std::vector<std::string> args = view;
    args.insert(args.end(), tail.begin(), tail.end());
    cases.push_back({"refuse_" + name,
                     {{"view.wzs", plain_settings}, {"view.wzr", plain_location}},
                     args});
  };
  cases.push_back({"refuse_no_arguments", {}, {}});
  cases.push_back({"refuse_two_arguments", {{"view.wzs", plain_settings}}, {"view.wzs", "2"}});
  // The two documents and these three make five arguments, or six with the program name.
  with_args("six_arguments", {"2", "--adjacent", "extra"});
  // These texts probe number reading: zero, negatives, no digits, trailing letters, a leading
  // space or plus, and values too big for an int. 2147483648 is one more than the largest 32-bit
  // int.
  for (const char* factor : {"0", "-3", "abc", "", "99999999999", "-99999999999", "3x", " 2",
                             "+4", "2147483648"}) {
    std::string name = factor;
    // The factor becomes part of a directory name, so other characters turn into underscores. "-3"
    // becomes "_3" and " 2" becomes "_2"; adding "-2" to the list would therefore collide with "
    // 2".
    for (char& ch : name) {
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    with_args("factor_" + name, {factor});
  }
  with_args("unknown_switch", {"2", "--stratified"});
  with_args("switch_case", {"2", "--Adjacent"});

  // One row of the table below; tail holds the factor and perhaps a switch.
  struct view_case {
    const char* name;
    std::string settings;
    std::string location;
    std::vector<std::string> tail;
  };
  // The rows with "before" in their name carry two conditions at once, so the output shows which
  // is checked first. In ratio_hex, 0x168 is 360 to a reader that takes hexadecimal, but 0 to one
  // that stops at the x.
  const std::vector<view_case> views = {
      {"exponential_map", plain_settings + "ExponentialMap: 1\n", plain_location, {"2"}},
      {"exponential_map_zero", plain_settings + "ExponentialMap: 0\n", plain_location, {"2"}},
      {"exponential_map_before_ratio", plain_settings + "ExponentialMap: 2\n",
       plain_location + "Ratio: 300\n", {"2"}},
      {"ratio", plain_settings, plain_location + "Ratio: 359.5\n", {"2"}},
      {"ratio_360", plain_settings, plain_location + "Ratio: 360.0\n", {"2"}},
      {"ratio_hex", plain_settings, plain_location + "Ratio: 0x168\n", {"2"}},
      {"ratio_before_rotate", plain_settings, plain_location + "Rotate: 1\nRatio: 1\n", {"2"}},
      {"rotate", plain_settings, plain_location + "Rotate: 0.001\n", {"2"}},
      {"rotate_zero", plain_settings, plain_location + "Rotate: -0\n", {"2"}},
      {"rotate_word", plain_settings, plain_location + "Rotate: nan\n", {"2"}},
      {"zoom_zero", plain_settings, "Zoom: 0\nRe: 0\nIm: 0\n", {"2"}},
      {"zoom_negative_zero", plain_settings, "Zoom: -0.0e5\nRe: 0\nIm: 0\n", {"2"}},
      {"zoom_inf", plain_settings, "Zoom: inf\nRe: 0\nIm: 0\n", {"2"}},
      {"zoom_nan", plain_settings, "Zoom: nan\nRe: 0\nIm: 0\n", {"2"}},
      {"zoom_text", plain_settings, "Zoom: deep\nRe: 0\nIm: 0\n", {"2"}},
      {"zoom_missing", plain_settings, "Re: 0\nIm: 0\n", {"2"}},
      {"zoom_negative", plain_settings, "Zoom: -2.5e30\nRe: 0.5\nIm: 0.5\n", {"3"}},
      {"re_inf", plain_settings, "Zoom: 1e10\nRe: -inf\nIm: 0\n", {"2"}},
      {"re_text", plain_settings, "Zoom: 1e10\nRe: 1e\nIm: 0\n", {"2"}},
      {"im_nan", plain_settings, "Zoom: 1e10\nRe: 0\nIm: nan\n", {"2"}},
      {"im_missing", plain_settings, "Zoom: 1e10\nRe: 0\n", {"2"}},
      {"height_zero", "ImageWidth: 64\nImageHeight: 0\n", plain_location, {"2"}},
      {"height_missing", "ImageWidth: 64\n", plain_location, {"2", "--stratify"}},
      {"width_zero_adjacent", "ImageWidth: 0\nImageHeight: 48\n", plain_location,
       {"2", "--adjacent"}},
      {"width_zero_stratified", "ImageWidth: 0\nImageHeight: 48\n", plain_location,
       {"2", "--stratify"}},
      {"transform_not_finite", plain_settings, plain_location + "StretchAmount: 5000\n",
       {"3", "--adjacent"}},
      {"offset_overflow", "ImageWidth: 64\nImageHeight: 1\n",
       "Zoom: 1e-307\nRe: 0\nIm: 0\n", {"70", "--adjacent"}},
  };
  for (const view_case& v : views) {
    std::vector<std::string> args = view;
    args.insert(args.end(), v.tail.begin(), v.tail.end());
    cases.push_back({"refuse_" + std::string(v.name),
                     {{"view.wzs", v.settings}, {"view.wzr", v.location}},
                     args});
  }

  // Index 0 is the settings document and index 1 the location; the cases below leave out or
  // replace one by that index.
  const std::vector<file> both = {{"view.wzs", plain_settings}, {"view.wzr", plain_location}};
  cases.push_back({"refuse_missing_settings", {both[1]}, {"view.wzs", "view.wzr", "2"}});
  cases.push_back({"refuse_missing_location", {both[0]}, {"view.wzs", "view.wzr", "2"}});
  // Two conditions meet here, a setting and an absent file, so the result shows whether the
  // settings are judged before the location is opened.
  cases.push_back({"refuse_exponential_map_before_missing_location",
                   {{"view.wzs", plain_settings + "ExponentialMap: 1\n"}},
                   {"view.wzs", "view.wzr", "2"}});
  cases.push_back({"refuse_settings_is_directory", {{"view.wzs/", ""}, both[1]},
                   {"view.wzs", "view.wzr", "2"}});
  cases.push_back({"refuse_location_is_directory", {both[0], {"view.wzr/", ""}},
                   {"view.wzs", "view.wzr", "2"}});
  std::vector<file> occupied = both;
  // A directory can't be opened for writing, so the tile of this name can't be written, whatever
  // user runs the program.
  occupied.push_back({"view-0000-0001.wzr/", ""});
  cases.push_back({"fail_tile_name_is_directory", occupied, {"view.wzs", "view.wzr", "2"}});
  std::vector<file> stale = both;
  // The file exists before the run with other bytes, so appending or leaving it alone would show
  // in the comparison.
  stale.push_back({"view-0001-0001.wzs", "stale bytes\n"});
  cases.push_back({"stale_tile_replaced", stale, {"view.wzs", "view.wzr", "2"}});
  cases.push_back({"absolute_paths", both, {"@RUN@/view.wzs", "@RUN@/view.wzr", "3"}});
  cases.push_back({"location_in_subdirectory",
                   {both[0], {"renders/deep.view.wzr", plain_location}},
                   {"view.wzs", "renders/deep.view.wzr", "2", "--adjacent"}});
  cases.push_back({"location_without_extension", {both[0], {"view", plain_location}},
                   {"view.wzs", "view", "2"}});
  // The only dot is in the directory part. Cutting the path at its last dot would give "a" instead
  // of "a.b/view".
  cases.push_back({"location_dot_in_directory",
                   {both[0], {"a.b/view", plain_location}},
                   {"view.wzs", "a.b/view", "2"}});
  // One file serves as both documents and holds the keys of both, and its name is given twice.
  cases.push_back({"same_document_twice", {{"view.wzr", plain_settings + plain_location}},
                   {"view.wzr", "view.wzr", "2"}});
}

// ---------------------------------------------------------------------------
// Generated views.

class generator {
 public:
  // The seed fixes the whole sequence of views. Adding, removing or reordering a draw changes what
  // follows for the same seed, and so may another standard library, whose distributions can
  // differ.
  explicit generator(unsigned long seed) : random_(seed) {}

  // The first four views are the extremes, N = 70 at 50 digits and 100,000
  // digits at N = 1 and 2; the rest are drawn at random.
  test_case make(int index) {
    // Coordinate digits log-uniform in [50, 100,000], the factor lowered
    // until the run stays within largest_output.
    int factor = pick_factor();
    // Drawing the logarithm evenly gives each doubling of length the same chance: about half the
    // draws fall below 2,234 digits. The 200 leaves room for the up to 20 extra digits of
    // coordinate_text.
    double digits = std::exp(uniform(std::log(50.0), std::log(largest_digits - 200)));
    if (chance(0.1)) digits = uniform(5, 50);  // shallow views: zoom below 1e50
    std::string mode = pick({"", "--auto", "--adjacent", "--stratify"});
    if (index < 4) {
      // Views 0 and 1 get factor 70, view 2 gets 1 and view 3 gets 2. The loop below leaves them
      // alone, as 50 · 70² is 245,000 and 99,970 · 2² is 399,880. A random view of 10,000 digits
      // at factor 70 would drop to 17, since 18² · 10,000 exceeds the limit.
      factor = index < 2 ? 70 : index - 1;
      digits = index < 2 ? 50 : largest_digits - 30;
      mode = index % 2 ? "--adjacent" : "--stratify";
    }
    while (factor > 1 && digits * factor * factor > largest_output) --factor;
    // Computed after the factor is final, as its digit count enters here. The zoom stays behind
    // the coordinate digits: 50 digits at factor 70 give 50 - 3 - 2 = 45. Very short views stop at
    // 0.
    const long zoom_exponent = std::max(0L, std::lround(digits) - 3 - digit_count(factor));

    const bool crlf = chance(0.3);
    // The erasures below go by position, so the jitter entries must stay third and fourth.
    std::vector<std::pair<std::string, std::string>> settings = {
        {"ImageWidth", pick({"1", "2", "3", "7", "640", "1279", "1920", "4096", "64x"})},
        {"ImageHeight", pick({"1", "2", "5", "360", "720", "1081", "2160"})},
        {"JitterSeed", pick({"0", "1", "7", "-5", "2147483647", "-2147483648", "123456789",
                             std::to_string(integer(-100000, 100000))})},
        {"JitterScale", pick({"1", "0.5", "3", "1e-3", "0.333333333333333333", "2.5e300"})},
        {"Threads", "8"},
        {"OutputFormat", pick({"exr", "png"})},
    };
    const bool odd = index >= 4;  // the extremes are complete runs
    if (chance(0.2)) settings.push_back({"ExponentialMap", "0"});
    // This must come before the JitterSeed erasure. The other way round, JitterScale would have
    // moved up and Threads would be removed in its place.
    if (chance(0.1)) settings.erase(settings.begin() + 3);  // no JitterScale
    if (chance(0.1)) settings.erase(settings.begin() + 2);  // no JitterSeed
    if (odd && chance(0.05)) settings.push_back({"ExponentialMap", "1"});

    // Zoom, Re and Im must come first, because the erasure and the shuffle below rely on their
    // positions. Repeated choices in the lists are weights: Differences is 7 in two draws of five.
    std::vector<std::pair<std::string, std::string>> location = {
        {"Zoom", zoom_text(zoom_exponent)},
        {"Re", coordinate_text(digits, odd)},
        {"Im", coordinate_text(digits, odd)},
        {"Iterations", std::to_string(integer(100, 10000000))},
        {"ColorMethod", std::to_string(integer(0, 9))},
        {"Differences", pick({"0", "3", "7", "7", "1"})},
        {"Slopes", pick({"0", "0", "1", "2"})},
        {"RotateAngle", pick({"0", "12.5", "90", "-45", "180", "359.99", "1e-7", "-720.25",
                              std::to_string(uniform(-360, 360))})},
        {"StretchAngle", pick({"0", "30", "-60", "45.5", "90"})},
        {"StretchAmount", pick({"0", "0", "0.25", "-1", "2", "10", "-0.0001"})},
        {"Palette", "twilight"},
    };
    if (odd && chance(0.1)) location.push_back({"Ratio", pick({"360", "300"})});
    if (odd && chance(0.1)) location.push_back({"Rotate", pick({"0", "5"})});
    if (chance(0.1)) location.push_back({"Re", "3"});  // a duplicate key
    if (odd && chance(0.05)) location.erase(location.begin() + 1);  // no Re
    // The first three entries stay put, so a duplicate Re always follows the real one. If Re was
    // erased, Iterations has moved into the third place and stays there too.
    std::shuffle(location.begin() + 3, location.end(), random_);

    // The same string names the input file and the argument. The repeated entry makes the plain
    // name half of the draws.
    std::string location_path = pick({"view.wzr", "view.wzr", "view.wzr", "deep.v.wzr",
                                      "sub/view.wzr", "view"});
    test_case c{"generated_" + std::to_string(index) + "_n" + std::to_string(factor),
                {{"view.wzs", document(settings, crlf)},
                 {location_path, document(location, crlf)}},
                {"view.wzs", location_path, std::to_string(factor)}};
    if (!mode.empty()) c.args.push_back(mode);
    return c;
  }

 private:
  // Small factors are favoured: 40% of draws lie in 1 to 4, 30% in 5 to 16 and 30% in 17 to 70,
  // before make lowers them.
  int pick_factor() {
    const double which = uniform(0, 1);
    if (which < 0.4) return integer(1, 4);
    if (which < 0.7) return integer(5, 16);
    return integer(17, 70);
  }

  static int digit_count(int value) { return static_cast<int>(std::to_string(value).size()); }

  std::string zoom_text(long exponent) {
    std::string mantissa = pick({"1", "2.5", "7.0000001", "9.99999", "3.14159265358979",
                                 std::to_string(integer(1, 9)) + "." +
                                     random_digits(integer(1, 16))});
    // Only without an exponent may the zoom be a plain number, some of them below 1.
    if (exponent == 0 && chance(0.5)) return pick({"1", "0.5", "3", "0.001", "17.25"});
    // The exponent must not be negative, or the "e+" form would give text such as "e+-5".
    return mantissa + pick({"e", "E", "e+"}) + std::to_string(exponent);
  }

  // A centre text: short, or with about as many digits as the run keeps (a
  // few more or fewer, so that rounding on reading shows), sometimes with an
  // exponent or integer digits.
  std::string coordinate_text(double digits, bool may_be_short) {
    const std::string sign = chance(0.5) ? "-" : "";
    if (may_be_short && chance(0.15)) return pick({"0", "-0.75", "0.1", "-1.25", "0.0625", "1e-30", "-0"});
    // For shallow views the random shift can go below zero: 5 digits less 20 would be -15, so at
    // least one digit is kept.
    const long count = std::max(1L, std::lround(digits) + integer(-20, 20));
    const double shape = uniform(0, 1);
    if (shape < 0.6) return sign + std::to_string(integer(0, 1)) + "." + random_digits(count);
    // The exponent moves the digits further right: 50 digits with "e-9" reach 59 decimal places,
    // more than the digit count alone suggests.
    if (shape < 0.8) return sign + "0." + random_digits(count) + "e-" + std::to_string(integer(1, 9));
    return sign + std::to_string(integer(1, 99999)) + "." + random_digits(count);
  }

  std::string random_digits(long count) {
    std::string digits;
    digits.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) digits += static_cast<char>('0' + integer(0, 9));
    return digits;
  }

  // Keeps the order of the pairs and repeated keys. Each line gets the same ending, the last one
  // included.
  static std::string document(const std::vector<std::pair<std::string, std::string>>& pairs,
                              bool crlf) {
    std::string text;
    for (const auto& p : pairs) text += p.first + ": " + p.second + (crlf ? "\r\n" : "\n");
    return text;
  }

  // The upper bound of uniform is excluded, so a chance of 1 always holds and a chance of 0 never
  // does.
  bool chance(double p) { return uniform(0, 1) < p; }
  double uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random_);
  }
  int integer(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  // The list must not be empty. It is built before the choice is drawn, so random entries in it
  // use up draws even when they aren't picked.
  std::string pick(std::vector<std::string> choices) {
    return choices[static_cast<std::size_t>(integer(0, static_cast<int>(choices.size()) - 1))];
  }

  std::mt19937_64 random_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s OUTDIR SOURCE_ROOT [GENERATED [SEED]]\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path source = argv[2];
  // A text that isn't a number reads as 0, which leaves out the generated views.
  const int generated = argc > 3 ? std::atoi(argv[3]) : 300;
  const unsigned long seed = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 1;

  std::vector<test_case> cases;
  // The two fuzz directories get different prefixes because they may hold files of the same name.
  int skipped = add_fuzz_inputs(source / "fuzz/corpus/whole_run", "fuzz_", cases);
  skipped += add_fuzz_inputs(source / "fuzz/regressions/whole_run", "fuzz_regression_", cases);
  add_document_pairs(source / "tests/end_to_end/fixtures", "fixture_", cases);
  add_document_pairs(source / "examples", "example_", cases);
  add_refusals(cases);
  generator views(seed);
  // Views are made in order from 0 by one generator, so with the same seed a larger count keeps
  // the earlier views and adds new ones at the end.
  for (int i = 0; i < generated; ++i) cases.push_back(views.make(i));

  // Writing starts only when the full list is built, and stops at the first case that fails; those
  // already written remain.
  for (const test_case& c : cases) {
    if (!write_case(out, c)) {
      std::fprintf(stderr, "%s: can't write case %s\n", argv[0], c.name.c_str());
      return 1;
    }
  }
  std::printf("%zu cases, %d fuzz inputs skipped as too large\n", cases.size(), skipped);
  return 0;
}
