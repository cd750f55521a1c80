// Dates and instants as texts in the user's language: the zoned date-time
// items of a strftime format with the month and weekday names of the
// current language, the weekday date label, date ranges, the "When" line of
// an event row. Placeholders are filled with `fill_placeholder` (languages).
//
// Formats are parsed by our own item parser (quorrel_time/date_format.hpp),
// never by the C library, whose names follow the process locale. Offsets are
// the time-zone layer's offset at each instant, so a label follows the zone's
// rules (also after 2037) and each end of a range takes its own offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_time/date_format.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/quorrelCalendar/event_rows.hpp"

namespace daxo_app_shared::host {

namespace qt = daxo::quorrel_time;

// An instant as its UTC wall-clock date-time plus the milliseconds it came from.
struct UtcDateTime {
  std::int64_t utc_ms = 0;
  qt::LocalDateTime utc;
  friend bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
};

// A UTC date-time with the total offset of a zone at that instant.
struct ZonedDateTime {
  qt::LocalDateTime utc;
  std::int32_t offset_secs = 0;
};

// The zoned date-time of an instant in `zone` (null: UTC); none outside the
// supported dates.
std::optional<ZonedDateTime> zoned_at(const qt::TimeZone* zone, std::int64_t utc_ms);
// The wall-clock date-time of a zoned date-time; none when the offset lies
// outside one day either way or the local date is not supported.
std::optional<qt::LocalDateTime> local_of(const ZonedDateTime& when);

// The items of `format` for `when`, with %b/%h, %B, %a and %A turned into the
// literal names of the local date in the current language (read from the
// settings at every call). Other fields stay as parsed, so %p is "AM"/"PM".
std::vector<qt::DateFormatItem> localized_datetime_items(std::string_view format, const ZonedDateTime& when);
// `when` written with `format` in the current language; the empty text when
// the offset or date cannot be written.
std::string format_local_date_label(std::string_view format, const ZonedDateTime& when);
// The instant written with `format` in `zone` (null: UTC).
std::string format_local_date_label(std::string_view format, const qt::TimeZone* zone, std::int64_t utc_ms);

// "%a %-d %b %Y" of a day number in the current language ("Mon 3 Feb 2025").
std::string weekday_date_label(std::int64_t day);
// One weekday date label, or "first – last" (blanks around an en dash).
std::string date_range_label(std::int64_t first, std::int64_t last);

// Decimal Unix milliseconds, trimmed of Unicode white space, with an
// optional sign; none for an empty text, a lone sign, any other character,
// a value beyond 64 bits or a date outside the supported range.
std::optional<UtcDateTime> utc_datetime_from_millis(std::string_view text);

// The "When" line of an event row in `zone` (null: UTC): special days and
// all-day events as a date range followed by " · All-day", timed events as
// the date and both times (two lines). Empty when the start is missing or
// not a number.
std::string event_when_label(const daxo::quorrel_widgets::calendar::EventRow& row, const qt::TimeZone* zone);

}  // namespace daxo_app_shared::host
