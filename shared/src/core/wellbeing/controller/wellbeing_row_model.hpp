// The model one habit row of the wellbeing page draws from: the habit's
// texts and colours, the window's days with a state a day, a bar a day, a
// year of history, the period summary and the labels, built from the
// controller's state each frame (full for the mounted rows, light, without
// bars and history, for every habit's list height). Bodies are read through
// the controller's parsed-body memo. UI thread, under the controller lock
// held by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/wellbeing/controller/wellbeing_controller.hpp"
#include "quorrel_texts/app_language.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_widgets/util/derived_values.hpp"

namespace daxo_app_shared::wellbeing {

namespace qwu = daxo::quorrel_widgets;

// The outcome a day's cell reports, by its state text (exact words): 1 not
// due ("future", "not_due"), 3 success ("success", "completed"), 4 partial
// ("partial" unless the answer is yes/no, "recorded"), 5 failed ("failed",
// "partial" of a yes/no answer), 6 undetermined ("unknown"), 7 inactive
// ("skipped", "paused", "archived"), 2 any other text. The values are the
// day cell states of the wellbeing widgets.
std::uint8_t cell_outcome_state(const Cell& cell);

struct HabitRowModel {
  std::string title;
  std::string colour;
  std::string question;
  std::string summary;
  std::vector<qwu::WellbeingDayCell> day_cells;
  std::vector<qwu::WellbeingDayProgress> day_progress;
  std::vector<qwu::WellbeingDayCell> history_cells;
  std::string answer_label;
  std::vector<std::string> weekday_labels;
  std::vector<std::string> day_keys;
  std::string today;
  qwu::WellbeingPalette palette{};
  std::uint32_t first_weekday = 0;
  bool show_error = false;
  std::uint8_t grid_page = 0;
  bool today_mode = false;
};

inline constexpr std::string_view kDefaultHabitColour = "#EAF2FE";
inline constexpr std::size_t kHistoryDays = 365;
inline constexpr std::size_t kRecentDays = 28;

// The habit's today: the view's server time as a date in the zone of the
// habit's policy in force, else of the view's settings; empty without
// either, for an unknown zone or an instant out of range.
std::string habit_today_key(WellbeingController& c, std::string_view habit_uuid);

// Everything a habit's row model is read from besides the bodies, cells
// and periods of the view, which change only with a raised `revision`: the
// revision itself, the view's server time (so every habit's today), the
// interface language, the scope, the window dates, the completeness marks,
// whether an error is shown, and the three maps' identities (a replaced map
// changes its model even when no revision was raised). Two equal stamps give
// equal models of every habit whose grid page is the same.
struct HabitRowStamp {
  std::uint64_t revision = 0;
  std::int64_t server_now_ms = 0;
  AppLanguage language = AppLanguage::En;
  WellbeingView view = WellbeingView::Today;
  bool cache_complete = false;
  bool catalogue_complete = false;
  bool cursor_set = false;
  bool error_shown = false;
  std::string from_date;
  std::string to_date;
  const void* records = nullptr;
  const void* cells = nullptr;
  const void* periods = nullptr;
  friend bool operator==(const HabitRowStamp&, const HabitRowStamp&) = default;
};
HabitRowStamp habit_row_stamp(const WellbeingController& c);

// The row model of `habit_uuid`; `full` false skips the bars and the history
// (every height stays the same).
HabitRowModel build_habit_row_model(WellbeingController& c, std::string_view habit_uuid, bool full);

// The progress grid's data of a model: the first 28 days with their bars, a
// history of exactly 365 days, today's cell in "today" scope.
qwu::ProgressGridData progress_grid_from_row_model(const HabitRowModel& model);

// The theme's button with the theme's corner radius, filled with the habit's
// colour (linear light) without borders and labelled in black or white,
// whichever contrasts more; the theme's look for an unreadable colour.
daxo::quorrel_renderer::ButtonStyle habit_settings_button_style(std::string_view colour,
                                                                const daxo::quorrel_renderer::ThemeSnapshot& theme);

// Heights of a row (logical pixels): the week rows of its first 28 days, the
// text block (0, 18 or 38), the progress grid with its page strip, the row
// body and the list item.
std::uint32_t habit_row_week_rows(const HabitRowModel& m);
float habit_row_text_height(const HabitRowModel& m);
float habit_row_grid_height(const HabitRowModel& m);
float habit_row_body_height(const HabitRowModel& m);
float habit_row_item_height(const HabitRowModel& m);

}  // namespace daxo_app_shared::wellbeing
