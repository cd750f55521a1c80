// A theme graphic ready to draw: the rasterised image and the theme entry's
// values carried through unchanged. The program's themes prepare these
// (appthemes/theme_graphics.hpp); the panels that show ornaments hold them.
#pragma once

#include <array>
#include <cstdint>

#include "quorrel_theme/theme_snapshot.hpp"
#include "quorrel_widgets/icons/icon_raster.hpp"

namespace daxo_app_shared::appthemes {

struct PreparedThemeGraphic {
  daxo::quorrel_widgets::icons::IconImage image;
  const ThemeGraphic* graphic = nullptr;
  float width = 0;
  float height = 0;
  float anchor_x = 0;
  float anchor_y = 0;
  std::array<float, 4> tint{};
  std::uint8_t flag = 0;
};

}  // namespace daxo_app_shared::appthemes
