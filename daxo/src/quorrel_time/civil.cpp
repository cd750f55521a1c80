/*
 * Converts between civil dates, day numbers, millisecond counts and text. The public functions
 * check their input against the supported range and then call the unchecked arithmetic in
 * `detail`, which counts from 1970, so kUnixEpochDay is added or subtracted at that border. Text
 * parsing moves one shared position through the string, piece by piece, and ends in
 * days_from_civil, so a parsed date passes the same checks as one given in numbers.
 */
#include "quorrel_time/civil.hpp"

#include <cstdio>

#include "quorrel_time/civil_math.hpp"

namespace daxo::quorrel_time {

// Also right for zero and negative years, since a remainder is zero for a multiple of either sign:
// -4 and 0 are leap years, 1900 is not, 2000 is.
bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Guards the table index. The 0 also lets days_from_civil refuse month 13 without a test of its
  // own, because every day from 1 up exceeds it.
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
}

std::int64_t min_day() {
  static const std::int64_t day = detail::unix_days_from_civil(kMinYear, 1, 1) + kUnixEpochDay;
  return day;
}

std::int64_t max_day() {
  static const std::int64_t day = detail::unix_days_from_civil(kMaxYear, 12, 31) + kUnixEpochDay;
  return day;
}

bool day_in_range(std::int64_t day) { return day >= min_day() && day <= max_day(); }

std::optional<std::int64_t> days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  // Day 0 must be refused here: the unchecked arithmetic subtracts 1 from an unsigned day.
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  return detail::unix_days_from_civil(year, month, day) + kUnixEpochDay;
}

std::optional<CivilDate> civil_from_days(std::int64_t day) {
  if (!day_in_range(day)) return std::nullopt;
  return detail::civil_from_unix_days(day - kUnixEpochDay);
}

unsigned weekday_of(std::int64_t day) {
  // Day 1 (0001-01-01) was a Monday.
  std::int64_t r = (day - 1) % 7;
  // C++ remainders take the sign of the dividend, so days before day 1 need lifting into 0..6. Day
  // 0 gives -1, then 6, a Sunday; day 719163 gives 719162 % 7 = 3, a Thursday.
  if (r < 0) r += 7;
  return static_cast<unsigned>(r);
}

std::optional<YearMonth> add_months(YearMonth ym, std::int64_t n) {
  if (ym.month < 1 || ym.month > 12 || ym.year < kMinYear || ym.year > kMaxYear) return std::nullopt;
  // Bound n before the arithmetic so it cannot overflow.
  constexpr std::int64_t kSpan = (kMaxYear - kMinYear + 1) * 12;
  if (n > kSpan || n < -kSpan) return std::nullopt;
  // Counts months from January of year 0, so the floored division below leaves a remainder of
  // 0..11 even for negative counts. Year 0 month 1 with n = -13 gives index -13, year -2 and month
  // -13 + 24 + 1 = 12.
  std::int64_t index = ym.year * 12 + static_cast<std::int64_t>(ym.month - 1) + n;
  std::int64_t year = detail::floor_div(index, 12);
  auto month = static_cast<unsigned>(index - year * 12 + 1);
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  return YearMonth{year, month};
}

std::int64_t utc_day_of_ms(std::int64_t utc_ms) {
  return detail::floor_div(utc_ms, kMsPerDay) + kUnixEpochDay;
}

bool instant_in_range(std::int64_t utc_ms) { return day_in_range(utc_day_of_ms(utc_ms)); }

// Does not check its fields; a second_of_day of 86400 simply lands on the next midnight.
std::int64_t local_ms_of(const LocalDateTime& local) {
  return (local.day - kUnixEpochDay) * kMsPerDay + static_cast<std::int64_t>(local.second_of_day) * 1000 +
         local.millisecond;
}

std::optional<LocalDateTime> local_datetime_of_ms(std::int64_t local_ms) {
  std::int64_t day = utc_day_of_ms(local_ms);
  // Must come before the multiplication below, which could overflow for a day near the 64-bit
  // millisecond limits.
  if (!day_in_range(day)) return std::nullopt;
  // The day was rounded down, so this is 0..86399999 even before 1970: -1 ms falls on day 719162
  // and leaves 86399999, which is second 86399 and millisecond 999.
  std::int64_t in_day = local_ms - (day - kUnixEpochDay) * kMsPerDay;
  return LocalDateTime{day, static_cast<std::int32_t>(in_day / 1000),
                       static_cast<std::int32_t>(in_day % 1000)};
}

namespace {

// Reads one to `max` digits at `pos`; none when there is no digit.
std::optional<std::int64_t> digits(std::string_view text, std::size_t& pos, std::size_t max) {
  std::size_t start = pos;
  std::int64_t value = 0;
  // Digits beyond `max` stay unread, and the caller's next separator or end check then fails: in
  // "2024-001-01" the month takes "00" and the next character is '1', not '-'. The small limits
  // passed in also keep `value` from overflowing.
  while (pos < text.size() && pos - start < max && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return value;
}

bool take(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// Leaves `pos` just after the day and does not look further, so each caller decides what may
// follow: the end of the text or a 'T'.
std::optional<std::int64_t> parse_date_at(std::string_view text, std::size_t& pos) {
  bool negative = take(text, pos, '-');
  auto year = digits(text, pos, 6);
  if (!year || !take(text, pos, '-')) return std::nullopt;
  auto month = digits(text, pos, 2);
  if (!month || !take(text, pos, '-')) return std::nullopt;
  auto day = digits(text, pos, 2);
  if (!day) return std::nullopt;
  return days_from_civil(negative ? -*year : *year, static_cast<unsigned>(*month),
                         static_cast<unsigned>(*day));
}

void append_date(std::string& out, const CivilDate& c) {
  char buffer[32];
  // The sign is printed apart from the number because a width of 4 would count it: -1 would come
  // out as "-001" instead of "-0001".
  std::int64_t year = c.year < 0 ? -c.year : c.year;
  std::snprintf(buffer, sizeof buffer, "%s%04lld-%02u-%02u", c.year < 0 ? "-" : "",
                static_cast<long long>(year), c.month, c.day);
  out += buffer;
}

}  // namespace

std::optional<std::int64_t> parse_date_text(std::string_view text) {
  std::size_t pos = 0;
  auto day = parse_date_at(text, pos);
  if (!day || pos != text.size()) return std::nullopt;
  return day;
}

std::string format_date_text(std::int64_t day) {
  std::string out;
  if (auto c = civil_from_days(day)) append_date(out, *c);
  return out;
}

std::optional<LocalDateTime> parse_local_datetime_text(std::string_view text) {
  std::size_t pos = 0;
  auto day = parse_date_at(text, pos);
  if (!day || !take(text, pos, 'T')) return std::nullopt;
  auto hour = digits(text, pos, 2);
  if (!hour || !take(text, pos, ':')) return std::nullopt;
  auto minute = digits(text, pos, 2);
  if (!minute || !take(text, pos, ':')) return std::nullopt;
  auto second = digits(text, pos, 2);
  if (!second || pos != text.size()) return std::nullopt;
  // Two digits can reach 99, so the limits are checked here. A leap second written as 60 is
  // refused, and the largest accepted time is second 86399.
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return LocalDateTime{*day, static_cast<std::int32_t>(*hour * 3600 + *minute * 60 + *second), 0};
}

std::string format_local_datetime_text(const LocalDateTime& local) {
  auto c = civil_from_days(local.day);
  if (!c || local.second_of_day < 0 || local.second_of_day >= kSecondsPerDay) return {};
  std::string out;
  append_date(out, *c);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "T%02d:%02d:%02d", local.second_of_day / 3600,
                local.second_of_day / 60 % 60, local.second_of_day % 60);
  out += buffer;
  return out;
}

}  // namespace daxo::quorrel_time
