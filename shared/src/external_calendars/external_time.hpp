// Dates and instants of the connected-calendar cache: the in-memory instant,
// its stored text form, the RFC 3339 reader, and the start of a day in a zone.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/recurrence/date_text.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::external_calendars {

// A UTC instant: whole seconds since 1970-01-01T00:00:00Z and nanoseconds
// within that second (0..999,999,999). Ordered by time.
struct UtcInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  static UtcInstant of_ms(std::int64_t ms);
  // Milliseconds since 1970, sub-millisecond parts cut off towards the past.
  std::int64_t ms() const { return seconds * 1000 + nanos / 1000000; }
  friend auto operator<=>(const UtcInstant&, const UtcInstant&) = default;
};

// The stored form: "%Y-%m-%dT%H:%M:%S.mmmZ", milliseconds cut off (never
// rounded), always "Z"; 24 characters for years 0000..9999, so text order is
// time order.
std::string utc_to_rfc3339(UtcInstant instant);
// The form sent in requests: "%Y-%m-%dT%H:%M:%S", a fraction only when there
// is one (3, 6 or 9 digits, the fewest that hold it exactly), then "+00:00".
std::string datetime_to_rfc3339(UtcInstant instant);

// Any RFC 3339 date-time: "T", "t" or a space between date and time, an
// optional fraction of any length (digits beyond nanoseconds are cut off), and
// "Z", "z" or a numeric offset; converted to UTC. A leap second (second 60) is
// read as the first instant of the next minute.
recurrence::DateParsed<UtcInstant> parse_rfc3339(std::string_view text);
// The program's error for a failed date parse, with the parser's description.
daxo::Error error_from_date_parse(recurrence::DateParseKind kind);
// parse_rfc3339 with its failure turned into that error.
daxo::Result<UtcInstant> read_rfc3339(std::string_view text);

// "%Y-%m-%d" of a day number, and its strict reader (four-digit year,
// two-digit month and day).
std::string date_text(std::int64_t day);
recurrence::DateParsed<std::int64_t> parse_date(std::string_view text);

// Where `day` starts in `zone` (null is UTC): the first of its local 00:00,
// 01:00, 02:00 and 03:00 that exists, the earlier instant when it occurs
// twice; 00:00 read as UTC when none exists.
UtcInstant day_start_in_zone(std::int64_t day, const daxo::quorrel_time::TimeZone* zone);

}  // namespace daxo_app_shared::external_calendars
