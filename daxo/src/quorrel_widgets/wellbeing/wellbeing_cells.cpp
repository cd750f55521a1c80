/*
 * Turns day cells into fill and border colours in two stages. A palette of nine linear-light slots
 * comes first, from a habit's two colour texts or from the theme; the cell's state byte then picks
 * slots out of it. A habit's palette can pass through the theme step in between, which swaps the
 * default light grey for a quieter colour on dark themes. No function keeps state, so results
 * depend on the arguments alone.
 */
#include "quorrel_widgets/wellbeing/wellbeing_cells.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_palette.hpp"

namespace daxo::quorrel_widgets::wellbeing {

namespace {

LinearRgba blend(const LinearRgba& from, const LinearRgba& to, double t) {
  LinearRgba out{};
  for (std::size_t i = 0; i < 3; ++i)
    out[i] = static_cast<float>(from[i] + t * (static_cast<double>(to[i]) - from[i]));
  out[3] = 1.0f;
  return out;
}

// The fallback is dereferenced without a test, so it must be a text that parses.
LinearRgba colour_or(std::string_view text, std::string_view fallback) {
  if (auto c = hex_colour_to_linear_rgba(text)) return *c;
  return *hex_colour_to_linear_rgba(fallback);
}

}  // namespace

CellColours wellbeing_cell_colours(const WellbeingDayCell& cell, const WellbeingPalette& p, bool highlighted) {
  CellColours out;
  switch (static_cast<WellbeingCellState>(cell.state)) {
    case WellbeingCellState::NotDue:
    case WellbeingCellState::Inactive:
      out = {p[kSlotInactive], p[kSlotEmpty]};
      break;
    case WellbeingCellState::Success:
      out = {p[kSlotSuccess], p[kSlotSuccess]};
      break;
    case WellbeingCellState::Partial: {
      // Finiteness is tested before the clamp because NaN compares false with both limits and
      // would pass through it into the colour.
      double t = cell.fraction && std::isfinite(*cell.fraction) ? *cell.fraction : 1.0;
      t = std::clamp(t, 0.0, 1.0);
      const LinearRgba c = blend(p[kSlotProgressStart], p[kSlotProgressFull], t);
      out = {c, c};
      break;
    }
    case WellbeingCellState::Failed:
      out = {p[kSlotFailed], p[kSlotFailed]};
      break;
    case WellbeingCellState::Undetermined:
      out = {p[kSlotUndetermined], p[kSlotUndetermined]};
      break;
    default:  // Empty, Other and unknown bytes
      out = {p[kSlotEmpty], p[kSlotEmptyBorder]};
      break;
  }
  if (highlighted) out.border = p[kSlotHighlight];
  return out;
}

WellbeingPalette wellbeing_habit_palette(std::string_view main_colour, std::string_view second_colour) {
  const LinearRgba m = colour_or(main_colour, "#5DADEC");
  const LinearRgba s = colour_or(second_colour, "#DEDEDE");
  return {m, s, m, blend(s, m, 0.35), s, s, s, s, m};
}

bool wellbeing_theme_is_dark(const daxo_app_shared::appthemes::ThemeSnapshot& theme) {
  const auto& s = theme.surface;
  // Green weighs most: a pure green surface gives 0.7152 and counts as light, a pure red one
  // 0.2126 and counts as dark. Exactly 0.5 is light.
  return 0.2126f * s.r + 0.7152f * s.g + 0.0722f * s.b < 0.5f;
}

WellbeingPalette wellbeing_palette_in_theme(const WellbeingPalette& palette,
                                            const daxo_app_shared::appthemes::ThemeSnapshot& theme) {
  if (!wellbeing_theme_is_dark(theme)) return palette;
  const LinearRgba light = colour_or("#DEDEDE", "#DEDEDE");
  const auto same = [](const LinearRgba& a, const LinearRgba& b) {
    for (std::size_t i = 0; i < 3; ++i)
      if (std::fabs(a[i] - b[i]) > 1e-4f) return false;
    return true;
  };
  // In a habit palette slot 1 holds the second colour unmixed, so it tells whether that colour is
  // the default grey.
  if (!same(palette[1], light)) return palette;
  const Rgba q = linear_rgba({theme.panel_border.r, theme.panel_border.g, theme.panel_border.b, 1.0f});
  const LinearRgba quiet{q[0], q[1], q[2], 1.0f};
  WellbeingPalette out = palette;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (same(out[i], light)) out[i] = quiet;
  // Slot 3 is a mixture, which the loop does not match. It is blended after the loop because slot
  // 2 may just have been replaced.
  out[3] = blend(quiet, out[2], 0.35);
  return out;
}

WellbeingPalette wellbeing_default_palette(const daxo_app_shared::appthemes::ThemeSnapshot& theme) {
  const std::array<Rgba, 9> stored = wellbeing_palette(theme);
  WellbeingPalette out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Rgba c = linear_rgba(stored[i]);
    out[i] = {c[0], c[1], c[2], 1.0f};
  }
  return out;
}

}  // namespace daxo::quorrel_widgets::wellbeing
