// The views that no program of the project follows: the exponential map and
// the old-style skew and angle fields describe a transform of the whole
// image that cannot be carried over into tiles, nor reproduced by the
// project's own pixel convention.
#pragma once

#include "document/key_value_document.h"

#include <string>

// "ExponentialMap" when the settings ask for the exponential map, else "".
std::string settings_refusal(const key_value_list& settings);

// "old-style skew, Ratio != 360" or "old-style angle, Rotate != 0" when the
// location document carries such a field with any other value, else "".
std::string location_refusal(const key_value_list& location);
