/*
 * Works out the span of days a month page loads, tells whether any calendar is shared at free/busy
 * access, and records when loading began.
 */
#include "core/veltan/sync/load_window.hpp"

#include "core/veltan/sync/free_busy.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::veltan {

namespace qt = daxo::quorrel_time;

// For 15 March with one month before and one after, `first` is 1 March, the start 1 February and
// the end 1 May, so February to April are covered. A day with no civil date gives 62 days from
// that day.
std::pair<std::int64_t, std::int64_t> month_window_around_date(std::int64_t day, std::int32_t months_before,
                                                               std::int32_t months_after) {
  const auto civil = qt::civil_from_days(day);
  if (!civil) return {day, day + 62};
  const std::int64_t first = day - (civil->day - 1);
  // The first day of the month `n` months from the date's, when supported.
  const auto month_start = [&](std::int64_t n) -> std::optional<std::int64_t> {
    const auto ym = qt::add_months(qt::YearMonth{civil->year, civil->month}, n);
    if (!ym) return std::nullopt;
    return qt::days_from_civil(ym->year, ym->month, 1);
  };
  std::int64_t start = first;
  // Widening before the negation and the + 1 keeps extreme 32-bit month counts from overflowing.
  if (months_before != 0) start = month_start(-static_cast<std::int64_t>(months_before)).value_or(first);
  const std::int64_t end = month_start(static_cast<std::int64_t>(months_after) + 1).value_or(first + 62);
  return {start, end};
}

std::int32_t clamp_window_radius(std::int64_t value) noexcept {
  if (value == 0) return 1;
  // Negative values go to the top of the range, not the bottom: -3 gives 6.
  if (value < 1 || value > 6) return 6;
  return static_cast<std::int32_t>(value);
}

bool calendar_rows_have_freebusy_access(const Rows& rows) {
  for (const Row& row : rows) {
    if (calendar_row_is_freebusy(row)) return true;
  }
  return false;
}

void calendar_set_loading(LoadingFlag& flag, LoadingStart& start, bool on) {
  {
    std::lock_guard guard(flag.lock);
    flag.on = on;
  }
  // The clock is read outside both locks. Between the two blocks another thread can see the new
  // flag with the old start time.
  const std::optional<std::int64_t> now = on ? std::optional<std::int64_t>(qt::system_now_ms()) : std::nullopt;
  std::lock_guard guard(start.lock);
  start.utc_ms = now;
}

}  // namespace daxo_app_shared::veltan
