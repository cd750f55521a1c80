// Free/busy time of calendars shared with the user at free/busy access only:
// their busy intervals over a span, asked of the calendar service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/veltan/request_core/request_core.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::veltan {

struct FreeBusySubject {
  std::string kind;
  std::string id;
};

struct BusyIntervalReply {
  std::string subject;  // trimmed
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  friend bool operator==(const BusyIntervalReply&, const BusyIntervalReply&) = default;
};

// Whether a calendar row grants free/busy access only: at least 16 columns
// and column 15, trimmed, "freebusy" (ASCII case ignored).
bool calendar_row_is_freebusy(const Row& row);
// The trimmed ids of the free/busy rows, in row order (blank ids skipped).
std::vector<std::string> freebusy_calendar_ids(const Rows& rows);
// ("calendar", id) per id.
std::vector<FreeBusySubject> freebusy_subjects(const std::vector<std::string>& calendar_ids);

// One reply row: subject column 2 (trimmed; empty when the row is shorter),
// start column 4, end column 5 (trimmed signed decimals). None when either
// end is missing or not a number.
std::optional<BusyIntervalReply> next_busy_interval(const Row& row);
std::vector<BusyIntervalReply> collect_busy_intervals(const Rows& rows);

// Subjects whose kind or id is blank are not sent; the others go untrimmed.
daxo::async::Task<daxo::Result<std::vector<BusyIntervalReply>>> veltan_free_busy_query(
    VeltanClient client, std::int64_t span_start_ms, std::int64_t span_end_ms, std::vector<FreeBusySubject> subjects);

}  // namespace daxo_app_shared::veltan
