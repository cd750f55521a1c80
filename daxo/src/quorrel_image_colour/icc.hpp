// Colour correction of decoded pixels through an embedded ICC profile (lcms2).
#pragma once

#include <cstdint>
#include <span>

namespace daxo::quorrel_image_colour {

inline constexpr const char* kColourLogTarget = "daxo::quorrel_image_colour";

// What the profile step did.
enum class IccOutcome {
  Converted,       // RGB or grey profile applied; pixels are now sRGB
  Invalid,         // the profile did not parse or gave no transform; pixels untouched
  Unsupported,     // CMYK, Lab and other data spaces; pixels untouched
};

// Transforms straight-alpha RGBA8 pixels (rows without padding) from the
// embedded profile to sRGB in place (D50 connection space, Bradford
// adaptation, perceptual intent; alpha passes through). A grey profile takes
// the pixels' luma (BT.709 weights; equal channels stay exact). Invalid and
// unsupported profiles leave the pixels as they are and log a warning under
// `kColourLogTarget`. Errors of the colour engine are captured per call.
IccOutcome apply_icc_profile(std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                             std::span<const std::uint8_t> profile);

}  // namespace daxo::quorrel_image_colour
