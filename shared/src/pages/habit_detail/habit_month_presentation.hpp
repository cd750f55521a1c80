// What the habit detail page's month shows: one month's day cells with their
// state codes, progress and bars, the month's title and first weekday, and
// the page's date arithmetic (the loaded window of a month, the months one
// may step to). Dates are "%Y-%m-%d" texts, compared byte-wise.
//
// Bars: a day's value placed between a lower bound (the answer's minimum,
// else the month's least value, never above 0) and an upper bound (the
// checklist's required items, the rating's maximum, the goal's value or
// maximum, the answer's maximum, else the month's greatest value), divided
// into 1 to 20 segments. Kinds: 0 plain (no value), 1 filled to `fraction`,
// 2 state only (no bar for this answer kind).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/wellbeing/store/wellbeing_cache.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "pages/habit_detail/habit_detail_snapshot.hpp"

namespace daxo_app_shared::habit_detail {

enum HabitDayState : std::uint8_t {
  kDayNotLoaded = 0,
  kDayNotDue = 1,
  kDayOpen = 2,
  kDaySuccess = 3,
  kDayPartial = 4,
  kDayGoalNotMet = 5,
  kDayNotReported = 6,
  kDayExcluded = 7,
};

struct DayBar {
  std::uint64_t kind = 2;
  double fraction = 0;
  std::uint64_t segments = 1;
  friend bool operator==(const DayBar&, const DayBar&) = default;
};

struct HabitDayCell {
  std::optional<double> progress;
  std::uint8_t state = kDayNotLoaded;
  DayBar bar;
  std::string date;
  bool in_range = false;
  std::uint8_t day = 1;
};

struct HabitMonth {
  std::string title;
  std::vector<HabitDayCell> days;
  std::uint64_t leading_blanks = 0;  // Monday 0 … Sunday 6
};

std::uint8_t habit_day_state(const wellbeing::Cell& cell);

// [first of a's month, min(first of the next month, the day after today)),
// none when empty or a date does not read.
std::optional<std::pair<std::string, std::string>> habit_month_window(std::string_view a, std::string_view today);

// The first day of the month before or after `from_date`'s, when it lies
// from the month of `start_date` to the month of `today`.
std::optional<std::string> habit_month_step_target(std::string_view from_date, std::string_view start_date,
                                                   std::string_view today, bool next);

// "Mon" … "Sun" in the current language.
std::vector<std::string> weekday_short_labels();

// The bar of one day: its cell (if any), the month's cells, the policy the
// cell names (if read) and the policy in force now.
DayBar habit_day_bar(const wellbeing::Cell* cell, const std::map<std::string, wellbeing::Cell>& month_cells,
                     const std::optional<wellbeing::Policy>& day_policy);

// The month of `from_date` for `habit_uuid` (none when it does not read);
// under the controller lock (it reads the view's policies).
std::optional<HabitMonth> habit_month_build(std::string_view from_date, std::string_view today,
                                            std::string_view start_date, const HabitDetailData* detail,
                                            std::string_view habit_uuid, const wellbeing::store::WellbeingCache& view);

}  // namespace daxo_app_shared::habit_detail
