/*
 * Turns the system time into the program's time, which DAXO_NOW can shift to a chosen instant. The
 * first reading parses the variable once and keeps the result for the life of the process; later
 * readings add the system time elapsed since the anchor to the named instant. Parsing and the
 * clock arithmetic take their inputs as arguments, so they can be checked without touching the
 * environment or the real clock. Anchoring rewrites the variable and therefore has to come before
 * the first reading.
 */
#include "quorrel_base/wall_clock.hpp"

#include <cstdlib>
#include <string>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"

namespace daxo {

namespace {

std::int64_t system_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads exactly `digits` decimal digits at `at`.
std::optional<int> take_digits(std::string_view text, std::size_t& at, std::size_t digits) {
  // On any failure `at` stays where it was; it moves only once all the digits have been read.
  if (text.size() < at + digits) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += digits;
  return value;
}

bool take_char(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down: -1 gives
  // era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, or 146097 days, and 719468 is the day count from 0000-03-01 to
  // 1970-01-01. For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe 135080, so
  // the sum is 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The month indexes the table, so it must already be within 1 to 12; the parser checks it before
  // asking.
  return m == 2 && leap ? 29 : kDays[m - 1];
}

struct ClockState {
  std::optional<InjectedNow> injected;
  std::int64_t first_read_ms = 0;
};

const ClockState& clock_state() {
  // A function-local static is initialised once, even when several threads arrive together. Later
  // changes to DAXO_NOW have no effect on this process's clock.
  static const ClockState state = [] {
    ClockState s;
    s.first_read_ms = system_ms();
    const char* value = std::getenv("DAXO_NOW");
    if (value == nullptr || trim_unicode_whitespace(value).empty()) return s;
    s.injected = parse_injected_now(value);
    if (!s.injected) {
      abort_with(std::string("DAXO_NOW is set but is not an instant such as 2026-12-31T23:30:00Z "
                             "(optionally followed by @<Unix seconds>): \"") +
                 value + "\"");
    }
    return s;
  }();
  return state;
}

}  // namespace

// Works through the text from left to right with one shared position; each part must match before
// the next is tried.
std::optional<InjectedNow> parse_injected_now(std::string_view raw) {
  const std::string_view text = trim_unicode_whitespace(raw);
  std::size_t at = 0;
  const auto year = take_digits(text, at, 4);
  if (!year || !take_char(text, at, '-')) return std::nullopt;
  const auto month = take_digits(text, at, 2);
  if (!month || *month < 1 || *month > 12 || !take_char(text, at, '-')) return std::nullopt;
  const auto day = take_digits(text, at, 2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (!take_char(text, at, 'T')) return std::nullopt;
  const auto hour = take_digits(text, at, 2);
  if (!hour || *hour > 23 || !take_char(text, at, ':')) return std::nullopt;
  const auto minute = take_digits(text, at, 2);
  if (!minute || *minute > 59) return std::nullopt;
  int second = 0;
  if (take_char(text, at, ':')) {
    const auto s = take_digits(text, at, 2);
    if (!s || *s > 59) return std::nullopt;
    second = *s;
  }
  int offset_minutes = 0;
  if (take_char(text, at, 'Z')) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    const auto oh = take_digits(text, at, 2);
    if (!oh || *oh > 23 || !take_char(text, at, ':')) return std::nullopt;
    const auto om = take_digits(text, at, 2);
    if (!om || *om > 59) return std::nullopt;
    offset_minutes = sign * (*oh * 60 + *om);
  } else {
    return std::nullopt;
  }
  InjectedNow out;
  const std::int64_t local_seconds =
      days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + second;
  // Local time is ahead of UTC for a positive offset, so the offset is subtracted: 00:30 at +01:00
  // is 23:30 UTC on the day before.
  out.instant_ms = (local_seconds - static_cast<std::int64_t>(offset_minutes) * 60) * 1000;
  if (take_char(text, at, '@')) {
    std::int64_t seconds = 0;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Checked before each multiplication, which keeps the seconds near 10^12 at most, so neither
      // this step nor the later conversion to milliseconds can overflow.
      if (seconds > 100'000'000'000LL) return std::nullopt;
      seconds = seconds * 10 + (text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    out.anchor_ms = seconds * 1000;
  }
  // Text left over after a valid instant makes the whole value invalid.
  if (at != text.size()) return std::nullopt;
  return out;
}

std::int64_t wall_clock_at(const std::optional<InjectedNow>& injected, std::int64_t first_read_ms,
                           std::int64_t system) {
  if (!injected) return system;
  // An anchor in the value takes precedence over the first reading, so processes that started at
  // different moments still agree.
  return injected->instant_ms + (system - injected->anchor_ms.value_or(first_read_ms));
}

// System times before 1970 also round down: -1 ms gives the anchor -1, not 0.
std::optional<std::string> anchored_injected_now(std::string_view text, std::int64_t system) {
  if (trim_unicode_whitespace(text).empty()) return std::nullopt;
  const std::optional<InjectedNow> read = parse_injected_now(text);
  if (!read || read->anchor_ms) return std::nullopt;
  // Whole seconds, rounded down: the clock then reads up to a second past
  // the named instant at the moment it was anchored.
  const std::int64_t seconds = system >= 0 ? system / 1000 : -((-system + 999) / 1000);
  // The text is trimmed before the anchor is added because the parser expects "@" directly after
  // the zone.
  return std::string(trim_unicode_whitespace(text)) + "@" + std::to_string(seconds);
}

void anchor_injected_now() {
  const char* value = std::getenv("DAXO_NOW");
  if (value == nullptr) return;
  if (const std::optional<std::string> anchored = anchored_injected_now(value, system_ms())) {
    ::setenv("DAXO_NOW", anchored->c_str(), 1);
  }
}

std::int64_t wall_clock_ms() {
  const ClockState& s = clock_state();
  return wall_clock_at(s.injected, s.first_read_ms, system_ms());
}

std::chrono::system_clock::time_point wall_clock_now() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(wall_clock_ms()));
}

}  // namespace daxo
