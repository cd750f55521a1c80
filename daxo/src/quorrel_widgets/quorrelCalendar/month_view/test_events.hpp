// Rows the month view's tests put into a calendar store.
#pragma once

#include <cstdint>
#include <string>

#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo::quorrel_widgets::calendar::testing_rows {

// Milliseconds since 1970 (UTC) of `hour`:`minute` on `day`.
inline std::int64_t utc_ms(std::int64_t day, std::int64_t hour, std::int64_t minute = 0) {
  return (day - quorrel_time::kUnixEpochDay) * quorrel_time::kMsPerDay + hour * 3600000LL + minute * 60000LL;
}

// An event of calendar `calendar_id` titled `title` (its id when empty).
inline EventRow event(const std::string& id, std::int64_t start, std::int64_t end, const std::string& calendar_id = "c",
                      const std::string& title = "", bool all_day = false) {
  EventRow row(32);
  row[0] = id;
  row[1] = calendar_id;
  row[6] = title.empty() ? id : title;
  row[9] = std::to_string(start);
  row[10] = std::to_string(end);
  row[11].assign(1, all_day ? '1' : '0');
  return row;
}

// A calendar with the user's access role and an optional colour.
inline CalendarRow calendar(const std::string& id, const std::string& role, const std::string& colour = "") {
  CalendarRow row(16);
  row[0] = id;
  row[7] = colour;
  row[15] = role;
  return row;
}

}  // namespace daxo::quorrel_widgets::calendar::testing_rows
