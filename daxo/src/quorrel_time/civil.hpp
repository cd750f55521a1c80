// Civil dates of the proleptic Gregorian calendar as 64-bit day numbers.
//
// Day 1 is 0001-01-01 (so 1970-01-01 is day 719163). The supported dates run
// from -262143-01-01 to 262142-12-31; every conversion whose result would
// leave that range gives none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace daxo::quorrel_time {

inline constexpr std::int64_t kMinYear = -262143;
inline constexpr std::int64_t kMaxYear = 262142;
// Day number of 1970-01-01.
inline constexpr std::int64_t kUnixEpochDay = 719163;
inline constexpr std::int64_t kSecondsPerDay = 86400;
inline constexpr std::int64_t kMsPerDay = 86400000;

struct CivilDate {
  std::int64_t year = 1;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

struct YearMonth {
  std::int64_t year = 1;
  unsigned month = 1;  // 1..12
  friend bool operator==(const YearMonth&, const YearMonth&) = default;
};

// A wall-clock date-time without a zone: day number, second of the day
// (0..86399) and millisecond (0..999).
struct LocalDateTime {
  std::int64_t day = kUnixEpochDay;
  std::int32_t second_of_day = 0;
  std::int32_t millisecond = 0;
  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

bool is_leap_year(std::int64_t year);
// 28..31; 0 for a month outside 1..12.
unsigned days_in_month(std::int64_t year, unsigned month);

// First and last supported day numbers.
std::int64_t min_day();
std::int64_t max_day();
bool day_in_range(std::int64_t day);

// The day number of a real date in the supported range, else none
// ("2023-02-29" and month 13 are none).
std::optional<std::int64_t> days_from_civil(std::int64_t year, unsigned month, unsigned day);
std::optional<CivilDate> civil_from_days(std::int64_t day);
// 0 = Monday .. 6 = Sunday, for any day number.
unsigned weekday_of(std::int64_t day);
// The year-month `n` months after `ym` (before it when n < 0); none outside
// the supported years or when `ym` is not a valid month.
std::optional<YearMonth> add_months(YearMonth ym, std::int64_t n);

// Instants (milliseconds since 1970-01-01T00:00:00Z) and day numbers. The UTC
// day of an instant rounds towards minus infinity: -1 ms is 1969-12-31.
std::int64_t utc_day_of_ms(std::int64_t utc_ms);
// Whether the instant's UTC date is a supported date.
bool instant_in_range(std::int64_t utc_ms);
// Milliseconds of the wall-clock time counted as if it were UTC (exact for
// every supported date).
std::int64_t local_ms_of(const LocalDateTime& local);
// The wall-clock date-time of a local millisecond count, none outside the
// supported dates.
std::optional<LocalDateTime> local_datetime_of_ms(std::int64_t local_ms);

// "%Y-%m-%d": the whole text (callers trim). The year takes an optional "-"
// and one to six digits; month and day one or two digits. The date must be
// real and supported.
std::optional<std::int64_t> parse_date_text(std::string_view text);
// Zero-padded "%Y-%m-%d" (the year has at least four digits and a "-" when
// negative); the empty text for a day outside the supported range.
std::string format_date_text(std::int64_t day);

// "%Y-%m-%dT%H:%M:%S" by the same rules; hour, minute and second take one or
// two digits (hour 0..23, minute and second 0..59). The millisecond is 0.
std::optional<LocalDateTime> parse_local_datetime_text(std::string_view text);
// Zero-padded "%Y-%m-%dT%H:%M:%S" (milliseconds dropped); the empty text for a
// date outside the supported range or a second of the day outside 0..86399.
std::string format_local_datetime_text(const LocalDateTime& local);

}  // namespace daxo::quorrel_time
