// Strict, fixed-width readers of the date texts that recurrence lines and
// rules carry, and the writers of the forms they are written back in.
//
// Readers take the whole text: four-digit years 0001..9999, two-digit months,
// days, hours, minutes and seconds, nothing else. A text that does not match
// its pattern gives a `DateParseKind`; `date_parse_error` turns it into the
// program's error value with the parser's own description.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorrel_base/error.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::recurrence {

enum class DateParseKind : std::uint8_t {
  TooShort,      // the text ends before the pattern does
  Invalid,       // a character that the pattern does not allow
  OutOfRange,    // a field outside its range, or a date that does not exist
  TrailingText,  // text after the pattern's end
};

std::string_view date_parse_kind_text(DateParseKind kind);
daxo::Error date_parse_error(DateParseKind kind);

// A local wall time: days since 1970-01-01 and the second of the day.
struct WallTime {
  std::int64_t unix_day = 0;
  std::int32_t second_of_day = 0;
  std::int64_t seconds() const { return unix_day * 86400 + second_of_day; }
  static WallTime of_seconds(std::int64_t seconds);
  friend bool operator==(const WallTime&, const WallTime&) = default;
};

template <class T>
using DateParsed = std::variant<T, DateParseKind>;

// "%Y%m%d"
DateParsed<std::int64_t> parse_basic_date(std::string_view text);
// "%Y%m%dT%H%M%S"
DateParsed<WallTime> parse_basic_datetime(std::string_view text);
// "%Y%m%dT%H%M%SZ", a UTC date-time; the result counts seconds since 1970.
DateParsed<WallTime> parse_basic_utc(std::string_view text);
// "%Y-%m-%d"
DateParsed<std::int64_t> parse_iso_date(std::string_view text);
// "%Y-%m-%d %H:%M"
DateParsed<WallTime> parse_iso_minute(std::string_view text);

// Whether a day lies within 0001-01-01 .. 9999-12-31.
bool unix_day_in_four_digit_years(std::int64_t unix_day);

// The parts of a text between separators; empty parts kept (a trailing one too).
std::vector<std::string_view> split_text(std::string_view text, char separator);

// The wall time (seconds counted as if UTC) of an instant in a zone; null is UTC.
std::int64_t wall_of_instant(const daxo::quorrel_time::TimeZone* zone, std::int64_t instant);
// The instant of a wall time in a zone, the way the engine resolves a rule's
// wall times: in a gap the offset before the gap applies (02:30 on a
// spring-forward day is 03:30 of the new offset), in a fold the earlier
// instant.
std::int64_t instant_of_wall(const daxo::quorrel_time::TimeZone* zone, std::int64_t wall);

// "%Y%m%d" of a day, "%Y%m%dT%H%M%SZ" of an instant (whole seconds since
// 1970), through the program's date format writer.
std::string write_basic_date(std::int64_t unix_day);
std::string write_basic_utc(std::int64_t instant);

}  // namespace daxo_app_shared::recurrence
