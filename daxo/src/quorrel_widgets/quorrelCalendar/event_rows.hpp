// Event rows as the calendar service sends them (positional text columns) and
// the rules that turn a row into local dates and day-column hours. Every
// view, index and density count uses these rules, so an event lands on the
// same days everywhere.
//
// Days are day numbers of the time-zone layer (day 1 = 0001-01-01). A zone is
// the time-zone layer's handle; null means UTC.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorrel_time/time_zone.hpp"

namespace daxo::quorrel_widgets::calendar {

using quorrel_time::TimeZone;

// A calendar or event row: texts by column. A column beyond the end reads as
// the empty text.
using EventRow = std::vector<std::string>;
using CalendarRow = std::vector<std::string>;

inline constexpr std::size_t kEventRowColumns = 32;

// The column's text, or the empty text past the end of the row.
std::string_view row_column(const std::vector<std::string>& row, std::size_t column) noexcept;
// ASCII white space trimmed from both ends.
std::string_view trim_ascii(std::string_view text) noexcept;
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept;

// Cuts a row to 32 columns or pads it with empty texts.
void row_resize_32(EventRow& row);

// A signed decimal integer: an optional "+" or "-" and one or more digits,
// nothing else, within the 64-bit range.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text) noexcept;
// Column 9 (0 when missing or malformed) and column 10 (the start instant
// when missing or malformed), neither trimmed.
std::int64_t event_row_start_ms(const EventRow& row) noexcept;
std::int64_t event_row_end_ms(const EventRow& row) noexcept;
// A date-based row: kind "special_day" (trimmed, any case), or exactly
// "recurrence_clone"/"recurrence_exception" in a full row whose columns 30
// and 31 are both non-empty.
bool event_row_is_special_day(const EventRow& row) noexcept;
// Empty id or status exactly "cancelled": kept, but never indexed.
bool event_row_is_indexed(const EventRow& row) noexcept;

// A row held by the store, with the zone it was last indexed in.
struct EventEntry {
  EventRow row;
  const TimeZone* zone = nullptr;
  // The row's fingerprint for the day signatures, computed once when the
  // entry is first indexed (0: not yet). Not part of equality.
  std::uint64_t fingerprint = 0;
  friend bool operator==(const EventEntry& a, const EventEntry& b) { return a.zone == b.zone && a.row == b.row; }
};

// First and last (inclusive) local date of an entry in its zone. A special
// day takes columns 30 and 31 (the end exclusive); any other row the local
// date of its start and of the later of start and end minus 1 ms.
std::optional<std::int64_t> event_row_start_date(const EventEntry& entry);
std::optional<std::int64_t> event_row_last_date(const EventEntry& entry);
// Both at once, reading each column once (the index build's hot path).
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> event_row_dates(const EventEntry& entry);
bool event_row_covers_date(const EventEntry& entry, std::int64_t day);
bool event_row_overlaps_dates(const EventEntry& entry, std::int64_t first_day, std::int64_t last_day);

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

}  // namespace daxo::quorrel_widgets::calendar
