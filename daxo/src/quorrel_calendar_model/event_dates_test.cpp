/*
 * Checks the date rules against hand-worked dates and hours, then against Python's zoneinfo and
 * against each other. Test rows are built as column texts, paired with a zone in EventEntry and
 * passed through small overloads that forward to the real functions. Expected values come from
 * day_of, which gives day numbers, and utc_ms, which gives instants since 1970, so the
 * expectations involve no zone arithmetic. The random tests use fixed seeds and see the same rows
 * on each run. One of them runs python3 in a shell and fails if that cannot load the named zones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "quorrel_time/civil.hpp"
#include "quorrel_time/test_support.hpp"
#include "quorrel_calendar_model/event_dates.hpp"

namespace daxo::quorrel_calendar_model {
namespace {

namespace qt = daxo::quorrel_time;

// A row with the zone it is read in.
struct EventEntry {
  EventRow row;
  const TimeZone* zone = nullptr;
};
namespace m = daxo::quorrel_calendar_model;
// These overloads take the whole entry, so a row cannot be read in another entry's zone by
// mistake. The m:: prefix is needed: inside this unnamed namespace the plain name finds these
// overloads first and hides the two-argument functions.
std::optional<std::int64_t> event_row_start_date(const EventEntry& e) { return m::event_row_start_date(e.row, e.zone); }
std::optional<std::int64_t> event_row_last_date(const EventEntry& e) { return m::event_row_last_date(e.row, e.zone); }
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> event_row_dates(const EventEntry& e) {
  return m::event_row_dates(e.row, e.zone);
}
bool event_row_covers_date(const EventEntry& e, std::int64_t day) { return m::event_row_covers_date(e.row, e.zone, day); }
bool event_row_overlaps_dates(const EventEntry& e, std::int64_t first, std::int64_t last) {
  return m::event_row_overlaps_dates(e.row, e.zone, first, last);
}

// Reads the optional unchecked, so pass only dates that exist in the calendar.
std::int64_t day_of(std::int64_t y, unsigned mo, unsigned d) { return *qt::days_from_civil(y, mo, d); }

// The seconds of the day are summed as int, which is ample, and 1000LL widens the product to 64
// bits. For example, 10:30 adds 37800 s, or 37800000 ms.
std::int64_t utc_ms(std::int64_t y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return (day_of(y, mo, d) - qt::kUnixEpochDay) * qt::kMsPerDay + (h * 3600 + mi * 60 + s) * 1000LL;
}

// A function that returns a value cannot use ASSERT, so a zone that is not found is recorded here
// by name and null goes back. The rules would read that null as UTC, and the failures that follow
// would be misleading without this one.
const TimeZone* zone(const char* name) {
  const TimeZone* z = qt::find_time_zone(name);
  EXPECT_NE(z, nullptr) << name;
  return z;
}

// The 32 columns leave room for the two dates in columns 30 and 31. Those, the status and the kind
// stay empty, so the instants alone place the row, and its non-empty id lets it count as indexed.
EventRow timed_row(std::int64_t start, std::int64_t end) {
  EventRow row(32);
  row[0] = "e1";
  row[1] = "c1";
  row[9] = std::to_string(start);
  row[10] = std::to_string(end);
  return row;
}

TEST(EventRowInstants, StartColumnParsing) {
  struct Case {
    const char* text;
    std::int64_t expected;
  } cases[] = {
      {"1704067200000", 1704067200000}, {" 1704067200000", 0}, {"17e11", 0}, {"+", 0}, {"", 0}, {"+42", 42},
      {"-1", -1}, {"9223372036854775808", 0}, {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}, {"+-5", 0}, {"-", 0}, {"12 ", 0},
  };
  // Ten columns make column 9 the last one, so the row is just long enough to have a start.
  for (const auto& c : cases) {
    EventRow row(10);
    row[9] = c.text;
    EXPECT_EQ(event_row_start_ms(row), c.expected) << '"' << c.text << '"';
  }
  // Nine columns end at column 8. Each holds a valid "5", so a result of 0 shows that no
  // neighbouring column is read instead.
  EXPECT_EQ(event_row_start_ms(EventRow(9, "5")), 0);
  // Column 10 exists here but is empty. The resize below then removes it, which covers the other
  // way an end can be lacking.
  EventRow row(11);
  row[9] = "77";
  EXPECT_EQ(event_row_end_ms(row), 77) << "empty end column reads as the start";
  row.resize(10);
  EXPECT_EQ(event_row_end_ms(row), 77) << "missing end column reads as the start";
}

TEST(EventRowKinds, SpecialDayAndIndexedRows) {
  EventRow row(32);
  row[5] = "  Special_DAY ";
  EXPECT_TRUE(event_row_is_special_day(row));
  // Only the capital R is wrong here. The special day above is accepted with spaces and mixed
  // case, while a recurrence kind must match to the letter, even with both dates present.
  row[5] = "Recurrence_exception";
  row[30] = "2024-03-10";
  row[31] = "2024-03-12";
  EXPECT_FALSE(event_row_is_special_day(row));
  row[5] = "recurrence_exception";
  EXPECT_TRUE(event_row_is_special_day(row));
  row[31] = "";
  EXPECT_FALSE(event_row_is_special_day(row));
  row[31] = "2024-03-12";
  // Copies columns 0 to 30, so the kind and the first date are there but column 31 is not.
  EventRow short_row(row.begin(), row.begin() + 31);
  EXPECT_FALSE(event_row_is_special_day(short_row));

  EventRow indexed = timed_row(0, 0);
  EXPECT_TRUE(event_row_is_indexed(indexed));
  // The capital C keeps the row indexed: the status is compared exactly, without folding case.
  indexed[4] = "Cancelled";
  EXPECT_TRUE(event_row_is_indexed(indexed));
  indexed[4] = "cancelled";
  EXPECT_FALSE(event_row_is_indexed(indexed));
  indexed[4] = "";
  indexed[0] = "";
  EXPECT_FALSE(event_row_is_indexed(indexed));
}

TEST(EventRowDates, LocalDatesOfTimedAndSpecialRows) {
  // One millisecond before 1970 has to round down to the day before. Division that truncates
  // towards zero would give 1970-01-01.
  EXPECT_EQ(qt::local_date_of_utc_ms(nullptr, -1), day_of(1969, 12, 31));
  // Tokyo is nine hours ahead, so 23:30 UTC is 08:30 on the next date.
  EXPECT_EQ(qt::local_date_of_utc_ms(zone("Asia/Tokyo"), utc_ms(2024, 1, 1, 23, 30)), day_of(2024, 1, 2));

  // The end is exactly midnight. Less 1 ms it is 23:59:59.999 on 1 January, so 2 January is not
  // touched.
  EventEntry midnight{timed_row(utc_ms(2024, 1, 1, 10), utc_ms(2024, 1, 2)), nullptr};
  EXPECT_EQ(event_row_start_date(midnight), day_of(2024, 1, 1));
  EXPECT_EQ(event_row_last_date(midnight), day_of(2024, 1, 1));
  EXPECT_FALSE(event_row_covers_date(midnight, day_of(2024, 1, 2)));
  // One millisecond more puts the end minus 1 ms exactly on midnight, which already belongs to 2
  // January.
  EventEntry past{timed_row(utc_ms(2024, 1, 1, 10), utc_ms(2024, 1, 2) + 1), nullptr};
  EXPECT_TRUE(event_row_covers_date(past, day_of(2024, 1, 2)));
  // The end lies four days before the start. The later of start and end minus 1 ms is then the
  // start, so the row still covers its first date.
  EventEntry backwards{timed_row(utc_ms(2024, 1, 5, 10), utc_ms(2024, 1, 1)), nullptr};
  EXPECT_EQ(event_row_last_date(backwards), day_of(2024, 1, 5));

  // The entry's own zone decides: midnight in Berlin is 23:00 UTC.
  EventEntry berlin{timed_row(utc_ms(2024, 1, 1, 22), utc_ms(2024, 1, 1, 23)), zone("Europe/Berlin")};
  EXPECT_EQ(event_row_start_date(berlin), day_of(2024, 1, 1));
  EXPECT_EQ(event_row_last_date(berlin), day_of(2024, 1, 1));
  // The end minus 1 ms is now 23:00 UTC, which is 00:00 on 2 January in Berlin.
  berlin.row[10] = std::to_string(utc_ms(2024, 1, 1, 23) + 1);
  EXPECT_EQ(event_row_last_date(berlin), day_of(2024, 1, 2));

  EventRow special(32);
  special[0] = "s1";
  special[5] = "special_day";
  // Not a number on purpose: a special day has to get its dates without the instants. The spaces
  // around the first date below must be trimmed before it is parsed.
  special[9] = "not used";
  special[30] = " 2024-03-10 ";
  special[31] = "2024-03-12";
  // A zone twelve or more hours from UTC would shift the dates if they were treated as instants.
  // They must come out as written.
  EventEntry sd{special, zone("Pacific/Auckland")};
  EXPECT_EQ(event_row_start_date(sd), day_of(2024, 3, 10));
  EXPECT_EQ(event_row_last_date(sd), day_of(2024, 3, 11));
  // The exclusive end of 12 March makes the 11th the last day. A range that starts on the 11th
  // therefore meets the row, and one that starts on the 12th misses it.
  EXPECT_TRUE(event_row_overlaps_dates(sd, day_of(2024, 3, 11), day_of(2024, 3, 20)));
  EXPECT_FALSE(event_row_overlaps_dates(sd, day_of(2024, 3, 12), day_of(2024, 3, 20)));
  // An end equal to the first date, an empty end and a month 13 each leave no last date. The row
  // then covers nothing, not even its first date, which still parses.
  for (const char* end : {"2024-03-10", "", "2024-13-01"}) {
    sd.row[31] = end;
    EXPECT_EQ(event_row_last_date(sd), std::nullopt) << end;
    EXPECT_FALSE(event_row_covers_date(sd, day_of(2024, 3, 10))) << end;
    EXPECT_FALSE(event_row_overlaps_dates(sd, day_of(2024, 1, 1), day_of(2024, 12, 31))) << end;
  }

  // Rows far beyond 2037 keep their zone's daylight-saving rules.
  EventEntry late{timed_row(utc_ms(2100, 7, 1, 22, 30), utc_ms(2100, 7, 1, 23)), zone("Europe/Berlin")};
  // 22:30 UTC is 00:30 on 2 July at the summer offset of two hours. At the winter offset it would
  // be 23:30 on 1 July, so this fails if summer time is lost.
  EXPECT_EQ(event_row_start_date(late), day_of(2100, 7, 2));
  // Out of the supported range: no date.
  EventEntry huge{timed_row(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()),
                  nullptr};
  EXPECT_EQ(event_row_start_date(huge), std::nullopt);
}

// The kind and date rules over each spelling of each kind, timed and
// date-based rows, across Berlin's clock change and the year end.
TEST(EventRowDates, KindsAndDatesAcrossAClockChangeAndTheYearEnd) {
  const TimeZone* berlin = zone("Europe/Berlin");
  struct Case {
    const char* kind;
    // Number of columns in the row. It must be at least 31, because column 30 is written for all
    // cases; 31 itself means there is no column 31.
    std::size_t width;
    const char* first;  // column 30
    const char* end;    // column 31
    std::int64_t start_ms;
    std::int64_t end_ms;
    bool special_day;
    std::optional<std::int64_t> first_day;
    std::optional<std::int64_t> last_day;
  };
  const std::int64_t fall_back_start = utc_ms(2024, 10, 26, 22);  // 00:00 on the 25-hour day in Berlin
  const std::int64_t fall_back_end = utc_ms(2024, 10, 27, 23);    // 00:00 of the next day
  const std::int64_t new_year_eve = utc_ms(2024, 12, 31, 22, 30);  // 23:30 in Berlin
  // Date-based cases keep both instants at 0, so reading the instants by mistake would give
  // 1970-01-01. The timed cases that carry dates have instants leading to other days, at least in
  // the " Recurrence_Clone" case: its exclusive end would stop at 31 December, while 23:30 to
  // 00:30 reaches 1 January.
  const Case cases[] = {
      {"special_day", 36, "2024-12-31", "2025-01-02", 0, 0, true, day_of(2024, 12, 31), day_of(2025, 1, 1)},
      {" SPECIAL_day\t", 36, "2024-12-31", "2025-01-02", 0, 0, true, day_of(2024, 12, 31), day_of(2025, 1, 1)},
      {"Special_Day", 32, "2024-10-27", "2024-10-28", 0, 0, true, day_of(2024, 10, 27), day_of(2024, 10, 27)},
      {"recurrence_clone", 36, "2024-10-27", "2024-10-28", 0, 0, true, day_of(2024, 10, 27), day_of(2024, 10, 27)},
      {"recurrence_exception", 32, "2024-12-31", "2025-01-01", 0, 0, true, day_of(2024, 12, 31),
       day_of(2024, 12, 31)},
      // The recurrence kinds are date-based only when spelled exactly and the
      // row is full with both dates; otherwise the instants place them.
      {" Recurrence_Clone", 36, "2024-12-31", "2025-01-01", new_year_eve, new_year_eve + 3600000, false,
       day_of(2024, 12, 31), day_of(2025, 1, 1)},
      {"recurrence_clone", 31, "2024-12-31", "", new_year_eve, new_year_eve + 1800000, false, day_of(2024, 12, 31),
       day_of(2024, 12, 31)},
      {"recurrence_exception", 36, "", "2025-01-01", fall_back_start, fall_back_end, false, day_of(2024, 10, 27),
       day_of(2024, 10, 27)},
      {"recurrence_master", 36, "2024-12-31", "2025-01-01", fall_back_start, fall_back_end + 1, false,
       day_of(2024, 10, 27), day_of(2024, 10, 28)},
      {"default", 36, "", "", new_year_eve, new_year_eve, false, day_of(2024, 12, 31), day_of(2024, 12, 31)},
      // An all-day flag alone does not make a row date-based.
      {"", 36, "", "", fall_back_start, fall_back_end, false, day_of(2024, 10, 27), day_of(2024, 10, 27)},
      {"special_day", 36, "2025-01-01", "2025-01-01", 0, 0, true, day_of(2025, 1, 1), std::nullopt},
  };
  for (const Case& c : cases) {
    EventRow row(c.width);
    row[0] = "e";
    row[5] = c.kind;
    row[9] = std::to_string(c.start_ms);
    row[10] = std::to_string(c.end_ms);
    // Set in every case, so the flag is seen to make no difference to timed and date-based rows
    // alike.
    row[11] = "1";
    row[30] = c.first;
    if (c.width > 31) row[31] = c.end;
    const std::string what = std::string("\"") + c.kind + "\" width " + std::to_string(c.width);
    EXPECT_EQ(event_row_is_special_day(row), c.special_day) << what;
    // The record built from the row has to reach the same verdict as the rule that reads the row
    // directly.
    EXPECT_EQ(read_event_row(row).special_day, c.special_day) << what;
    const auto [first, last] = m::event_row_dates(row, berlin);
    EXPECT_EQ(first, c.first_day) << what;
    EXPECT_EQ(last, c.last_day) << what;
    // Goes through the record and back to its columns, so reading a row into a record must not
    // change its dates.
    EXPECT_EQ(event_dates(read_event_row(row), berlin), std::pair(first, last)) << what;
  }
}

struct SpanCase {
  const char* zone;
  std::int64_t start;
  std::int64_t end;
  std::int64_t day;
  // The expected start and end hour in the column of the tested day, or none when nothing is to be
  // drawn there.
  std::optional<std::pair<float, float>> expected;
  const char* what;
};

TEST(EventTimeSpan, DayColumnHoursOnRealZones) {
  const auto none = std::optional<std::pair<float, float>>();
  const auto span = [](float a, float b) { return std::optional<std::pair<float, float>>({a, b}); };
  // In the gap case 00:30 UTC is 01:30 and 01:30 UTC is 03:30 in Berlin, so one real hour spans
  // two hours of the column. In the repeated hour both instants read 02:30; the end is then 2.5
  // plus one real hour, 3.5. At 23:50 the 15 minutes would reach 24:05, so the end stops at 24.
  const SpanCase cases[] = {
      {"UTC", utc_ms(2024, 1, 1, 23, 30), utc_ms(2024, 1, 2, 0, 30), day_of(2024, 1, 1), span(23.5f, 24.0f),
       "late evening, first day"},
      {"UTC", utc_ms(2024, 1, 1, 23, 30), utc_ms(2024, 1, 2, 0, 30), day_of(2024, 1, 2), span(0.0f, 0.5f),
       "late evening, second day"},
      {"UTC", utc_ms(2024, 1, 1, 10), utc_ms(2024, 1, 1, 10), day_of(2024, 1, 1), span(10.0f, 10.25f),
       "zero length grows to 15 minutes"},
      {"UTC", utc_ms(2024, 1, 1, 23, 50), utc_ms(2024, 1, 1, 23, 50), day_of(2024, 1, 1),
       span(23.0f + 50.0f / 60.0f, 24.0f), "zero length near the day's end"},
      {"UTC", utc_ms(2024, 1, 1, 23), utc_ms(2024, 1, 2), day_of(2024, 1, 2), none, "ends at the day start"},
      // Berlin springs forward at 02:00 on 2024-03-31: 15:00 stays on the 15:00 line.
      {"Europe/Berlin", utc_ms(2024, 3, 31, 13), utc_ms(2024, 3, 31, 14), day_of(2024, 3, 31), span(15.0f, 16.0f),
       "after spring-forward"},
      {"Europe/Berlin", utc_ms(2024, 3, 31, 0, 30), utc_ms(2024, 3, 31, 1, 30), day_of(2024, 3, 31),
       span(1.5f, 3.5f), "across the gap"},
      // Berlin falls back at 03:00 on 2024-10-27.
      {"Europe/Berlin", utc_ms(2024, 10, 27, 14), utc_ms(2024, 10, 27, 15), day_of(2024, 10, 27),
       span(15.0f, 16.0f), "after fall-back"},
      {"Europe/Berlin", utc_ms(2024, 10, 27, 22), utc_ms(2024, 10, 27, 23), day_of(2024, 10, 27),
       span(23.0f, 24.0f), "last hour of a 25-hour day"},
      {"Europe/Berlin", utc_ms(2024, 10, 27, 0, 30), utc_ms(2024, 10, 27, 1, 30), day_of(2024, 10, 27),
       span(2.5f, 3.5f), "the repeated hour: the fold keeps its real length"},
      {"Europe/Berlin", utc_ms(2024, 10, 27, 0), utc_ms(2024, 10, 27, 1), day_of(2024, 10, 27), span(2.0f, 3.0f),
       "first 02:00 to second 02:00"},
      // Troll moves two hours: +00 to +02 on 2024-03-31 at 01:00 UTC.
      {"Antarctica/Troll", utc_ms(2024, 3, 31, 10), utc_ms(2024, 3, 31, 11), day_of(2024, 3, 31),
       span(12.0f, 13.0f), "two-hour spring-forward"},
      // Lord Howe moves half an hour: back at 02:00 local on 2024-04-07.
      {"Australia/Lord_Howe", utc_ms(2024, 4, 7, 2), utc_ms(2024, 4, 7, 3), day_of(2024, 4, 7),
       span(12.5f, 13.5f), "half-hour fall-back"},
      // Apia skipped 2011-12-30: the 29th ends where the 31st begins.
      {"Pacific/Apia", utc_ms(2011, 12, 30, 9), utc_ms(2011, 12, 30, 10), day_of(2011, 12, 29),
       span(23.0f, 24.0f), "last hour before a skipped date"},
      {"Pacific/Apia", utc_ms(2011, 12, 30, 9), utc_ms(2011, 12, 30, 10), day_of(2011, 12, 30), none,
       "a skipped date has no column"},
      {"Pacific/Apia", utc_ms(2011, 12, 30, 10), utc_ms(2011, 12, 30, 11), day_of(2011, 12, 31), span(0.0f, 1.0f),
       "first hour after the skipped date"},
      {"Europe/Berlin", utc_ms(2100, 3, 28, 13), utc_ms(2100, 3, 28, 14), day_of(2100, 3, 28), span(15.0f, 16.0f),
       "spring-forward after 2037"},
  };
  for (const auto& c : cases) {
    // UTC stands for the null zone and is not looked up, which puts that path under test as well.
    const TimeZone* z = std::string_view(c.zone) == "UTC" ? nullptr : zone(c.zone);
    const auto got = event_time_span_local(c.start, c.end, c.day, z);
    // This must stop the test on a mismatch, because the checks below read the expected pair
    // whenever a result is present.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (got) {
      // The tolerance of 1e-4 hours is 0.36 seconds. It absorbs float rounding in values such as
      // 23 + 50/60 but would still catch an error of one second or more... in whole minutes.
      EXPECT_NEAR(got->first, c.expected->first, 1e-4) << c.what;
      EXPECT_NEAR(got->second, c.expected->second, 1e-4) << c.what;
    }
  }
  // Both ends lie beyond the supported range, and asking about an ordinary day must give none.
  const auto max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(event_time_span_local(max, max, day_of(2024, 1, 1), nullptr), std::nullopt);
}

TEST(EventRowDates, ServiceClientLocalDayCountsFromUnixEpoch) {
  const auto local_day = unix_local_day_of(zone("Asia/Tokyo"));
  // 08:30 on 2 January in Tokyo. Subtracting kUnixEpochDay turns the day number into a count from
  // 1970.
  EXPECT_EQ(local_day(utc_ms(2024, 1, 1, 23, 30)), day_of(2024, 1, 2) - qt::kUnixEpochDay);
  EXPECT_EQ(unix_local_day_of(nullptr)(-1), -1);
}

// Start and last local dates of seeded random rows equal those of Python's
// zoneinfo over the same zone files, across transitions and after 2037.
TEST(EventRowDates, RandomRowsMatchPythonZoneinfo) {
  const char* zones[] = {"Europe/Berlin", "Antarctica/Troll", "Australia/Lord_Howe", "Pacific/Apia"};
  std::mt19937_64 rng(1291);
  std::ostringstream input;
  std::vector<std::pair<EventEntry, std::string>> rows;
  const std::int64_t from = utc_ms(2011, 1, 1), to = utc_ms(2045, 1, 1);
  for (int i = 0; i < 2000; ++i) {
    const char* name = zones[i % 4];
    std::int64_t start = from + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(to - from));
    if (i % 3 == 0) start = start / 3600000 * 3600000;  // on the hour, where transitions sit
    // The length is anything below three days, and every seventh row is moved two hours earlier,
    // so an end can fall before its start.
    const std::int64_t end = start + static_cast<std::int64_t>(rng() % (3 * qt::kMsPerDay)) - (i % 7 == 0 ? 7200000 : 0);
    rows.push_back({EventEntry{timed_row(start, end), zone(name)}, name});
    // Python is given the last covered instant, already worked out as the later of start and end
    // minus 1 ms. It thus checks the zone arithmetic and not this rule.
    input << name << ' ' << start << ' ' << std::max(start, end - 1) << '\n';
  }
  qt::test::TempDir dir;
  const auto file = dir.path() / "rows";
  qt::test::write_file(file, input.str());
  // The script prints one line per input line in the same order, which lets the loop below match
  // results by index. Dropping the milliseconds cannot change a date, since days begin on whole
  // seconds.
  const auto lines = qt::test::split_lines(qt::test::run_command(
      "python3 -c 'import sys, datetime, zoneinfo\n"
      "for l in sys.stdin:\n"
      "  z, a, b = l.split(); tz = zoneinfo.ZoneInfo(z)\n"
      "  f = lambda ms: datetime.datetime.fromtimestamp(ms // 1000, tz).date().isoformat()\n"
      "  print(f(int(a)), f(int(b)))' < " +
      file.string()));
  // Must stop the test here: if Python fails, there are fewer lines than rows and lines[i] would
  // read past the end.
  ASSERT_EQ(lines.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& entry = rows[i].first;
    // Both optionals are read unchecked, which holds because the instants lie around 2011 to 2045,
    // within the supported range.
    const std::string ours = qt::format_date_text(*event_row_start_date(entry)) + " " +
                             qt::format_date_text(*event_row_last_date(entry));
    EXPECT_EQ(ours, lines[i]) << rows[i].second << " row " << i;
  }
}


TEST(EventRowDates, PairedReadingEqualsTheSingleRules) {
  std::mt19937_64 rng(5);
  const TimeZone* berlin = qt::find_time_zone("Europe/Berlin");
  for (int i = 0; i < 500; ++i) {
    // Starts fall between about 1938 and 2065, so instants before 1970 are covered too.
    EventRow row = timed_row(static_cast<std::int64_t>(rng() % 4000000000000ULL) - 1000000000000LL, 0);
    // The end lies from about 28 hours before the start to about 56 hours after it. Every fifth
    // row has a malformed end, which must read as the start on both paths.
    row[10] = i % 5 == 0 ? "bad" : std::to_string(std::stoll(row[9]) + static_cast<std::int64_t>(rng() % 300000000) - 100000000);
    if (i % 7 == 0) row.resize(10);
    if (i % 11 == 0) {
      // Has to come before the columns are written, because a row whose index is divisible by both
      // 7 and 11 was just cut to ten columns. The two dates cycle separately, so some ends are not
      // after the first date and leave no last date.
      row.resize(32);
      row[5] = "special_day";
      row[30] = "2024-01-0" + std::to_string(1 + i % 5);
      row[31] = "2024-01-0" + std::to_string(1 + i % 7);
    }
    const EventEntry entry{row, i % 2 ? berlin : nullptr};
    const auto [first, last] = event_row_dates(entry);
    EXPECT_EQ(first, event_row_start_date(entry)) << i;
    EXPECT_EQ(last, event_row_last_date(entry)) << i;
  }
}

}  // namespace
}  // namespace daxo::quorrel_calendar_model
