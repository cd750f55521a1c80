// The connected-calendar cache: refresh windows, the stored time forms, the
// row encoding, the store's file, schema, migration and registry, the reads,
// and the window replacement.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "external_calendars/external_time.hpp"
#include "external_calendars/tests/google_test_support.hpp"
#include "external_calendars/records.hpp"
#include "external_calendars/refresh_windows.hpp"
#include "external_calendars/replace.hpp"
#include "external_calendars/store.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_time/civil.hpp"
#include "session_cache/client_state.hpp"
#include "standin/temp_dir.hpp"

namespace daxo_app_shared::external_calendars {
namespace {

namespace fs = std::filesystem;
namespace qt = daxo::quorrel_time;

// A text that does not parse marks the test as failed but lets it run on with day 0, so later
// mismatches may only be echoes of that first failure. The number is a day count of quorrel_time;
// code that needs seconds subtracts kUnixEpochDay before multiplying by 86400.
std::int64_t day(std::string_view text) {
  auto d = qt::parse_date_text(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(0);
}
// Works like day(): a bad text records a failure and yields a default instant in place of ending
// the test.
UtcInstant at(std::string_view text) {
  auto i = read_rfc3339(text);
  EXPECT_TRUE(i.ok()) << text;
  return i.ok() ? *i : UtcInstant{};
}
// The first day belongs to the window and the second does not, so win("2024-05-01", "2024-05-02")
// covers one day and two equal dates cover none.
RefreshWindow win(std::string_view a, std::string_view b) { return RefreshWindow{day(a), day(b)}; }

// ----- refresh windows ---------------------------------------------------

TEST(RefreshWindows, AMonthWithTwoDaysEachSide) {
  // The window runs from two days before the first of the month to two days after the first of the
  // next month, end excluded. For 10 May that is 1 May minus 2 = 29 April, and 1 June plus 2 = 3
  // June, so 1 and 2 June are still covered. The next two lines repeat this across a year's end
  // and for a leap February.
  EXPECT_EQ(*refresh_window_for_date(day("2024-05-10")), win("2024-04-29", "2024-06-03"));
  EXPECT_EQ(*refresh_window_for_date(day("2024-12-31")), win("2024-11-29", "2025-01-03"));
  EXPECT_EQ(*refresh_window_for_date(day("2024-02-29")), win("2024-01-30", "2024-03-03"));
  // The window's end lies beyond its date's month, so for the last day the calendar layer can hold
  // it cannot be represented. The expected result is an error, not a window cut short.
  auto far = refresh_window_for_date(qt::max_day());
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(far.error().to_string(), kCachedDateOutOfRange);
}

TEST(RefreshWindows, NormalisingSortsMergesTouchingAndRejectsEmpty) {
  // The first window to come ends on 3 June, excluded, and the other begins on 3 June. No day lies
  // between them, so they become one window although they share no day. The input is given in
  // reverse order to show that sorting comes before merging.
  auto merged = normalize_refresh_windows({win("2024-06-03", "2024-07-03"), win("2024-04-29", "2024-06-03")});
  EXPECT_EQ(*merged, std::vector<RefreshWindow>{win("2024-04-29", "2024-07-03")});
  // Here the second window begins one day later. 3 June is then in neither window, and merging
  // would claim a day that was never asked for.
  auto apart = normalize_refresh_windows({win("2024-06-04", "2024-07-03"), win("2024-04-29", "2024-06-03")});
  EXPECT_EQ(*apart, (std::vector<RefreshWindow>{win("2024-04-29", "2024-06-03"), win("2024-06-04", "2024-07-03")}));
  // Two windows begin on the same day and the longer one stands first in the input. The merged end
  // has to be the farther of the two, 9 January; taking the end of whichever window came last
  // could give 3 January.
  auto ordered = normalize_refresh_windows(
      {win("2024-09-01", "2024-09-05"), win("2024-01-01", "2024-01-09"), win("2024-01-01", "2024-01-03")});
  EXPECT_EQ(*ordered, (std::vector<RefreshWindow>{win("2024-01-01", "2024-01-09"), win("2024-09-01", "2024-09-05")}));
  // A window that lies inside another must not shorten it: the end stays 1 March, not 12 January.
  auto contained = normalize_refresh_windows({win("2024-01-01", "2024-03-01"), win("2024-01-10", "2024-01-12")});
  EXPECT_EQ(*contained, std::vector<RefreshWindow>{win("2024-01-01", "2024-03-01")});
  // One empty or reversed window fails the whole list, even next to a valid one. It is not dropped
  // quietly, so a damaged stored value shows up as an error.
  for (const RefreshWindow& bad : {win("2024-01-02", "2024-01-02"), win("2024-01-03", "2024-01-02")}) {
    auto r = normalize_refresh_windows({win("2024-01-01", "2024-02-01"), bad});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), kInvalidPersistedWindow);
  }
}

TEST(RefreshWindows, JsonTextBothElementFormsAndErrors) {
  EXPECT_EQ(refresh_windows_to_json({}), "[]");
  EXPECT_TRUE(refresh_windows_from_json("[]")->empty());
  const std::vector<RefreshWindow> two{win("2024-04-29", "2024-06-03"), win("2024-07-01", "2024-08-01")};
  const std::string text = refresh_windows_to_json(two);
  EXPECT_EQ(text,
            "[{\"start\":\"2024-04-29\",\"end\":\"2024-06-03\"},{\"start\":\"2024-07-01\",\"end\":\"2024-08-01\"}]");
  // Writing and reading back must give the same windows. The reader takes more than the writer
  // produces: the line after this mixes a two-element array with an object whose keys are in the
  // other order, and both mean the same as the written form.
  EXPECT_EQ(*refresh_windows_from_json(text), two);
  EXPECT_EQ(*refresh_windows_from_json("[[\"2024-04-29\",\"2024-06-03\"],{\"end\":\"2024-08-01\",\"start\":\"2024-07-01\"}]"),
            two);
  // The refused texts cover an empty string, a wrong outer type, elements of the wrong type or
  // length, a missing key, a month 13 and trailing text after a complete array. The reader has to
  // reach the end of the text before it may report success.
  for (const char* bad : {"", "{}", "[1]", "[[\"2024-01-01\"]]", "[[\"2024-01-01\",\"2024-01-02\",\"x\"]]",
                          "[{\"start\":\"2024-01-01\"}]", "[{\"start\":\"2024-13-01\",\"end\":\"2024-01-02\"}]",
                          "[] x"}) {
    EXPECT_FALSE(refresh_windows_from_json(bad).ok()) << bad;
  }
}

// ----- time forms --------------------------------------------------------

TEST(ExternalTime, StoredInstantFormCutsToMilliseconds) {
  UtcInstant i = at("2024-05-10T08:00:00Z");
  EXPECT_EQ(utc_to_rfc3339(i), "2024-05-10T08:00:00.000Z");
  // The fraction is cut, never rounded. With rounding, the 999999999 nanoseconds a few lines down
  // would carry into the next second and the stored text would name a later instant than the event
  // has.
  i.nanos = 123456789;
  EXPECT_EQ(utc_to_rfc3339(i), "2024-05-10T08:00:00.123Z");
  i.nanos = 999999999;
  EXPECT_EQ(utc_to_rfc3339(i), "2024-05-10T08:00:00.999Z");
  // This second form keeps the full precision and writes the offset as +00:00 instead of Z. The
  // fraction has no digits, three, six or nine, whichever is the shortest that loses nothing: .25
  // becomes .250 and 250 microseconds become .000250.
  EXPECT_EQ(datetime_to_rfc3339(i), "2024-05-10T08:00:00.999999999+00:00");
  EXPECT_EQ(datetime_to_rfc3339(at("2024-05-10T08:00:00Z")), "2024-05-10T08:00:00+00:00");
  EXPECT_EQ(datetime_to_rfc3339(at("2024-05-10T08:00:00.25Z")), "2024-05-10T08:00:00.250+00:00");
  EXPECT_EQ(datetime_to_rfc3339(at("2024-05-10T08:00:00.000250Z")), "2024-05-10T08:00:00.000250+00:00");
  // Before 1970 the fraction still counts forward from the whole second, so half a second before
  // the epoch is 23:59:59.500 and not a negative fraction.
  EXPECT_EQ(utc_to_rfc3339(at("1969-12-31T23:59:59.5Z")), "1969-12-31T23:59:59.500Z");
  // Year 1 is padded to four digits and the milliseconds are written even when zero, so the text
  // has 24 characters: 10 for the date, 1 for T, 8 for the time, 4 for the fraction and 1 for Z.
  // With a fixed width, comparing texts gives the same order as comparing instants.
  EXPECT_EQ(utc_to_rfc3339(at("0001-01-01T00:00:00Z")).size(), 24u);
  EXPECT_EQ(utc_to_rfc3339(at("9999-12-31T23:59:59.999Z")), "9999-12-31T23:59:59.999Z");
}

TEST(ExternalTime, ReaderAcceptsRfc3339FormsAndRejectsOthers) {
  struct Case {
    const char* text;
    const char* utc;
  };
  // The offset is subtracted to reach UTC: 01:30 at -05:30 is 07:00, and 00:30 at +01:00 falls on
  // the last day of the year before. A second of 60 is accepted and becomes the first second of
  // the next minute, losing its fraction, so 23:59:60.5 on 30 June reads as 1 July 00:00:00.000.
  // Digits after the ninth are ignored.
  const Case accepted[] = {
      {"2024-05-10T08:00:00Z", "2024-05-10T08:00:00.000Z"},
      {"2024-05-10t08:00:00z", "2024-05-10T08:00:00.000Z"},
      {"2024-05-10 08:00:00+02:00", "2024-05-10T06:00:00.000Z"},
      {"2024-05-10T01:30:00-05:30", "2024-05-10T07:00:00.000Z"},
      {"2024-05-10T08:00:00.1234567891Z", "2024-05-10T08:00:00.123Z"},
      {"2024-12-31T23:59:60Z", "2025-01-01T00:00:00.000Z"},
      {"2024-06-30T23:59:60.5+00:00", "2024-07-01T00:00:00.000Z"},
      {"2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00.000Z"},
  };
  for (const Case& c : accepted) {
    auto r = read_rfc3339(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().to_string();
    EXPECT_EQ(utc_to_rfc3339(*r), c.utc) << c.text;
  }
  EXPECT_EQ(at("2024-05-10T08:00:00.000000001Z").nanos, 1u);
  // Each text is close to a valid one but breaks a single rule: no time, no seconds, no offset,
  // hour 24, a day the month lacks, a point without digits, an offset without a colon, trailing
  // text, a two-digit year, second 61 or a wrong separator.
  const char* rejected[] = {"2024-05-10",          "2024-05-10T08:00Z",      "2024-05-10T08:00:00",
                            "2024-05-10T24:00:00Z", "2024-02-30T08:00:00Z",   "2024-05-10T08:00:00.Z",
                            "2024-05-10T08:00:00+0200", "2024-05-10T08:00:00Zx", "24-05-10T08:00:00Z",
                            "2024-05-10T08:00:61Z", "2024-05-10X08:00:00Z",   ""};
  for (const char* text : rejected) EXPECT_FALSE(read_rfc3339(text).ok()) << text;
  // The two messages tell a text that stops too early from one that goes on too long. They are
  // compared word for word, so rewording them in the reader breaks this test.
  EXPECT_EQ(read_rfc3339("2024-05-10T08:00:00").error().to_string(), "premature end of input");
  EXPECT_EQ(read_rfc3339("2024-05-10T08:00:00Zx").error().to_string(), "trailing input");
}

TEST(ExternalTime, DayStartInZoneFollowsTheZoneLayer) {
  // Instants as zdump reports the clock changes.
  struct Case {
    const char* zone;
    const char* date;
    const char* start;
  };
  // The start of a day is its first existing moment, not the reading 00:00. In Santiago the clock
  // jumps to 01:00 at -03, which is 04:00Z. In Havana midnight happens twice and the earlier one,
  // at -04, is also 04:00Z. Apia has no moment on its date at all, and the expected result is
  // midnight UTC of that date.
  const Case cases[] = {
      {"America/Santiago", "2024-09-08", "2024-09-08T04:00:00.000Z"},  // 00:00 skipped: 01:00 -03
      {"America/Havana", "2024-11-03", "2024-11-03T04:00:00.000Z"},    // 00:00 twice: the earlier (CDT)
      {"Pacific/Apia", "2011-12-30", "2011-12-30T00:00:00.000Z"},      // the whole day skipped
      {"America/Santiago", "2040-09-02", "2040-09-02T04:00:00.000Z"},  // past the stored transitions
      {"Europe/Berlin", "2024-07-01", "2024-06-30T22:00:00.000Z"},
  };
  for (const Case& c : cases) {
    const auto* zone = qt::find_time_zone(c.zone);
    ASSERT_NE(zone, nullptr) << c.zone;
    EXPECT_EQ(utc_to_rfc3339(day_start_in_zone(day(c.date), zone)), c.start) << c.zone << " " << c.date;
  }
  // A null zone is a permitted argument and means UTC, so a caller whose zone lookup found nothing
  // still gets a usable instant.
  EXPECT_EQ(utc_to_rfc3339(day_start_in_zone(day("2024-05-10"), nullptr)), "2024-05-10T00:00:00.000Z");
}

// ----- row encoding ------------------------------------------------------

ExternalEvent timed_event(std::string id, std::string calendar, std::string_view start, std::string_view end) {
  ExternalEvent e;
  // From here on the parameter is moved from, which is why the remote id and the title are built
  // from e.id and not from id.
  e.id = std::move(id);
  e.calendar_id = std::move(calendar);
  // The remote id is the last three characters of the id, or the whole id if it is shorter:
  // "external:e1" gives "r-:e1". Two events whose ids end alike share a remote id; the tests store
  // such events in one calendar, which works because the events table has no unique index on it.
  e.remote_id = "r-" + e.id.substr(e.id.size() > 3 ? e.id.size() - 3 : 0);
  e.title = "Title " + e.id;
  e.time = TimedTime{at(start), at(end), "Europe/Berlin"};
  e.source_json = "{\"id\":\"" + e.remote_id + "\"}";
  return e;
}
// Builds a timed event first to get the common fields, then replaces the time with the dates. The
// interval passed in between is a filler that has to parse but never reaches the result. The end
// date is excluded, so a one-day event ends on the day after its start.
ExternalEvent all_day_event(std::string id, std::string calendar, std::string_view start, std::string_view end) {
  ExternalEvent e = timed_event(std::move(id), std::move(calendar), "2000-01-01T00:00:00Z", "2000-01-01T01:00:00Z");
  e.time = AllDayTime{day(start), day(end)};
  return e;
}

TEST(RowEncoding, IntervalsAndTheExactRowText) {
  ExternalEvent one_day = all_day_event("external:e1", "external:c1", "2024-05-10", "2024-05-11");
  auto row = external_event_interval_columns(one_day);
  ASSERT_TRUE(row.ok());
  std::string text;
  external_event_row_to_json(*row, text);
  // The whole text is compared, so key order and the absence of spaces count. An all-day row
  // carries null for both instants and an empty zone. The source JSON is stored as an escaped
  // string, not as a nested object, so it comes back byte for byte.
  EXPECT_EQ(text,
            "{\"id\":\"external:e1\",\"calendar_id\":\"external:c1\",\"remote_id\":\"r-:e1\",\"title\":\"Title "
            "external:e1\",\"description\":\"\",\"location\":\"\",\"all_day\":true,\"start_date\":\"2024-05-10\","
            "\"end_date_exclusive\":\"2024-05-11\",\"start_utc\":null,\"end_utc\":null,\"source_time_zone\":\"\","
            "\"source_json\":\"{\\\"id\\\":\\\"r-:e1\\\"}\"}");

  ExternalEvent timed = timed_event("external:e2", "external:c1", "2024-05-10T08:00:00Z", "2024-05-10T08:00:00Z");
  // The end is moved one nanosecond past the start. The interval check works on the full precision
  // and accepts it, while the columns are cut to milliseconds and come out equal below. A stored
  // timed row may therefore show the same start and end.
  std::get<TimedTime>(timed.time).end_utc.nanos = 1;
  row = external_event_interval_columns(timed);
  ASSERT_TRUE(row.ok());
  EXPECT_FALSE(row->all_day);
  EXPECT_FALSE(row->start_date.has_value());
  EXPECT_EQ(*row->start_utc, "2024-05-10T08:00:00.000Z");
  EXPECT_EQ(*row->end_utc, "2024-05-10T08:00:00.000Z");
  EXPECT_EQ(row->source_time_zone, "Europe/Berlin");
  EXPECT_EQ(external_event_rows_to_json({}), "[]");

  struct Bad {
    ExternalEvent event;
    std::string_view text;
  };
  // For both kinds of time the end must lie strictly after the start, so an equal pair is refused
  // as well as a reversed one. The fourth and fifth columns of the dates and instants are never
  // written for such an event, because the function returns an error and no row.
  const Bad bad[] = {
      {all_day_event("external:e3", "external:c1", "2024-05-10", "2024-05-10"), kInvalidAllDayInterval},
      {all_day_event("external:e3", "external:c1", "2024-05-11", "2024-05-10"), kInvalidAllDayInterval},
      {timed_event("external:e4", "external:c1", "2024-05-10T08:00:00Z", "2024-05-10T08:00:00Z"),
       kInvalidTimedInterval},
      {timed_event("external:e4", "external:c1", "2024-05-10T09:00:00Z", "2024-05-10T08:00:00Z"),
       kInvalidTimedInterval},
  };
  for (const Bad& b : bad) {
    auto r = external_event_interval_columns(b.event);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), b.text);
  }
}

TEST(RowEncoding, HostileTextsReadBackThroughJsonExtract) {
  ExternalEvent e = timed_event("external:e\"1", "external:c\\1", "2024-05-10T08:00:00Z", "2024-05-10T09:00:00Z");
  e.title = "quote \" backslash \\ line\nbreak\ttab \x01 ünï";
  e.description = "</script>";
  auto row = external_event_interval_columns(e);
  ASSERT_TRUE(row.ok());
  // The same row is passed twice so that the separator between elements is tested too; a missing
  // comma would make SQLite reject the text.
  const std::string json = external_event_rows_to_json({*row, *row});
  sqlite3* db = nullptr;
  // The database holds no tables. It is opened only for SQLite's own JSON functions, which stand
  // in for the way the rows are taken apart on writing and judge the hand-made escaping
  // independently.
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT json_extract(value,'$.title'),json_extract(value,'$.id'),"
                               "json_extract(value,'$.all_day'),json_extract(value,'$.start_date') IS NULL,"
                               "json_extract(value,'$.source_json') FROM json_each(?1)",
                               -1, &st, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(st, 1, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
  int rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    ++rows;
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), e.title);
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), e.id);
    // The type is checked before the value because reading a NULL column as an integer also gives
    // 0. A missing or null all_day would otherwise pass as false.
    EXPECT_EQ(sqlite3_column_type(st, 2), SQLITE_INTEGER);
    EXPECT_EQ(sqlite3_column_int(st, 2), 0);
    EXPECT_EQ(sqlite3_column_int(st, 3), 1);
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 4)), e.source_json);
  }
  EXPECT_EQ(rows, 2);
  // The statement goes first: sqlite3_close refuses to close a connection that still has an
  // unfinalized statement and would leave it open.
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// ----- the store ---------------------------------------------------------

// A private data home and an environment that names it.
class StoreTest : public ::testing::Test {
 protected:
  // The hooks are set through free functions and do not belong to the fixture, so one left behind
  // by a test would fire in the migrations and replacements of the tests after it.
  void TearDown() override {
    set_migration_step_hook(nullptr);
    set_replace_step_hook(nullptr);
  }
  EnvironmentReader env() const {
    // HOME is left out on purpose of the map, so nothing can fall back to the real home of whoever
    // runs the tests. The reader below captures the map by copy and stays valid after this
    // function returns.
    std::map<std::string, std::string> vars{{"XDG_DATA_HOME", (home.path() / "data").string()}};
    return [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
  fs::path folder() const { return home.path() / "data/tovracal-rust/external_calendars"; }
  fs::path file_of(std::string_view owner) const { return *external_calendar_database_path(owner, env()); }
  // Uses the fixture's slot unless another is given. After a failed open the returned store has a
  // null connection, so a test that needs the store must not go on to use it as if it were open.
  ExternalCalendarStore open(std::string owner, const ExternalCalendarStoreSlot* with = nullptr) {
    auto s = external_calendar_store_open_with(with ? *with : slot, std::move(owner), env());
    EXPECT_TRUE(s.ok()) << s.error().to_string();
    return s.ok() ? *s : ExternalCalendarStore{};
  }
  // Runs SQL on the store's connection.
  static void exec(const ExternalCalendarStore& store, const std::string& sql) {
    // Raw SQL goes past the store's own functions: the connection's lock is taken here by hand,
    // and the change counter does not move. Tests rely on that when they prepare rows and later
    // expect a count of 0.
    std::lock_guard g(store.connection->lock);
    ASSERT_FALSE(store.connection->db.exec(sql.c_str()).has_value()) << sql;
  }
  static void add_calendar(const ExternalCalendarStore& store, const std::string& id, const std::string& kind,
                           const std::string& name) {
    // The values are pasted into the statement unescaped, so they must hold no single quote. The
    // remote id becomes the id plus "-remote", and metadata passed to a replacement has to carry
    // that same value and the same account to match this row.
    exec(store, "INSERT INTO calendars(id,kind,account,remote_id,name,color_hex,writable) VALUES('" + id + "','" +
                    kind + "','ann@example.com','" + id + "-remote','" + name + "','#ac725e',1)");
  }

  daxo::standin::TempDir home;
  ExternalCalendarStoreSlot slot = external_calendar_store_slot_new();
};

TEST_F(StoreTest, DataHomeRules) {
  using Vars = std::map<std::string, std::string>;
  auto reader = [](Vars vars) -> EnvironmentReader {
    return [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  struct Case {
    Vars vars;
    std::optional<std::string> home;
  };
  // An absolute XDG_DATA_HOME wins. An empty or relative one counts as unset, and then HOME plus
  // .local/share is used, provided HOME is itself absolute. With neither there is no data home,
  // since a relative path would depend on the working directory.
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/ann"}}, "/x/data"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/ann"}}, "/home/ann/.local/share"},
      {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/home/ann"}}, "/home/ann/.local/share"},
      {{{"HOME", "/home/ann"}}, "/home/ann/.local/share"},
      {{{"HOME", ""}}, std::nullopt},
      {{{"HOME", "ann"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto h = data_home(reader(c.vars));
    EXPECT_EQ(h.has_value(), c.home.has_value());
    if (h && c.home) {
      EXPECT_EQ(h->string(), *c.home);
    }
  }
  auto none = external_calendar_store_open_with(slot, std::string("u-1"), reader({{"HOME", "rel"}}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().to_string(), kDataHomeUnavailable);
  auto blank = external_calendar_store_open_with(slot, std::string(" \t "), env());
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().to_string(), kOwnerRequired);
  // The owner is passed as a result, not as plain text. An error in it comes back unchanged, so a
  // caller can hand over the outcome of the sign-in check without testing it first.
  auto signed_out = external_calendar_store_open_with(slot, daxo::make_error_owned("x"), env());
  EXPECT_EQ(signed_out.error().to_string(), "x");
}

TEST_F(StoreTest, FileNameModesAndSchemaOfANewFile) {
  fs::create_directories(folder());
  // The folder already exists with wider permissions. Opening the store has to narrow it to 0700,
  // which setting a mode at creation alone would not do.
  fs::permissions(folder(), fs::perms(0755), fs::perm_options::replace);
  ExternalCalendarStore store = open("  owner-1 ");
  const fs::path file = file_of("owner-1");
  // printf writes no newline, so the digest covers the seven characters of the trimmed owner and
  // nothing else. The output of the pipeline ends in a newline, which the substr below cuts off.
  const std::string digest = run_command("printf '%s' owner-1 | sha256sum | cut -c1-64");
  EXPECT_EQ(file, folder() / (digest.substr(0, 64) + ".sqlite3"));
  EXPECT_EQ(file_of("  owner-1 "), file);
  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string schema =
      run_command("sqlite3 '" + file.string() + "' \"SELECT type||' '||name FROM sqlite_master ORDER BY name\"");
  // The automatic indexes come from primary keys and unique constraints: two for calendars and one
  // for events. The listing is exact, so a new table or index has to be added here as well.
  EXPECT_EQ(schema,
            "table calendars\ntable events\nindex events_all_day_range\nindex events_timed_range\n"
            "index sqlite_autoindex_calendars_1\nindex sqlite_autoindex_calendars_2\n"
            "index sqlite_autoindex_events_1\n");
  add_calendar(store, "external:google:a:1", "google", "A");
  // The row was inserted without naming this column, so the "[]" comes from the column's default.
  // Without a default, a new calendar would hold something the window reader cannot parse.
  auto pending = run_command("sqlite3 '" + file.string() + "' \"SELECT pending_refresh_json FROM calendars\"");
  EXPECT_EQ(pending, "[]\n");
}

TEST_F(StoreTest, SlotAndRegistryShareConnectionsAndCounters) {
  ExternalCalendarStore first = open("owner-a");
  first.count_commit();
  first.count_commit();
  ExternalCalendarStore again = open("owner-a");
  EXPECT_EQ(again.connection, first.connection);  // slot hit

  // A slot hit touches no file: with the folder gone it still answers.
  fs::remove_all(folder());
  EXPECT_EQ(open("owner-a").connection, first.connection);

  // The slot holds one owner at a time. Opening owner-b pushes owner-a out, so the next open of
  // owner-a cannot be answered by the slot and has to go through the registry, which also restores
  // the folder.
  ExternalCalendarStore second = open("owner-b");
  EXPECT_NE(second.connection, first.connection);
  EXPECT_EQ(second.changes(), 0u);
  ExternalCalendarStore back = open("owner-a");  // registry hit, folder made again
  EXPECT_EQ(back.connection, first.connection);
  // The counter lives with the shared connection and not in the store value, so the two commits
  // counted through the first handle are seen through this one.
  EXPECT_EQ(back.changes(), 2u);
  EXPECT_TRUE(fs::is_directory(folder()));

  // The slot compares the owner untrimmed; the file is the trimmed owner's.
  ExternalCalendarStore spaced = open(" owner-a ");
  // The slot misses because the texts differ, yet both owners lead to one file and so to one
  // connection. The slot then remembers the untrimmed text, and a repeat of it will hit.
  EXPECT_EQ(spaced.connection, first.connection);
  ASSERT_TRUE(slot->held.has_value());
  EXPECT_EQ(slot->held->first, " owner-a ");

  // Another host's slot finds the same connection through the registry.
  ExternalCalendarStoreSlot other = external_calendar_store_slot_new();
  EXPECT_EQ(open("owner-b", &other).connection, second.connection);

  // A failed open leaves the slot as it was.
  auto failed = external_calendar_store_open_with(slot, std::string(" "), env());
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(slot->held->first, " owner-a ");
}

TEST_F(StoreTest, ConcurrentFirstOpensMakeOneConnection) {
  std::vector<std::thread> threads;
  // The vector has its full size before any thread starts, so each thread writes its own element
  // and nothing is reallocated. Each thread also has its own slot, which leaves the registry as
  // the one place where they can come to share a connection.
  std::vector<ExternalCalendarStore> got(8);
  std::vector<ExternalCalendarStoreSlot> slots;
  for (int i = 0; i < 8; ++i) slots.push_back(external_calendar_store_slot_new());
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      auto s = external_calendar_store_open_with(slots[i], std::string("owner-c"), env());
      if (s.ok()) got[i] = *s;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    ASSERT_NE(got[i].connection, nullptr);
    EXPECT_EQ(got[i].connection, got[0].connection);
  }
}

// A file written before `pending_refresh_json` existed, made by the sqlite3
// program, with events of two calendars.
void write_legacy_file(const fs::path& file, const std::string& extra_rows = "") {
  fs::create_directories(file.parent_path());
  const std::string sql =
      "CREATE TABLE calendars (id TEXT PRIMARY KEY, kind TEXT NOT NULL CHECK (kind IN ('google', 'device')), "
      "account TEXT NOT NULL, remote_id TEXT NOT NULL, name TEXT NOT NULL, color_hex TEXT NOT NULL, writable "
      "INTEGER NOT NULL, UNIQUE (kind, account, remote_id));"
      "CREATE TABLE events (id TEXT PRIMARY KEY, calendar_id TEXT NOT NULL REFERENCES calendars(id) ON DELETE "
      "CASCADE, remote_id TEXT NOT NULL, title TEXT NOT NULL, description TEXT NOT NULL, location TEXT NOT NULL, "
      "all_day INTEGER NOT NULL, start_date TEXT, end_date_exclusive TEXT, start_utc TEXT, end_utc TEXT, "
      "source_time_zone TEXT NOT NULL, source_json TEXT NOT NULL);"
      "INSERT INTO calendars VALUES('external:google:a:1','google','ann','c1','One','#fff',1);"
      "INSERT INTO calendars VALUES('external:google:a:2','google','ann','c2','Two','#fff',1);"
      "INSERT INTO calendars VALUES('external:google:a:3','google','ann','c3','Three','#fff',1);"
      "INSERT INTO events VALUES('external:e1','external:google:a:1','r1','t','','',1,'2024-05-10','2024-05-11',"
      "NULL,NULL,'','{}');"
      "INSERT INTO events VALUES('external:e2','external:google:a:1','r2','t','','',0,NULL,NULL,"
      "'2024-06-02T10:00:00.000Z','2024-06-02T11:00:00.000Z','UTC','{}');"
      "INSERT INTO events VALUES('external:e3','external:google:a:1','r3','t','','',0,NULL,NULL,"
      "'2024-09-15T10:00:00.000Z','2024-09-15T11:00:00.000Z','UTC','{}');"
      "INSERT INTO events VALUES('external:e4','external:google:a:2','r4','t','','',1,'2024-12-31','2025-01-01',"
      "NULL,NULL,'','{}');" +
      extra_rows;
  // The statements stand inside double quotes in a shell command. Neither the SQL above nor
  // extra_rows may contain a double quote, a dollar sign or a backtick, or the shell would change
  // the text before sqlite3 sees it.
  const std::string command = "sqlite3 '" + file.string() + "' \"" + sql + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

std::string pending_of(const fs::path& file) {
  return run_command("sqlite3 '" + file.string() + "' \"SELECT id||' '||pending_refresh_json FROM calendars ORDER BY id\"");
}

TEST_F(StoreTest, LegacyFileGetsMergedMonthWindows) {
  const fs::path file = file_of("owner-l");
  write_legacy_file(file,
                    "INSERT INTO events VALUES('external:bad','external:google:a:2','r5','t','','',1,'2024-5-x',"
                    "'2024-05-11',NULL,NULL,'','{}');");
  ExternalCalendarStore store = open("owner-l");
  // The first calendar's events of 10 May and 2 June give 29 April to 3 June and 30 May to 3 July,
  // which overlap and merge; the September one stays apart. The second calendar's event ends on 1
  // January, excluded, and adds no January window. The row with the unreadable date is skipped
  // without failing the migration, and a calendar without events gets an empty list.
  EXPECT_EQ(pending_of(file),
            "external:google:a:1 "
            "[{\"start\":\"2024-04-29\",\"end\":\"2024-07-03\"},{\"start\":\"2024-08-30\",\"end\":\"2024-10-03\"}]\n"
            "external:google:a:2 [{\"start\":\"2024-11-29\",\"end\":\"2025-01-03\"}]\n"
            "external:google:a:3 []\n");
  // Filling in the windows is part of opening the file and is not counted as a change of the
  // cache.
  EXPECT_EQ(store.changes(), 0u);
}

TEST_F(StoreTest, UnreadableFileIsSetAsideOnceThenStartsClean) {
  const fs::path file = file_of("owner-x");
  fs::create_directories(file.parent_path());
  {
    // The braces around the stream close it, so the bytes are on disk before the store looks at
    // them. A file of 4096 letters has no SQLite header and is recognised as not being a database.
    std::ofstream out(file);
    out << std::string(4096, 'x');
  }
  {
    // A journal left beside the file would be taken by SQLite as belonging to the new database of
    // the same name, so it has to go together with the file it was written for.
    std::ofstream out(file.string() + "-journal");
    out << "junk";
  }
  auto first = external_calendar_store_open_with(slot, std::string("owner-x"), env());
  // The open that sets the file aside still fails, so that the user is told once. The slot stays
  // empty, and the following open finds no file and creates an empty cache.
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().to_string(), ui_text(kCacheSetAsideText));
  EXPECT_TRUE(first.error().is(kCacheSetAside));
  EXPECT_EQ(first.error().to_string(),
            "The connected calendar cache could not be read and was set aside. It will be filled again from Google.");
  EXPECT_TRUE(fs::exists(file.string() + ".unreadable"));
  EXPECT_FALSE(fs::exists(file.string() + "-journal"));
  EXPECT_FALSE(slot->held.has_value());
  ExternalCalendarStore store = open("owner-x");
  EXPECT_TRUE(external_calendar_list(store)->empty());
}

TEST_F(StoreTest, AFileThatCannotBeOpenedStaysAFailure) {
  // A folder where the file should be: SQLite cannot open it, which is no
  // verdict on the content, so nothing is set aside.
  const fs::path file = file_of("owner-p");
  fs::create_directories(file);
  auto r = external_calendar_store_open_with(slot, std::string("owner-p"), env());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().to_string(), ui_text(kCacheSetAsideText));
  EXPECT_FALSE(fs::exists(file.string() + ".unreadable"));
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_FALSE(slot->held.has_value());
}

// Runs `body` in a child process that kills itself at the named seam.
void in_killed_child(const std::function<void()>& body) {
  // SIGKILL cannot be caught, so in the child no destructor runs and SQLite gets no chance to roll
  // back. What remains on disk is what an abrupt end of the program would leave, and the parent
  // examines it after the wait.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    ::_exit(3);  // the seam was not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child that finishes normally fails this check, including the exit with 3 after the body
  // returns. A misspelled seam name can therefore not pass as a successful test.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
}

TEST_F(StoreTest, KilledMigrationLeavesTheOldFileAndTheNextOpenMigrates) {
  const fs::path file = file_of("owner-k");
  write_legacy_file(file);
  // The hook is set in the child, so the parent's copy stays unset and its own open below runs to
  // the end. Each round starts from the same old file, because the round before must have left
  // nothing behind.
  for (const char* seam : {"alter", "plan", "update"}) {
    in_killed_child([&] {
      set_migration_step_hook([seam](std::string_view step) {
        if (step == seam) ::raise(SIGKILL);
      });
      (void)external_calendar_store_open_with(slot, std::string("owner-k"), env());
    });
    EXPECT_EQ(run_command("sqlite3 '" + file.string() + "' 'PRAGMA integrity_check'"), "ok\n") << seam;
    // The count of 0 shows that adding the column belongs to the same transaction as filling it.
    // If the column were committed first, the next open would find it present and might take a
    // half-done migration for a finished one.
    EXPECT_EQ(run_command("sqlite3 '" + file.string() +
                          "' \"SELECT count(*) FROM pragma_table_info('calendars') WHERE name='pending_refresh_json'\""),
              "0\n")
        << seam;
  }
  ExternalCalendarStore store = open("owner-k");
  EXPECT_EQ(external_events_in_window(store, std::nullopt)->size(), 4u);
  EXPECT_NE(pending_of(file).find("external:google:a:2 [{\"start\":\"2024-11-29\""), std::string::npos);
}

TEST_F(StoreTest, KilledReplacementLeavesTheOldRows) {
  const fs::path file = file_of("owner-r");
  write_legacy_file(file);  // never opened here: a forked child must not use an inherited connection
  // In the first round the child's open also migrates and commits the old file, so later rounds
  // start from a migrated file with the same rows. The replacement is what gets killed.
  for (const char* seam : {"metadata", "delete", "upsert"}) {
    in_killed_child([&] {
      set_replace_step_hook([seam](std::string_view step) {
        if (step == seam) ::raise(SIGKILL);
      });
      auto store = external_calendar_store_open_with(slot, std::string("owner-r"), env());
      if (!store) return;
      ExternalEvent e;
      e.id = "external:new";
      e.calendar_id = "external:google:a:1";
      e.remote_id = "n";
      e.time = TimedTime{*read_rfc3339("2024-05-10T08:00:00Z"), *read_rfc3339("2024-05-10T09:00:00Z"), ""};
      e.source_json = "{}";
      ExternalCalendar meta{"external:google:a:1", ExternalCalendarKind::Google, "ann", "c1", "New", "#000", true};
      (void)external_events_replace(*store, {"external:google:a:1"},
                                    ExternalEventWindow{day("2024-05-01"), day("2024-07-01"),
                                                        *read_rfc3339("2024-05-01T00:00:00Z"),
                                                        *read_rfc3339("2024-07-01T00:00:00Z")},
                                    {e}, std::nullopt, {meta});
    });
    EXPECT_EQ(run_command("sqlite3 '" + file.string() + "' 'PRAGMA integrity_check'"), "ok\n") << seam;
    // The window from 1 May to 1 July takes in e1 and e2, and the metadata would rename the
    // calendar to "New". After the kill all four old events are there, external:new is not, and
    // the name is still "One": calendars and events are committed together or not at all.
    EXPECT_EQ(run_command("sqlite3 '" + file.string() +
                          "' \"SELECT group_concat(id) FROM (SELECT id FROM events ORDER BY id); SELECT name FROM "
                          "calendars WHERE id='external:google:a:1'\""),
              "external:e1,external:e2,external:e3,external:e4\nOne\n")
        << seam;
  }
}

TEST(ConnectedCalendarsOwner, TheSignedInUsersUuidOnly) {
  // The client state is shared by the whole process. The lock ends with this lambda, before the
  // owner is read, and the last call of the test clears the fields again for the tests that
  // follow.
  auto set = [](std::string login, std::string token, std::string uuid) {
    ClientStateLock client = lock_client_state();
    client->primary_login_identifier = std::move(login);
    client->session_token = std::move(token);
    client->user_uuid = std::move(uuid);
  };
  set("ann@example.com", "tok", " u-1 ");
  // The id is returned with its spaces; trimming is left to the step that works out the file name.
  // Blankness is still judged on the trimmed text, as the first refused case below shows.
  EXPECT_EQ(*connected_calendars_owner(), " u-1 ");
  for (auto [login, token, uuid] : {std::tuple{"ann@example.com", "tok", "  "}, std::tuple{"ann@example.com", "", "u-1"},
                                    std::tuple{"", "tok", "u-1"}, std::tuple{"ann@example.com", "tok", ""}}) {
    set(login, token, uuid);
    auto r = connected_calendars_owner();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), kSignInFirst);
  }
  set("", "", "");
}

// ----- reads -------------------------------------------------------------

class QueryTest : public StoreTest {
 protected:
  void SetUp() override {
    store = open("owner-q");
    add_calendar(store, "external:c1", "google", "b");
    add_calendar(store, "external:c2", "google", "A");
    add_calendar(store, "external:c3", "device", "z");
  }
  void put(const ExternalEvent& e) {
    auto row = external_event_interval_columns(e);
    ASSERT_TRUE(row.ok());
    std::lock_guard g(store.connection->lock);
    // This function takes the connection rather than the store, so the lock is held here by the
    // caller. It does not count a change either, which lets the tests fill the cache and still
    // expect the counter to start at 0.
    ASSERT_FALSE(external_events_upsert(*store.connection, external_event_rows_to_json({*row})).has_value());
  }
  std::vector<std::string> ids_in(std::string_view from, std::string_view to) {
    // The window carries its range twice: as dates for all-day events and as instants for timed
    // ones. Here the instants are midnight UTC of the same dates, so both kinds meet the same
    // edges.
    ExternalEventWindow w{day(from), day(to), at(std::string(from) + "T00:00:00Z"), at(std::string(to) + "T00:00:00Z")};
    auto events = external_events_in_window(store, w);
    EXPECT_TRUE(events.ok());
    std::vector<std::string> out;
    if (events.ok())
      for (const auto& e : *events) out.push_back(e.id);
    return out;
  }
  ExternalCalendarStore store;
};

TEST_F(QueryTest, CalendarsListDeviceFirstThenNameWithoutCase) {
  auto list = external_calendar_list(store);
  ASSERT_TRUE(list.ok());
  std::vector<std::string> names;
  for (const auto& c : *list) names.push_back(c.name);
  // The device calendar comes first although its name sorts last, so the kind is compared before
  // the name.
  EXPECT_EQ(names, (std::vector<std::string>{"z", "A", "b"}));
  EXPECT_EQ((*list)[0].kind, ExternalCalendarKind::Device);
  EXPECT_TRUE((*list)[1].writable);
  auto tried = external_calendar_list_try(store);
  ASSERT_TRUE(tried.has_value());
  EXPECT_EQ(tried->value().size(), 3u);
  {
    std::lock_guard busy(store.connection->lock);
    // The outer optional stays empty when the lock is busy, which is different from an error or an
    // empty list. The attempt runs in a second thread because this one holds the lock, and it is
    // joined before the guard goes out of scope.
    std::optional<daxo::Result<std::vector<ExternalCalendar>>> not_now;
    std::thread([&] { not_now = external_calendar_list_try(store); }).join();
    EXPECT_FALSE(not_now.has_value());
  }
  EXPECT_EQ(external_calendar_get(store, "external:c2")->value().name, "A");
  EXPECT_FALSE(external_calendar_get(store, "external:none")->has_value());
  // The table's CHECK would refuse this value, so the checks are switched off for the write. Kinds
  // are compared exactly, capital letter included, and one unknown kind fails the whole list
  // instead of being left out.
  exec(store, "PRAGMA ignore_check_constraints=ON; UPDATE calendars SET kind='Google' WHERE id='external:c1'");
  EXPECT_EQ(external_calendar_list(store).error().to_string(), kUnknownSource);
}

TEST_F(QueryTest, WindowEdges) {
  put(all_day_event("external:a-before", "external:c1", "2024-04-30", "2024-05-01"));
  put(all_day_event("external:a-last", "external:c1", "2024-05-31", "2024-06-01"));
  put(all_day_event("external:a-after", "external:c2", "2024-06-01", "2024-06-02"));
  put(timed_event("external:t-ends-at-start", "external:c1", "2024-04-30T23:00:00Z", "2024-05-01T00:00:00Z"));
  put(timed_event("external:t-starts-at-end", "external:c1", "2024-06-01T00:00:00Z", "2024-06-01T01:00:00Z"));
  put(timed_event("external:t-inside", "external:c3", "2024-05-31T10:00:00Z", "2024-05-31T11:00:00Z"));
  put(timed_event("external:t-first", "external:c2", "2024-05-01T00:00:00Z", "2024-05-01T00:00:01Z"));
  // Start and end are both strict: an event ending exactly at the window's start and one starting
  // exactly at its end stay out, for dates and instants alike. All-day and timed events come back
  // in one order by start, so the all-day event of 31 May stands before the one at 10:00 that day.
  EXPECT_EQ(ids_in("2024-05-01", "2024-06-01"),
            (std::vector<std::string>{"external:t-first", "external:a-last", "external:t-inside"}));
  auto one = external_event_get(store, "external:a-last");
  ASSERT_TRUE(one.ok() && one->has_value());
  EXPECT_EQ(std::get<AllDayTime>((*one)->time), (AllDayTime{day("2024-05-31"), day("2024-06-01")}));
  EXPECT_FALSE(external_event_get(store, "external:none")->has_value());

  // An instant another writer stored with an offset reads as the same instant.
  exec(store, "UPDATE events SET start_utc='2024-05-31T12:00:00+02:00' WHERE id='external:t-inside'");
  one = external_event_get(store, "external:t-inside");
  EXPECT_EQ(std::get<TimedTime>((*one)->time).start_utc, at("2024-05-31T10:00:00Z"));

  // A timed row without a start is never matched by a window, but fails the
  // whole-cache read.
  exec(store, "UPDATE events SET start_utc=NULL WHERE id='external:t-first'");
  EXPECT_EQ(ids_in("2024-05-01", "2024-06-01"), (std::vector<std::string>{"external:a-last", "external:t-inside"}));
  auto all = external_events_in_window(store, std::nullopt);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().to_string(), kMissingTime);
  // The start is put back and the row is declared all-day while its date columns are still NULL.
  // The flag decides which columns are read, so the valid instants do not help.
  exec(store, "UPDATE events SET start_utc='2024-05-01T00:00:00.000Z', all_day=1 WHERE id='external:t-first'");
  EXPECT_EQ(external_events_in_window(store, std::nullopt).error().to_string(), kMissingAllDayDate);
  // The start date is now present but has a day 32. The error carries the reason from the date
  // parser, and it names the start problem although the end date is still NULL.
  exec(store, "UPDATE events SET start_date='2024-05-32' WHERE id='external:t-first'");
  EXPECT_EQ(external_events_in_window(store, std::nullopt).error().to_string(),
            "Invalid external all day date: input is out of range");
}

// ----- replacement -------------------------------------------------------

ExternalEventWindow may_window() {
  return ExternalEventWindow{day("2024-05-01"), day("2024-06-01"), at("2024-05-01T00:00:00Z"),
                             at("2024-06-01T00:00:00Z")};
}
ExternalCalendar google_calendar(std::string id, std::string name) {
  // The remote id is left empty because the callers set it. Until they do, the metadata does not
  // match the stored row.
  return ExternalCalendar{std::move(id), ExternalCalendarKind::Google, "ann@example.com", "", std::move(name),
                          "#ac725e", true};
}

TEST_F(QueryTest, ReplacementChecksItsArgumentsFirst) {
  struct Case {
    std::vector<std::string> ids;
    ExternalEventWindow window;
    std::vector<ExternalEvent> events;
    std::vector<ExternalCalendar> calendars;
    std::string_view text;
  };
  ExternalEventWindow reversed = may_window();
  // The dates still span May, but the instants are equal. Each of the two ranges has to be
  // non-empty on its own, so this window is refused.
  reversed.end_utc = reversed.start_utc;
  auto meta = google_calendar("external:c1", "b");
  // From this valid metadata the following lines derive three variants with one fault each, so
  // every refusal has a single cause: a blank name, a device calendar, and a calendar outside the
  // list being replaced.
  meta.remote_id = "external:c1-remote";
  auto blank = meta;
  blank.name = "  ";
  auto device = meta;
  device.kind = ExternalCalendarKind::Device;
  auto foreign = meta;
  foreign.id = "external:c2";
  const Case cases[] = {
      {{"external:c1"}, reversed, {}, {}, kInvalidWindowBounds},
      {{"external:c1", "external:c1"}, may_window(), {}, {}, kInvalidReplacementIds},
      {{"c1"}, may_window(), {}, {}, kInvalidReplacementIds},
      {{"external:c1"},
       may_window(),
       {timed_event("external:e", "external:c2", "2024-05-02T00:00:00Z", "2024-05-02T01:00:00Z")},
       {},
       kEventOfOtherCalendar},
      {{"external:c1"},
       may_window(),
       {timed_event("local-e", "external:c1", "2024-05-02T00:00:00Z", "2024-05-02T01:00:00Z")},
       {},
       kEventOfOtherCalendar},
      {{"external:c1"},
       may_window(),
       {timed_event("external:e", "external:c1", "2024-05-02T01:00:00Z", "2024-05-02T01:00:00Z")},
       {},
       kInvalidTimedInterval},
      {{"external:c1"}, may_window(), {}, {blank}, kInvalidCalendarIdentity},
      {{"external:c1"}, may_window(), {}, {device}, kMetadataOfOtherSource},
      {{"external:c1"}, may_window(), {}, {foreign}, kMetadataOfOtherSource},
  };
  for (const Case& c : cases) {
    auto r = external_events_replace(store, c.ids, c.window, c.events, std::nullopt, c.calendars);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  // No calendars: applied without looking at the events.
  EXPECT_TRUE(*external_events_replace(store, {}, may_window(), {timed_event("bad", "x", "2024-05-02T00:00:00Z", "2024-05-01T00:00:00Z")},
                                       0, {}));
  // Neither the refused calls nor the one without calendars moved the counter, so none of them
  // wrote anything.
  EXPECT_EQ(store.changes(), 0u);
}

TEST_F(QueryTest, ReplacementGuardComparisonAndWindowDelete) {
  // The first and third events reach one day over an edge of May and are deleted. The second ends
  // on 1 May, excluded, and stays. The fourth lies in the window but belongs to another calendar,
  // so it stays too.
  put(all_day_event("external:overlap-start", "external:c1", "2024-04-30", "2024-05-02"));
  put(all_day_event("external:ends-at-start", "external:c1", "2024-04-29", "2024-05-01"));
  put(all_day_event("external:overlap-end", "external:c1", "2024-05-31", "2024-06-02"));
  put(timed_event("external:other-cal", "external:c2", "2024-05-10T00:00:00Z", "2024-05-10T01:00:00Z"));
  const std::vector<ExternalEvent> fetched{
      timed_event("external:n1", "external:c1", "2024-05-10T08:00:00Z", "2024-05-10T09:00:00Z"),
      all_day_event("external:n2", "external:c1", "2024-07-01", "2024-07-02")};  // outside: stored all the same
  auto meta = google_calendar("external:c1", "Renamed");
  meta.remote_id = "external:c1-remote";
  auto stale_meta = meta;
  stale_meta.account = "bob@example.com";  // another account: not updated

  auto applied = external_events_replace(store, {"external:c1"}, may_window(), fetched, std::nullopt, {meta});
  ASSERT_TRUE(applied.ok()) << applied.error().to_string();
  EXPECT_TRUE(*applied);
  EXPECT_EQ(store.changes(), 1u);
  auto all = external_events_in_window(store, std::nullopt);
  std::vector<std::string> ids;
  for (const auto& e : *all) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"external:ends-at-start", "external:other-cal", "external:n1",
                                           "external:n2"}));
  EXPECT_EQ(external_calendar_get(store, "external:c1")->value().name, "Renamed");

  // A fetched event outside the window never compares equal: rewritten.
  EXPECT_TRUE(*external_events_replace(store, {"external:c1"}, may_window(), fetched, store.changes(), {meta}));
  EXPECT_EQ(store.changes(), 2u);
  // Unchanged content: applied, no write, the counter stays.
  const std::vector<ExternalEvent> inside{fetched[0]};
  // The comparison looks at the stored rows of this calendar inside the window and finds n1, equal
  // in all fields. The event n2 lies in July and is not counted against the list, so there is
  // nothing to write.
  EXPECT_TRUE(*external_events_replace(store, {"external:c1"}, may_window(), inside, store.changes(), {meta}));
  EXPECT_EQ(store.changes(), 2u);
  // Metadata of another account neither matches the comparison nor updates.
  EXPECT_TRUE(*external_events_replace(store, {"external:c1"}, may_window(), inside, store.changes(), {stale_meta}));
  // The differing account makes the comparison fail, so the events are rewritten and counted. The
  // calendar's own update matches no row, and the account stays as it was.
  EXPECT_EQ(store.changes(), 3u);
  EXPECT_EQ(external_calendar_get(store, "external:c1")->value().account, "ann@example.com");
  // One field differs: rewritten, one more change.
  auto changed = inside;
  changed[0].source_json = "{\"etag\":\"2\"}";
  EXPECT_TRUE(*external_events_replace(store, {"external:c1"}, may_window(), changed, store.changes(), {meta}));
  EXPECT_EQ(store.changes(), 4u);
  EXPECT_EQ(external_event_get(store, "external:n1")->value().source_json, "{\"etag\":\"2\"}");
  // A stale count: not applied, nothing written.
  auto refused = external_events_replace(store, {"external:c1"}, may_window(), inside, 1, {meta});
  // A stale count is not an error: the call succeeds and returns false. The caller passed 1 while
  // the store stands at 4, so the data it compared against is out of date and the newer source
  // JSON is kept.
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(*refused);
  EXPECT_EQ(store.changes(), 4u);
  EXPECT_EQ(external_event_get(store, "external:n1")->value().source_json, "{\"etag\":\"2\"}");
}

TEST_F(QueryTest, ReplacementRollsBackAFailedStatement) {
  put(timed_event("external:keep", "external:c1", "2024-05-10T00:00:00Z", "2024-05-10T01:00:00Z"));
  // An event of a calendar row that does not exist breaks the foreign key.
  auto r = external_events_replace(store, {"external:c1", "external:missing"}, may_window(),
                                   {timed_event("external:x", "external:missing", "2024-05-02T00:00:00Z",
                                                "2024-05-02T01:00:00Z")},
                                   std::nullopt, {});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().to_string().find("FOREIGN KEY"), std::string::npos) << r.error().to_string();
  EXPECT_EQ(store.changes(), 0u);
  // The event lies in May and in a replaced calendar, so the replacement deletes it before the bad
  // insert fails. Finding it again shows that the deletion was rolled back.
  EXPECT_TRUE(external_event_get(store, "external:keep")->has_value());
  // A transaction left open would make the next BEGIN on this shared connection fail, for every
  // holder of the store.
  EXPECT_FALSE(store.connection->db.in_transaction());
}

TEST_F(QueryTest, RefreshWindowsUpdateMergesStoredAndChangedEvents) {
  // An update without an event still counts as a change, even though the calendar has no events
  // and its list stays "[]".
  ASSERT_TRUE(external_refresh_windows_update(store, "external:c2", std::nullopt).ok());
  EXPECT_EQ(store.changes(), 1u);
  put(all_day_event("external:a", "external:c1", "2024-05-10", "2024-05-11"));
  // 23:30 in Chicago on 31 May is 1 June in UTC: the window of June.
  ExternalEvent late = timed_event("external:late", "external:c1", "2024-06-01T04:30:00Z", "2024-06-01T05:30:00Z");
  // The windows come from the stored events as well as the passed one. The event of 10 May gives
  // 29 April to 3 June, the late one gives 30 May to 3 July, and together they become one window.
  // The late event is passed in and never stored.
  ASSERT_TRUE(external_refresh_windows_update(store, "external:c1", late).ok());
  std::lock_guard g(store.connection->lock);
  // Declared after the guard, so it is destroyed first and the statement is finalized while the
  // lock is still held.
  SqlStatement st;
  ASSERT_FALSE(store.connection->db.prepare("SELECT id,pending_refresh_json FROM calendars ORDER BY id", st));
  std::vector<std::string> rows;
  while (std::get<bool>(st.step())) rows.push_back(*st.column_text(0) + " " + *st.column_text(1));
  EXPECT_EQ(rows, (std::vector<std::string>{"external:c1 [{\"start\":\"2024-04-29\",\"end\":\"2024-07-03\"}]",
                                            "external:c2 []", "external:c3 []"}));
}

TEST_F(QueryTest, RefreshWindowsUpdateErrorsWriteNothing) {
  auto foreign = external_refresh_windows_update(
      store, "external:c1", timed_event("external:x", "external:c2", "2024-06-01T04:30:00Z", "2024-06-01T05:30:00Z"));
  EXPECT_EQ(foreign.error().to_string(), kRefreshEventOfOtherCalendar);
  EXPECT_FALSE(external_refresh_windows_update(store, "external:none", std::nullopt).ok());
  // The stored window is reversed. The update reads and checks the old list before it writes, so
  // it fails here instead of merging into a damaged value or replacing it.
  exec(store, "UPDATE calendars SET pending_refresh_json='[{\"start\":\"2024-05-02\",\"end\":\"2024-05-01\"}]' "
              "WHERE id='external:c1'");
  EXPECT_EQ(external_refresh_windows_update(store, "external:c1", std::nullopt).error().to_string(),
            kInvalidPersistedWindow);
  EXPECT_EQ(store.changes(), 0u);
}

// Seeded random writes against an in-memory model: the window query equals a
// scan of the model, and the counter moves exactly on writes.
TEST_F(QueryTest, ModelOfRandomReplacementsAndUpserts) {
  // The fixed seed makes a failure repeatable, and the round number printed with it is enough to
  // find the step again.
  std::mt19937 rng(20240510);
  std::map<std::string, ExternalEvent> model;
  const std::int64_t base = day("2024-05-01");
  auto random_event = [&](const std::string& calendar) {
    // With 40 possible ids, collisions are frequent. An id can come back under a different
    // calendar, and the upsert then moves the existing row there, as the model's assignment by id
    // does.
    const std::string id = "external:ev" + std::to_string(rng() % 40);
    // The remainder is cast to a signed type before 10 is taken off; unsigned arithmetic would
    // wrap for values below 10. The starts run from 21 April to 19 June, so many lie outside the
    // window.
    const std::int64_t start = base + static_cast<std::int64_t>(rng() % 60) - 10;
    if (rng() % 2) return all_day_event(id, calendar, date_text(start), date_text(start + 1 + rng() % 3));
    const std::int64_t s = (start - qt::kUnixEpochDay) * 86400 + static_cast<std::int64_t>(rng() % 86400);
    ExternalEvent e = timed_event(id, calendar, "2000-01-01T00:00:00Z", "2000-01-01T01:00:00Z");
    e.time = TimedTime{UtcInstant{s, 0}, UtcInstant{s + 1 + static_cast<std::int64_t>(rng() % 200000), 0}, "UTC"};
    return e;
  };
  auto overlaps = [](const ExternalEvent& e, const ExternalEventWindow& w) {
    if (const auto* a = std::get_if<AllDayTime>(&e.time)) return a->start_date < w.end_date && a->end_date_exclusive > w.start_date;
    const auto& t = std::get<TimedTime>(e.time);
    // Timed events are compared in milliseconds because the columns hold no more. A comparison of
    // nanoseconds here could disagree with the query on the edges.
    return t.start_utc.ms() < w.end_utc.ms() && t.end_utc.ms() > w.start_utc.ms();
  };
  for (int round = 0; round < 150; ++round) {
    const std::int64_t from = base + static_cast<std::int64_t>(rng() % 40) - 5;
    // The date range and the instant range are drawn separately and may end on different days. A
    // query that used the dates for timed events, or the instants for all-day ones, would soon
    // differ from the model.
    const ExternalEventWindow w{from, from + 1 + static_cast<std::int64_t>(rng() % 20),
                                UtcInstant{(from - qt::kUnixEpochDay) * 86400, 0},
                                UtcInstant{(from + 1 - qt::kUnixEpochDay) * 86400 + static_cast<std::int64_t>(rng() % 1000000), 0}};
    const std::uint64_t before = store.changes();
    switch (rng() % 3) {
      case 0: {  // replacement of one calendar's window
        const std::string calendar = rng() % 2 ? "external:c1" : "external:c2";
        std::vector<ExternalEvent> fetched;
        // The map removes repeated ids from the fetched list, the later event winning. The count
        // of its entries is needed below, where a repeated id would spoil the comparison.
        std::map<std::string, ExternalEvent> unique;
        for (unsigned n = rng() % 5; n > 0; --n) {
          ExternalEvent e = random_event(calendar);
          unique[e.id] = e;
        }
        for (auto& [id, e] : unique) fetched.push_back(e);
        auto r = external_events_replace(store, {calendar}, w, fetched, before, {});
        ASSERT_TRUE(r.ok()) << r.error().to_string();
        ASSERT_TRUE(*r);
        bool same = true;
        std::size_t kept = 0;
        for (auto& [id, e] : model) {
          if (e.calendar_id == calendar && overlaps(e, w)) {
            ++kept;
            same = same && unique.contains(id) && unique[id] == e;
          }
        }
        // The replacement is a no-op when each stored event in the window has an equal fetched one
        // and the numbers agree. The numbers catch fetched events that are new, outside the window
        // or taken from another calendar. With nothing stored and nothing fetched, 0 equals 0 and
        // the counter stays. This must be worked out before the model is changed below.
        same = same && kept == unique.size();
        for (auto it = model.begin(); it != model.end();) {
          it = it->second.calendar_id == calendar && overlaps(it->second, w) ? model.erase(it) : std::next(it);
        }
        for (auto& e : fetched) model[e.id] = e;
        EXPECT_EQ(store.changes(), before + (same ? 0 : 1));
        break;
      }
      case 1: {  // upsert
        ExternalEvent e = random_event(rng() % 2 ? "external:c1" : "external:c3");
        put(e);
        model[e.id] = e;
        EXPECT_EQ(store.changes(), before);  // the bare upsert does not count
        break;
      }
      default: {  // row delete
        if (model.empty()) break;
        auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
        exec(store, "DELETE FROM events WHERE id='" + it->first + "'");
        model.erase(it);
        break;
      }
    }
    auto got = external_events_in_window(store, w);
    ASSERT_TRUE(got.ok());
    // The expected ids are collected before the comparison loop, since model[e.id] there would
    // create an entry for an id the model does not have.
    std::set<std::string> expected, actual;
    for (auto& [id, e] : model)
      if (overlaps(e, w)) expected.insert(id);
    for (auto& e : *got) {
      actual.insert(e.id);
      // Whole events can be compared because the random times have no fraction; nanoseconds would
      // be lost in the stored text.
      EXPECT_EQ(e, model[e.id]);
    }
    ASSERT_EQ(actual, expected) << "round " << round;
  }
}

TEST_F(QueryTest, ReadsWhileReplacementsCommit) {
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto events = external_events_in_window(store, may_window());
      ASSERT_TRUE(events.ok());
      // A read sees all or none of a replacement: 0 or 3 rows of the window.
      ASSERT_TRUE(events->empty() || events->size() == 3u) << events->size();
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 40; ++i) {
    std::vector<ExternalEvent> fetched;
    for (int n = 0; n < 3; ++n)
      fetched.push_back(timed_event("external:r" + std::to_string(n), "external:c1", "2024-05-10T08:00:00Z",
                                    i % 2 ? "2024-05-10T09:00:00Z" : "2024-05-10T10:00:00Z"));
    ASSERT_TRUE(external_events_replace(store, {"external:c1"}, may_window(), fetched, store.changes(), {}).ok());
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(store.changes(), 40u);
}

}  // namespace
}  // namespace daxo_app_shared::external_calendars
