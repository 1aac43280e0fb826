/*
 * Maps a view's documents to a short reason for refusing it, or to an empty string; Ratio is
 * tested first, so it wins over Rotate.
 */
#include "tiling/view_refusals.h"

#include <cstdlib>

std::string settings_refusal(const key_value_list& settings) {
  return int_value(settings, "ExponentialMap") != 0 ? "ExponentialMap" : "";
}

std::string location_refusal(const key_value_list& location) {
  // A field that is absent or empty asks for nothing.
  const std::string ratio = lookup_value(location, "Ratio");
  // The negated equality also refuses a Ratio that reads as NaN.
  if (!ratio.empty() && !(std::atof(ratio.c_str()) == 360.0)) {
    return "old-style skew, Ratio != 360";
  }
  const std::string rotate = lookup_value(location, "Rotate");
  if (!rotate.empty() && !(std::atof(rotate.c_str()) == 0.0)) {
    return "old-style angle, Rotate != 0";
  }
  return "";
}
