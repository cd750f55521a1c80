/*
 * Turns calendar dates into month-sized ranges to fetch again, and keeps lists of them sorted,
 * disjoint and convertible to and from JSON. A date first becomes a window, normalising then
 * merges the windows, and the merged list is written as text. Reading checks the form and the
 * dates but not that a start precedes its end, so a list read back has to pass through normalising
 * before it is relied on.
 */
#include "external_calendars/refresh_windows.hpp"

#include <algorithm>
#include <array>

#include "core/json/strict_json.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::external_calendars {

namespace qt = daxo::quorrel_time;

namespace {
daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }
}  // namespace

daxo::Result<RefreshWindow> refresh_window_for_date(std::int64_t day) {
  const auto civil = qt::civil_from_days(day);
  if (!civil) return err(kInvalidRefreshDate);
  const auto first = qt::days_from_civil(civil->year, civil->month, 1);
  const auto next_month = qt::add_months(qt::YearMonth{civil->year, civil->month}, 1);
  const auto next_first = next_month ? qt::days_from_civil(next_month->year, next_month->month, 1) : std::nullopt;
  if (!first || !next_first) return err(kCachedDateOutOfRange);
  // A day in February 2024 gives 30 January up to 3 March, the end not included: 1 February less
  // two days and 1 March plus two. Both ends are checked because the margins are added after the
  // month itself was found valid.
  const RefreshWindow window{*first - 2, *next_first + 2};
  if (!qt::day_in_range(window.start) || !qt::day_in_range(window.end)) return err(kInvalidRefreshDate);
  return window;
}

daxo::Result<std::vector<RefreshWindow>> normalize_refresh_windows(std::vector<RefreshWindow> windows) {
  for (const RefreshWindow& w : windows) {
    if (w.start >= w.end) return err(kInvalidPersistedWindow);
  }
  std::sort(windows.begin(), windows.end(), [](const RefreshWindow& a, const RefreshWindow& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<RefreshWindow> out;
  out.reserve(windows.size());
  for (const RefreshWindow& w : windows) {
    // Sorting by start makes one pass enough, since a window can only join the last one written.
    // [1,5) and [5,8) touch and become [1,8); for [1,10) followed by [2,4) the maximum keeps the
    // end at 10.
    if (!out.empty() && w.start <= out.back().end) {
      out.back().end = std::max(out.back().end, w.end);
    } else {
      out.push_back(w);
    }
  }
  return out;
}

std::string refresh_windows_to_json(const std::vector<RefreshWindow>& windows) {
  std::string out = "[";
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += "{\"start\":";
    json::write_json_string(out, qt::format_date_text(windows[i].start));
    out += ",\"end\":";
    json::write_json_string(out, qt::format_date_text(windows[i].end));
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

daxo::Result<std::vector<RefreshWindow>> refresh_windows_from_json(std::string_view text) {
  static constexpr std::array<json::FieldSpec, 2> kFields{{{"start", true}, {"end", true}}};
  json::JsonReader reader(text);
  std::vector<RefreshWindow> out;
  auto st = json::read_array(reader, out, [](json::JsonReader& r, RefreshWindow& window) -> daxo::Status {
    return json::read_object_or_array_fields(r, kFields, [&](std::size_t index) -> daxo::Status {
      std::string date;
      if (auto s = r.read_string(date); !s) return s;
      const auto day = qt::parse_date_text(date);
      if (!day) return r.error_here("invalid date `" + date + "`");
      (index == 0 ? window.start : window.end) = *day;
      return daxo::ok_status();
    });
  });
  if (!st) return st.error();
  if (auto end = reader.expect_end(); !end) return end.error();
  return out;
}

}  // namespace daxo_app_shared::external_calendars
