// The preparation of theme graphics: each ornament or marker entry of a theme
// rasterised through the icon rasteriser into an image the panels draw.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorrel_theme/theme_snapshot.hpp"
#include "quorrel_widgets/icons/theme_graphic_image.hpp"

namespace daxo_app_shared::appthemes {

// The longest side a theme graphic is rasterised at, in pixels.
inline constexpr float kThemeGraphicMaxPixels = 384.0f;

// Rasterises one entry at twice its logical size (longer side capped at 384
// pixels), keeping the graphic's own colours. None when the entry's size is
// not finite and positive, an anchor or tint value is not finite, the
// graphic's view box is not finite and positive, or rasterising fails (that
// last case is logged on "daxo::quorrel_theme::graphics").
std::optional<PreparedThemeGraphic> theme_graphic_prepare(const ThemeOrnament& entry);

// The entries that prepare, in entry order.
std::vector<PreparedThemeGraphic> prepare_theme_graphics(std::span<const ThemeOrnament> entries);

// The raster size `theme_graphic_prepare` uses for an entry (both at least 1),
// or none when the entry would be skipped before rasterising.
std::optional<std::array<std::uint32_t, 2>> theme_graphic_raster_size(const ThemeOrnament& entry);

}  // namespace daxo_app_shared::appthemes
