/*
 * Reads fixed-width date texts into day numbers or wall times, writes them back, and converts
 * between wall times and instants in a zone. Readers check the shape first and the ranges second,
 * then turn the fields into days since 1970-01-01. Calls into the time library need two changes of
 * unit: its day count is offset by kUnixEpochDay, and its zone functions take milliseconds where
 * this code counts seconds.
 */
#include "core/recurrence/date_text.hpp"

#include <optional>
#include <vector>

#include "quorrel_time/civil.hpp"
#include "quorrel_time/civil_math.hpp"
#include "quorrel_time/date_format.hpp"

namespace daxo_app_shared::recurrence {

namespace qt = daxo::quorrel_time;

namespace {

constexpr std::int64_t kFirstDay = qt::detail::unix_days_from_civil(1, 1, 1);
constexpr std::int64_t kLastDay = qt::detail::unix_days_from_civil(9999, 12, 31);

// The fields of one pattern: 'Y' four digits, 'm' 'd' 'H' 'M' 'S' two, any
// other character a literal.
struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The order of the tests matters: year and month are known to be in range before days_in_month is
// asked. Hour 24 and second 60 are refused. Fields a pattern lacks stay 0, which passes for the
// time fields.
bool fields_in_range(const Fields& f) {
  return !(f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1 ||
           f.day > static_cast<int>(qt::days_in_month(f.year, static_cast<unsigned>(f.month))) || f.hour > 23 ||
           f.minute > 59 || f.second > 59);
}

// Shape errors win over range errors. With "Ymd", "2024023" is TooShort, "20240230" is OutOfRange,
// and "202402301" is TrailingText although its day does not exist either.
std::variant<Fields, DateParseKind> read_fields(std::string_view text, std::string_view pattern) {
  Fields f;
  std::size_t at = 0;
  for (char p : pattern) {
    // Case matters here: 'm' is the month and 'M' the minute. 'T', 'Z', '-', ':' and the space
    // have width 0 and must match exactly.
    const int width = p == 'Y' ? 4 : (p == 'm' || p == 'd' || p == 'H' || p == 'M' || p == 'S') ? 2 : 0;
    if (width == 0) {
      if (at >= text.size()) return DateParseKind::TooShort;
      if (text[at] != p) return DateParseKind::Invalid;
      ++at;
      continue;
    }
    int value = 0;
    for (int i = 0; i < width; ++i, ++at) {
      if (at >= text.size()) return DateParseKind::TooShort;
      const char c = text[at];
      if (c < '0' || c > '9') return DateParseKind::Invalid;
      value = value * 10 + (c - '0');
    }
    switch (p) {
      case 'Y': f.year = value; break;
      case 'm': f.month = value; break;
      case 'd': f.day = value; break;
      case 'H': f.hour = value; break;
      case 'M': f.minute = value; break;
      default: f.second = value; break;
    }
  }
  if (at != text.size()) return DateParseKind::TrailingText;
  if (!fields_in_range(f)) return DateParseKind::OutOfRange;
  return f;
}

// "YYYYMMDDTHHMMSS" read at once when it is fifteen characters of that
// shape (digits and the "T"); any other text goes through read_fields, so
// both give the same result for every text.
std::optional<Fields> basic_datetime_fields(std::string_view text) {
  if (text.size() != 15 || text[8] != 'T') return std::nullopt;
  int digits[15];
  for (std::size_t i = 0; i < 15; ++i) {
    if (i == 8) continue;
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    digits[i] = c - '0';
  }
  // digits[8] is never filled in, so a range given to number() must not cross index 8; the calls
  // below use 0 to 7 and 9 to 14.
  auto number = [&digits](std::size_t from, std::size_t width) {
    int value = 0;
    for (std::size_t i = from; i < from + width; ++i) value = value * 10 + digits[i];
    return value;
  };
  return Fields{number(0, 4), number(4, 2), number(6, 2), number(9, 2), number(11, 2), number(13, 2)};
}

DateParsed<std::int64_t> read_date(std::string_view text, std::string_view pattern) {
  auto fields = read_fields(text, pattern);
  if (auto* kind = std::get_if<DateParseKind>(&fields)) return *kind;
  const Fields& f = std::get<Fields>(fields);
  return qt::detail::unix_days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
}

DateParsed<WallTime> read_wall(std::string_view text, std::string_view pattern) {
  std::variant<Fields, DateParseKind> fields = Fields{};
  // A nullopt from the quick reader is not a failure: the text then goes through read_fields,
  // which finds the exact error kind. The quick reader checks shape only, so its fields need the
  // range check here.
  if (auto quick = pattern == "YmdTHMS" ? basic_datetime_fields(text) : std::nullopt) {
    if (!fields_in_range(*quick)) return DateParseKind::OutOfRange;
    fields = *quick;
  } else {
    fields = read_fields(text, pattern);
  }
  if (auto* kind = std::get_if<DateParseKind>(&fields)) return *kind;
  const Fields& f = std::get<Fields>(fields);
  return WallTime{qt::detail::unix_days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)),
                  f.hour * 3600 + f.minute * 60 + f.second};
}

// The items of a fixed pattern, parsed once (a series of a thousand dates
// writes a thousand lines).
std::string write_pattern(const std::vector<qt::DateFormatItem>& items, std::int64_t unix_day,
                          std::int32_t second_of_day) {
  return qt::format_date_items(items, qt::LocalDateTime{unix_day + qt::kUnixEpochDay, second_of_day, 0});
}

}  // namespace

std::string_view date_parse_kind_text(DateParseKind kind) {
  switch (kind) {
    case DateParseKind::TooShort: return "premature end of input";
    case DateParseKind::Invalid: return "input contains invalid characters";
    case DateParseKind::OutOfRange: return "input is out of range";
    case DateParseKind::TrailingText: return "trailing input";
  }
  return "input contains invalid characters";
}

daxo::Error date_parse_error(DateParseKind kind) { return daxo::make_error_owned(std::string(date_parse_kind_text(kind))); }

WallTime WallTime::of_seconds(std::int64_t seconds) {
  // Flooring keeps the second of the day in 0..86399 before 1970 too: -1 gives day -1 and second
  // 86399, where plain division would give day 0 and second -1.
  const std::int64_t day = qt::detail::floor_div(seconds, 86400);
  return WallTime{day, static_cast<std::int32_t>(seconds - day * 86400)};
}

DateParsed<std::int64_t> parse_basic_date(std::string_view text) { return read_date(text, "Ymd"); }
DateParsed<WallTime> parse_basic_datetime(std::string_view text) { return read_wall(text, "YmdTHMS"); }
DateParsed<WallTime> parse_basic_utc(std::string_view text) { return read_wall(text, "YmdTHMSZ"); }
DateParsed<std::int64_t> parse_iso_date(std::string_view text) { return read_date(text, "Y-m-d"); }
DateParsed<WallTime> parse_iso_minute(std::string_view text) { return read_wall(text, "Y-m-d H:M"); }

bool unix_day_in_four_digit_years(std::int64_t unix_day) { return unix_day >= kFirstDay && unix_day <= kLastDay; }

// An empty text gives one empty part, so the result has at least one element. The parts are views
// into `text` and must not outlive it.
std::vector<std::string_view> split_text(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = text.find(separator, begin);
    parts.push_back(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    if (end == std::string_view::npos) return parts;
    begin = end + 1;
  }
}

std::int64_t wall_of_instant(const qt::TimeZone* zone, std::int64_t instant) {
  return zone == nullptr ? instant : instant + qt::zone_offset_at(zone, instant * 1000).offset_secs;
}

std::int64_t instant_of_wall(const qt::TimeZone* zone, std::int64_t wall) {
  if (zone == nullptr) return wall;
  const WallTime w = WallTime::of_seconds(wall);
  const qt::LocalResolution r = qt::resolve_local(zone, qt::LocalDateTime{w.unix_day + qt::kUnixEpochDay, w.second_of_day, 0});
  // A wall time that exists is settled here; only one inside a gap goes on to the search below.
  if (r.count > 0) return qt::detail::floor_div(r.instants[0], 1000);
  auto offset = [zone](std::int64_t t) { return static_cast<std::int64_t>(qt::zone_offset_at(zone, t * 1000).offset_secs); };
  // The transition that opened the gap: the first instant whose wall time is
  // past `wall`, searched within two days (zones change at most once there).
  std::int64_t low = wall - 2 * 86400, high = wall + 86400;
  // The search keeps `high` at an instant whose wall time is past `wall` and ends on the first
  // such one, so low - 1 is the last second before the jump. For 02:30 in a gap from +1h to +2h,
  // the offset there is 3600 and the result is 01:30 UTC, which reads as 03:30 on the new offset.
  while (low < high) {
    const std::int64_t mid = low + (high - low) / 2;
    if (mid + offset(mid) > wall) high = mid; else low = mid + 1;
  }
  return wall - offset(low - 1);
}

namespace {

// "YYYYMMDD" of a day in the years 1 to 9999 (the zero-padded fields the
// pattern writer makes), written at `at`.
void put_basic_date(char* at, std::int64_t unix_day) {
  // The year is cast to unsigned and given four digits, so the caller must have checked the day's
  // range.
  const qt::CivilDate date = qt::detail::civil_from_unix_days(unix_day);
  qt::put_fixed_digits(at, static_cast<std::uint64_t>(date.year), 4);
  qt::put_fixed_digits(at + 4, date.month, 2);
  qt::put_fixed_digits(at + 6, date.day, 2);
}

}  // namespace

std::string write_basic_date(std::int64_t unix_day) {
  if (unix_day_in_four_digit_years(unix_day)) {
    std::string out(8, '0');
    put_basic_date(out.data(), unix_day);
    return out;
  }
  // Parsed on the first call that needs it and then reused; years outside 1 to 9999 come this way.
  static const std::vector<qt::DateFormatItem> kItems = qt::parse_date_format("%Y%m%d");
  return write_pattern(kItems, unix_day, 0);
}

std::string write_basic_utc(std::int64_t instant) {
  const WallTime wall = WallTime::of_seconds(instant);
  if (unix_day_in_four_digit_years(wall.unix_day)) {
    // The template already holds the 'T' at index 8 and the 'Z' at 15, so only digits are
    // overwritten. Instant 86400 gives "19700102T000000Z".
    std::string out = "00000000T000000Z";
    put_basic_date(out.data(), wall.unix_day);
    qt::put_fixed_digits(out.data() + 9, static_cast<std::uint64_t>(wall.second_of_day / 3600), 2);
    qt::put_fixed_digits(out.data() + 11, static_cast<std::uint64_t>(wall.second_of_day / 60 % 60), 2);
    qt::put_fixed_digits(out.data() + 13, static_cast<std::uint64_t>(wall.second_of_day % 60), 2);
    return out;
  }
  static const std::vector<qt::DateFormatItem> kItems = qt::parse_date_format("%Y%m%dT%H%M%SZ");
  return write_pattern(kItems, wall.unix_day, wall.second_of_day);
}

}  // namespace daxo_app_shared::recurrence
