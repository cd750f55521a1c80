/*
 * Checks the date formatter in two ways: against the C library's strftime over many dates, and
 * against fixed texts for the parsed items and the edge cases. The comparison runs each pattern
 * over a few chosen dates and 300 seeded ones. Short and negative years, dates out of range and
 * replaced names are checked with written-out results instead.
 */
#include "quorrel_time/date_format.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <random>

namespace daxo::quorrel_time {
namespace {

// The date must be a supported one, since the day number is dereferenced unchecked. The time
// defaults to midnight.
LocalDateTime at(std::int64_t y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return {*days_from_civil(y, mo, d), h * 3600 + mi * 60 + s, 0};
}

// glibc's strftime in the "C" locale (the test never sets a locale) is the
// oracle for every pattern glibc and we write the same way.
std::string glibc(const char* pattern, const LocalDateTime& when) {
  const auto c = *civil_from_days(when.day);
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0.
  tm.tm_year = static_cast<int>(c.year - 1900);
  tm.tm_mon = static_cast<int>(c.month) - 1;
  tm.tm_mday = static_cast<int>(c.day);
  tm.tm_hour = when.second_of_day / 3600;
  tm.tm_min = when.second_of_day / 60 % 60;
  tm.tm_sec = when.second_of_day % 60;
  // tm_wday starts at Sunday = 0, while weekday_of starts at Monday = 0, so Sunday 6 becomes 0.
  tm.tm_wday = static_cast<int>((weekday_of(when.day) + 1) % 7);
  // Counted from 0 here, so 1 January is 0, while %j prints it as 001.
  tm.tm_yday = static_cast<int>(when.day - *days_from_civil(c.year, 1, 1));
  char out[256];
  // strftime returns 0 for an empty result as well as for a full buffer. The empty pattern in the
  // list relies on the first; the other patterns stay far below 256 bytes.
  const std::size_t n = std::strftime(out, sizeof out, pattern, &tm);
  return std::string(out, n);
}

TEST(DateFormat, MatchesStrftimeOnSeededDates) {
  const char* patterns[] = {"%Y-%m-%d",    "%a %-d %b %Y", "%A, %d %B %Y", "%-d %b %Y %H:%M", "%I:%M %p",
                            "%l:%M%P",     "%e|%k|%_m|%0e", "%F %T",       "%R %D",           "%j %-j %u %w",
                            "%C %y %h",    "100%% %n%t.",  "%a",           "%Q %-Q %",         ""};
  // The fixed seed gives the same sequence from the generator on every run, so a failing date
  // comes back.
  std::mt19937_64 rng(28);
  // Years 1000 to 2400 all have four digits; ItemsAndEdges covers year 5 and year -44.
  std::uniform_int_distribution<std::int64_t> day(*days_from_civil(1000, 1, 1), *days_from_civil(2400, 12, 31));
  std::uniform_int_distribution<int> second(0, 86399);
  // Picked for their edges: midnight, noon, a leap day, the last second of a year, the minute
  // before noon, and the first second past a signed 32-bit time count.
  std::vector<LocalDateTime> dates{at(2026, 1, 5, 0, 0), at(2024, 2, 29, 12, 0), at(2025, 12, 31, 23, 59, 59),
                                   at(2000, 1, 1, 11, 59), at(2038, 1, 19, 3, 14, 8)};
  for (int i = 0; i < 300; ++i) dates.push_back({day(rng), second(rng), 0});
  for (const auto* pattern : patterns) {
    const auto items = parse_date_format(pattern);
    for (const auto& when : dates)
      ASSERT_EQ(format_date_items(items, when), glibc(pattern, when)) << pattern << " on day " << when.day;
  }
}

TEST(DateFormat, ItemsAndEdges) {
  using F = DateField;
  using I = DateFormatItem;
  // The name fields carry zero padding because that is the parser's default for them, and item
  // equality compares it.
  EXPECT_EQ(parse_date_format("%a %-d %b %Y"),
            (std::vector<I>{I::of_field(F::WeekdayShortName, DatePad::Zero), I::of_text(" "),
                            I::of_field(F::Day, DatePad::None), I::of_text(" "),
                            I::of_field(F::MonthShortName, DatePad::Zero), I::of_text(" "),
                            I::of_field(F::Year, DatePad::Zero)}));
  EXPECT_EQ(parse_date_format("%h"), parse_date_format("%b"));
  EXPECT_EQ(parse_date_format("a%%b%Qc"), (std::vector<I>{I::of_text("a%b%Qc")})) << "literal runs are one item";
  EXPECT_TRUE(parse_date_format("").empty());
  EXPECT_EQ(parse_date_format("x%"), (std::vector<I>{I::of_text("x%")}));
  // A flag with no conversion after it is kept whole as text.
  EXPECT_EQ(parse_date_format("%-"), (std::vector<I>{I::of_text("%-")}));

  const auto ymd = parse_date_format("%Y-%m-%d");
  EXPECT_EQ(format_date_items(ymd, at(5, 3, 4)), "0005-03-04") << "years pad to four digits";
  EXPECT_EQ(format_date_items(ymd, at(-44, 3, 15)), "-0044-03-15");
  EXPECT_EQ(format_date_items(parse_date_format("%C %y"), at(-44, 3, 15)), "-01 56") << "century rounds down";
  // One day past the last supported one gives the empty text, not a partly written date.
  EXPECT_EQ(format_date_items(ymd, LocalDateTime{max_day() + 1, 0, 0}), "");
  EXPECT_EQ(format_date_items(parse_date_format("%I %p|%I %p"), at(2024, 1, 1, 0)), "12 AM|12 AM");
  EXPECT_EQ(format_date_items(parse_date_format("%I %p"), at(2024, 1, 1, 12)), "12 PM");
}

TEST(DateFormat, AppendsWithGivenNames) {
  // A copy, so the changes below do not reach the shared English table.
  DateNames names = english_date_names();
  // Index 2 is Wednesday, counted from Monday, and 3 January 2024 is a Wednesday.
  names.weekday_short_names[2] = "Mi.";
  names.weekday_names[2] = "Mittwoch";
  names.month_short_names[0] = "Jän.";
  names.month_names[0] = "Jänner";
  const auto items = parse_date_format("%a %A %-d %b %B %Y %H:%M");
  std::string out = "at ";
  ASSERT_TRUE(append_date_items(out, items, at(2024, 1, 3, 9, 5), names));
  EXPECT_EQ(out, "at Mi. Mittwoch 3 Jän. Jänner 2024 09:05") << "written after what was there";
  EXPECT_FALSE(append_date_items(out, items, LocalDateTime{max_day() + 1, 0, 0}, names));
  // The day is valid here but 86400 is one past the last second, so the time check alone must
  // refuse it.
  EXPECT_FALSE(append_date_items(out, items, LocalDateTime{at(2024, 1, 3).day, 86400, 0}, names));
  EXPECT_EQ(out, "at Mi. Mittwoch 3 Jän. Jänner 2024 09:05") << "a failed write leaves the text as it was";
  std::string english;
  ASSERT_TRUE(append_date_items(english, items, at(2024, 1, 3, 9, 5), english_date_names()));
  EXPECT_EQ(english, format_date_items(items, at(2024, 1, 3, 9, 5)));
  EXPECT_EQ(english, "Wed Wednesday 3 Jan January 2024 09:05");
}

}  // namespace
}  // namespace daxo::quorrel_time
