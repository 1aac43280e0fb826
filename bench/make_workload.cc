// Writes the input documents of one benchmark workload: a settings document
// and a location document of about sixty pairs each, in stratified tiling,
// with Re and Im carrying as many random significant digits as the working
// precision of the run holds. Short centres such as -0.75 would make every
// binary-to-decimal conversion trivial and hide its cost.
//
//   wztile_make_workload DIRECTORY ZOOM FACTOR [SEED]
//
// Writes DIRECTORY/view.wzs and DIRECTORY/view.wzr and prints the number of
// significant digits of Re and Im on standard output.
#include "numeric/precise.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

struct pair {
  std::string key;
  std::string value;
};

// `count` random decimal digits, the first of them not zero so that every
// digit is significant.
std::string random_digits(std::mt19937_64& random, unsigned long count) {
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> leading(1, 9);
  std::string digits;
  digits.reserve(count);
  for (unsigned long i = 0; i < count; ++i) {
    digits += static_cast<char>('0' + (i == 0 ? leading(random) : digit(random)));
  }
  return digits;
}

// Pairs the tool copies unchanged; they make the documents as long as a
// renderer's own, so the cost of writing the rest of a document is real.
void add_filler(std::vector<pair>& pairs, const char* prefix, std::size_t until) {
  static const char* const values[] = {"0", "1", "0.5", "8", "-1", "exr", "25.0", "true"};
  for (std::size_t i = 0; pairs.size() < until; ++i) {
    pairs.push_back({std::string(prefix) + std::to_string(i), values[i % 8]});
  }
}

bool write_document(const std::string& path, const std::vector<pair>& pairs) {
  std::ofstream out(path, std::ios::binary);
  for (const pair& p : pairs) out << p.key << ": " << p.value << "\n";
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s DIRECTORY ZOOM FACTOR [SEED]\n", argv[0]);
    return 1;
  }
  const std::string directory = argv[1];
  const std::string zoom_text = argv[2];
  const int factor = std::atoi(argv[3]);
  const unsigned long seed = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 1;
  if (factor < 1) {
    std::fprintf(stderr, "%s: factor must be > 0\n", argv[0]);
    return 1;
  }

  // The digits a run at this zoom and factor keeps for Re and Im.
  choose_working_precision(parse_zoom(zoom_text), factor);
  const unsigned long digits = working_precision();

  std::mt19937_64 random(seed);
  // Re in (-2, -1], Im in (-1, 0): one digit before the point in Re, none in
  // Im, so both carry exactly `digits` significant digits.
  const std::string re = "-1." + random_digits(random, digits - 1);
  const std::string im = "-0." + random_digits(random, digits);

  std::vector<pair> settings = {
      {"ImageWidth", "640"},    {"ImageHeight", "360"},    {"JitterSeed", "7"},
      {"JitterScale", "1"},     {"Threads", "8"},          {"OutputFormat", "exr"},
      {"ExponentialMap", "0"},  {"ShowGlitches", "0"},     {"Antialiasing", "1"},
  };
  add_filler(settings, "Setting", 60);

  // Slopes 0 and a ColorMethod outside 5 to 8 use no numerical differencing,
  // so even automatic mode tiles stratified; the script also passes --stratify.
  std::vector<pair> location = {
      {"Zoom", zoom_text},      {"Re", re},                 {"Im", im},
      {"Iterations", "1200000"}, {"ColorMethod", "4"},      {"Differences", "3"},
      {"Slopes", "0"},          {"RotateAngle", "12.5"},    {"StretchAngle", "30"},
      {"StretchAmount", "0.25"}, {"Palette", "twilight"},   {"PaletteOffset", "0.25"},
  };
  add_filler(location, "Colour", 60);

  if (!write_document(directory + "/view.wzs", settings) ||
      !write_document(directory + "/view.wzr", location)) {
    std::fprintf(stderr, "%s: can't write the documents in %s\n", argv[0], directory.c_str());
    return 1;
  }
  std::printf("%lu\n", digits);
  return 0;
}
