// The date window a month page loads around a date, and the page's loading
// indicator with the time loading began.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "core/veltan/request_core/request_core.hpp"

namespace daxo_app_shared::veltan {

// From the first day of the date's month moved back `months_before` months
// (the month itself when 0 or out of range) to the first day of the month
// `months_after` + 1 months on (the month's first day plus 62 days when out of
// range). Day numbers of the time layer; end exclusive.
std::pair<std::int64_t, std::int64_t> month_window_around_date(std::int64_t day, std::int32_t months_before,
                                                               std::int32_t months_after);
// The month count the launchers pass: 0 reads as 1, other values outside
// 1..6 as 6.
std::int32_t clamp_window_radius(std::int64_t value) noexcept;

// Whether any row grants free/busy access only.
bool calendar_rows_have_freebusy_access(const Rows& rows);

// The page's loading flag and the UTC wall-clock time loading began (ms
// since the epoch), each behind its own lock.
struct LoadingFlag {
  std::mutex lock;
  bool on = false;
};
struct LoadingStart {
  std::mutex lock;
  std::optional<std::int64_t> utc_ms;
};
// Sets the flag, then (never holding both locks) stamps the start with the
// system clock when `on`, or clears it.
void calendar_set_loading(LoadingFlag& flag, LoadingStart& start, bool on);

}  // namespace daxo_app_shared::veltan
