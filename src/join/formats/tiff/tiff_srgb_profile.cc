#include "join/formats/tiff/tiff_srgb_profile.h"

#include "join/formats/image_format.h"

#include <lcms2.h>

#include <memory>

namespace {

struct profile_closer {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using profile_handle = std::unique_ptr<void, profile_closer>;

struct curve_freer {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};

// IEC 61966-2-1's transfer function as ICC parametric curve 4:
// Y = (a·X + b)^γ for X ≥ d, Y = c·X below, the constants the standard's.
profile_handle grey_srgb_profile() {
  const cmsFloat64Number parameters[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  const std::unique_ptr<cmsToneCurve, curve_freer> curve(
      cmsBuildParametricToneCurve(nullptr, 4, parameters));
  if (!curve) return nullptr;
  // D65 as sRGB gives it, the white point of Little CMS's own sRGB profile.
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  return profile_handle(cmsCreateGrayProfile(&d65, curve.get()));
}

}  // namespace

std::string srgb_icc_profile(bool grey) {
  const profile_handle profile(grey ? grey_srgb_profile().release() : cmsCreate_sRGBProfile());
  cmsUInt32Number size = 0;
  if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) {
    throw image_error("can't make an sRGB ICC profile");
  }
  std::string bytes(size, '\0');
  if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) {
    throw image_error("can't make an sRGB ICC profile");
  }
  bytes.resize(size);
  return bytes;
}
