// The date rules of event rows: where an event starts and ends, whether it is
// date-based (a special day), which local dates it covers, whether it meets a
// range of dates, and where it sits in a day column. Every view, index,
// density count, search result and export page asks these, so an event lands
// on the same days everywhere.
//
// Days are day numbers of the time-zone layer (day 1 = 0001-01-01). A zone is
// the time-zone layer's handle; null means UTC.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "quorrel_calendar_model/calendar_event.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo::quorrel_calendar_model {

using quorrel_time::TimeZone;

// Column 9 (0 when missing or malformed) and column 10 (the start instant
// when missing or malformed), neither trimmed.
std::int64_t event_row_start_ms(const EventRow& row) noexcept;
std::int64_t event_row_end_ms(const EventRow& row) noexcept;
// A date-based row: kind special day (column 5 read by event_kind_of), or a
// column 5 of exactly "recurrence_clone" or "recurrence_exception" in a row
// of at least 32 columns whose columns 30 and 31 are both non-empty.
bool event_row_is_special_day(const EventRow& row) noexcept;
// Empty id or status exactly "cancelled": kept, but never indexed.
bool event_row_is_indexed(const EventRow& row) noexcept;

// First and last (inclusive) local date of a row in `zone`. A special day
// takes columns 30 and 31 (the end exclusive; none when the end is not after
// the first date or a date does not parse); any other row the local date of
// its start and of the later of start and end minus 1 ms.
std::optional<std::int64_t> event_row_start_date(const EventRow& row, const TimeZone* zone);
std::optional<std::int64_t> event_row_last_date(const EventRow& row, const TimeZone* zone);
// Both at once, reading each column once (the index build's hot path).
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> event_row_dates(const EventRow& row,
                                                                                     const TimeZone* zone);
bool event_row_covers_date(const EventRow& row, const TimeZone* zone, std::int64_t day);
bool event_row_overlaps_dates(const EventRow& row, const TimeZone* zone, std::int64_t first_day,
                              std::int64_t last_day);

// The same rules on a record (read from its columns).
inline std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> event_dates(const CalendarEvent& event,
                                                                                        const TimeZone* zone) {
  return event_row_dates(event.columns, zone);
}

// Where an event sits in the day column of `day`: (start hour, end hour) in
// 0..24. Hours are the wall-clock times of the clipped ends on that date, the
// next day's start counting as 24, so an event keeps its printed times on
// 23- and 25-hour days. When a fold puts the wall-clock end at or before the
// start although real time passed, the end is the start plus the real
// duration. A zero-length result grows to 15 minutes. None when the event
// misses the day or the day does not exist in the zone.
std::optional<std::pair<float, float>> event_time_span_local(std::int64_t start_ms, std::int64_t end_ms,
                                                             std::int64_t day, const TimeZone* zone);

// The first instant after `day` that begins a later date: the start of the
// next date the zone did not skip (none past a few skipped dates or the
// supported range).
std::optional<std::int64_t> next_day_start_in_zone(std::int64_t day, const TimeZone* zone);

// The local day of an instant counted in days since 1970-01-01, for the
// calendar service client's date filters; an instant whose local date is
// unsupported falls back to its UTC day.
std::function<std::int64_t(std::int64_t)> unix_local_day_of(const TimeZone* zone);

}  // namespace daxo::quorrel_calendar_model
