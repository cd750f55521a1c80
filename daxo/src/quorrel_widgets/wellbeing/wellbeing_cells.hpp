// The day vocabulary the wellbeing widgets share: the nine-colour palette
// (linear light, alpha 1), the state byte of a day cell and the rule that
// turns a cell into its fill and border colours, the palette of a habit from
// its two colour texts, and the theme's default palette.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "quorrel_theme/theme_snapshot.hpp"
#include "quorrel_widgets/util/derived_values.hpp"

namespace daxo::quorrel_widgets::wellbeing {

using quorrel_widgets::LinearRgba;
using quorrel_widgets::WellbeingDayCell;
using quorrel_widgets::WellbeingDayProgress;
using quorrel_widgets::WellbeingPalette;

// Palette slots, in the palette's order.
enum WellbeingSlot : std::size_t {
  kSlotSuccess = 0,
  kSlotFailed = 1,
  kSlotProgressFull = 2,
  kSlotProgressStart = 3,
  kSlotUndetermined = 4,
  kSlotEmpty = 5,
  kSlotInactive = 6,
  kSlotEmptyBorder = 7,
  kSlotHighlight = 8,
};

// The values of `WellbeingDayCell::state`. A byte above 7 paints as Other.
enum class WellbeingCellState : std::uint8_t {
  Empty = 0,         // no record for a day on or after the habit's start
  NotDue = 1,        // future, not due, or before the habit's start
  Other = 2,         // a state the producer does not know
  Success = 3,       // success or completed
  Partial = 4,       // partly met or recorded; carries a fraction
  Failed = 5,        // failed, or partly met on a yes/no habit
  Undetermined = 6,  // outcome not determined
  Inactive = 7,      // skipped, paused or archived
};

constexpr std::uint8_t cell_state_byte(WellbeingCellState s) { return static_cast<std::uint8_t>(s); }

// The `WellbeingDayProgress::tag` values.
inline constexpr std::uint8_t kBarWithoutValue = 0;
inline constexpr std::uint8_t kBarWithFraction = 1;
inline constexpr std::uint8_t kNoBar = 2;

struct CellColours {
  LinearRgba fill{};
  LinearRgba border{};
};

// Fill and border of a cell. A Partial cell blends from progress_start to
// progress_full by its fraction (absent or not finite: 1; clamped to 0..1);
// a highlighted cell keeps its fill and takes the highlight border.
CellColours wellbeing_cell_colours(const WellbeingDayCell& cell, const WellbeingPalette& palette, bool highlighted);

// The palette of a habit from its main and second colour texts ("#RRGGBB" or
// the six digits alone; anything else falls back to "#5DADEC" and
// "#DEDEDE"): success, progress_full and highlight are the main colour;
// failed and the four quiet slots the second colour; progress_start lies
// 35 % of the way from the second colour to the main one.
WellbeingPalette wellbeing_habit_palette(std::string_view main_colour, std::string_view second_colour);

// A habit's palette as `theme` shows it. The default second colour
// ("#DEDEDE") is a light grey made for light pages: in a dark theme (a
// surface darker than mid grey) the slots that hold it take the theme's
// panel border colour instead, and progress_start is blended from it again,
// so days without an answer do not stand as near-white blocks on a dark
// page. A colour the user chose, and every palette in a light theme, is
// kept.
WellbeingPalette wellbeing_palette_in_theme(const WellbeingPalette& palette,
                                            const daxo_app_shared::appthemes::ThemeSnapshot& theme);

// Whether `theme` is dark: its surface below mid grey.
bool wellbeing_theme_is_dark(const daxo_app_shared::appthemes::ThemeSnapshot& theme);

// The theme's palette (`wellbeing_palette`, computed on the theme's stored
// colours) in linear light: what a widget without a palette of its own
// paints with.
WellbeingPalette wellbeing_default_palette(const daxo_app_shared::appthemes::ThemeSnapshot& theme);


}  // namespace daxo::quorrel_widgets::wellbeing
