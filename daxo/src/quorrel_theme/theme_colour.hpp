// Colour-space conversions the themes and their painters share.
#pragma once

#include <cstdint>

#include "quorrel_theme/theme_snapshot.hpp"

namespace daxo_app_shared::appthemes {

// sRGB component (0 to 1, clamped to at most 1) to linear light.
float srgb_to_linear(float component);
// "#RRGGBB" (or 0xRRGGBB) to a linear-light colour with alpha 1.
Rgba srgb_hex_to_linear(std::uint32_t rgb);

}  // namespace daxo_app_shared::appthemes
