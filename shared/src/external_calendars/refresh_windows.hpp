// Pending refresh windows: per connected calendar, the date ranges whose
// events must be fetched again because a local change may have left the
// cached copy stale. Stored normalised in `calendars.pending_refresh_json`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_base/error.hpp"

namespace daxo_app_shared::external_calendars {

// A half-open range of calendar dates (day numbers of quorrel_time's civil
// calendar); valid only when `start` < `end`.
struct RefreshWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;
  friend bool operator==(const RefreshWindow&, const RefreshWindow&) = default;
};

inline constexpr std::string_view kCachedDateOutOfRange = "Cached event date is out of range";
inline constexpr std::string_view kInvalidRefreshDate = "Invalid refresh date";
inline constexpr std::string_view kInvalidPersistedWindow = "Invalid persisted calendar refresh window";

// The month of `day` with two days on each side.
daxo::Result<RefreshWindow> refresh_window_for_date(std::int64_t day);
// Sorted by start then end, overlapping and touching windows merged. One
// empty or reversed window rejects the whole list.
daxo::Result<std::vector<RefreshWindow>> normalize_refresh_windows(std::vector<RefreshWindow> windows);
// [{"start":"%Y-%m-%d","end":"%Y-%m-%d"},...], compact; "[]" when empty.
std::string refresh_windows_to_json(const std::vector<RefreshWindow>& windows);
// Objects as written above, or two-element arrays [start, end].
daxo::Result<std::vector<RefreshWindow>> refresh_windows_from_json(std::string_view text);

}  // namespace daxo_app_shared::external_calendars
