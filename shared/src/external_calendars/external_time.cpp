/*
 * Turns calendar instants and dates into text and back. An instant is whole seconds since the Unix
 * epoch plus a nanosecond part that counts forward, while plain dates are day numbers on the time
 * library's own count, so qt::kUnixEpochDay is added or subtracted wherever the two meet. Parsing
 * runs left to right through small readers sharing one position and one failure kind, and the
 * first failure ends it. Nothing is kept between calls.
 */
#include "external_calendars/external_time.hpp"

#include <cstdio>

#include "quorrel_time/civil.hpp"
#include "quorrel_time/date_format.hpp"

namespace daxo_app_shared::external_calendars {

namespace qt = daxo::quorrel_time;
using recurrence::DateParsed;
using recurrence::DateParseKind;

namespace {

// Rounds toward negative infinity, where C++ division truncates toward zero. For -1 and 1000, the
// quotient 0 with remainder -1 is lowered to -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string instant_text(UtcInstant instant, std::string_view zone_suffix) {
  // Flooring keeps the second of the day non-negative before 1970: -1 seconds gives day -1 and
  // second 86399, written as 23:59:59 on the previous date.
  const std::int64_t day = floor_div(instant.seconds, qt::kSecondsPerDay);
  const std::int64_t second_of_day = instant.seconds - day * qt::kSecondsPerDay;
  std::string out = qt::format_date_text(qt::kUnixEpochDay + day);
  const auto millis = static_cast<unsigned>(instant.nanos / 1000000);
  if (millis > 999) {
    // Nanos past a second: written as they are, as before.
    char wide[32];
    std::snprintf(wide, sizeof wide, "T%02d:%02d:%02d.%03u", static_cast<int>(second_of_day / 3600),
                  static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60), millis);
    out += wide;
    out += zone_suffix;
    return out;
  }
  // "Thh:mm:ss.mmm" (the second of the day is 0 to 86399).
  char time[] = "T00:00:00.000";
  qt::put_fixed_digits(time + 1, static_cast<std::uint64_t>(second_of_day / 3600), 2);
  qt::put_fixed_digits(time + 4, static_cast<std::uint64_t>(second_of_day / 60 % 60), 2);
  qt::put_fixed_digits(time + 7, static_cast<std::uint64_t>(second_of_day % 60), 2);
  qt::put_fixed_digits(time + 10, millis, 3);
  out.append(time, sizeof time - 1);
  out += zone_suffix;
  return out;
}

// Reads exactly `width` digits at `pos`.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t width, int& value, DateParseKind& fail) {
  // Length is checked before content, so a short field reports TooShort even if it also holds a
  // non-digit. The position moves only on success.
  if (pos + width > text.size()) {
    fail = DateParseKind::TooShort;
    return false;
  }
  value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') {
      fail = DateParseKind::Invalid;
      return false;
    }
    value = value * 10 + (c - '0');
  }
  pos += width;
  return true;
}

// `allowed` is a set of alternatives, of which exactly one character is consumed.
bool expect_char(std::string_view text, std::size_t& pos, std::string_view allowed, DateParseKind& fail) {
  if (pos >= text.size()) {
    fail = DateParseKind::TooShort;
    return false;
  }
  if (allowed.find(text[pos]) == std::string_view::npos) {
    fail = DateParseKind::Invalid;
    return false;
  }
  ++pos;
  return true;
}

// "%Y-%m-%d" at `pos`; the day number.
bool read_date(std::string_view text, std::size_t& pos, std::int64_t& day, DateParseKind& fail) {
  int year = 0, month = 0, mday = 0;
  if (!read_digits(text, pos, 4, year, fail) || !expect_char(text, pos, "-", fail) ||
      !read_digits(text, pos, 2, month, fail) || !expect_char(text, pos, "-", fail) ||
      !read_digits(text, pos, 2, mday, fail)) {
    return false;
  }
  // The digits alone do not make a date; a month and day with no day number end here as
  // OutOfRange.
  const auto d = qt::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(mday));
  if (!d) {
    fail = DateParseKind::OutOfRange;
    return false;
  }
  day = *d;
  return true;
}

}  // namespace

UtcInstant UtcInstant::of_ms(std::int64_t ms) {
  const std::int64_t seconds = floor_div(ms, 1000);
  // The remainder is never negative: -1 ms becomes second -1 with 999000000 nanos.
  return UtcInstant{seconds, static_cast<std::uint32_t>((ms - seconds * 1000) * 1000000)};
}

// Digits below the millisecond are cut off, not rounded.
std::string utc_to_rfc3339(UtcInstant instant) { return instant_text(instant, "Z"); }

std::string datetime_to_rfc3339(UtcInstant instant) {
  // Zero nanos guarantee a three-digit fraction, so the four characters removed next are known.
  std::string out = instant_text(UtcInstant{instant.seconds, 0}, "");
  out.resize(out.size() - 4);  // the ".000" of the whole second
  if (instant.nanos != 0) {
    char fraction[16];
    // Uses the shortest of 3, 6 or 9 digits that loses nothing: 500000000 gives ".500", 1500000
    // gives ".001500" and 1500 gives ".000001500". Zero nanos write no fraction.
    if (instant.nanos % 1000000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03u", instant.nanos / 1000000);
    } else if (instant.nanos % 1000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06u", instant.nanos / 1000);
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09u", instant.nanos);
    }
    out += fraction;
  }
  out += "+00:00";
  return out;
}

std::string date_text(std::int64_t day) { return qt::format_date_text(day); }

DateParsed<std::int64_t> parse_date(std::string_view text) {
  std::size_t pos = 0;
  std::int64_t day = 0;
  // Read only after a reader has returned false, and each failing path sets it first.
  DateParseKind fail{};
  if (!read_date(text, pos, day, fail)) return fail;
  if (pos != text.size()) return DateParseKind::TrailingText;
  return day;
}

DateParsed<UtcInstant> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  std::int64_t day = 0;
  DateParseKind fail{};
  int hour = 0, minute = 0, second = 0;
  if (!read_date(text, pos, day, fail) || !expect_char(text, pos, "Tt ", fail) ||
      !read_digits(text, pos, 2, hour, fail) || !expect_char(text, pos, ":", fail) ||
      !read_digits(text, pos, 2, minute, fail) || !expect_char(text, pos, ":", fail) ||
      !read_digits(text, pos, 2, second, fail)) {
    return fail;
  }
  // Second 60 is accepted in any minute, not just the last of a day.
  if (hour > 23 || minute > 59 || second > 60) return DateParseKind::OutOfRange;
  std::uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    // The first digit is worth 100000000 nanos. After nine digits the scale reaches 0, so further
    // digits are consumed but add nothing, and the sum stays below one second.
    std::uint32_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == first) return pos == text.size() ? DateParseKind::TooShort : DateParseKind::Invalid;
  }
  // A zone is required; text ending after the time is TooShort.
  if (pos >= text.size()) return DateParseKind::TooShort;
  std::int64_t offset = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const bool east = text[pos] == '+';
    ++pos;
    int oh = 0, om = 0;
    if (!read_digits(text, pos, 2, oh, fail) || !expect_char(text, pos, ":", fail) ||
        !read_digits(text, pos, 2, om, fail)) {
      return fail;
    }
    if (oh > 23 || om > 59) return DateParseKind::OutOfRange;
    offset = (oh * 3600 + om * 60) * (east ? 1 : -1);
  } else {
    return DateParseKind::Invalid;
  }
  if (pos != text.size()) return DateParseKind::TrailingText;
  if (second == 60) nanos = 0;  // the leap second reads as the next minute's first instant
  // The offset is subtracted because local time east of UTC is ahead: 10:00:00+02:00 has offset
  // 7200 and gives 08:00:00 UTC. A second of 60 carries into the next minute, hour or day through
  // the same sum.
  const std::int64_t seconds =
      (day - qt::kUnixEpochDay) * qt::kSecondsPerDay + hour * 3600 + minute * 60 + second - offset;
  return UtcInstant{seconds, nanos};
}

daxo::Error error_from_date_parse(DateParseKind kind) { return recurrence::date_parse_error(kind); }

daxo::Result<UtcInstant> read_rfc3339(std::string_view text) {
  auto parsed = parse_rfc3339(text);
  if (auto* kind = std::get_if<DateParseKind>(&parsed)) return error_from_date_parse(*kind);
  return std::get<UtcInstant>(parsed);
}

// Tries 00:00, 01:00, 02:00 and 03:00 local time and takes the first that resolves, using its
// earlier instant. A day whose midnight yields no instant can therefore start at 01:00.
UtcInstant day_start_in_zone(std::int64_t day, const qt::TimeZone* zone) {
  if (const auto civil = qt::civil_from_days(day)) {
    for (unsigned hour = 0; hour < 4; ++hour) {
      if (auto earlier = qt::local_datetime_resolve(zone, civil->year, civil->month, civil->day, hour).earlier())
        return UtcInstant::of_ms(*earlier);
    }
  }
  // Falls back to midnight UTC when the day has no civil date or none of the four hours resolves.
  return UtcInstant{(day - qt::kUnixEpochDay) * qt::kSecondsPerDay, 0};
}

}  // namespace daxo_app_shared::external_calendars
