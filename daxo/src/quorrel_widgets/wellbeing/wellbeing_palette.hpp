// Colour contrast against up to three backgrounds, and the nine colours the
// wellbeing widgets (activity card, progress grid, month scroller, habit
// cards) paint with. The palette is derived from the theme on every paint, so
// it follows theme changes. Colours are (red, green, blue, alpha) as the theme
// stores them (sRGB); luminance is taken on those stored components.
#pragma once

#include <array>
#include <span>

#include "quorrel_controller/paint_list.hpp"
#include "quorrel_theme/theme_snapshot.hpp"

namespace daxo::quorrel_widgets::wellbeing {

using quorrel_controller::Rgba;

// 0.2126 R + 0.7152 G + 0.0722 B on the stored components.
float relative_luminance(const Rgba& c);

// `colour` made opaque and, when needed, lightened towards white (dark first
// background) or darkened towards black (light first background) until its
// luminance reaches the target the contrast `ratio` asks for against every
// background (one to three; extra entries are ignored). A colour that already
// meets the target keeps its red, green and blue.
Rgba ensure_contrast(const Rgba& colour, std::span<const Rgba> backgrounds, float ratio);

enum WellbeingColour : int {
  kWellbeingGreen = 0,
  kWellbeingRed = 1,
  kWellbeingAccentStrong = 2,
  kWellbeingAccent = 3,
  kWellbeingMuted = 4,
  kWellbeingTrack = 5,
  kWellbeingTrackSoft = 6,
  kWellbeingOutline = 7,
  kWellbeingAccentStrongAgain = 8,
};

// The nine opaque wellbeing colours, in the order of WellbeingColour.
std::array<Rgba, 9> wellbeing_palette(const daxo_app_shared::appthemes::ThemeSnapshot& theme);

}  // namespace daxo::quorrel_widgets::wellbeing
