// POSIX TZ rule strings: "std offset [dst [offset] ,start[/time],end[/time]]".
#include <algorithm>
#include <cctype>

#include "quorrel_time/civil_math.hpp"
#include "quorrel_time/zone_data.hpp"

namespace daxo::quorrel_time::detail {
namespace {

// A cursor over the rule text. A failed read does not move `pos_` back, so after a nullopt the
// reader is of no further use and parse_posix_rule gives up at once. The text is only viewed and
// must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool take(char c) {
    // peek gives NUL at the end, so the end check keeps take('\0') from stepping past the text.
    if (peek() == c && !at_end()) {
      ++pos_;
      return true;
    }
    return false;
  }

  // "<...>" (letters, digits, "+", "-") or three or more letters.
  std::optional<std::string> name() {
    std::size_t start = pos_;
    if (take('<')) {
      while (!at_end() &&
             (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '+' || peek() == '-'))
        ++pos_;
      // Skips the opening bracket: "<+03>" gives "+03". The three-character minimum applies to the
      // inner text.
      std::string inner(text_.substr(start + 1, pos_ - start - 1));
      if (!take('>') || inner.size() < 3) return std::nullopt;
      return inner;
    }
    while (!at_end() && std::isalpha(static_cast<unsigned char>(peek()))) ++pos_;
    if (pos_ - start < 3) return std::nullopt;
    return std::string(text_.substr(start, pos_ - start));
  }

  // Stops after `max_digits` and leaves further digits unread, so the caller's next check refuses
  // them. The calls here ask for at most three digits, which keeps `value` far from overflow.
  std::optional<int> number(int max_digits) {
    std::size_t start = pos_;
    int value = 0;
    while (!at_end() && pos_ - start < static_cast<std::size_t>(max_digits) &&
           std::isdigit(static_cast<unsigned char>(peek()))) {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (pos_ == start) return std::nullopt;
    return value;
  }

  // [+-]hh[:mm[:ss]] with hours up to `max_hours`.
  std::optional<std::int32_t> hms(int max_hours) {
    int sign = 1;
    if (take('-')) {
      sign = -1;
    } else {
      take('+');
    }
    auto h = number(3);
    if (!h || *h > max_hours) return std::nullopt;
    int m = 0, s = 0;
    if (take(':')) {
      auto mm = number(2);
      if (!mm || *mm > 59) return std::nullopt;
      m = *mm;
      if (take(':')) {
        auto ss = number(2);
        if (!ss || *ss > 59) return std::nullopt;
        s = *ss;
      }
    }
    // The sign covers the whole time: "-3:30" is -(3 * 3600 + 30 * 60) = -12600. It is returned as
    // written, and callers reading a zone offset turn it round.
    return sign * (*h * 3600 + m * 60 + s);
  }

  // Reads one change date in one of three forms: "Mm.w.d", "Jn" counted from 1, or a bare number
  // counted from 0. Without a "/time" part `time_secs` keeps its default.
  std::optional<PosixRule::Date> date() {
    PosixRule::Date d;
    if (take('M')) {
      d.kind = PosixRule::Date::Kind::MonthWeekDay;
      auto month = number(2);
      if (!month || *month < 1 || *month > 12 || !take('.')) return std::nullopt;
      auto week = number(1);
      if (!week || *week < 1 || *week > 5 || !take('.')) return std::nullopt;
      auto weekday = number(1);
      if (!weekday || *weekday > 6) return std::nullopt;
      d.month = *month;
      d.week = *week;
      d.weekday = *weekday;
    } else if (take('J')) {
      d.kind = PosixRule::Date::Kind::Julian1;
      auto day = number(3);
      if (!day || *day < 1 || *day > 365) return std::nullopt;
      d.day = *day;
    } else {
      d.kind = PosixRule::Date::Kind::Julian0;
      auto day = number(3);
      if (!day || *day > 365) return std::nullopt;
      d.day = *day;
    }
    if (take('/')) {
      // The time may be negative or run past 24 hours, which moves the change to another day.
      auto time = hms(167);
      if (!time) return std::nullopt;
      d.time_secs = *time;
    }
    return d;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool offset_ok(std::int32_t offset) { return offset >= -kMaxZoneOffsetSecs && offset <= kMaxZoneOffsetSecs; }

// UTC seconds of a rule date in `year`, its local time read with `offset`.
std::int64_t rule_instant(const PosixRule::Date& d, std::int64_t year, std::int32_t offset) {
  std::int64_t day = 0;  // days since 1970-01-01
  switch (d.kind) {
    // J60 is 1 March in every year. In a leap year 1 January + 59 is 29 February, so one more day
    // is added from 60 on.
    case PosixRule::Date::Kind::Julian1:
      // 1..365, 29 February never counted.
      day = unix_days_from_civil(year, 1, 1) + d.day - 1 + (is_leap_year(year) && d.day >= 60 ? 1 : 0);
      break;
    case PosixRule::Date::Kind::Julian0:
      // Counts 29 February, so in a common year day 365 is 1 January of the next year.
      day = unix_days_from_civil(year, 1, 1) + d.day;
      break;
    case PosixRule::Date::Kind::MonthWeekDay: {
      // Negative for months before 1970, so the remainder below is lifted by 7 to stay in 0..6.
      std::int64_t first = unix_days_from_civil(year, static_cast<unsigned>(d.month), 1);
      // 1970-01-01 was a Thursday (4 with Sunday = 0).
      auto first_weekday = static_cast<int>(((first + 4) % 7 + 7) % 7);
      // M3.2.0 in 2024: 1 March is a Friday (5), so 1 + 2 + 7 gives 10 March. Week 5 means the
      // last such day: M10.5.0 gives 34, past the 31 days of October, and stepping back a week
      // gives 27.
      int mday = 1 + (d.weekday - first_weekday + 7) % 7 + (d.week - 1) * 7;
      const auto length = static_cast<int>(days_in_month(year, static_cast<unsigned>(d.month)));
      while (mday > length) mday -= 7;
      day = first + mday - 1;
      break;
    }
  }
  // Offsets are positive east of UTC, so taking the offset off local time gives UTC.
  return day * kSecondsPerDay + d.time_secs - offset;
}

}  // namespace

// Any malformed part, offset out of range or trailing text refuses the whole rule; no partly read
// rule is returned.
std::optional<PosixRule> parse_posix_rule(std::string_view text) {
  Reader r(text);
  PosixRule rule;
  auto std_name = r.name();
  if (!std_name) return std::nullopt;
  auto std_west = r.hms(167);
  if (!std_west) return std::nullopt;
  rule.std_name = std::move(*std_name);
  // The rule text counts offsets positive to the west, so "EST5" is stored as -18000.
  rule.std_offset = -*std_west;
  if (!offset_ok(rule.std_offset)) return std::nullopt;
  if (r.at_end()) return rule;

  auto dst_name = r.name();
  if (!dst_name) return std::nullopt;
  rule.dst_name = std::move(*dst_name);
  // Without its own offset, daylight saving is one hour ahead of standard time: "EST5EDT" followed
  // by dates gives -14400.
  rule.dst_offset = rule.std_offset + 3600;
  if (r.peek() != ',') {
    auto dst_west = r.hms(167);
    if (!dst_west) return std::nullopt;
    rule.dst_offset = -*dst_west;
  }
  if (!offset_ok(rule.dst_offset)) return std::nullopt;
  // Zone files always carry the change dates; a rule without them is refused
  // rather than guessed.
  if (!r.take(',')) return std::nullopt;
  auto start = r.date();
  if (!start || !r.take(',')) return std::nullopt;
  auto end = r.date();
  if (!end || !r.at_end()) return std::nullopt;
  rule.start = *start;
  rule.end = *end;
  rule.has_dst = true;
  return rule;
}

// Gives the changes that fall inside one UTC year in time order, and whether daylight saving holds
// as it begins. Without daylight saving there is nothing to add to the start time.
FooterYear footer_year(const PosixRule& rule, std::int64_t year) {
  FooterYear out;
  out.year_start = unix_days_from_civil(year, 1, 1) * kSecondsPerDay;
  const std::int64_t next_start = unix_days_from_civil(year + 1, 1, 1) * kSecondsPerDay;
  if (!rule.has_dst) return out;
  // A rule year's changes lie within about a week of that year (change times
  // reach 167 hours), so the years around this one give every change that
  // lands in it, and the year two back fixes the state at its start.
  struct Event {
    std::int64_t time;
    bool to_dst;
  };
  // Four years with two changes each fill this exactly; widening the loop needs a larger array.
  Event events[8];
  int n = 0;
  for (std::int64_t y = year - 2; y <= year + 1; ++y) {
    // Each change is read on the clock in force just before it: standard time for the start,
    // daylight time for the end. With EST5EDT, 02:00 on 10 March 2024 is 07:00 UTC.
    events[n++] = {rule_instant(rule.start, y, rule.std_offset), true};
    events[n++] = {rule_instant(rule.end, y, rule.dst_offset), false};
  }
  // At equal instants the change to standard time goes first, so a rule of
  // all-year daylight saving ("...,0/0,J365/25") stays in daylight saving.
  std::sort(events, events + n, [](const Event& a, const Event& b) {
    // In that rule, hour 25 of 31 December in daylight time is midnight standard time on 1
    // January, the same instant as the next start when the two offsets are an hour apart. Sorting
    // the start last lets it win.
    return a.time != b.time ? a.time < b.time : (!a.to_dst && b.to_dst);
  });
  for (int i = 0; i < n; ++i) {
    if (events[i].time < out.year_start) {
      // Events are sorted, so the last one before the year leaves its state here. A change exactly
      // at the year's start is listed as a change instead.
      out.dst_at_start = events[i].to_dst;
    } else if (events[i].time < next_start) {
      out.times[out.count] = events[i].time;
      out.to_dst[out.count] = events[i].to_dst;
      ++out.count;
    }
  }
  return out;
}

ZoneOffset rule_offset(const PosixRule& rule, bool dst) {
  return dst ? ZoneOffset::make(rule.dst_offset, true, rule.dst_name)
             : ZoneOffset::make(rule.std_offset, false, rule.std_name);
}

ZoneOffset rule_offset_at(const PosixRule& rule, std::int64_t utc_secs) {
  if (!rule.has_dst) return rule_offset(rule, false);
  FooterYear fy = footer_year(rule, utc_year_of_secs(utc_secs));
  bool dst = fy.dst_at_start;
  // A change holds from its own second on. Of two changes at one instant, the later in the list
  // decides, which relies on the sort in footer_year.
  for (int i = 0; i < fy.count && fy.times[i] <= utc_secs; ++i) dst = fy.to_dst[i];
  return rule_offset(rule, dst);
}

}  // namespace daxo::quorrel_time::detail
