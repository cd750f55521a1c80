/*
 * Checks zone lookup, offsets, the mapping between local and UTC times, and detection of the
 * machine's zone, against the installed zone data and against zone files made at run time. Tests
 * on installed data mostly go through zone() and the process's database; the others build a
 * ZoneDatabase over a folder of their own or hand bytes from tzif() straight to
 * TimeZone::from_tzif. A folder's tzdata.zi must be written before its database is constructed,
 * because the constructor reads the names. Tests that count log lines hold a LogCapture, which
 * feeds the shared g_log_lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <latch>
#include <mutex>
#include <thread>

#include "quorrel_base/log.hpp"
#include "quorrel_time/test_support.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_time/zone_data.hpp"

namespace daxo::quorrel_time {
namespace {

// Dereferences the day without a check, so it takes valid, supported dates only.
std::int64_t utc_ms(std::int64_t y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return (*days_from_civil(y, mo, d) - kUnixEpochDay) * kMsPerDay + (h * 3600 + mi * 60 + s) * 1000LL;
}

std::int64_t day_of(std::int64_t y, unsigned mo, unsigned d) { return *days_from_civil(y, mo, d); }

const TimeZone* zone(const char* name) {
  // A missing zone fails the test but does not stop it: the null goes back to the caller, where it
  // means UTC, so later expectations may fail as well.
  const TimeZone* z = find_time_zone(name);
  EXPECT_NE(z, nullptr) << name;
  return z;
}

// Log lines of the time module, captured for the refusal tests.
std::mutex g_log_mutex;
// Shared by the tests of this process and not cleared between them, so a count is meaningful only
// for text that one test logs.
std::vector<std::string> g_log_lines;
void capture(std::string_view line) {
  std::lock_guard lock(g_log_mutex);
  g_log_lines.emplace_back(line);
}
std::size_t log_lines_containing(const std::string& text) {
  std::lock_guard lock(g_log_mutex);
  return static_cast<std::size_t>(
      std::count_if(g_log_lines.begin(), g_log_lines.end(),
                    [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}
// Log sink and filter are process-wide, so two captures must not overlap. The filter goes off
// before the sink is removed, and the earlier settings are not restored. Tests declare it ahead of
// their databases, so it outlives them.
class LogCapture {
 public:
  LogCapture() {
    log::set_sink(capture);
    log::set_filter("daxo::quorrel_time=warn");
  }
  ~LogCapture() {
    log::set_filter("off");
    log::set_sink(nullptr);
  }
};

TEST(TimeZones, NamesComeFromTheZoneList) {
  const auto& names = time_zone_names();
  ASSERT_FALSE(names.empty());
  // Sorted with no equal neighbours means strictly ascending, which the binary search in find()
  // and the use of positions as indices both need.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  for (const char* listed : {"UTC", "Europe/Berlin", "US/Eastern", "America/New_York", "Etc/GMT+5"}) {
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), std::string(listed))) << listed;
  }
  // Folders of the zone directory that are not zone names.
  for (const char* unlisted :
       {"posix/Europe/Berlin", "right/Europe/Berlin", "zone.tab", "tzdata.zi", "posixrules"}) {
    EXPECT_FALSE(std::binary_search(names.begin(), names.end(), std::string(unlisted))) << unlisted;
  }

  // Every listed zone of the installed data loads, at its own index.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const TimeZone* z = find_time_zone(names[i]);
    ASSERT_NE(z, nullptr) << names[i];
    EXPECT_EQ(time_zone_index(z), i);
    EXPECT_EQ(time_zone_name(z), names[i]);
  }

  // Handles, names and indices round-trip; a link is a handle of its own.
  const TimeZone* utc = zone("UTC");
  const auto utc_index =
      static_cast<std::size_t>(std::find(names.begin(), names.end(), "UTC") - names.begin());
  EXPECT_EQ(time_zone_index(utc), utc_index);
  EXPECT_EQ(time_zone_at(static_cast<std::uint16_t>(utc_index)), utc);
  const TimeZone* eastern = zone("US/Eastern");
  const TimeZone* new_york = zone("America/New_York");
  // A link is loaded from its own file into its own slot, so comparing handles compares names, not
  // rules.
  EXPECT_NE(eastern, new_york);
  EXPECT_EQ(time_zone_name(eastern), "US/Eastern");
  EXPECT_EQ(find_time_zone("US/Eastern"), eastern);
  EXPECT_EQ(zone_offset_at(eastern, utc_ms(2038, 7, 1, 12)).offset_secs, -4 * 3600);
  EXPECT_EQ(time_zone_name(nullptr), "UTC");
  EXPECT_EQ(time_zone_index(nullptr), kNoTimeZoneIndex);
  EXPECT_EQ(time_zone_at(kNoTimeZoneIndex), nullptr);
  EXPECT_EQ(time_zone_at(static_cast<std::uint16_t>(names.size())), nullptr);

  // Exact matches only; outside text never names a file.
  for (const char* refused :
       {"europe/berlin", " Europe/Berlin", "Europe/Berlin ", "", "../../etc/passwd", "../zoneinfo/UTC",
        "/usr/share/zoneinfo/UTC", "right/UTC", "posix/UTC", "Europe/", "Europe"}) {
    // Some of these paths may well exist on disk. They give null because the list does not hold
    // them, before a path is built.
    EXPECT_EQ(find_time_zone(refused), nullptr) << refused;
  }
}

TEST(TimeZones, LocalTimesOfTheEventRules) {
  const TimeZone* tokyo = zone("Asia/Tokyo");
  struct Case {
    const TimeZone* zone;
    std::int64_t instant;
    std::optional<std::int64_t> date;
  };
  // Tokyo is nine hours ahead: 14:59:59 UTC is 23:59:59 on the same date and 15:00 UTC is already
  // the next. The INT64 rows need the range check to come before the offset is added.
  const Case cases[] = {
      {nullptr, -1, day_of(1969, 12, 31)},
      {nullptr, utc_ms(2024, 1, 1, 23, 30), day_of(2024, 1, 1)},
      {tokyo, utc_ms(2024, 1, 1, 23, 30), day_of(2024, 1, 2)},
      {tokyo, utc_ms(2024, 1, 1, 14, 59, 59), day_of(2024, 1, 1)},
      {tokyo, utc_ms(2024, 1, 1, 15), day_of(2024, 1, 2)},
      {zone("America/New_York"), utc_ms(2024, 1, 1, 4, 59), day_of(2023, 12, 31)},
      {nullptr, INT64_MAX, std::nullopt},
      {tokyo, INT64_MIN, std::nullopt},
      // The last supported UTC day; in Tokyo it is already the unsupported next day.
      {nullptr, (max_day() - kUnixEpochDay) * kMsPerDay + 3600000, max_day()},
      {tokyo, (max_day() - kUnixEpochDay) * kMsPerDay + 23 * 3600000LL, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_date_of_utc_ms(c.zone, c.instant), c.date) << time_zone_name(c.zone) << ' ' << c.instant;
  }
  EXPECT_EQ(local_from_utc(tokyo, utc_ms(2024, 1, 1, 23, 30) + 250),
            (LocalDateTime{day_of(2024, 1, 2), 8 * 3600 + 30 * 60, 250}));
  // One millisecond before 1970 must floor to the previous day's last second, 86399, with 999 ms,
  // rather than round toward zero.
  EXPECT_EQ(local_from_utc(nullptr, -1), (LocalDateTime{day_of(1969, 12, 31), 86399, 999}));
  EXPECT_EQ(local_from_utc(tokyo, INT64_MAX), std::nullopt);
  const ZoneOffset none = zone_offset_at(nullptr, 0);
  EXPECT_EQ(none.offset_secs, 0);
  EXPECT_FALSE(none.dst);
  EXPECT_EQ(none.abbreviation(), "UTC");
  // Offsets at the extremes of the instant range stay within the bound.
  for (const char* name : {"Europe/Berlin", "America/Santiago", "Pacific/Chatham"}) {
    // A direct offset lookup takes instants that local_from_utc would reject, so even these must
    // give a bounded offset.
    for (std::int64_t t : {INT64_MIN, INT64_MAX}) {
      EXPECT_LE(std::abs(zone_offset_at(zone(name), t).offset_secs), kMaxZoneOffsetSecs) << name;
    }
  }
}

TEST(TimeZones, RulesHoldAfter2037) {
  // 2038-07-01 12:00 UTC, past the transitions that fat files store.
  const std::int64_t at = utc_ms(2038, 7, 1, 12);
  struct Case {
    const char* zone;
    std::int32_t offset;
    bool dst;
    const char* abbreviation;
  };
  // In July the two northern zones are on daylight saving and the two southern ones on standard
  // time, so both branches of the yearly rules are covered.
  const Case cases[] = {{"America/New_York", -4 * 3600, true, "EDT"},
                        {"Europe/Berlin", 2 * 3600, true, "CEST"},
                        {"America/Santiago", -4 * 3600, false, "-04"},
                        {"Pacific/Chatham", 12 * 3600 + 45 * 60, false, "+1245"}};
  for (const auto& c : cases) {
    const ZoneOffset o = zone_offset_at(zone(c.zone), at);
    EXPECT_EQ(o.offset_secs, c.offset) << c.zone;
    EXPECT_EQ(o.dst, c.dst) << c.zone;
    EXPECT_EQ(o.abbreviation(), c.abbreviation) << c.zone;
  }
}

TEST(TimeZones, TodayFollowsTheInjectedInstant) {
  // 23:30 UTC in a +02:00 zone is the next date; 00:30 UTC in a -05:00 zone
  // the previous one.
  EXPECT_EQ(today_in_zone(zone("Africa/Johannesburg"), utc_ms(2025, 2, 3, 23, 30)), day_of(2025, 2, 4));
  EXPECT_EQ(today_in_zone(zone("America/Bogota"), utc_ms(2025, 2, 3, 0, 30)), day_of(2025, 2, 2));
  EXPECT_EQ(today_in_zone(nullptr, utc_ms(2025, 2, 3, 23, 30)), day_of(2025, 2, 3));
  // Across a daylight-saving change the offset of that instant counts.
  EXPECT_EQ(today_in_zone(zone("Europe/Berlin"), utc_ms(2050, 7, 1, 22, 30)), day_of(2050, 7, 2));
  // The same 22:30 UTC falls on different sides of midnight: +2 h in July gives 00:30 on the next
  // date, +1 h in January gives 23:30 on the same one.
  EXPECT_EQ(today_in_zone(zone("Europe/Berlin"), utc_ms(2050, 1, 1, 22, 30)), day_of(2050, 1, 1));
}

TEST(TimeZones, ResolvingLocalTimes) {
  const TimeZone* berlin = zone("Europe/Berlin");
  const TimeZone* lord_howe = zone("Australia/Lord_Howe");
  using R = LocalResolution;
  struct Case {
    const TimeZone* zone;
    std::int64_t y;
    unsigned mo, d, h;
    // Equality compares the whole array, not just the first `count` entries, so a single-instant
    // row must spell its unused second slot as 0.
    R expected;
  };
  // Lord Howe's 02:00 on 6 October at +10:30 is 15:30 UTC, the moment of the change, so it does
  // not occur; 03:00 at +11:00 is 16:00 UTC on the 5th. The last three rows name no supported hour
  // and must come back empty.
  const Case cases[] = {
      // Clocks forward 02:00 -> 03:00 and back 03:00 -> 02:00, also after 2037.
      {berlin, 2024, 3, 31, 2, R{}},
      {berlin, 2024, 3, 31, 3, R{1, {utc_ms(2024, 3, 31, 1), 0}}},
      {berlin, 2024, 10, 27, 2, R{2, {utc_ms(2024, 10, 27, 0), utc_ms(2024, 10, 27, 1)}}},
      {berlin, 2060, 3, 28, 2, R{}},
      {berlin, 2060, 10, 31, 2, R{2, {utc_ms(2060, 10, 31, 0), utc_ms(2060, 10, 31, 1)}}},
      {berlin, 2060, 7, 1, 12, R{1, {utc_ms(2060, 7, 1, 10), 0}}},
      {nullptr, 2024, 3, 31, 2, R{1, {utc_ms(2024, 3, 31, 2), 0}}},
      // Lord Howe moves by half an hour: 02:00 -> 02:30 in October.
      {lord_howe, 2024, 10, 6, 2, R{}},
      {lord_howe, 2024, 10, 6, 3, R{1, {utc_ms(2024, 10, 5, 16), 0}}},
      {berlin, 2024, 2, 30, 0, R{}},
      {berlin, 2024, 3, 1, 24, R{}},
      {berlin, 262143, 1, 1, 0, R{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_datetime_resolve(c.zone, c.y, c.mo, c.d, c.h), c.expected)
        << time_zone_name(c.zone) << ' ' << c.y << '-' << c.mo << '-' << c.d << ' ' << c.h;
  }
  // Half an hour into Lord Howe's October gap; its fold in April.
  EXPECT_EQ(utc_from_local(lord_howe, {day_of(2024, 10, 6), 2 * 3600 + 15 * 60, 0}), std::nullopt);
  // On 7 April the clock goes from 02:00 back to 01:30, so 01:45 (6300 s) occurs at +11:00 and
  // again at +10:30, half an hour later. Both instants must map back to the same wall-clock time,
  // milliseconds included.
  auto fold = resolve_local(lord_howe, {day_of(2024, 4, 7), 1 * 3600 + 45 * 60, 500});
  ASSERT_EQ(fold.count, 2);
  EXPECT_EQ(fold.instants[1] - fold.instants[0], 30 * 60 * 1000);
  EXPECT_EQ(local_from_utc(lord_howe, fold.instants[0]), (LocalDateTime{day_of(2024, 4, 7), 6300, 500}));
  EXPECT_EQ(local_from_utc(lord_howe, fold.instants[1]), (LocalDateTime{day_of(2024, 4, 7), 6300, 500}));
  // A local time just inside the last supported day of a zone east of UTC is
  // fine; the resulting instant must lie in the supported range.
  EXPECT_EQ(resolve_local(zone("Asia/Tokyo"), {max_day(), 3600, 0}).count, 1);
  // 23:00 in New York falls on the following UTC date, past the supported range, while Tokyo's
  // 01:00 above falls on the UTC date before.
  EXPECT_EQ(resolve_local(zone("America/New_York"), {max_day(), 23 * 3600, 0}).count, 0);
}

TEST(TimeZones, DayStartsAndLengths) {
  const TimeZone* havana = zone("America/Havana");
  const TimeZone* apia = zone("Pacific/Apia");
  const TimeZone* troll = zone("Antarctica/Troll");
  const TimeZone* lord_howe = zone("Australia/Lord_Howe");
  const TimeZone* santiago = zone("America/Santiago");
  constexpr std::int64_t kHour = 3600000;
  struct Case {
    const TimeZone* zone;
    std::int64_t day;
    std::optional<std::int64_t> start;
    // Apia's 29 December needs the 0 because the following date has no start to measure to.
    std::int64_t length;  // to the next day's start; 0 when not checked
  };
  // Havana's 3 November starts at -4 h, 04:00 UTC, and the next day at -5 h, 05:00 UTC, hence 25
  // hours. In Santiago on 6 April it is the hour from 23:00 that repeats, so the day runs from
  // 03:00 UTC to 04:00 UTC on the 7th. Troll goes from +0 to +2 in March, so the next midnight
  // comes two hours early.
  const Case cases[] = {
      // Midnight in a one-hour gap: the day begins at 01:00 and has 23 hours.
      {havana, day_of(2024, 3, 10), utc_ms(2024, 3, 10, 5), 23 * kHour},
      {havana, day_of(2070, 3, 9), utc_ms(2070, 3, 9, 5), 23 * kHour},
      {santiago, day_of(2024, 9, 8), utc_ms(2024, 9, 8, 4), 23 * kHour},
      // Midnight twice: the first one, and a 25-hour day.
      {havana, day_of(2024, 11, 3), utc_ms(2024, 11, 3, 4), 25 * kHour},
      {santiago, day_of(2024, 4, 6), utc_ms(2024, 4, 6, 3), 25 * kHour},
      // A date that never happened.
      {apia, day_of(2011, 12, 30), std::nullopt, 0},
      {apia, day_of(2011, 12, 29), utc_ms(2011, 12, 29, 10), 0},
      {apia, day_of(2011, 12, 31), utc_ms(2011, 12, 30, 10), 24 * kHour},
      // Troll's two-hour changes: days of 22 and 26 hours.
      {troll, day_of(2024, 3, 31), utc_ms(2024, 3, 31, 0), 22 * kHour},
      {troll, day_of(2024, 10, 27), utc_ms(2024, 10, 26, 22), 26 * kHour},
      {troll, day_of(2090, 3, 26), utc_ms(2090, 3, 26, 0), 22 * kHour},
      // Lord Howe's half-hour changes.
      {lord_howe, day_of(2024, 10, 6), utc_ms(2024, 10, 5, 13, 30), 23 * kHour + kHour / 2},
      {lord_howe, day_of(2024, 4, 7), utc_ms(2024, 4, 6, 13), 24 * kHour + kHour / 2},
      {nullptr, day_of(2024, 1, 1), utc_ms(2024, 1, 1), 24 * kHour},
      {nullptr, max_day() + 1, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto start = local_midnight_in_zone(c.day, c.zone);
    EXPECT_EQ(start, c.start) << time_zone_name(c.zone) << ' ' << format_date_text(c.day);
    if (c.length && start) {
      auto next = local_midnight_in_zone(c.day + 1, c.zone);
      ASSERT_TRUE(next);
      EXPECT_EQ(*next - *start, c.length) << time_zone_name(c.zone) << ' ' << format_date_text(c.day);
    }
  }
}

// Midnight gaps shorter and longer than an hour, compiled with zic.
TEST(TimeZones, DayStartInGapsOfOtherLengths) {
  test::TempDir dir;
  // Both rules start daylight saving at 00:00 on the second Sunday of March, adding 30 minutes or
  // two hours, and end it on the first Sunday of November. The text serves twice: as input for zic
  // and as the name list that the database reads.
  const std::string source =
      "R H 2020 ma - Mar Su>=8 0 0:30 D\n"
      "R H 2020 ma - N Su>=1 0 0 S\n"
      "R T 2020 ma - Mar Su>=8 0 2 D\n"
      "R T 2020 ma - N Su>=1 0 0 S\n"
      "Z Test/HalfHour 0 H X%sT\n"
      "Z Test/TwoHours 0 T X%sT\n";
  test::write_file(dir.path() / "tzdata.zi", source);
  // Needs zic on the path; a non-zero exit fails the test. It must run before the lookups below,
  // because a zone that fails to load stays unknown to that database.
  test::run_command("zic -d " + dir.str() + " " + (dir.path() / "tzdata.zi").string() + " 2>&1");
  ZoneDatabase database(dir.str());
  const TimeZone* half = database.find("Test/HalfHour");
  const TimeZone* two = database.find("Test/TwoHours");
  ASSERT_NE(half, nullptr);
  ASSERT_NE(two, nullptr);
  // 2077 lies beyond the transitions up to 2037 that a file may store, so it is answered from the
  // rule string.
  for (std::int64_t year : {2024, 2077}) {
    // The second Sunday of March.
    std::int64_t day = day_of(year, 3, 8);
    while (weekday_of(day) != 6) ++day;
    // The day begins where the gap ends, so it keeps 00:30-01:00 and has a
    // start at all when the gap runs to 02:00.
    EXPECT_EQ(local_midnight_in_zone(day, half), (day - kUnixEpochDay) * kMsPerDay) << year;
    // Standard time is UTC in both zones, so the change happens at 00:00 UTC and that instant
    // starts the day in both. Only the clock reading differs: 1800 s after the half-hour jump,
    // 7200 s after the two-hour one.
    EXPECT_EQ(local_from_utc(half, *local_midnight_in_zone(day, half))->second_of_day, 30 * 60);
    EXPECT_EQ(local_midnight_in_zone(day, two), (day - kUnixEpochDay) * kMsPerDay) << year;
    EXPECT_EQ(local_from_utc(two, *local_midnight_in_zone(day, two))->second_of_day, 2 * 3600);
    // 01:00 lies inside the two-hour gap, so it has no instant although the day has a start.
    EXPECT_TRUE(
        local_datetime_resolve(two, year, 3, static_cast<unsigned>(civil_from_days(day)->day), 1).empty());
  }
}

// A TZif file built byte by byte, for the refusal fixtures.
struct RawType {
  std::int32_t offset;
  bool dst;
  // Byte position in the abbreviation text: in "AAA\0BBB\0", 0 selects AAA and 4 selects BBB.
  std::uint8_t abbreviation;
};
// Writes whatever it is given without checks, so that broken files can be made. Version 0 gets one
// block with 4-byte times. Later versions get that block, then one with 8-byte times and the
// footer between newlines; times too wide for the first block lose their high bytes there, and
// readers of the newer format use the second.
std::string tzif(char version, const std::vector<std::int64_t>& times,
                 const std::vector<std::uint8_t>& type_of, const std::vector<RawType>& types,
                 const std::string& chars, const std::string& footer) {
  // Big-endian, lowest `bytes` bytes of the value: 3600 in four bytes is 00 00 0E 10. Negative
  // values arrive as two's complement.
  auto be = [](std::string& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto block = [&](std::string& out, int time_size) {
    out += "TZif";
    out.push_back(version);
    // Fifteen reserved bytes follow the version, then six counts. The first three are zero, so the
    // block has no UT/local or standard/wall indicators and no leap seconds.
    out.append(15, '\0');
    for (std::uint64_t count :
         {std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{times.size()},
          std::uint64_t{types.size()}, std::uint64_t{chars.size()}}) {
      be(out, count, 4);
    }
    // The order is fixed by the format: all times, one type index per time, the six-byte type
    // records, then the abbreviation text.
    for (auto t : times) be(out, static_cast<std::uint64_t>(t), time_size);
    for (auto i : type_of) out.push_back(static_cast<char>(i));
    for (const auto& t : types) {
      be(out, static_cast<std::uint32_t>(t.offset), 4);
      out.push_back(t.dst ? 1 : 0);
      out.push_back(static_cast<char>(t.abbreviation));
    }
    out += chars;
  };
  std::string out;
  block(out, 4);
  if (version != '\0') {
    block(out, 8);
    out += "\n" + footer + "\n";
  }
  return out;
}

TEST(TimeZones, RefusedNamesAndFiles) {
  LogCapture logs;
  test::TempDir dir;
  const std::vector<std::int64_t> times = {0, 15638400};
  const std::vector<RawType> types = {{3600, false, 0}, {7200, true, 4}};
  // The length is given because the text holds null bytes; without it the string would stop after
  // the first AAA.
  const std::string chars = std::string("AAA\0BBB\0", 8);
  // Type 1 (+2 h, BBB) holds from 0 and type 0 (+1 h, AAA) from 15638400, which is 1970-07-01. The
  // footer counts hours west of UTC, so "AAA-1" is +1 h and agrees with the last transition.
  const std::string good = tzif('2', times, {1, 0}, types, chars, "AAA-1");
  test::write_file(dir.path() / "Test/Good", good);
  // The 20 bytes are the 7 of the footer with its newlines, the 8 of abbreviation text and 5 of
  // the last type record, so the second block ends inside its types.
  test::write_file(dir.path() / "Test/Truncated", good.substr(0, good.size() - 20));
  test::write_file(dir.path() / "Test/Empty", "");
  test::write_file(dir.path() / "Test/NotTzif", "Europe/Berlin\n");
  test::write_file(dir.path() / "Test/TooFarEast",
                   tzif('2', times, {1, 0}, {{3600, false, 0}, {86400, true, 4}}, chars, "AAA-1"));
  test::write_file(dir.path() / "Test/BadFooter", tzif('2', times, {1, 0}, types, chars, "AAA-1BBB,M3"));
  // The stored types are fine here; the rule alone breaks the bound, with 25 hours = 90000 s
  // against 86399.
  test::write_file(dir.path() / "Test/FooterTooFar", tzif('3', times, {1, 0}, types, chars, "<+25>-25"));
  // Two types make 0 and 1 the valid indices, so 2 points past them.
  test::write_file(dir.path() / "Test/BadTypeIndex", tzif('2', times, {1, 2}, types, chars, "AAA-1"));
  test::write_file(dir.path() / "Test/Unsorted", tzif('2', {15638400, 0}, {1, 0}, types, chars, "AAA-1"));
  // Version 1: 32-bit data, no footer; the last type holds after the last transition.
  test::write_file(dir.path() / "Test/Version1", tzif('\0', times, {1, 0}, types, chars, ""));
  // A valid file that the name list does not hold.
  test::write_file(dir.path() / "Test/Unlisted", good);
  test::write_file(
      dir.path() / "tzdata.zi",
      "# test list\nZ Test/Good 1 - AAA\nZ Test/Truncated 0 - X\nZ Test/Empty 0 - X\nZ Test/NotTzif 0 - "
      "X\nZ Test/TooFarEast 0 - X\nZ Test/BadFooter 0 - X\nZ Test/FooterTooFar 0 - X\nZ "
      "Test/BadTypeIndex 0 - X\nZ Test/Unsorted 0 - X\nZ Test/Version1 0 - X\nZ Test/Missing 0 - X\nL "
      "Test/Good Test/Alias\n");
  ZoneDatabase database(dir.str());
  // Eleven zone lines and one link. Names are counted from the list alone, so files that are
  // broken or absent still count.
  EXPECT_EQ(database.names().size(), 12u);

  const TimeZone* good_zone = database.find("Test/Good");
  ASSERT_NE(good_zone, nullptr);
  EXPECT_EQ(good_zone->offset_at_secs(-1).offset_secs, 3600);  // type 0 before the first transition
  EXPECT_EQ(good_zone->offset_at_secs(0).offset_secs, 7200);
  EXPECT_EQ(good_zone->offset_at_secs(0).abbreviation(), "BBB");
  EXPECT_EQ(good_zone->offset_at_secs(15638400).offset_secs, 3600);
  // Far past the last transition, so the answer comes from the footer rule; the version 1 file
  // below has none and keeps its last type.
  EXPECT_EQ(good_zone->offset_at_secs(4000000000).abbreviation(), "AAA");
  const TimeZone* v1 = database.find("Test/Version1");
  ASSERT_NE(v1, nullptr);
  EXPECT_EQ(v1->offset_at_secs(4000000000).offset_secs, 3600);
  EXPECT_FALSE(v1->footer().has_value());
  // The link's file is absent from this fixture folder: unknown, not Test/Good.
  EXPECT_EQ(database.find("Test/Alias"), nullptr);

  for (const char* name :
       {"Test/Truncated", "Test/Empty", "Test/NotTzif", "Test/TooFarEast", "Test/BadFooter",
        "Test/FooterTooFar", "Test/BadTypeIndex", "Test/Unsorted", "Test/Missing"}) {
    EXPECT_EQ(database.find(name), nullptr) << name;
    // The second lookup is answered from the slot's failed flag, so the count below stays at one.
    // The space after the name keeps longer names from matching.
    EXPECT_EQ(database.find(name), nullptr) << name;
    EXPECT_EQ(log_lines_containing(std::string("name=") + name + " "), 1u) << name;
  }
  for (const char* name :
       {"Test/Unlisted", "../Test/Good", "Test/../Test/Good", "right/Test/Good", "tzdata.zi"}) {
    EXPECT_EQ(database.find(name), nullptr) << name;
  }
  // A folder without a name list has no zones.
  test::TempDir empty;
  test::write_file(empty.path() / "UTC", good);
  // An unreadable list is logged but leaves a usable database with no names, even though a valid
  // zone file lies in the folder.
  ZoneDatabase nothing(empty.str());
  EXPECT_TRUE(nothing.names().empty());
  EXPECT_EQ(nothing.find("UTC"), nullptr);
}

// Transitions beyond the supported dates would overflow the lookups'
// millisecond arithmetic, and a rule string that disagrees with the last
// transition gives one offset at an instant and another for the change after
// it: both files are refused.
TEST(TimeZones, TransitionRangeAndFooterAgreement) {
  const std::vector<RawType> types = {{3600, false, 0}, {7200, true, 4}};
  const std::string chars = std::string("AAA\0BBB\0", 8);
  // The first second of the first supported day and, below, the last second of the last one: the
  // start of the day after, minus 1.
  const std::int64_t first_secs = (min_day() - kUnixEpochDay) * kSecondsPerDay;
  const std::int64_t last_secs = (max_day() + 1 - kUnixEpochDay) * kSecondsPerDay - 1;
  const std::int64_t big_bang = -(std::int64_t{1} << 59);
  struct Refused {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // The last three rows leave the transitions within range and break the agreement in one respect:
  // the offset (+2 h against +1 h), the abbreviation, or the season, where the data switches to
  // BBB on a January day that the rule gives to AAA.
  const Refused refused[] = {
      {"far past", tzif('2', {-(std::int64_t{1} << 62), 0}, {1, 0}, types, chars, "AAA-1"),
       "transition outside the supported dates"},
      {"before -2^59", tzif('2', {big_bang - 1, 0}, {1, 0}, types, chars, "AAA-1"),
       "transition outside the supported dates"},
      {"after the last date", tzif('2', {0, last_secs + 1}, {1, 0}, types, chars, "AAA-1"),
       "transition outside the supported dates"},
      {"far future", tzif('2', {0, std::int64_t{1} << 62}, {1, 0}, types, chars, "AAA-1"),
       "transition outside the supported dates"},
      {"footer offset", tzif('2', {0, 15638400}, {1, 0}, types, chars, "AAA-2"),
       "footer rule \"AAA-2\" disagrees with the last transition"},
      {"footer abbreviation", tzif('2', {0, 15638400}, {1, 0}, types, chars, "CCC-1"),
       "footer rule \"CCC-1\" disagrees with the last transition"},
      // The last transition (0 = 1970-01-01) falls in the rule's winter.
      {"footer daylight saving", tzif('2', {-86400, 0}, {0, 1}, types, chars, "AAA-1BBB,M3.5.0,M10.5.0/3"),
       "footer rule \"AAA-1BBB,M3.5.0,M10.5.0/3\" disagrees with the last transition"},
  };
  for (const Refused& r : refused) {
    std::string error;
    EXPECT_EQ(TimeZone::from_tzif("Test/Crafted", 0, r.bytes, error), nullptr) << r.name;
    // The exact text matters: it shows that the file was refused for the intended reason and not
    // for a slip in the fixture.
    EXPECT_EQ(error, r.error) << r.name;
  }

  // The edges of the supported dates hold; a transition from -2^59 on but
  // before them only sets the type in force when they begin.
  std::string error;
  auto edges = TimeZone::from_tzif(
      "Test/Edges", 0,
      tzif('2', {big_bang, first_secs, last_secs}, {1, 0, 2}, {types[0], types[1], {10800, false, 8}},
           chars + std::string("CCC\0", 4), "CCC-3"),
      error);
  ASSERT_NE(edges, nullptr) << error;
  // Three transitions went in. The one at -2^59 is folded into the type in force at the start,
  // which is why the second before first_secs reports 7200, while those on both edges are kept.
  EXPECT_EQ(edges->transition_times().size(), 2u);
  EXPECT_EQ(edges->offset_at_secs(first_secs - 1).offset_secs, 7200);
  EXPECT_EQ(edges->offset_at_secs(first_secs).offset_secs, 3600);
  EXPECT_EQ(edges->offset_at_secs(last_secs - 1).offset_secs, 3600);
  EXPECT_EQ(edges->offset_at_secs(last_secs).abbreviation(), "CCC");
  auto fat = TimeZone::from_tzif("Test/Fat", 0, tzif('2', {big_bang, 0}, {1, 0}, types, chars, "AAA-1"), error);
  ASSERT_NE(fat, nullptr) << error;
  EXPECT_EQ(fat->offset_at_secs(first_secs).abbreviation(), "BBB");
  EXPECT_EQ(fat->offset_at_secs(-1).offset_secs, 7200);
  EXPECT_EQ(fat->offset_at_secs(0).offset_secs, 3600);
  ASSERT_TRUE(fat->next_transition(first_secs).has_value());
  // The folded transition is not reported as a change: the first one a walk meets is the real one
  // at 0.
  EXPECT_EQ(fat->next_transition(first_secs)->first, 0);
  // Every transition folded: the folded type holds throughout.
  auto folded = TimeZone::from_tzif("Test/Folded", 0, tzif('2', {big_bang}, {1}, types, chars, ""), error);
  ASSERT_NE(folded, nullptr) << error;
  // With neither transitions nor a footer left, the answer must be the folded type 1 (BBB), not
  // type 0.
  EXPECT_TRUE(folded->transition_times().empty());
  EXPECT_EQ(folded->offset_at_secs(0).abbreviation(), "BBB");
  // The daylight-saving rule agreeing with its last transition loads.
  EXPECT_NE(TimeZone::from_tzif("Test/Summer", 0,
                                tzif('2', {-86400, 15638400}, {0, 1}, types, chars, "AAA-1BBB,M3.5.0,M10.5.0/3"),
                                error),
            nullptr)
      << error;

  // The system's Kolkata loads; with its rule changed to +3:30 it is refused.
  std::ifstream in(system_zone_database().folder() + "/Asia/Kolkata", std::ios::binary);
  const std::string kolkata((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string footer = "\nIST-5:30\n";
  ASSERT_GT(kolkata.size(), footer.size());
  // Makes sure that the installed file ends in this rule, so that cutting off its length below
  // replaces the rule and nothing else.
  ASSERT_EQ(kolkata.substr(kolkata.size() - footer.size()), footer);
  EXPECT_NE(TimeZone::from_tzif("Asia/Kolkata", 0, kolkata, error), nullptr) << error;
  const std::string altered = kolkata.substr(0, kolkata.size() - footer.size()) + "\nIST-3:30\n";
  EXPECT_EQ(TimeZone::from_tzif("Asia/Kolkata", 0, altered, error), nullptr);
  EXPECT_EQ(error, "footer rule \"IST-3:30\" disagrees with the last transition");

  // Through the database: the crafted name is unknown (logged once), so
  // resolving a local time there is UTC, not an overflow.
  LogCapture logs;
  test::TempDir dir;
  test::write_file(dir.path() / "Test/FarPast", refused[0].bytes);
  test::write_file(dir.path() / "tzdata.zi", "Z Test/FarPast 0 - X\n");
  ZoneDatabase database(dir.str());
  EXPECT_EQ(database.find("Test/FarPast"), nullptr);
  EXPECT_EQ(log_lines_containing("name=Test/FarPast "), 1u);
}

TEST(TimeZones, LocalZoneSources) {
  LogCapture logs;
  const ZoneDatabase& database = system_zone_database();
  const std::filesystem::path folder = database.folder();
  test::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path etc = dir.path() / "etc";
  fs::create_directories(etc);
  fs::create_symlink(folder / "America/New_York", etc / "absolute");
  fs::create_symlink(fs::relative(folder / "Europe/Berlin", etc), etc / "relative");
  // The target is not below the zone folder, so the link tells no zone name. The plain copy below
  // is no link and tells none either; both fall back to the timezone file.
  fs::create_symlink("../../nowhere/Europe/Berlin", etc / "outside");
  fs::copy_file(folder / "Europe/Paris", etc / "plain");
  test::write_file(etc / "timezone", "Asia/Tokyo\n");
  test::write_file(etc / "timezone_spaces", "  Asia/Kolkata \n");
  test::write_file(etc / "timezone_bad", "Mars/Olympus\n");
  const std::string none = (etc / "missing").string();

  struct Case {
    std::optional<std::string> tz;
    std::string localtime;
    std::string timezone;
    const char* expected;  // nullptr: none
  };
  const std::string p = etc.string() + "/";
  // Where several sources are given, the first that applies decides: Berlin's link wins over the
  // file naming Tokyo. A TZ value that is set but not a listed name ends the search, so the
  // EST5EDT row gives none despite a good link.
  const Case cases[] = {
      {std::nullopt, p + "absolute", none, "America/New_York"},
      {std::nullopt, p + "relative", p + "timezone", "Europe/Berlin"},
      {std::nullopt, p + "plain", p + "timezone", "Asia/Tokyo"},
      {std::nullopt, p + "outside", p + "timezone_spaces", "Asia/Kolkata"},
      {std::nullopt, none, p + "timezone_bad", nullptr},
      {std::nullopt, none, none, nullptr},
      {"", p + "absolute", none, "UTC"},
      {":Europe/Berlin", p + "absolute", none, "Europe/Berlin"},
      {"US/Eastern", none, none, "US/Eastern"},
      {(folder / "Asia/Kolkata").string(), none, none, "Asia/Kolkata"},
      {":" + (folder / "Asia/Kolkata").string(), none, none, "Asia/Kolkata"},
      {"EST5EDT,M3.2.0,M11.1.0", p + "absolute", p + "timezone", nullptr},
      {"../../etc/passwd", none, none, nullptr},
      {"/etc/passwd", none, none, nullptr},
      {"europe/berlin", none, none, nullptr},
  };
  for (const auto& c : cases) {
    LocalZoneSource source{c.tz, c.localtime, c.timezone};
    const TimeZone* got = local_time_zone(database, source);
    const std::string label = c.tz.value_or("<unset>") + " " + c.localtime + " " + c.timezone;
    // Null here means that the zone could not be told. An empty TZ is different: it must give the
    // listed zone UTC as a real handle.
    if (!c.expected) {
      EXPECT_EQ(got, nullptr) << label;
    } else {
      ASSERT_NE(got, nullptr) << label;
      EXPECT_EQ(time_zone_name(got), c.expected) << label;
    }
  }
  LocalZoneSource posix{"EST5EDT,M3.2.0,M11.1.0", none, none};
  local_time_zone(database, posix);
  // The table above already passed this TZ value once, so a count of one shows that repeated calls
  // do not log it again.
  EXPECT_EQ(log_lines_containing("TZ=EST5EDT,M3.2.0,M11.1.0"), 1u);
}

// First use of several zones, and of one zone's rule years, from many threads
// at once (run under ThreadSanitizer).
TEST(TimeZones, ConcurrentFirstUse) {
  // A database of its own, because the process-wide one may have loaded these zones in earlier
  // tests and then there would be no first use to race on.
  ZoneDatabase database(default_zone_folder());
  const char* names[] = {"Europe/Berlin",   "America/New_York",    "America/Santiago",
                         "Pacific/Chatham", "Australia/Lord_Howe", "US/Eastern"};
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::vector<std::int64_t>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value since the loop changes it. Each thread appends to its own, already
    // existing element of results, so no lock is needed there.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 3; ++round) {
        for (std::size_t k = 0; k < std::size(names); ++k) {
          // Each thread walks the names from a different place.
          const TimeZone* z = database.find(names[(k + static_cast<std::size_t>(t)) % std::size(names)]);
          if (!z) {
            // Marks a failed lookup for the check after the join; -1 is not an offset or a day
            // start that these zones give.
            results[t].push_back(-1);
            continue;
          }
          // 21 years from 2038 to 2098, past the transitions up to 2037, so offsets and day starts
          // come from the yearly rules.
          for (std::int64_t year = 2038; year < 2100; year += 3) {
            std::int64_t at = (*days_from_civil(year, 7, 1) - kUnixEpochDay) * kMsPerDay;
            results[t].push_back(zone_offset_at(z, at).offset_secs);
            results[t].push_back(*local_midnight_in_zone(*days_from_civil(year, 3, 31), z));
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every thread saw the same data once rotated back to a common order.
  for (std::size_t k = 0; k < std::size(names); ++k) EXPECT_NE(database.find(names[k]), nullptr);
  // The threads visit the zones in different orders, so their results are compared as sorted
  // lists. Once all equal the first, looking for -1 in results[0] covers the others.
  std::vector<std::vector<std::int64_t>> sorted = results;
  for (auto& r : sorted) std::sort(r.begin(), r.end());
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(sorted[t], sorted[0]) << t;
  EXPECT_EQ(std::count(results[0].begin(), results[0].end(), -1), 0);
}

}  // namespace
}  // namespace daxo::quorrel_time
