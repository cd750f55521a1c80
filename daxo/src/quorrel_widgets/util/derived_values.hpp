// Values the widgets derive from theme values and colour texts, and the
// change checks they make before replacing a held value: numbers compare by
// numeric equality (a NaN never equals anything, 0 equals -0), optional
// values are equal when both are absent or both hold equal values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <string>
#include <vector>

#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_theme/theme_snapshot.hpp"

namespace daxo::quorrel_widgets {

using LinearRgb = std::array<float, 3>;
using LinearRgba = std::array<float, 4>;

// "#RRGGBB" (the sign optional) in linear light; none for any other text.
std::optional<LinearRgb> hex_colour_to_linear(std::string_view text);
// The same with alpha 1.
std::optional<LinearRgba> hex_colour_to_linear_rgba(std::string_view text);

// Replaces a card's colour when it was absent or differs; whether it did.
bool card_set_colour_if_changed(std::optional<LinearRgba>& held, const LinearRgba& colour);

// The items a list holds or wants: [first, end).
struct ListItemWindow {
  std::size_t first = 0;
  std::size_t end = 0;
};
// Whether the list must materialise its items again: one window of the two
// is missing, or the wanted one reaches outside the held one.
bool list_window_needs_update(const std::optional<ListItemWindow>& held, const std::optional<ListItemWindow>& wanted);

// The caption texts of the event form, from the theme's control height,
// font size and line height.
struct CaptionMetrics {
  float caption_size = 0;
  float line_height = 0;
  float second_size = 0;
  float padding = 6;
};
CaptionMetrics caption_metrics_from_theme(const daxo_app_shared::appthemes::ThemeSnapshot& theme);

// Change checks of widget styles, field by field with the rule above: a
// border's four sides (absent, or a style with its width and colour, and
// for a dashed style its dash and gap) and radii; a button state's
// replacements; a whole button style.
bool optional_style_eq(const quorrel_renderer::BoxStyle& a, const quorrel_renderer::BoxStyle& b);
bool optional_style_eq(const std::optional<quorrel_renderer::BoxStyle>& a,
                       const std::optional<quorrel_renderer::BoxStyle>& b);
bool button_state_style_eq(const quorrel_renderer::ButtonStateStyle& a, const quorrel_renderer::ButtonStateStyle& b);
bool button_style_eq(const quorrel_renderer::ButtonStyle& a, const quorrel_renderer::ButtonStyle& b);
// Replaces a button's style when any field differs; whether it did (a style
// holding a NaN always does).
bool button_style_set_if_changed(quorrel_renderer::ButtonStyle& held, const quorrel_renderer::ButtonStyle& style);
// A habit's day key at the wellbeing cache's server instant: "%Y-%m-%d" of
// the local date in the zone of the habit's policy in effect then (when
// there is such a policy naming a zone), else in the settings record's zone
// (when the cache names one); empty when neither applies, the chosen name is
// no known zone, or the instant lies outside the supported dates. The
// wellbeing cache reads the two zones; this decides between them.
struct HabitDayZones {
  std::optional<std::string> policy_zone;
  std::optional<std::string> settings_zone;
};
std::string habit_day_key_at(std::int64_t server_now_ms, const HabitDayZones& zones);

// Two text lists, byte by byte, lengths first.
bool text_list_eq(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The day vocabulary of the wellbeing widgets (progress grid, activity card,
// month scroller): nine palette colours in linear light (success, failed,
// progress full, progress start, undetermined, empty, inactive, empty
// border, highlight), a day cell with its state byte (0 empty, 1 not due,
// 2 other, 3 success, 4 partial, 5 failed, 6 undetermined, 7 inactive) and
// an optional fraction, and a recent cell's progress bar (tag 0: a bar
// without a value, 1: a bar showing `fraction`, 2: no bar; `fraction` counts
// only with tag 1).
using WellbeingPalette = std::array<LinearRgba, 9>;
struct WellbeingDayCell {
  std::optional<double> fraction;
  std::uint8_t state = 0;
};
struct WellbeingDayProgress {
  std::uint8_t tag = 2;
  double fraction = 0;
  std::uint64_t segments = 0;
};

// The data of a progress grid that its owner replaces as a whole: the
// palette (none: the theme's default), the recent page's cells, bars and
// weekday labels, the column of its first cell and its highlighted cell,
// and the history page's cells and highlighted cell. `showing_history` is
// the grid's own page choice, never compared; it goes back to the recent
// page when the history page goes away.
struct ProgressGridData {
  std::optional<WellbeingPalette> palette;
  std::vector<WellbeingDayCell> recent_cells;
  std::vector<WellbeingDayProgress> day_progress;
  std::vector<std::string> weekday_labels;
  std::uint64_t first_weekday_offset = 0;
  std::optional<std::size_t> recent_today;
  std::vector<WellbeingDayCell> history_cells;
  std::optional<std::size_t> history_today;
  bool showing_history = false;
};

// Two palettes, all 36 components (the numeric rule above).
bool colour_rect_eq(const WellbeingPalette& a, const WellbeingPalette& b);
// Two cell lists, lengths first, then fraction (both absent, or equal) and
// state of each cell.
bool cell_list_eq(const std::vector<WellbeingDayCell>& a, const std::vector<WellbeingDayCell>& b);
// Replaces the grid's data when any compared field differs, in place (the
// held lists take the new lengths, texts are copied over the held ones);
// whether it did. A grid left without history cells shows the recent page.
bool progress_grid_set_if_changed(ProgressGridData& held, const ProgressGridData& data);

}  // namespace daxo::quorrel_widgets
