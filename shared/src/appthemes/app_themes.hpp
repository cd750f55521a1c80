// The five colour themes (AppTheme): each fills a whole ThemeSnapshot. Only
// super_pink has decorations: ornaments for the app menu drawer and the
// calendar drawer, the shared range-marker set, and an accent colour in linear
// light. Colours are kept in sRGB as the themes define them; only the accent
// override and the range-marker colours are converted to linear light.
#pragma once

#include <cstdint>

#include "local_settings/local_settings.hpp"
#include "quorrel_theme/theme_colour.hpp"
#include "quorrel_theme/theme_snapshot.hpp"

namespace daxo_app_shared::appthemes {

struct AppThemeBuild {
  ThemeSnapshot snapshot;
  // The host's theme variant byte, passed through for publication.
  std::uint8_t variant = 0;
};

// The theme record for `theme`, with `variant` passed through unchanged. The
// host reads both bytes from its state under its own lock and calls this.
AppThemeBuild build_app_theme(AppTheme theme, std::uint8_t variant);
ThemeSnapshot theme_snapshot_for(AppTheme theme);

// The shared range-marker set, created on the first call.
const RangeMarkerSet& super_pink_range_markers();

// A theme graphic by name (the ornaments and range-marker graphics), for the
// painters that rasterise them; nullptr for an unknown name.
const ThemeGraphic* find_theme_graphic(std::string_view name);

}  // namespace daxo_app_shared::appthemes
