/*
 * Checks the civil date functions against Python's datetime and against hand-written tables of
 * edge cases. The first test draws seeded dates, passes them to Python through a temporary file
 * and compares ordinals and weekdays; the others need no outside program. Conversions are mostly
 * tested in both directions, with attention to both ends of the supported range, negative years
 * and input that must be refused. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "quorrel_time/civil.hpp"
#include "quorrel_time/test_support.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo::quorrel_time {
namespace {

// Python's toordinal also counts 0001-01-01 as 1 and its weekday also starts at Monday = 0, so
// results compare without an offset. Its dates cover years 1 to 9999 only, which is why the draw
// below stays in that range.
TEST(CivilDates, DayNumbersMatchPythonOrdinals) {
  // Seeded dates of years 1..9999 plus the month and leap-year edges.
  std::mt19937_64 rng(20240229);
  // Century years appear on purpose: 1600 and 2000 have a 29 February, while 1900 goes from 28
  // February straight to 1 March.
  std::vector<CivilDate> dates = {{1, 1, 1},    {1970, 1, 1},   {2000, 2, 29},  {1900, 2, 28}, {1900, 3, 1},
                                  {2100, 3, 1}, {9999, 12, 31}, {2024, 12, 31}, {1600, 2, 29}, {4, 2, 29}};
  for (int i = 0; i < 3000; ++i) {
    std::int64_t year = static_cast<std::int64_t>(rng() % 9999) + 1;
    auto month = static_cast<unsigned>(rng() % 12 + 1);
    // Bounds the day by the real month length, because Python raises an error on an impossible
    // date and would stop before printing the remaining lines.
    auto day = static_cast<unsigned>(rng() % days_in_month(year, month) + 1);
    dates.push_back({year, month, day});
  }
  std::ostringstream input;
  for (const auto& d : dates) input << d.year << ' ' << d.month << ' ' << d.day << '\n';
  test::TempDir dir;
  // All 3010 dates go through one file, so Python is started once rather than once per date.
  test::write_file(dir.path() / "dates", input.str());
  auto lines =
      test::split_lines(test::run_command("python3 -c 'import sys, datetime\n"
                                          "for l in sys.stdin:\n"
                                          "  y, m, d = map(int, l.split()); t = datetime.date(y, m, d)\n"
                                          "  print(t.toordinal(), t.weekday())' < " +
                                          (dir.path() / "dates").string()));
  // Must stop the test on failure, since the loop indexes `lines` by the position in `dates`.
  ASSERT_EQ(lines.size(), dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    std::istringstream fields(lines[i]);
    std::int64_t ordinal = 0;
    unsigned weekday = 0;
    // A line without a number leaves `ordinal` at 0, which no date from year 1 on has, so the next
    // check fails rather than passing by accident.
    fields >> ordinal >> weekday;
    const auto& d = dates[i];
    auto day = days_from_civil(d.year, d.month, d.day);
    // An assertion rather than an expectation: the next lines dereference `day`, which must hold a
    // value by then.
    ASSERT_EQ(day, ordinal) << d.year << '-' << d.month << '-' << d.day;
    EXPECT_EQ(weekday_of(*day), weekday) << ordinal;
    EXPECT_EQ(civil_from_days(*day), d) << ordinal;
  }
}

TEST(CivilDates, RangeEndsAndInvalidDates) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), kUnixEpochDay);
  EXPECT_EQ(days_from_civil(-262143, 1, 1), min_day());
  EXPECT_EQ(days_from_civil(262142, 12, 31), max_day());
  EXPECT_EQ(days_from_civil(-262144, 12, 31), std::nullopt);
  EXPECT_EQ(days_from_civil(262143, 1, 1), std::nullopt);
  EXPECT_EQ(civil_from_days(min_day() - 1), std::nullopt);
  EXPECT_EQ(civil_from_days(max_day() + 1), std::nullopt);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(civil_from_days(min_day()), (CivilDate{-262143, 1, 1}));
  EXPECT_EQ(civil_from_days(max_day()), (CivilDate{262142, 12, 31}));
  // Year 0 is a leap year of the proleptic calendar; the day before day 1 is
  // 0000-12-31.
  EXPECT_EQ(civil_from_days(0), (CivilDate{0, 12, 31}));
  EXPECT_TRUE(days_from_civil(0, 2, 29).has_value());
  EXPECT_EQ(days_from_civil(2023, 2, 29), std::nullopt);
  EXPECT_EQ(days_from_civil(2024, 13, 1), std::nullopt);
  EXPECT_EQ(days_from_civil(2024, 0, 1), std::nullopt);
  EXPECT_EQ(days_from_civil(2024, 4, 31), std::nullopt);
  // Weekdays stay Monday-first far from the epoch, on both sides of zero.
  for (std::int64_t day : {min_day(), std::int64_t{-5}, std::int64_t{0}, max_day()}) {
    // weekday_of has no range check, so stepping past max_day is fine here. Day -5 reaches its
    // correction for negative remainders: -6 % 7 is -6, lifted to 1, the same as day 2.
    EXPECT_EQ(weekday_of(day + 7), weekday_of(day));
    EXPECT_EQ(weekday_of(day + 1), (weekday_of(day) + 1) % 7);
  }
  EXPECT_EQ(weekday_of(kUnixEpochDay), 3u);  // Thursday
}

TEST(CivilDates, AddMonths) {
  struct Case {
    YearMonth from;
    std::int64_t n;
    std::optional<YearMonth> expected;
  };
  // The rows cross year ends both ways, including through year 0. From 2024-05, -17 gives index
  // 24292 - 17 = 24275, which is 2022 * 12 + 11, so December 2022. The INT64 rows must be refused
  // before any addition could overflow. The last row spans the whole range, 6291431 months, one
  // less than the bound in add_months, and shows that the bound cuts off no valid move.
  const Case cases[] = {
      {{2024, 1}, 1, YearMonth{2024, 2}},
      {{2024, 12}, 1, YearMonth{2025, 1}},
      {{2024, 1}, -1, YearMonth{2023, 12}},
      {{2024, 5}, -17, YearMonth{2022, 12}},
      {{1, 1}, -1, YearMonth{0, 12}},
      {{0, 1}, -13, YearMonth{-2, 12}},
      {{2024, 3}, 0, YearMonth{2024, 3}},
      {{262142, 12}, 1, std::nullopt},
      {{-262143, 1}, -1, std::nullopt},
      {{2024, 13}, 1, std::nullopt},
      {{2024, 1}, INT64_MAX, std::nullopt},
      {{2024, 1}, INT64_MIN, std::nullopt},
      {{-262143, 1}, 262142 * 12 + 262143 * 12 + 11, YearMonth{262142, 12}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(add_months(c.from, c.n), c.expected) << c.from.year << '-' << c.from.month << " + " << c.n;
  }
}

TEST(CivilDates, DateText) {
  struct Case {
    const char* text;
    std::optional<CivilDate> expected;
  };
  // The refused texts cover different causes: a year out of range or longer than six digits, an
  // unreal day or month, too many month digits, spaces that are not trimmed, a plus sign, other
  // separators and a missing part.
  const Case cases[] = {
      {"2024-02-29", CivilDate{2024, 2, 29}},
      {"2024-2-3", CivilDate{2024, 2, 3}},
      {"0001-01-01", CivilDate{1, 1, 1}},
      {"-0001-12-31", CivilDate{-1, 12, 31}},
      {"262142-12-31", CivilDate{262142, 12, 31}},
      {"-262143-01-01", CivilDate{-262143, 1, 1}},
      {"262143-01-01", std::nullopt},
      {"1234567-01-01", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-001-01", std::nullopt},
      {" 2024-01-01", std::nullopt},
      {"2024-01-01 ", std::nullopt},
      {"+2024-01-01", std::nullopt},
      {"2024/01/01", std::nullopt},
      {"2024-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto day = parse_date_text(c.text);
    // Rows without an expected date end here, since the checks after this dereference `day`.
    if (!c.expected) {
      EXPECT_EQ(day, std::nullopt) << c.text;
      continue;
    }
    ASSERT_TRUE(day) << c.text;
    EXPECT_EQ(civil_from_days(*day), c.expected) << c.text;
  }
  EXPECT_EQ(format_date_text(1), "0001-01-01");
  EXPECT_EQ(format_date_text(kUnixEpochDay), "1970-01-01");
  EXPECT_EQ(format_date_text(*days_from_civil(-1, 3, 4)), "-0001-03-04");
  // Four digits is a minimum width, so six-digit years are written in full.
  EXPECT_EQ(format_date_text(max_day()), "262142-12-31");
  EXPECT_EQ(format_date_text(min_day()), "-262143-01-01");
  EXPECT_EQ(format_date_text(max_day() + 1), "");
  for (std::int64_t day :
       {min_day(), std::int64_t{-400000}, std::int64_t{0}, std::int64_t{1}, kUnixEpochDay, max_day()}) {
    // Whatever is formatted must parse back to the same day, also for negative years and for day
    // 0, whose year is written "0000".
    EXPECT_EQ(parse_date_text(format_date_text(day)), day) << day;
  }
}

TEST(CivilDates, LocalDateTimeText) {
  const auto day = *days_from_civil(2024, 3, 10);
  struct Case {
    const char* text;
    std::optional<LocalDateTime> expected;
  };
  // The end of the day is tested from both sides: 23:59:59 is second 86399, while 24:00:00 is
  // refused rather than read as the next midnight. A zone letter, a space in place of 'T' and
  // missing seconds are refused too.
  const Case cases[] = {
      {"2024-03-10T02:30:00", LocalDateTime{day, 2 * 3600 + 30 * 60, 0}},
      {"2024-3-10T2:3:4", LocalDateTime{day, 2 * 3600 + 3 * 60 + 4, 0}},
      {"2024-03-10T23:59:59", LocalDateTime{day, 86399, 0}},
      {"2024-03-10T24:00:00", std::nullopt},
      {"2024-03-10T23:60:00", std::nullopt},
      {"2024-03-10T23:59:60", std::nullopt},
      {"2024-03-10 02:30:00", std::nullopt},
      {"2024-03-10T02:30", std::nullopt},
      {"2024-03-10T02:30:00Z", std::nullopt},
      {"2024-02-30T00:00:00", std::nullopt},
      {"2024-03-10T002:30:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_local_datetime_text(c.text), c.expected) << c.text;
  // 3723 is 1 * 3600 + 2 * 60 + 3. The 999 milliseconds are cut off, not rounded up to the next
  // second.
  EXPECT_EQ(format_local_datetime_text({day, 3723, 999}), "2024-03-10T01:02:03");
  EXPECT_EQ(format_local_datetime_text({max_day(), 86399, 0}), "262142-12-31T23:59:59");
  EXPECT_EQ(format_local_datetime_text({day, 86400, 0}), "");
  EXPECT_EQ(format_local_datetime_text({max_day() + 1, 0, 0}), "");
}

TEST(CivilDates, InstantsAndTheirUtcDays) {
  EXPECT_EQ(utc_day_of_ms(-1), kUnixEpochDay - 1);
  EXPECT_EQ(utc_day_of_ms(0), kUnixEpochDay);
  EXPECT_EQ(utc_day_of_ms(kMsPerDay - 1), kUnixEpochDay);
  // The last supported millisecond is one before the midnight that ends max_day; that midnight
  // itself is already outside. At the lower end, the midnight that starts min_day is inside and
  // the millisecond before it is not.
  EXPECT_TRUE(instant_in_range((max_day() - kUnixEpochDay + 1) * kMsPerDay - 1));
  EXPECT_FALSE(instant_in_range((max_day() - kUnixEpochDay + 1) * kMsPerDay));
  EXPECT_TRUE(instant_in_range((min_day() - kUnixEpochDay) * kMsPerDay));
  EXPECT_FALSE(instant_in_range((min_day() - kUnixEpochDay) * kMsPerDay - 1));
  // The extreme counts lie about 107 billion days from 1970, so they must come out as out of range
  // without overflowing on the way.
  EXPECT_FALSE(instant_in_range(INT64_MAX));
  EXPECT_FALSE(instant_in_range(INT64_MIN));
  EXPECT_EQ(local_datetime_of_ms(-1), (LocalDateTime{kUnixEpochDay - 1, 86399, 999}));
}

}  // namespace
}  // namespace daxo::quorrel_time
