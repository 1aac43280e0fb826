// A whole run, in process, on a fuzzed pair of documents. The input is one
// control byte, then the settings document, then the line "--", then the
// location document:
//   control & 3        N - 1 (N is 1 to 4)
//   (control >> 2) & 3 no switch, --auto, --adjacent, --stratify
// Both documents are written into a fresh temporary directory and the run is
// checked: status 0 with every tile document in place and well formed, or
// status 1 with one of the tool's messages and no tile document. Either way
// nothing goes to standard output and the input documents are unchanged.
#include "fuzz_support.h"
#include "document/key_value_document.h"
#include "driver/command_line.h"
#include "numeric/precise.h"
#include "run_result.h"
#include "test_files.h"

#include <sys/mman.h>
#include <unistd.h>

#include <mpfr.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Present when a sanitizer is linked in: where its reports go.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

// Digits of a coordinate text above which a run is skipped: a legal 12-byte
// "Zoom: 1e50000000" asks for 50-million-digit coordinates.
constexpr double largest_digits = 100000;

struct fuzz_case {
  int factor;
  const char* mode_switch;  // nullptr: no fourth argument
  std::string settings;
  std::string location;
};

fuzz_case split_input(std::string_view input) {
  static const char* const switches[] = {nullptr, "--auto", "--adjacent", "--stratify"};
  const unsigned char control = static_cast<unsigned char>(input[0]);
  input.remove_prefix(1);
  const std::string_view separator = "\n--\n";
  const std::size_t at = input.find(separator);
  fuzz_case c{1 + (control & 3), switches[(control >> 2) & 3], std::string(input), ""};
  if (at != std::string_view::npos) {
    c.settings = std::string(input.substr(0, at));
    c.location = std::string(input.substr(at + separator.size()));
  }
  return c;
}

// Whether the coordinate texts of this run stay below largest_digits, with
// the precision computed as the tool computes it. A document that fails to
// parse is in bounds: the run stops before any large value exists.
bool within_bounds(const fuzz_case& c) {
  const key_value_list location = parse_key_values(c.location);
  try {
    const zoom_float zoom = parse_zoom(lookup_value(location, "Zoom"));
    choose_working_precision(zoom, c.factor);
    const double digits = working_precision();
    if (digits > largest_digits) return false;
    // A fixed text also carries every integer digit: those of a huge Re or
    // Im, or of a tile offset (a finite double, below 2^1024; 1100 leaves
    // room) divided by a tiny zoom.
    double integer_bits = 0;
    mpfr_srcptr z = zoom.backend().data();
    if (mpfr_regular_p(z)) {
      integer_bits = std::max(0.0, 1100.0 - static_cast<double>(mpfr_get_exp(z)));
    }
    for (const char* key : {"Re", "Im"}) {
      const coord_float value = parse_coord(lookup_value(location, key));
      mpfr_srcptr v = value.backend().data();
      if (mpfr_regular_p(v)) {
        integer_bits = std::max(integer_bits, static_cast<double>(mpfr_get_exp(v)));
      }
    }
    return digits + integer_bits * 0.30103 <= largest_digits;
  } catch (const number_parse_error&) {
    return true;
  }
}

std::string read_memory_file(int fd) {
  std::string bytes;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  return bytes;
}

// run_command_line with standard output and error redirected into memory
// files. A sanitizer report during the run still reaches the real standard
// error.
run_result run_in_process(std::vector<std::string> args, const std::string& input) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const int out_fd = memfd_create("wztile-stdout", MFD_CLOEXEC);
  const int err_fd = memfd_create("wztile-stderr", MFD_CLOEXEC);
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  if (out_fd < 0 || err_fd < 0 || saved_out < 0 || saved_err < 0) {
    property_failed("harness: descriptors for the output", input);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  if (__sanitizer_set_report_fd) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(saved_err)));
  }
  bool threw = false;
  std::string thrown;
  int status = -1;
  try {
    status = run_command_line(static_cast<int>(args.size()), argv.data());
  } catch (const std::exception& error) {
    threw = true;
    thrown = error.what();
  } catch (...) {
    threw = true;
    thrown = "not a std::exception";
  }
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  if (__sanitizer_set_report_fd) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(2)));
  }
  if (threw) property_failed("run_command_line lets an exception out: " + thrown, input);
  run_result result{status, read_memory_file(out_fd), read_memory_file(err_fd)};
  close(out_fd);
  close(err_fd);
  return result;
}

bool is_integer_text(const std::string& text) {
  const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  return text.size() > start &&
         text.find_first_not_of("0123456789", start) == std::string::npos;
}

// [-]D.D: an optional sign, digits, a point, digits; no exponent, no inf or nan.
bool is_finite_fixed_text(const std::string& text) {
  const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  const std::size_t point = text.find('.');
  return point != std::string::npos && point > start && point + 1 < text.size() &&
         text.find_first_not_of("0123456789", start) == point &&
         text.find_first_not_of("0123456789", point + 1) == std::string::npos;
}

bool holds_key(const key_value_list& list, const std::string& key) {
  return std::any_of(list.begin(), list.end(),
                     [&](const key_value_pair& p) { return p.key == key; });
}

// The failure of one tile document, or "" when it is the input document
// with only `changed` keys changed (at their first pair) or appended, each of
// them present, and every line key, ": ", value, CR LF.
std::string check_tile(const key_value_list& input, const std::string& bytes,
                       const std::set<std::string>& changed, key_value_list& tile) {
  tile = parse_key_values(bytes);
  if (render_key_values(tile) != bytes) return "lines are key, \": \", value, CR LF";
  if (tile.size() < input.size()) return "every input pair is written back";
  for (std::size_t i = 0; i < tile.size(); ++i) {
    const std::string& key = tile[i].key;
    if (i < input.size()) {
      if (key != input[i].key) return "pairs keep their keys and order";
      const bool first = std::none_of(input.begin(), input.begin() + static_cast<long>(i),
                                      [&](const key_value_pair& p) { return p.key == key; });
      if (tile[i].value != input[i].value && !(changed.count(key) && first)) {
        return "only the first " + escaped(key) + " may change";
      }
    } else if (!changed.count(key) || holds_key(input, key) ||
               std::any_of(tile.begin() + static_cast<long>(input.size()),
                           tile.begin() + static_cast<long>(i),
                           [&](const key_value_pair& p) { return p.key == key; })) {
      return "only a missing " + escaped(key) + " is appended, once";
    }
  }
  for (const std::string& key : changed) {
    if (!holds_key(tile, key)) return key + " is written";
  }
  return "";
}

// The naming rule written out here, apart from tile_file_name, so that the
// property checks the names too.
std::string tile_name(int row, int column, const char* extension) {
  char name[64];
  std::snprintf(name, sizeof name, "v-%04d-%04d%s", row, column, extension);
  return name;
}

// The failure of a complete run, or "".
std::string check_complete_run(const fuzz_case& c, const run_result& run,
                               const fs::path& dir) {
  const bool stratified = run.err.rfind("using stratified tiling (best quality)\n", 0) == 0;
  const bool adjacent = run.err.rfind("using adjacent tiling (seams may be visible)\n", 0) == 0;
  if (!stratified && !adjacent) return "a complete run reports its tiling";
  const std::string forced = c.mode_switch ? c.mode_switch : "";
  if ((forced == "--adjacent" && !adjacent) || (forced == "--stratify" && !stratified)) {
    return "a forced tiling is used";
  }

  std::set<std::string> expected = {"s.wzs", "v.wzr"};
  for (int row = 0; row < c.factor; ++row) {
    for (int column = 0; column < c.factor; ++column) {
      expected.insert(tile_name(row, column, ".wzs"));
      expected.insert(tile_name(row, column, ".wzr"));
    }
  }
  std::set<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    found.insert(entry.path().filename().string());
  }
  if (found != expected) return "the directory holds the inputs and 2 N^2 tiles";

  const key_value_list settings = parse_key_values(c.settings);
  const key_value_list location = parse_key_values(c.location);
  const std::set<std::string> settings_keys =
      stratified ? std::set<std::string>{"JitterSeed", "JitterScale"}
                 : std::set<std::string>{"JitterSeed"};
  const std::set<std::string> location_keys =
      adjacent ? std::set<std::string>{"Re", "Im", "Zoom"} : std::set<std::string>{"Re", "Im"};
  for (int row = 0; row < c.factor; ++row) {
    for (int column = 0; column < c.factor; ++column) {
      key_value_list tile;
      const std::string s_name = tile_name(row, column, ".wzs");
      std::string failure = check_tile(settings, read_file(dir / s_name), settings_keys, tile);
      if (!failure.empty()) return s_name + ": " + failure;
      if (!is_integer_text(lookup_value(tile, "JitterSeed"))) {
        return s_name + ": JitterSeed is an integer text";
      }
      const std::string r_name = tile_name(row, column, ".wzr");
      failure = check_tile(location, read_file(dir / r_name), location_keys, tile);
      if (!failure.empty()) return r_name + ": " + failure;
      for (const char* key : {"Re", "Im"}) {
        if (!is_finite_fixed_text(lookup_value(tile, key))) {
          return r_name + ": " + key + " is a finite decimal text";
        }
      }
    }
  }
  return "";
}

// The failure of a refused run, or "". Readable inputs in a writable
// directory leave only these refusals; inputs this small never run out of
// memory.
std::string check_refused_run(const fuzz_case& c, const run_result& run,
                              const fs::path& dir) {
  std::set<std::string> messages = {
      "wztile: can't tile (ExponentialMap)\n\n",
      "wztile: can't tile (old-style skew, Ratio != 360)\n\n",
      "wztile: can't tile (old-style angle, Rotate != 0)\n\n",
      "wztile: can't tile (Zoom must be finite and non-zero)\n",
      "wztile: can't tile (Re must be finite)\n",
      "wztile: can't tile (Im must be finite)\n",
      "wztile: can't tile (ImageHeight must be at least 1)\n",
      "wztile: can't tile (ImageWidth must be at least 1)\n",
      "wztile: can't tile (view transform is not finite)\n",
  };
  const key_value_list location = parse_key_values(c.location);
  for (const char* key : {"Zoom", "Re", "Im"}) {
    messages.insert("Unable to parse string \"" + lookup_value(location, key) +
                    "\"as a valid floating point number.\n");
  }
  if (!messages.count(run.err)) return "a refusal prints one of the tool's messages";
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "s.wzs" && name != "v.wzr") return "a refusal writes no tile (" + name + ")";
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const fuzz_case c = split_input(input);
  if (!within_bounds(c)) return 0;

  std::string pattern = (fs::temp_directory_path() / "wztile-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) property_failed("harness: mkdtemp", input);
  const fs::path dir = pattern;
  write_file(dir / "s.wzs", c.settings);
  write_file(dir / "v.wzr", c.location);

  std::vector<std::string> args = {"wztile", (dir / "s.wzs").string(),
                                   (dir / "v.wzr").string(), std::to_string(c.factor)};
  if (c.mode_switch) args.push_back(c.mode_switch);
  const run_result run = run_in_process(args, input);

  std::string failure;
  if (!run.out.empty()) {
    failure = "nothing is written to standard output";
  } else if (read_file(dir / "s.wzs") != c.settings || read_file(dir / "v.wzr") != c.location) {
    failure = "the input documents are unchanged";
  } else if (run.status == 0) {
    failure = check_complete_run(c, run, dir);
  } else if (run.status == 1) {
    failure = check_refused_run(c, run, dir);
  } else {
    failure = "the status is 0 or 1";
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (!failure.empty()) {
    property_failed(failure + "\nstatus " + std::to_string(run.status) + ", stderr: \"" +
                        escaped(run.err.substr(0, 500)) + "\"",
                    input);
  }
  return 0;
}
