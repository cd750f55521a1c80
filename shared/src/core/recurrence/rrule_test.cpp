/*
 * Checks the recurrence rule engine and its basic date texts against tables of known answers, then
 * against an outside oracle on seeded random rules. Most rule tests take one path: a local start
 * text becomes an instant, rule text is parsed and validated against it, the rule is expanded, and
 * the resulting instants become text again for comparison. The helpers use non-fatal expectations,
 * so a bad table entry is reported with its text, while the tests use ASSERT where a later line
 * depends on the result. No state passes from one test to another. The last test also needs
 * python3 and the script that DAXO_RRULE_ORACLE names, because it runs them as a shell command.
 */
#include "core/recurrence/rrule.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "core/recurrence/date_text.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/date_format.hpp"
#include "quorrel_time/test_support.hpp"

namespace daxo_app_shared::recurrence {
namespace {

namespace qt = daxo::quorrel_time;

// Maps "UTC" to null, which is how rule_validate and the date helpers here denote UTC. An unknown
// name fails the test but still returns null, so the caller carries on as if in UTC and its later
// mismatches follow from that first failure.
const qt::TimeZone* zone_named(std::string_view name) {
  if (name == "UTC") return nullptr;
  const qt::TimeZone* zone = qt::find_time_zone(name);
  EXPECT_NE(zone, nullptr) << name;
  return zone;
}

// Seconds of the wall clock reading counted as if it were UTC. For a text that does not parse, the
// expectation logs it and std::get then throws, so no made-up number reaches a table comparison.
std::int64_t wall_seconds(std::string_view text) {
  auto parsed = parse_basic_datetime(text);
  EXPECT_TRUE(std::holds_alternative<WallTime>(parsed)) << text;
  return std::get<WallTime>(parsed).seconds();
}

// For a null zone the wall seconds already are the instant. Otherwise the day is moved from the
// 1970 count to the zone layer's own day count and the zone resolves it. 19970902T090000 in New
// York is at offset -4, so it gives 13:00Z, instant 873205200.
std::int64_t instant_of_wall(const qt::TimeZone* zone, std::string_view text) {
  const std::int64_t wall = wall_seconds(text);
  if (zone == nullptr) return wall;
  const WallTime w = WallTime::of_seconds(wall);
  auto t = qt::utc_from_local(zone, qt::LocalDateTime{w.unix_day + qt::kUnixEpochDay, w.second_of_day, 0});
  EXPECT_TRUE(t.has_value()) << text;
  // The zone layer answers in milliseconds, while the rule engine works in whole seconds.
  return *t / 1000;
}

// Shifts the instant to local wall time, prints it with the UTC writer and keeps the first 15
// characters, which drops the closing "Z". "19970902T090000Z" becomes "19970902T090000", the form
// the tables use.
std::string wall_text(const qt::TimeZone* zone, std::int64_t instant) {
  const std::string utc = write_basic_utc(wall_of_instant(zone, instant));
  return utc.substr(0, 15);
}

// Parse and validate in one step for rule texts that must be accepted. Tests that expect a refusal
// call rule_parse and rule_validate themselves, since here a refusal counts as a failure.
ValidatedRule validated(std::string_view rule, std::int64_t start, const qt::TimeZone* zone) {
  auto parsed = rule_parse(rule);
  EXPECT_TRUE(parsed.ok()) << rule << ": " << (parsed.ok() ? "" : parsed.error().to_string());
  auto v = rule_validate(parsed.value(), start, zone);
  EXPECT_TRUE(v.ok()) << rule << ": " << (v.ok() ? "" : v.error().to_string());
  return v.value();
}

// The worked examples of RFC 5545 section 3.8.5.3, in America/New_York, as
// local wall times. A rule with COUNT is compared whole; others on their
// first occurrences.
TEST(RecurrenceDateText, BasicTextsMatchThePatternWriterAndReadBack) {
  // The direct writers against the date pattern writer, over the edges of
  // the four-digit years, leap days and instants before 1970; each text
  // reads back to its value.
  const auto pattern = [](const char* format, std::int64_t unix_day, std::int32_t second) {
    // The pattern writer takes the zone layer's day count and the direct writers take days since
    // 1970, hence the shift. Without it the two sides would describe different dates.
    return qt::format_date_items(qt::parse_date_format(format), qt::LocalDateTime{unix_day + qt::kUnixEpochDay, second, 0});
  };
  // Days relative to 1970-01-01: the first is -719162 and the last, for 9999-12-31, is 2932896.
  const std::int64_t first = *qt::days_from_civil(1, 1, 1) - qt::kUnixEpochDay;
  const std::int64_t last = *qt::days_from_civil(9999, 12, 31) - qt::kUnixEpochDay;
  // Besides the two ends of the range, -1 is 1969-12-31, 59 is 1970-03-01, the day after February
  // in a common year, and 11016 is the leap day 2000-02-29.
  for (std::int64_t day : {first, first + 1, std::int64_t{-719162}, std::int64_t{-1}, std::int64_t{0}, std::int64_t{59},
                           std::int64_t{11016}, std::int64_t{20000}, last - 1, last}) {
    EXPECT_EQ(write_basic_date(day), pattern("%Y%m%d", day, 0)) << day;
    EXPECT_EQ(std::get<std::int64_t>(parse_basic_date(write_basic_date(day))), day) << day;
    // 45296 is 12:34:56, which puts a different value in each time field, and 86399 is the day's
    // last second. On day -1 that last second is instant -1, so the writer has to round down to
    // find the day; rounding towards zero would print 1970-01-01.
    for (std::int32_t second : {0, 1, 59, 3600, 45296, 86399}) {
      const std::int64_t instant = day * 86400 + second;
      EXPECT_EQ(write_basic_utc(instant), pattern("%Y%m%dT%H%M%SZ", day, second)) << instant;
      EXPECT_EQ(std::get<WallTime>(parse_basic_utc(write_basic_utc(instant))).seconds(), instant) << instant;
    }
  }
}

TEST(RecurrenceDateText, BasicDateTimeOutcomes) {
  // Texts of the basic date-time shape and near it: each outcome as the
  // field reader gives it (kind, or the wall seconds).
  struct Case {
    const char* text;
    // The alternative held decides the check: a number means the text must read to those wall
    // seconds, a kind means it must be rejected for exactly that reason.
    std::variant<std::int64_t, DateParseKind> expected;
  };
  // A well-formed text has 15 characters. Fourteen give TooShort and sixteen TrailingText, but
  // "20240101T00000Z" has the right length with a letter where a digit belongs, so it is Invalid.
  // OutOfRange is for texts whose shape is right and whose values are not, such as 29 February
  // 2023, hour 24 or year 0000.
  const Case cases[] = {
      {"20240229T235959", std::int64_t{1709251199}},
      {"00010101T000000", std::int64_t{-62135596800}},
      {"99991231T235959", std::int64_t{253402300799}},
      {"20230229T000000", DateParseKind::OutOfRange},
      {"20241301T000000", DateParseKind::OutOfRange},
      {"20240101T240000", DateParseKind::OutOfRange},
      {"20240101T006000", DateParseKind::OutOfRange},
      {"00000101T000000", DateParseKind::OutOfRange},
      {"20240101T00000", DateParseKind::TooShort},
      {"20240101T0000000", DateParseKind::TrailingText},
      {"20240101X000000", DateParseKind::Invalid},
      {"2024010aT000000", DateParseKind::Invalid},
      {"20240101T00000Z", DateParseKind::Invalid},
  };
  for (const Case& c : cases) {
    const DateParsed<WallTime> got = parse_basic_datetime(c.text);
    if (const auto* seconds = std::get_if<std::int64_t>(&c.expected)) {
      // Fatal, because std::get on the next line would throw if the other alternative were held.
      ASSERT_TRUE(std::holds_alternative<WallTime>(got)) << c.text;
      EXPECT_EQ(std::get<WallTime>(got).seconds(), *seconds) << c.text;
    } else {
      ASSERT_TRUE(std::holds_alternative<DateParseKind>(got)) << c.text;
      EXPECT_EQ(std::get<DateParseKind>(got), std::get<DateParseKind>(c.expected)) << c.text;
    }
  }
}

TEST(RecurrenceRule, WorkedExamplesOfTheStandard) {
  struct Case {
    const char* start;
    const char* rule;
    std::vector<const char*> expected;
  };
  // The two rows that differ only in WKST show what the week start changes. From Tuesday 5 August
  // 1997 every second week, Monday-based weeks put Sunday 10 August in the same week as the start,
  // so it is listed. With Sunday-based weeks 10 August opens the skipped week and the next hit is
  // Sunday 17 August. In the BYYEARDAY row, day 100 is 10 April in 1997 but 9 April in the leap
  // year 2000.
  const std::vector<Case> cases = {
      {"19970902T090000", "FREQ=DAILY;COUNT=10",
       {"19970902T090000", "19970903T090000", "19970904T090000", "19970905T090000", "19970906T090000",
        "19970907T090000", "19970908T090000", "19970909T090000", "19970910T090000", "19970911T090000"}},
      {"19970902T090000", "FREQ=DAILY;INTERVAL=10;COUNT=5",
       {"19970902T090000", "19970912T090000", "19970922T090000", "19971002T090000", "19971012T090000"}},
      {"19970902T090000", "FREQ=DAILY;INTERVAL=2",
       {"19970902T090000", "19970904T090000", "19970906T090000", "19970908T090000"}},
      {"19980101T090000", "FREQ=DAILY;UNTIL=20000131T140000Z;BYMONTH=1",
       {"19980101T090000", "19980102T090000", "19980103T090000"}},
      {"19970902T090000", "FREQ=WEEKLY;COUNT=10;WKST=SU;BYDAY=TU,TH",
       {"19970902T090000", "19970904T090000", "19970909T090000", "19970911T090000", "19970916T090000",
        "19970918T090000", "19970923T090000", "19970925T090000", "19970930T090000", "19971002T090000"}},
      {"19970902T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=8;WKST=SU;BYDAY=TU,TH",
       {"19970902T090000", "19970904T090000", "19970916T090000", "19970918T090000", "19970930T090000",
        "19971002T090000", "19971014T090000", "19971016T090000"}},
      {"19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO",
       {"19970805T090000", "19970810T090000", "19970819T090000", "19970824T090000"}},
      {"19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU",
       {"19970805T090000", "19970817T090000", "19970819T090000", "19970831T090000"}},
      {"19970905T090000", "FREQ=MONTHLY;COUNT=10;BYDAY=1FR",
       {"19970905T090000", "19971003T090000", "19971107T090000", "19971205T090000", "19980102T090000",
        "19980206T090000", "19980306T090000", "19980403T090000", "19980501T090000", "19980605T090000"}},
      {"19970907T090000", "FREQ=MONTHLY;INTERVAL=2;COUNT=10;BYDAY=1SU,-1SU",
       {"19970907T090000", "19970928T090000", "19971102T090000", "19971130T090000", "19980104T090000",
        "19980125T090000", "19980301T090000", "19980329T090000", "19980503T090000", "19980531T090000"}},
      {"19970922T090000", "FREQ=MONTHLY;COUNT=6;BYDAY=-2MO",
       {"19970922T090000", "19971020T090000", "19971117T090000", "19971222T090000", "19980119T090000",
        "19980216T090000"}},
      {"19970928T090000", "FREQ=MONTHLY;BYMONTHDAY=-3",
       {"19970928T090000", "19971029T090000", "19971128T090000", "19971229T090000", "19980129T090000",
        "19980226T090000"}},
      {"19970902T090000", "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=2,15",
       {"19970902T090000", "19970915T090000", "19971002T090000", "19971015T090000", "19971102T090000",
        "19971115T090000", "19971202T090000", "19971215T090000", "19980102T090000", "19980115T090000"}},
      {"19970910T090000", "FREQ=MONTHLY;INTERVAL=18;COUNT=10;BYMONTHDAY=10,11,12,13,14,15",
       {"19970910T090000", "19970911T090000", "19970912T090000", "19970913T090000", "19970914T090000",
        "19970915T090000", "19990310T090000", "19990311T090000", "19990312T090000", "19990313T090000"}},
      {"19970610T090000", "FREQ=YEARLY;COUNT=10;BYMONTH=6,7",
       {"19970610T090000", "19970710T090000", "19980610T090000", "19980710T090000", "19990610T090000",
        "19990710T090000", "20000610T090000", "20000710T090000", "20010610T090000", "20010710T090000"}},
      {"19970101T090000", "FREQ=YEARLY;INTERVAL=3;COUNT=10;BYYEARDAY=1,100,200",
       {"19970101T090000", "19970410T090000", "19970719T090000", "20000101T090000", "20000409T090000",
        "20000718T090000", "20030101T090000", "20030410T090000", "20030719T090000", "20060101T090000"}},
      {"19970519T090000", "FREQ=YEARLY;BYDAY=20MO", {"19970519T090000", "19980518T090000", "19990517T090000"}},
      {"19970512T090000", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO",
       {"19970512T090000", "19980511T090000", "19990517T090000"}},
      // Week 52 of 2038 (ISO numbering) ends on Saturday 1 January 2039.
      {"20371226T090000", "FREQ=YEARLY;BYWEEKNO=52;BYDAY=SA",
       {"20371226T090000", "20390101T090000", "20391231T090000"}},
      {"19970313T090000", "FREQ=YEARLY;BYMONTH=3;BYDAY=TH",
       {"19970313T090000", "19970320T090000", "19970327T090000", "19980305T090000", "19980312T090000",
        "19980319T090000", "19980326T090000", "19990304T090000"}},
      // The start is not a Friday the 13th, yet it is the set's first occurrence.
      {"19970902T090000", "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13",
       {"19970902T090000", "19980213T090000", "19980313T090000", "19981113T090000", "19990813T090000",
        "20001013T090000"}},
      {"19970913T090000", "FREQ=MONTHLY;BYDAY=SA;BYMONTHDAY=7,8,9,10,11,12,13",
       {"19970913T090000", "19971011T090000", "19971108T090000", "19971213T090000", "19980110T090000",
        "19980207T090000"}},
      {"19961105T090000", "FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8",
       {"19961105T090000", "20001107T090000", "20041102T090000"}},
      {"19970904T090000", "FREQ=MONTHLY;COUNT=3;BYDAY=TU,WE,TH;BYSETPOS=3",
       {"19970904T090000", "19971007T090000", "19971106T090000"}},
      {"19970929T090000", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2",
       {"19970929T090000", "19971030T090000", "19971127T090000", "19971230T090000", "19980129T090000",
        "19980226T090000", "19980330T090000"}},
      {"19970902T090000", "FREQ=HOURLY;INTERVAL=3;UNTIL=19970902T210000Z",
       {"19970902T090000", "19970902T120000", "19970902T150000"}},
      {"19970902T090000", "FREQ=MINUTELY;INTERVAL=15;COUNT=6",
       {"19970902T090000", "19970902T091500", "19970902T093000", "19970902T094500", "19970902T100000",
        "19970902T101500"}},
      {"19970902T090000", "FREQ=MINUTELY;INTERVAL=90;COUNT=4",
       {"19970902T090000", "19970902T103000", "19970902T120000", "19970902T133000"}},
      {"19970902T090000", "FREQ=MINUTELY;INTERVAL=20;BYHOUR=9,10,11,12,13,14,15,16",
       {"19970902T090000", "19970902T092000", "19970902T094000", "19970902T100000"}},
      {"20070115T090000", "FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=5",
       {"20070115T090000", "20070130T090000", "20070215T090000", "20070315T090000", "20070330T090000"}},
  };
  const qt::TimeZone* zone = zone_named("America/New_York");
  for (const Case& c : cases) {
    // Starts are New York wall times while UNTIL is written in UTC. In the three-hourly row 21:00Z
    // is 17:00 local, so 09:00, 12:00 and 15:00 are listed and 18:00 is past the end.
    const ValidatedRule v = validated(c.rule, instant_of_wall(zone, c.start), zone);
    // A rule that ends by itself gets a cap far above its length, so a surplus occurrence would
    // show up. An endless rule is capped at the number of expected entries, which makes the
    // expansion stop at the listed prefix.
    const bool whole = v.rule.count || v.until;
    const Expansion e = rule_expand(v, std::nullopt, std::nullopt, whole ? 1000 : c.expected.size());
    std::vector<std::string> got;
    for (std::int64_t t : e.occurrences) got.push_back(wall_text(zone, t));
    std::vector<std::string> want(c.expected.begin(), c.expected.end());
    // An UNTIL row may list just its first occurrences, so the result is cut to that length. The
    // minimum keeps a result that is too short as it is, and the comparison then fails instead of
    // passing on padding. COUNT rows are not cut.
    if (whole && v.until) got.resize(std::min(got.size(), want.size()));
    EXPECT_EQ(got, want) << c.rule;
    // Reaching the cap, COUNT or UNTIL is a normal end and must not set this flag.
    EXPECT_FALSE(e.stopped_early) << c.rule;
  }
  // The daily January rule runs to its UNTIL: 31 days in each of three years.
  const ValidatedRule january =
      validated("FREQ=DAILY;UNTIL=20000131T140000Z;BYMONTH=1", instant_of_wall(zone, "19980101T090000"), zone);
  // The last of the 93 is 31 January 2000 at 09:00 local, which is 14:00Z and equal to UNTIL, so
  // the total also proves that UNTIL is inclusive.
  EXPECT_EQ(rule_expand(january, std::nullopt, std::nullopt, 1000).occurrences.size(), 93u);
}

// Wall times at clock changes: a gap takes the offset before it, a fold the
// earlier instant, and two wall times on one instant are one occurrence.
TEST(RecurrenceRule, ClockChangesFollowTheGapAndFoldRule) {
  struct Case {
    const char* zone;
    const char* start;
    const char* rule;
    // Expected values are UTC texts, because a local wall text would not show which offset was
    // applied.
    std::vector<const char*> utc;
  };
  // In New York on 9 March 2025, 02:30 does not exist; the earlier offset -5 gives 07:30Z, and the
  // next day at -4 gives 06:30Z. On 2 November 01:30 occurs twice and the earlier, at -4, is
  // 05:30Z. In the row with BYHOUR=2,3 the four wall times of 9 March land on just two instants,
  // 07:00Z and 07:59Z, so a day's results need sorting and merging before COUNT applies. Lord
  // Howe's clock moves by half an hour, which still puts 02:15 in a gap.
  const std::vector<Case> cases = {
      {"America/New_York", "20250307T023000", "FREQ=DAILY;COUNT=4",
       {"20250307T073000Z", "20250308T073000Z", "20250309T073000Z", "20250310T063000Z"}},
      {"America/New_York", "20250307T023000", "FREQ=WEEKLY;COUNT=3;BYDAY=FR,SU",
       {"20250307T073000Z", "20250309T073000Z", "20250314T063000Z"}},
      {"America/New_York", "20251101T013000", "FREQ=DAILY;COUNT=3",
       {"20251101T053000Z", "20251102T053000Z", "20251103T063000Z"}},
      // 02:30 in the gap and 03:30 after it are one instant, counted once.
      {"America/New_York", "20250309T003000", "FREQ=HOURLY;COUNT=4;BYMINUTE=30",
       {"20250309T053000Z", "20250309T063000Z", "20250309T073000Z", "20250309T083000Z"}},
      // Within one day the gap's 02:59 lies after 03:00.
      {"America/New_York", "20250308T035900", "FREQ=DAILY;COUNT=3;BYHOUR=2,3;BYMINUTE=0,59",
       {"20250308T085900Z", "20250309T070000Z", "20250309T075900Z"}},
      {"Australia/Lord_Howe", "20251004T021500", "FREQ=DAILY;COUNT=2",
       {"20251003T154500Z", "20251004T154500Z"}},
      {"Europe/Berlin", "20400101T023000", "FREQ=YEARLY;COUNT=3;BYMONTH=3;BYDAY=-1SU",
       {"20400101T013000Z", "20400325T013000Z", "20410331T013000Z"}},
  };
  for (const Case& c : cases) {
    const qt::TimeZone* zone = zone_named(c.zone);
    const WallTime w = WallTime::of_seconds(wall_seconds(c.start));
    const auto start = qt::resolve_local(zone, qt::LocalDateTime{w.unix_day + qt::kUnixEpochDay, w.second_of_day, 0});
    // Needs a start that exists on the local clock: a count of zero would leave no first instant
    // for the next line to read.
    ASSERT_GT(start.count, 0) << c.start;
    const ValidatedRule v = validated(c.rule, start.instants[0] / 1000, zone);
    std::vector<std::string> got;
    // The cap of 100 is above each row's COUNT, so whole expansions are compared.
    for (std::int64_t t : rule_expand(v, std::nullopt, std::nullopt, 100).occurrences) got.push_back(write_basic_utc(t));
    EXPECT_EQ(got, std::vector<std::string>(c.utc.begin(), c.utc.end())) << c.zone << " " << c.rule;
  }
}

TEST(RecurrenceRule, ParseValidateAndWriteBack) {
  const qt::TimeZone* zone = zone_named("Europe/Berlin");
  struct Case {
    const char* rule;
    // Shows which parts validation fills in. Weekly gains BYDAY=TU from the start, and yearly with
    // no date part gains BYMONTH and BYMONTHDAY, but a rule that already has BYDAY gains no month
    // day. Hourly gains minute and second only, secondly nothing. The last row is written in the
    // fixed output order, not the order read.
    const char* written;  // the validated form, from a Tuesday 2025-03-04 09:15:30 in Berlin
  };
  const std::vector<Case> cases = {
      {"FREQ=WEEKLY;COUNT=10", "FREQ=WEEKLY;COUNT=10;BYHOUR=9;BYMINUTE=15;BYSECOND=30;BYDAY=TU"},
      {"FREQ=YEARLY", "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=4;BYHOUR=9;BYMINUTE=15;BYSECOND=30"},
      {"FREQ=MONTHLY;INTERVAL=2", "FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=4;BYHOUR=9;BYMINUTE=15;BYSECOND=30"},
      {"FREQ=MONTHLY;BYDAY=-1FR;BYSETPOS=1", "FREQ=MONTHLY;BYSETPOS=1;BYHOUR=9;BYMINUTE=15;BYSECOND=30;BYDAY=-1FR"},
      {"FREQ=HOURLY;UNTIL=20250401T000000Z", "FREQ=HOURLY;UNTIL=20250401T000000Z;BYMINUTE=15;BYSECOND=30"},
      {"FREQ=SECONDLY;WKST=SU", "FREQ=SECONDLY;WKST=SU"},
      {"BYYEARDAY=-1;FREQ=YEARLY;BYWEEKNO=1,-1",
       "FREQ=YEARLY;BYWEEKNO=1,-1;BYHOUR=9;BYMINUTE=15;BYSECOND=30;BYYEARDAY=-1"},
  };
  // Berlin is at offset +1 on this date, so the instant is 08:15:30Z. The written forms must show
  // 09:15:30, which fails if implied parts are taken from UTC.
  const std::int64_t start = instant_of_wall(zone, "20250304T091530");
  for (const Case& c : cases) EXPECT_EQ(rule_write(validated(c.rule, start, zone)), c.written) << c.rule;

  // Refused at reading or at validation, never guessed.
  const std::vector<const char*> refused = {
      "",
      "FREQ=daily",
      "freq=DAILY",
      "FREQ=DAILY;COUNT=2;UNTIL=20250101T000000Z",
      "FREQ=DAILY;FREQ=DAILY",
      "FREQ=DAILY;BYEASTER=0",
      "FREQ=DAILY;X-NAME=1",
      "FREQ=DAILY;",
      "FREQ=DAILY;INTERVAL=0",
      "FREQ=DAILY;COUNT=0",
      "FREQ=DAILY;BYHOUR=24",
      "FREQ=DAILY;BYSECOND=60",
      "FREQ=DAILY;BYMONTHDAY=0",
      "FREQ=DAILY;BYMONTHDAY=32",
      "FREQ=DAILY;BYMONTH=13",
      "FREQ=DAILY;BYDAY=XX",
      "FREQ=DAILY;BYDAY=mo",
      "FREQ=DAILY;BYDAY=MO,",
      "FREQ=DAILY;UNTIL=2025-01-01",
      "FREQ=DAILY;UNTIL=20250230",
      "FREQ=MONTHLY;BYWEEKNO=3",
      "FREQ=DAILY;BYYEARDAY=3",
      "FREQ=WEEKLY;BYMONTHDAY=3",
      "FREQ=WEEKLY;BYDAY=1MO",
      "FREQ=MONTHLY;BYDAY=6MO",
      "FREQ=YEARLY;BYWEEKNO=2;BYDAY=1MO",
      "FREQ=DAILY;BYSETPOS=1",
      "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30",
      "FREQ=YEARLY;BYMONTH=4,6,9,11;BYMONTHDAY=31",
      "FREQ=YEARLY;BYYEARDAY=60;BYMONTH=1",
  };
  for (const char* rule : refused) {
    auto parsed = rule_parse(rule);
    // Either stage may refuse, and validation runs only on a rule that parsed. Texts such as
    // "FREQ=YEARLY;BYYEARDAY=60;BYMONTH=1" are well formed but can match no date: day 60 is 1
    // March, or 29 February in a leap year, and so is never in January.
    const bool refused_here = !parsed.ok() || !rule_validate(parsed.value(), start, zone).ok();
    EXPECT_TRUE(refused_here) << rule;
  }
  // A start outside the four-digit years is refused.
  auto daily = rule_parse("FREQ=DAILY");
  ASSERT_TRUE(daily.ok());
  // One second past the maximum is 10000-01-01T00:00:00Z, the first instant that four digits
  // cannot write.
  EXPECT_FALSE(rule_validate(daily.value(), kMaxInstant + 1, nullptr).ok());
}

TEST(RecurrenceRule, CapsAndBoundedWork) {
  // The sparse SECONDLY rule finds every 29 February to the end of 9999 by
  // its date-level parts and says it stopped early there.
  const ValidatedRule leap = validated("FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=29;BYHOUR=0;BYMINUTE=0;BYSECOND=0",
                                       wall_seconds("20240229T000000"), nullptr);
  // About 8000 years hold some 250 billion seconds, far beyond the 40 million step budget, so this
  // passes only if whole periods are skipped by month and day.
  const Expansion all = rule_expand(leap, std::nullopt, std::nullopt, 65535);
  std::size_t leap_days = 0;
  // Counts the expected total independently of the engine: 1934 leap years, well under the cap of
  // 65535, which is why cap_reached stays false below.
  for (int y = 2024; y <= 9999; ++y) leap_days += qt::is_leap_year(y) ? 1 : 0;
  EXPECT_EQ(all.occurrences.size(), leap_days);
  // 9996 is the last leap year before the range ends.
  EXPECT_EQ(write_basic_utc(all.occurrences.back()), "99960229T000000Z");
  EXPECT_TRUE(all.stopped_early);
  EXPECT_FALSE(all.cap_reached);

  // A yearly leap day with an interval that never meets a leap year.
  const ValidatedRule never = validated("FREQ=YEARLY;INTERVAL=4;BYMONTH=2;BYMONTHDAY=29", wall_seconds("20250101T000000"),
                                        nullptr);
  // The years tried are 2025, 2029, 2033 and so on, each one more than a multiple of four.
  // Validation accepts the rule because 29 February does exist; only the expansion can find that
  // the interval misses it.
  const Expansion none = rule_expand(never, std::nullopt, std::nullopt, 10);
  EXPECT_EQ(none.occurrences.size(), 1u);  // the start alone
  EXPECT_TRUE(none.stopped_early);

  // The cap is reported when reached, and bounds are inclusive.
  const ValidatedRule daily = validated("FREQ=DAILY", wall_seconds("20250101T120000"), nullptr);
  const Expansion capped = rule_expand(daily, std::nullopt, std::nullopt, 10);
  EXPECT_EQ(capped.occurrences.size(), 10u);
  EXPECT_TRUE(capped.cap_reached);
  // Both bounds fall exactly on occurrences, so 3, 4 and 5 January are listed. The start on 1
  // January lies before the window and is left out, and ending at the latest bound sets neither
  // flag.
  const Expansion window =
      rule_expand(daily, wall_seconds("20250103T120000"), wall_seconds("20250105T120000"), 10);
  ASSERT_EQ(window.occurrences.size(), 3u);
  EXPECT_EQ(write_basic_utc(window.occurrences.front()), "20250103T120000Z");
  EXPECT_FALSE(window.cap_reached);
  EXPECT_FALSE(window.stopped_early);
  // COUNT counts from the start even when an earliest bound skips some.
  const ValidatedRule five = validated("FREQ=DAILY;COUNT=5", wall_seconds("20250101T120000"), nullptr);
  // COUNT=5 covers noon on 1 to 5 January, and only the 4th and 5th lie after the bound. Counting
  // from the bound would give five instead.
  EXPECT_EQ(rule_expand(five, wall_seconds("20250104T000000"), std::nullopt, 10).occurrences.size(), 2u);
  // A dense SECONDLY rule without end stops at its cap, not at a work limit.
  const ValidatedRule dense = validated("FREQ=SECONDLY", wall_seconds("99991231T000000"), nullptr);
  const Expansion end = rule_expand(dense, std::nullopt, std::nullopt, 100000);
  // The start is midnight of the last supported day, so 86400 seconds remain. That is below the
  // cap of 100000, and the end of year 9999 is what stops the expansion.
  EXPECT_EQ(end.occurrences.size(), 86400u);
  EXPECT_TRUE(end.stopped_early);
}

TEST(RecurrenceRule, ProducesStartOnlyWhenTheRuleDoes) {
  const qt::TimeZone* zone = zone_named("America/New_York");
  const std::int64_t tuesday = instant_of_wall(zone, "20250304T090000");
  EXPECT_TRUE(rule_generates_start(validated("FREQ=WEEKLY", tuesday, zone)));
  EXPECT_TRUE(rule_generates_start(validated("FREQ=WEEKLY;BYDAY=TU,TH", tuesday, zone)));
  // rule_expand would still list this Tuesday as the first occurrence. Here the answer has to come
  // from the pattern alone, which yields Mondays.
  EXPECT_FALSE(rule_generates_start(validated("FREQ=WEEKLY;BYDAY=MO", tuesday, zone)));
  EXPECT_FALSE(rule_generates_start(validated("FREQ=DAILY;BYHOUR=10", tuesday, zone)));
  EXPECT_FALSE(rule_generates_start(validated("FREQ=MONTHLY;BYMONTHDAY=1", tuesday, zone)));
}

// Seeded random rules against python3-dateutil over zoneinfo.
TEST(RecurrenceRule, SeededRulesMatchTheDateutilOracle) {
  const std::vector<std::string> zones = {"UTC", "America/New_York", "Europe/Berlin", "America/Santiago",
                                          "Australia/Lord_Howe", "Pacific/Chatham"};
  const std::vector<const char*> codes = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  // The fixed seed makes a failing case repeatable with the same standard library. Every draw
  // comes from this one generator, so adding, removing or reordering a pick changes all the cases
  // after it.
  std::mt19937 rng(6502);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  // Joins n drawn values with commas, turning about one in four negative where the part allows it.
  // Values may repeat, as in "3,3", so the engine also meets lists with duplicates. Callers that
  // allow negatives pass a low bound of 1, since zero is not valid there.
  auto list = [&](int n, int low, int high, bool negative) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      int v = pick(low, high);
      if (negative && pick(0, 3) == 0) v = -v;
      out += (i ? "," : "") + std::to_string(v);
    }
    return out;
  };
  // Our expansion is stored as the case is drawn and compared later, so that one oracle run can
  // serve all cases.
  struct Case {
    std::string zone, start, rule;
    std::int64_t latest;
    Expansion ours;
  };
  std::vector<Case> cases;
  std::ostringstream input;
  int refused = 0;
  // Runs until 300 rules are accepted; refused rules and starts without an instant are drawn anew.
  while (cases.size() < 300) {
    const Frequency f = static_cast<Frequency>(pick(0, 6));
    std::string rule = "FREQ=" + std::string(frequency_name(f));
    if (pick(0, 2) == 0) rule += ";INTERVAL=" + std::to_string(pick(2, 5));
    // Relies on Frequency being declared from Yearly down to Secondly. The other comparisons on f
    // and the span table below rely on the same order.
    const bool coarse = f <= Frequency::Daily;
    if (pick(0, 3) == 0) rule += ";BYMONTH=" + list(pick(1, 3), 1, 12, false);
    // Weekly is left out because validation refuses BYMONTHDAY there. The conditions on BYWEEKNO,
    // BYYEARDAY, numbered weekdays and BYSETPOS likewise keep to frequencies that validation can
    // accept.
    if (f != Frequency::Weekly && pick(0, 3) == 0) rule += ";BYMONTHDAY=" + list(pick(1, 3), 1, 31, true);
    // dateutil miscounts the weeks of the previous year for the days before
    // week 1 (it takes the current year's length), so weeks 51 to 53 are
    // checked by the worked table instead.
    if (f == Frequency::Yearly && pick(0, 4) == 0) rule += ";BYWEEKNO=" + list(pick(1, 2), 1, 50, false);
    if ((f == Frequency::Yearly || !coarse) && pick(0, 5) == 0) rule += ";BYYEARDAY=" + list(pick(1, 2), 1, 366, true);
    if (pick(0, 2) == 0) {
      rule += ";BYDAY=";
      const int n = pick(1, 3);
      const bool ordinals = (f == Frequency::Monthly || f == Frequency::Yearly) && rule.find("BYWEEKNO") == std::string::npos;
      // dateutil reads a list that mixes plain and numbered weekdays as
      // both at once rather than as either: keep each list to one kind.
      const bool numbered = ordinals && pick(0, 1) == 0;
      for (int i = 0; i < n; ++i) {
        if (i) rule += ",";
        // Gives 1 to 4 or -1 to -4, so zero cannot appear and each ordinal exists in every month.
        if (numbered) rule += std::to_string(pick(1, 4) * (pick(0, 1) ? 1 : -1));
        rule += codes[static_cast<std::size_t>(pick(0, 6))];
      }
    }
    if (f <= Frequency::Hourly && pick(0, 3) == 0) rule += ";BYHOUR=" + list(pick(1, 3), 0, 23, false);
    if (f <= Frequency::Minutely && pick(0, 3) == 0) rule += ";BYMINUTE=" + list(pick(1, 2), 0, 59, false);
    if (pick(0, 4) == 0) rule += ";BYSECOND=" + list(pick(1, 2), 0, 59, false);
    if (f <= Frequency::Weekly && pick(0, 4) == 0) rule += ";BYSETPOS=" + list(pick(1, 2), 1, 4, true);
    if (pick(0, 4) == 0) rule += ";WKST=" + std::string(codes[static_cast<std::size_t>(pick(0, 6))]);

    const std::string zone = zones[static_cast<std::size_t>(pick(0, static_cast<int>(zones.size()) - 1))];
    const qt::TimeZone* tz = zone_named(zone);
    char start[32];
    // Days stop at 28, so each drawn date exists whatever the month. The text takes 15 characters
    // plus the terminator.
    std::snprintf(start, sizeof start, "%04d%02d%02dT%02d%02d%02d", pick(2018, 2045), pick(1, 12), pick(1, 28),
                  pick(0, 23), pick(0, 59), pick(0, 59));
    // A start in a gap has no instant of its own: use the next hour.
    const WallTime w = WallTime::of_seconds(wall_seconds(start));
    // Such a draw is dropped as a whole, rule included, because instant_of_wall needs a wall time
    // that the zone can resolve.
    if (tz && qt::resolve_local(tz, qt::LocalDateTime{w.unix_day + qt::kUnixEpochDay, w.second_of_day, 0}).empty())
      continue;
    auto parsed = rule_parse(rule);
    ASSERT_TRUE(parsed.ok()) << rule << ": " << parsed.error().to_string();
    const std::int64_t first = instant_of_wall(tz, start);
    auto v = rule_validate(parsed.value(), first, tz);
    // Drawn parts can contradict each other, for example BYMONTH=2 with BYMONTHDAY=31, so a
    // refusal here is expected and only counted.
    if (!v.ok()) {
      ++refused;
      continue;
    }
    // Indexed by the frequency's number, so there must be one entry per frequency in enum order.
    // The finer the frequency, the shorter the window: 40 years of 366 days for yearly, 1800
    // seconds for secondly.
    static const std::int64_t spans[] = {40LL * 366 * 86400, 6LL * 366 * 86400, 2LL * 366 * 86400, 400LL * 86400,
                                         20LL * 86400,       86400,             1800};
    const std::int64_t latest = first + spans[static_cast<int>(f)];
    // The cap can be reached within the window: a daily rule with three hours, two minutes and two
    // seconds has about 4800 occurrences in 400 days.
    Case c{zone, start, rule, latest, rule_expand(v.value(), std::nullopt, latest, 3000)};
    // One line per case with four fields split by blanks; rule texts contain none. The order must
    // match the cases vector, as answers are paired with cases by position.
    input << zone << ' ' << start << ' ' << rule << ' ' << latest << '\n';
    cases.push_back(std::move(c));
  }
  // Guards the generator: with 150 or more refusals for 300 accepted rules, too many draws would
  // be nonsense, or validation would have become stricter.
  EXPECT_LT(refused, 150);
  qt::test::TempDir dir;
  const auto file = dir.path() / "cases.txt";
  qt::test::write_file(file, input.str());
  // DAXO_RRULE_ORACLE must expand to a string literal, since it is joined to its neighbours at
  // compile time. The cases reach the script on standard input.
  const std::vector<std::string> lines =
      qt::test::split_lines(qt::test::run_command("python3 " DAXO_RRULE_ORACLE " < " + file.string()));
  // Fatal, because the loop indexes the lines by case number and a missing line would pair answers
  // with the wrong rules.
  ASSERT_EQ(lines.size(), cases.size());
  std::size_t compared = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The oracle may decline a rule that we accept. Such cases are skipped, and the total checked
    // at the end keeps that from emptying the test.
    if (lines[i] == "refused") continue;
    ++compared;
    std::vector<std::int64_t> want;
    std::istringstream in(lines[i]);
    for (std::int64_t t; in >> t;) want.push_back(t);
    const Expansion& ours = cases[i].ours;
    // The oracle's list does not stop at our cap, so it is cut to our length. The minimum prevents
    // resize from padding a shorter list with zeros.
    if (ours.cap_reached) want.resize(std::min(want.size(), ours.occurrences.size()));
    EXPECT_FALSE(ours.stopped_early) << cases[i].rule;
    EXPECT_EQ(ours.occurrences, want) << cases[i].zone << " " << cases[i].start << " " << cases[i].rule;
  }
  // At least 251 of the 300 cases must really have been compared, so an oracle that declines
  // nearly everything cannot pass unnoticed.
  EXPECT_GT(compared, 250u);
}

}  // namespace
}  // namespace daxo_app_shared::recurrence
