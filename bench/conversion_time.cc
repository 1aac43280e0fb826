// The yardstick for a run's setup at a workload's precision: the time of
// parsing one coordinate and of one direct binary-to-decimal conversion of a
// tile centre, each the median of a few repetitions.
//
//   wztile_conversion_time LOCATION FACTOR
//
// Prints "PARSE_SECONDS CONVERSION_SECONDS DIGITS" on standard output.
#include "document/key_value_document.h"
#include "numeric/number_text.h"
#include "numeric/precise.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int repetitions = 3;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LOCATION FACTOR\n", argv[0]);
    return 1;
  }
  const int factor = std::atoi(argv[2]);
  if (factor < 1) {
    std::fprintf(stderr, "%s: factor must be > 0\n", argv[0]);
    return 1;
  }
  try {
    const key_value_list location = read_key_values(argv[1]);
    const zoom_float zoom = parse_zoom(lookup_value(location, "Zoom"));
    choose_working_precision(zoom, factor);
    const std::string re_text = lookup_value(location, "Re");

    std::vector<double> parse_times;
    std::vector<double> conversion_times;
    std::size_t length = 0;
    for (int i = 0; i < repetitions; ++i) {
      auto start = std::chrono::steady_clock::now();
      const coord_float re = parse_coord(re_text);
      parse_times.push_back(seconds_since(start));

      // A tile centre a fraction of a pixel away, as the tile loop makes it.
      const coord_float centre = offset_coordinate(re, 0.001, zoom);
      start = std::chrono::steady_clock::now();
      length += format_coordinate(centre).size();
      conversion_times.push_back(seconds_since(start));
    }
    if (length == 0) return 1;
    std::printf("%.6f %.6f %u\n", median(parse_times), median(conversion_times),
                working_precision());
  } catch (const number_parse_error& error) {
    std::fprintf(stderr, "%s\n", error.message().c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}
