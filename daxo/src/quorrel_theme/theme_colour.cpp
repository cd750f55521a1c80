#include "quorrel_theme/theme_colour.hpp"

#include <algorithm>
#include <cmath>

namespace daxo_app_shared::appthemes {

float srgb_to_linear(float component) {
  float c = std::min(component, 1.0f);
  if (c <= 0.04045f) return c / 12.92f;
  return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

Rgba srgb_hex_to_linear(std::uint32_t rgb) {
  auto channel = [&](int shift) {
    return srgb_to_linear(static_cast<float>((rgb >> shift) & 0xFF) / 255.0f);
  };
  return Rgba{channel(16), channel(8), channel(0), 1.0f};
}

}  // namespace daxo_app_shared::appthemes
