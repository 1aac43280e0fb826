// Expected tile documents, computed from the input pairs with the exact
// reference and never from the tool's own numeric code.
#include "tile_documents.h"

#include "exact_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// The C library's %g, the text a stratified JitterScale gets.
std::string g_text(double value) {
  char text[64];
  // %g keeps six significant digits, so 1.0 / 3 becomes "0.333333".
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
  // For 3/4 the bit lengths give e = -1; 3 × 2 >= 4 holds, so E is 0, as 1/2 <= 3/4 < 1.
  return scaled_num >= scaled_den ? e + 1 : e;
}

mpq_class zoom_at_178_bits(const std::string& text) {
  return round_to_bits(exact_decimal(text), 178);
}

// Mirror of tile_seed.
int32_t wrapped_seed(int32_t jitter_seed, int n, int row, int column) {
  // A zero seed stays zero for all tiles instead of turning into the tile's index.
  if (jitter_seed == 0) return 0;
  // Unsigned arithmetic wraps modulo 2^32, where signed overflow would be undefined. With n = 2
  // and seed 5 the four tiles get 20, 21, 22 and 23, row by row.
  const uint32_t un = static_cast<uint32_t>(n);
  const uint32_t seed = un * un * static_cast<uint32_t>(jitter_seed) +
                        un * static_cast<uint32_t>(row) + static_cast<uint32_t>(column);
  return static_cast<int32_t>(seed);  // two's complement
}

}  // namespace

std::string document(const pairs& list, const std::string& line_end) {
  std::string text;
  for (const auto& [key, value] : list) text += key + ": " + value + line_end;
  return text;
}

std::string input_document(const pairs& list) { return document(list, "\n"); }

std::string tile_document(const pairs& list) { return document(list, "\r\n"); }

// Returns the first match, or an empty text for a missing key, which atoi and atof in
// expected_tiles read as 0.
std::string value_of(const pairs& list, const std::string& key) {
  for (const auto& pair : list) {
    if (pair.first == key) return pair.second;
  }
  return "";
}

// Replaces the first match in place and appends a new key at the end. The position matters because
// document() writes the pairs in list order and files are compared byte for byte.
void set_value(pairs& list, const std::string& key, const std::string& value) {
  for (auto& pair : list) {
    if (pair.first == key) {
      pair.second = value;
      return;
    }
  }
  list.emplace_back(key, value);
}

// The list is taken by value, so the caller's stays as it was; if changes names a key twice, the
// later value wins.
pairs with(pairs list, const pairs& changes) {
  for (const auto& [key, value] : changes) set_value(list, key, value);
  return list;
}

// Drops all pairs with this key, where set_value changes just the first.
pairs without(pairs list, const std::string& key) {
  pairs kept;
  for (const auto& pair : list) {
    if (pair.first != key) kept.push_back(pair);
  }
  return kept;
}

// Mirror of tiling_report.
std::string report(tiling t, const std::string& base, int n, bool slopes, bool de) {
  const std::string nt = std::to_string(n);
  // The stratified text returns early, so slopes and de affect the adjacent report alone.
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

// Mirror of tile_file_name.
std::string tile_name(const std::string& base, int row, int column, const char* ext) {
  char indices[32];
  // Indices are padded to four digits, as in "base-0001-0002.wzs"; longer ones are written in
  // full, and two ints of any size fit the buffer.
  std::snprintf(indices, sizeof indices, "-%04d-%04d", row, column);
  return base + indices + ext;
}

std::vector<std::string> writing_order(const std::string& base, int n) {
  std::vector<std::string> names;
  for (int row = 0; row < n; ++row) {
    for (int column = 0; column < n; ++column) {
      names.push_back(tile_name(base, row, column, ".wzs"));
      names.push_back(tile_name(base, row, column, ".wzr"));
    }
  }
  return names;
}

// Bits grow with the zoom's exponent and with k, the smallest number with 2^k >= n. Zoom 1e3 has
// exponent 10, so n = 4 gives 10 + 53 + 2 = 65 bits and 20 digits. A zero zoom, or one small
// enough to fall below 53 bits, gives 16 digits.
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

file_map expected_tiles(pairs settings, pairs location, int n, tiling t,
                        const std::string& base, const pinned_texts& pins) {
  const int width = std::atoi(value_of(settings, "ImageWidth").c_str());
  const int height = std::atoi(value_of(settings, "ImageHeight").c_str());
  const int jitter_seed = std::atoi(value_of(settings, "JitterSeed").c_str());
  const double jitter_scale = std::atof(value_of(settings, "JitterScale").c_str());
  // Copied before Zoom, Re and Im are overwritten below: each tile's centre is computed from the
  // original texts, not from the scaled zoom or the previous tile's centre.
  const std::string zoom = value_of(location, "Zoom");
  const std::string re = value_of(location, "Re");
  const std::string im = value_of(location, "Im");

  // Missing keys read as 0, which gives theta 0 and stretch 1, and so the identity matrix.
  const double theta = std::atof(value_of(location, "RotateAngle").c_str()) / 57.29577951308232;
  const double stretch = std::exp2(std::atof(value_of(location, "StretchAmount").c_str()));
  const double phi = std::atof(value_of(location, "StretchAngle").c_str());
  // Records a test failure but does not stop; the matrix below has no form for a rotation combined
  // with a stretch.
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

  // Zoom 1e3 with n = 4 needs 20 digits, so centre_bits is 68; the tile centre then gets the
  // minimum of 178 bits and decimals is 53 + 3 = 56.
  const long centre_bits = reference_bits(coordinate_digits(zoom, n));
  const long decimals = 301 * reference_tile_bits(centre_bits) / 1000 + 3;

  // Stratified tiles keep the zoom and divide JitterScale by n; adjacent tiles keep JitterScale
  // and multiply the zoom by n, so 1e3 with n = 4 becomes 4.000000000000000000E03. A text in pins
  // replaces the computed one.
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
      // Mirror of tile_offset. Centres of N equal parts of [-0.5, 0.5]; the
      // build has no FMA.
      const double tx = ((column + 0.5) / nd) - 0.5;
      const double ty = ((row + 0.5) / nd) - 0.5;
      double x = 0;
      double y = 0;
      // For tx = -0.25 and height 1080 the stratified x is -1/1080, a shift on the scale of one
      // image row, while the adjacent x is minus the aspect ratio, a shift by half the image's
      // width.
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

const pairs& plain_settings() {
  // Built on the first call and shared afterwards; tests that need a variant take a copy through
  // with() or without().
  static const pairs list = {{"ImageWidth", "1920"},
                             {"ImageHeight", "1080"},
                             {"JitterSeed", "5"},
                             {"JitterScale", "1.0"},
                             {"Iterations", "2000"}};
  return list;
}

const pairs& plain_location() {
  static const pairs list = {{"Zoom", "1e3"},         {"Re", "-0.75"},
                             {"Im", "0.1"},           {"ColorMethod", "0"},
                             {"Differences", "3"},    {"Slopes", "0"},
                             {"Palette", "fire"}};
  return list;
}

const pairs& deep_location() {
  // This zoom lifts the precision above the 178-bit minimum: its binary exponent is 168, so n = 1
  // needs 67 digits and 224 bits.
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
                                 const std::string& location_path) {
  // The first element becomes argv[0], since the functions that run a program expect the whole
  // argument vector.
  std::vector<std::string> args = {"wztile", "view.wzs", location_path};
  args.insert(args.end(), tail.begin(), tail.end());
  return args;
}
