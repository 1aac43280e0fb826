// The ICC profile a TIFF print carries when its tiles say only "sRGB" (PNG's
// sRGB chunk, no iCCP): TIFF has no such mark, so without a profile a print
// shop would have to guess the colour space.
#pragma once

#include <string>

// The bytes of an sRGB ICC profile made by Little CMS: the RGB profile for
// colour, and for grey a grey profile on the sRGB tone curve with the D65
// white point, since an RGB profile does not describe one-channel pixels.
// Throws image_error when the library cannot make or save it.
std::string srgb_icc_profile(bool grey);
