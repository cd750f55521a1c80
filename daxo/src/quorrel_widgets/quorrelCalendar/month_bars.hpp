// Event bars of one run of days (a week row of the month grid), stacked in
// lanes that a multi-week event keeps from one week row to the next; and the
// shared text helpers of the calendar views (black or white text by APCA
// contrast, a quick width estimate).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo::quorrel_widgets::calendar {

struct BusyKey {
  std::string calendar_id;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool all_day = false;
  friend bool operator==(const BusyKey&, const BusyKey&) = default;
};
// The identity of a tapped event item: its event id, or a busy interval.
using MonthGridBarKey = std::variant<std::string, BusyKey>;

struct MonthGridBar {
  std::string label;
  MonthGridBarKey key;
  std::int64_t start_ms = 0;
  std::uint64_t first_column = 0;
  std::uint64_t last_column = 0;  // inclusive
  float start_fraction = 0.0f;
  float end_fraction = 1.0f;
  std::array<float, 3> colour{};  // linear
  std::uint32_t text_colour = 0xFF000000u;
  bool all_day = false;
  bool special_day = false;
  bool continues_before = false;
  bool continues_after = false;
};

using MonthGridLane = std::vector<MonthGridBar>;
using MonthGridLaneMap = std::unordered_map<std::string, std::uint64_t>;

// First and last local date of a day item in the store's current display
// zone (special days by their dates).
std::optional<std::int64_t> day_item_start_date(const DayItem& item, const TimeZone* zone);
std::optional<std::int64_t> day_item_last_date(const DayItem& item, const TimeZone* zone);

// The bars of `first_day`..`last_day`, lanes carried from the run before by
// `carried`. Calendars without a colour take `default_colour` (the theme's
// event colour, linear).
std::vector<MonthGridLane> month_grid_collect_event_bars(const CalendarStore& store, std::int64_t first_day,
                                                         std::int64_t last_day, const MonthGridLaneMap& carried,
                                                         const std::array<float, 3>& default_colour);
MonthGridLaneMap month_grid_carried_lanes(const std::vector<MonthGridLane>& lanes);

// 0xFF000000 or 0xFFFFFFFF for a linear background; ties give black.
std::uint32_t contrast_text_colour(const std::array<float, 3>& linear);
// APCA 0.0.98G-4g Lc of sRGB-encoded colours in 0..1.
double apca_contrast(const std::array<double, 3>& background, const std::array<double, 3>& text);
// Approximate advance of a one-line text in logical pixels.
float estimate_text_width(std::string_view text, float font_size);

}  // namespace daxo::quorrel_widgets::calendar
