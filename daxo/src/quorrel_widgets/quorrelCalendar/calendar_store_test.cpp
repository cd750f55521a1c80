/*
 * Exercises an in-memory calendar store through its free functions: each test builds a
 * CalendarStore, feeds it text rows of calendars and events, then reads back day queries, labels,
 * signatures, hashes and counters. Rows go in by single upserts and inserts, by bootstrap windows
 * that replace whole days, or by a connected-calendar cache that is prepared first and committed
 * later. The display zone decides which day a row falls on, and a generation counter tells readers
 * whether anything changed. Local-change tickets and event bundles are also used from several
 * threads. Where a count is checked exactly, the order of the calls before it matters.
 */
#include <gtest/gtest.h>
#include <unicode/ubidi.h>
#include <unicode/unistr.h>

#include <map>
#include <random>
#include <set>
#include <atomic>
#include <thread>

#include "quorrel_texts/translations.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace qt = daxo::quorrel_time;

// Dereferences the result without a check, so callers must pass a real date. The number counts
// days from quorrel_time's own origin, which is why utc_ms subtracts kUnixEpochDay before it
// multiplies.
std::int64_t day_of(std::int64_t y, unsigned mo, unsigned d) { return *qt::days_from_civil(y, mo, d); }

// Gives Unix milliseconds for a UTC wall time. For 10:00 the time part is (10 * 3600 + 0) * 1000 =
// 36,000,000 on top of the day's start; the LL suffix makes that product 64 bits wide.
std::int64_t utc_ms(std::int64_t y, unsigned mo, unsigned d, int h = 0, int mi = 0) {
  return (day_of(y, mo, d) - qt::kUnixEpochDay) * qt::kMsPerDay + (h * 3600 + mi * 60) * 1000LL;
}

// Fills the columns these tests depend on: 0 is the id, 7 the colour and 15 the access role. The
// other columns of the 16 stay empty, and an empty role is a case of its own in the range query
// test.
CalendarRow calendar(const std::string& id, const std::string& role, const std::string& colour = "#1E88E5") {
  CalendarRow row(16);
  row[0] = id;
  row[7] = colour;
  row[15] = role;
  return row;
}

// Times travel as decimal text of Unix milliseconds in columns 9 and 10. Tests set further columns
// by hand: 4 for the status, 5 for the kind of row, 11 for all-day, 13 for privacy, 30 and 31 for
// the dates of a special day.
EventRow event(const std::string& id, const std::string& cal, std::int64_t start, std::int64_t end,
               const std::string& title = "Title") {
  EventRow row(32);
  row[0] = id;
  row[1] = cal;
  row[6] = title;
  row[9] = std::to_string(start);
  row[10] = std::to_string(end);
  return row;
}

// Keeps the order of the query result, so a comparison checks sorting as well as content. Busy
// intervals carry no event id and appear under a placeholder.
std::vector<std::string> ids_of(const std::vector<DayItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.event_id.value_or("<busy>"));
  return out;
}

// Traces the generation from 0 to 3: the first list of calendars, a changed column and one real
// change of visibility each add one, while repeated calls add nothing. A calendar the store has
// never seen counts as visible, but a blank id does not.
TEST(CalendarStore, NewStoreAndCalendarRows) {
  CalendarStore store;
  EXPECT_TRUE(calendar_store_calendar_rows(store).empty());
  EXPECT_EQ(calendar_display_time_zone(store), nullptr);
  EXPECT_EQ(calendar_store_generation(store), 0u);
  EXPECT_TRUE(calendar_store_is_calendar_visible(store, "c1"));
  EXPECT_FALSE(calendar_store_is_calendar_visible(store, "  "));

  // Both rows share the id c1, which shows that a repeated id resolves to the later row.
  std::vector<CalendarRow> rows{calendar("c1", "owner", "#111111"), calendar("c1", "reader", "#222222")};
  calendar_store_set_calendars(store, rows);
  calendar_store_set_calendars(store, rows);
  EXPECT_EQ(calendar_store_generation(store), 1u) << "an unchanged list does not bump";
  EXPECT_EQ(row_column(*calendar_store_find_calendar(store, "c1"), 15), "reader") << "the later row wins";
  // Column 3 plays no part in the lookups of this test, yet a change there is enough to count as a
  // new list.
  rows[1][3] = "x";
  calendar_store_set_calendars(store, rows);
  EXPECT_EQ(calendar_store_generation(store), 2u);

  // The result says whether the state changed. The id is trimmed first, so hiding c1 without the
  // blanks finds it hidden already and returns false, leaving the generation at 3.
  EXPECT_TRUE(calendar_store_set_calendar_visible(store, " c1 ", false));
  EXPECT_FALSE(calendar_store_set_calendar_visible(store, "c1", false));
  EXPECT_FALSE(calendar_store_is_calendar_visible(store, "c1"));
  EXPECT_EQ(calendar_store_generation(store), 3u);
  // Removing a calendar known only as hidden un-hides it without a bump.
  EXPECT_TRUE(calendar_store_set_calendar_visible(store, "ghost", false));
  // Read after the ghost calendar was hidden, so that the hiding itself cannot be mistaken for an
  // effect of the removal.
  const auto before = calendar_store_generation(store);
  calendar_store_remove_calendar(store, "ghost");
  EXPECT_TRUE(calendar_store_is_calendar_visible(store, "ghost"));
  EXPECT_EQ(calendar_store_generation(store), before);
}

// Contrasts the two ways to write an event row: an upsert replaces a known id in place, an insert
// takes the old row out and appends the new one. Both publish a new bundle and leave bundles
// already handed out as they were.
TEST(CalendarStore, UpsertAndInsertKeepTheirPlaces) {
  CalendarStore store;
  // All 40 columns hold x, the id column included, so the row is found under x after it was cut to
  // 32 columns.
  calendar_store_upsert_event_row(store, EventRow(40, "x"));
  EXPECT_EQ(calendar_store_find_event_row(store, "x")->row.size(), 32u);
  calendar_store_upsert_event_row(store, EventRow{"y", "c"});
  EXPECT_EQ(calendar_store_find_event_row(store, "y")->row.size(), 32u);
  const auto generation = calendar_store_generation(store);
  // A row without an id could never be looked up or replaced, so the store ignores it and the
  // generation stays where it was.
  calendar_store_upsert_event_row(store, EventRow{"", "c"});
  EXPECT_EQ(calendar_store_generation(store), generation) << "an empty id changes nothing";

  calendar_store_upsert_event_row(store, EventRow{"x", "changed"});
  // This bundle is held across the insert below; the last check of the test reads it again to
  // prove that it did not move.
  auto set = calendar_store_event_set(store);
  ASSERT_EQ(set->events.size(), 2u);
  EXPECT_EQ(set->events[0].row[1], "changed") << "upsert keeps the position";
  // Before this call the order is x, y; afterwards it is y, x, still with two events because the
  // old x row was removed.
  calendar_store_insert_event_row(store, EventRow{"x", "inserted"});
  auto after = calendar_store_event_set(store);
  ASSERT_EQ(after->events.size(), 2u);
  EXPECT_EQ(after->events[1].row[1], "inserted") << "insert appends last";
  EXPECT_EQ(set->events[0].row[1], "changed") << "a reader's bundle never changes under it";
}

// One day is filled with a row for each rule of the range query: which rows show, what their label
// says and how they sort. No display zone is set, so days and clock times are in UTC.
TEST(CalendarStore, RangeQueryRowsLabelsAndOrder) {
  CalendarStore store;
  calendar_store_set_calendars(store, {calendar("own", "owner"), calendar("read", " Reader "),
                                       calendar("fb", "freebusy"), calendar("norole", "")});
  const std::int64_t jan1 = day_of(2024, 1, 1), jan2 = day_of(2024, 1, 2);
  // The end of an event is exclusive. This one stops exactly at 00:00 on 2 January and belongs to
  // 1 January alone; the next one ends a single millisecond later and so reaches into 2 January.
  calendar_store_upsert_event_row(store, event("midnight", "own", utc_ms(2024, 1, 1, 10), utc_ms(2024, 1, 2)));
  calendar_store_upsert_event_row(store, event("later", "own", utc_ms(2024, 1, 1, 10), utc_ms(2024, 1, 2) + 1));
  // The blanks and capitals in the reader role and in the privacy column are deliberate input:
  // both values still have to be recognised for the label to be masked.
  auto priv = event("private", "read", utc_ms(2024, 1, 1, 9), utc_ms(2024, 1, 1, 10), "Secret");
  priv[13] = " Private ";
  calendar_store_upsert_event_row(store, priv);
  calendar_store_upsert_event_row(store, event("notitle", "own", utc_ms(2024, 1, 1, 8), utc_ms(2024, 1, 1, 9), ""));
  auto allday = event("allday", "own", utc_ms(2024, 1, 1), utc_ms(2024, 1, 2), " Holiday ");
  allday[11] = "1";
  calendar_store_upsert_event_row(store, allday);
  // The status is compared exactly. Lower-case cancelled removes the row from the result, while
  // the copy with a capital letter below still shows.
  auto cancelled = event("cancelled", "own", utc_ms(2024, 1, 1, 7), utc_ms(2024, 1, 1, 8));
  cancelled[4] = "cancelled";
  calendar_store_upsert_event_row(store, cancelled);
  auto capital = cancelled;
  capital[0] = "capital";
  capital[4] = "Cancelled";
  calendar_store_upsert_event_row(store, capital);
  // The next three rows must not show: event rows in a free/busy calendar, in a calendar without a
  // role and in a calendar the store does not know.
  calendar_store_upsert_event_row(store, event("fbrow", "fb", utc_ms(2024, 1, 1, 7), utc_ms(2024, 1, 1, 8)));
  calendar_store_upsert_event_row(store, event("norole", "norole", utc_ms(2024, 1, 1, 7), utc_ms(2024, 1, 1, 8)));
  calendar_store_upsert_event_row(store, event("unknown", "nocal", utc_ms(2024, 1, 1, 7), utc_ms(2024, 1, 1, 8)));
  // A special day is placed by its date columns, not by its times, which are both 0 here. The end
  // date is inclusive: 1 to 3 January covers three days.
  auto special = event("special", "own", 0, 0, "Fair");
  special[5] = "special_day";
  special[30] = "2024-01-01";
  special[31] = "2024-01-03";
  calendar_store_upsert_event_row(store, special);

  // The expected order follows start, then end, not the order of the upserts: midnight and later
  // both start at 10:00, and midnight comes first because it ends one millisecond earlier.
  const auto day1 = query_event_rows_by_day_key_range(store, jan1, jan1);
  EXPECT_EQ(ids_of(day1), (std::vector<std::string>{"special", "allday", "capital", "notitle", "private", "midnight",
                                                    "later"}));
  // Dereferencing the event id is valid here because the store holds no busy intervals, the one
  // kind of item without an id.
  std::map<std::string, DayItem> by_id;
  for (const auto& item : day1) by_id[*item.event_id] = item;
  // The masked label carries neither title nor time, and has_details tells the caller that there
  // is nothing more to show.
  EXPECT_EQ(by_id["private"].label, daxo_app_shared::ui_text(8, 71));
  EXPECT_FALSE(by_id["private"].has_details);
  // An event with an empty title gets the placeholder text alone. No time stands before it,
  // although this event is a timed one.
  EXPECT_EQ(by_id["notitle"].label, daxo_app_shared::ui_text(8, 25));
  EXPECT_EQ(by_id["allday"].label, " Holiday ");
  EXPECT_TRUE(by_id["allday"].all_day);
  EXPECT_EQ(by_id["midnight"].label, "10:00 Title");
  EXPECT_TRUE(by_id["midnight"].has_details);
  EXPECT_EQ(by_id["special"].start_date, jan1);
  EXPECT_EQ(by_id["special"].end_date, day_of(2024, 1, 3));
  // On 2 January the special day is still running and the event with the extra millisecond shows;
  // those that ended at midnight are gone.
  EXPECT_EQ(ids_of(query_event_rows_by_day_key_range(store, jan2, jan2)),
            (std::vector<std::string>{"special", "later"}));

  // The same private event in an owner calendar shows time and title.
  priv[1] = "own";
  // The id is unchanged, so this replaces the stored row and moves the event out of the reader
  // calendar instead of adding a second one.
  calendar_store_upsert_event_row(store, priv);
  for (const auto& item : query_event_rows_by_day_key_range(store, jan1, jan1))
    if (item.event_id == "private") {
      EXPECT_EQ(item.label, "09:00 Secret");
    }

  // Hidden calendars drop out; the walk works in either order.
  calendar_store_set_calendar_visible(store, "own", false);
  // By now the remaining visible events are all in the hidden calendar: the private event was
  // moved there, and the other rows sit in calendars that show no event rows.
  EXPECT_TRUE(query_event_rows_by_day_key_range(store, jan2, jan1).empty());
}

// A title that reads right to left is isolated in its label, so the label
// keeps the reading order of its time: without the isolate the whole line
// took the title's direction and "10:00–11:00" showed as "11:00–10:00".
TEST(CalendarStore, RightToLeftTitlesAreIsolatedBesideTheirTime) {
  struct Case {
    const char* title;
    std::string label;
  };
  // The expected labels wrap a right-to-left title in U+2068 (first strong isolate) and U+2069
  // (pop directional isolate). Digits have no strong direction, so in "123 Plan" the P decides and
  // the title stays bare.
  const Case cases[] = {
      {"اجتماع الفريق", "10:00 \u2068اجتماع الفريق\u2069"},
      {"שיחה 2", "10:00 \u2068שיחה 2\u2069"},
      {"Team اجتماع", "10:00 Team اجتماع"},  // starts left to right: as it is
      {"123 Plan", "10:00 123 Plan"},
      {"2024", "10:00 2024"},  // no strong direction
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.title);
    CalendarStore store;
    calendar_store_set_calendars(store, {calendar("own", "owner")});
    calendar_store_upsert_event_row(store, event("e", "own", utc_ms(2024, 1, 1, 10), utc_ms(2024, 1, 1, 11), k.title));
    const auto items = query_event_rows_by_day_key_range(store, day_of(2024, 1, 1), day_of(2024, 1, 1));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, k.label);
    // Laid out as the text engine does (first strong character outside
    // isolates, else left to right), the line reads left to right.
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(items[0].label);
    // ICU functions return at once when the error code passed in already holds a failure, so it
    // has to start as U_ZERO_ERROR.
    UErrorCode err = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_open();
    // With UBIDI_DEFAULT_LTR the paragraph level comes from the first strong character outside
    // isolates, or is 0 if there is none. The digits of the time are weak and the isolate is
    // skipped, so the result is 0; a bare Arabic title would give 1. The text is not copied, so u
    // must outlive bidi.
    ubidi_setPara(bidi, u.getBuffer(), u.length(), UBIDI_DEFAULT_LTR, nullptr, &err);
    EXPECT_TRUE(U_SUCCESS(err));
    EXPECT_EQ(ubidi_getParaLevel(bidi), 0);
    ubidi_close(bidi);
  }
  // All-day rows show the title alone, in its own direction.
  CalendarStore store;
  calendar_store_set_calendars(store, {calendar("own", "owner")});
  // With no time beside it there is nothing for the title to reorder, so no isolate characters are
  // added.
  auto allday = event("a", "own", utc_ms(2024, 1, 1), utc_ms(2024, 1, 2), "عطلة");
  allday[11] = "1";
  calendar_store_upsert_event_row(store, allday);
  EXPECT_EQ(query_event_rows_by_day_key_range(store, day_of(2024, 1, 1), day_of(2024, 1, 1)).at(0).label, "عطلة");
}

// Checks that a busy interval counts as all-day when both ends are starts of local days, even on a
// day that is not 24 hours long, and then how busy items sort among events.
TEST(CalendarStore, BusyIntervalsAllDayOnLocalDayStarts) {
  CalendarStore store;
  calendar_store_set_calendars(store, {calendar("fb", "freebusy"), calendar("own", "owner")});
  // Havana's clocks jump from 00:00 to 01:00 on 2024-03-10: that day starts at 01:00.
  calendar_store_set_display_time_zone(store, " America/Havana ");
  const TimeZone* havana = calendar_display_time_zone(store);
  ASSERT_NE(havana, nullptr);
  // With its first hour missing, this day lasts 23 hours from start to next. A test for a length
  // of 24 hours would miss it, so the all-day decision has to rest on the local day starts.
  const std::int64_t gap_day = day_of(2024, 3, 10);
  const auto start = *qt::local_midnight_in_zone(gap_day, havana);
  const auto next = *qt::local_midnight_in_zone(gap_day + 1, havana);
  // The clock change is over by the next day, so adding 9.5 hours to its midnight really gives
  // 09:30 on the wall clock.
  const auto nine_thirty = *qt::local_midnight_in_zone(gap_day + 1, havana) + 9 * 3600000LL + 30 * 60000LL;
  // Of the four intervals two survive: the full day and the half hour. The third belongs to an
  // owner calendar, the fourth has equal start and end.
  calendar_store_set_busy_intervals(store, {{"fb", start, next},
                                            {"fb", nine_thirty, nine_thirty + 30 * 60000},
                                            {"own", start, next},
                                            {"fb", next, next}});
  const auto items = query_event_rows_by_day_key_range(store, gap_day, gap_day + 1);
  ASSERT_EQ(items.size(), 2u) << "only free/busy calendars give busy items; empty intervals are not kept";
  EXPECT_TRUE(items[0].all_day);
  EXPECT_EQ(items[0].label, daxo_app_shared::ui_text(8, 71));
  EXPECT_FALSE(items[0].event_id.has_value());
  EXPECT_FALSE(items[1].all_day);
  EXPECT_EQ(items[1].label, "09:30");
  // The all-day interval ends where the following day starts and the half hour ends at 10:00 on
  // that day, so neither touches the two days after.
  EXPECT_EQ(query_event_rows_by_day_key_range(store, gap_day + 2, gap_day + 3).size(), 0u);

  // Equal start and end: calendar id first, then a busy interval before events.
  calendar_store_set_calendars(store, {calendar("a", "freebusy"), calendar("a2", "owner"), calendar("b", "owner")});
  calendar_store_set_busy_intervals(store, {{"a", start, next}});
  // The event of calendar b is stored before that of a2, so the expected order a, a2, b cannot
  // come from the order of insertion.
  calendar_store_upsert_event_row(store, event("e", "b", start, next));
  calendar_store_upsert_event_row(store, event("d", "a2", start, next));
  EXPECT_EQ(ids_of(query_event_rows_by_day_key_range(store, gap_day, gap_day)),
            (std::vector<std::string>{"<busy>", "d", "e"}));
}

// A display zone decides both the day and the clock time of a row. The zone is also stamped on
// every stored entry, so a change of zone has to renew the entries, not just a setting.
TEST(CalendarStore, DisplayZoneMovesRowsAndStampsEntries) {
  CalendarStore store;
  calendar_store_set_calendars(store, {calendar("c", "owner")});
  calendar_store_upsert_event_row(store, event("e", "c", utc_ms(2024, 1, 1, 12), utc_ms(2024, 1, 1, 13)));
  EXPECT_EQ(query_event_rows_by_day_key_range(store, day_of(2024, 1, 1), day_of(2024, 1, 1)).size(), 1u);
  const auto generation = calendar_store_generation(store);
  // Auckland is 13 hours ahead of UTC in January, so 12:00 UTC on 1 January becomes 01:00 on 2
  // January. The event leaves one day and appears on the next, at the cost of a single generation
  // step.
  calendar_store_set_display_time_zone(store, "Pacific/Auckland");
  EXPECT_EQ(calendar_store_generation(store), generation + 1);
  EXPECT_TRUE(query_event_rows_by_day_key_range(store, day_of(2024, 1, 1), day_of(2024, 1, 1)).empty());
  const auto moved = query_event_rows_by_day_key_range(store, day_of(2024, 1, 2), day_of(2024, 1, 2));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].label, "01:00 Title");
  // Compares pointers: looking up the same name again must give the same zone object for entries
  // to compare equal by zone.
  EXPECT_EQ(calendar_store_find_event_row(store, "e")->zone, qt::find_time_zone("Pacific/Auckland"));
  calendar_store_set_display_time_zone(store, "Pacific/Auckland");
  EXPECT_EQ(calendar_store_generation(store), generation + 1) << "the same zone again changes nothing";
  // A null zone pointer stands for UTC throughout the store, so a name that cannot be resolved
  // falls back to UTC instead of keeping the earlier zone.
  calendar_store_set_display_time_zone(store, "Not/AZone");
  EXPECT_EQ(calendar_display_time_zone(store), nullptr) << "an unknown name is UTC";
  // A link keeps its own name.
  calendar_store_set_display_time_zone(store, "US/Eastern");
  EXPECT_EQ(qt::time_zone_name(calendar_display_time_zone(store)), "US/Eastern");
}

// A ticket marks a local change in progress. Beginning and releasing it each raise both the
// generation and the change count, so work that started before or during the change can notice it.
TEST(CalendarStore, TicketsAndReset) {
  CalendarStore store;
  calendar_store_set_calendars(store, {calendar("c", "owner"), calendar("external:x", "owner")});
  calendar_store_set_calendar_visible(store, "external:x", false);
  calendar_store_set_calendar_visible(store, "c", false);
  calendar_store_upsert_event_row(store, event("e", "c", 0, 1));
  // Taken after the setup, so the checks below count from here: begin gives +1, release +2 and the
  // reset +3.
  const auto g = calendar_store_generation(store);
  auto ticket = calendar_store_begin_local_change(store);
  EXPECT_EQ(calendar_store_generation(store), g + 1);
  EXPECT_EQ(calendar_store_change_count(store), 1u);
  EXPECT_TRUE(calendar_store_has_local_changes(store));
  // Dropping the last owner of the ticket is what releases it; there is no separate call to end a
  // local change.
  ticket.reset();
  EXPECT_EQ(calendar_store_generation(store), g + 2);
  EXPECT_EQ(calendar_store_change_count(store), 2u);
  EXPECT_FALSE(calendar_store_has_local_changes(store));

  // A reset drops the event rows and forgets which of the store's own calendars were hidden, but
  // keeps the hidden state of ids with the external: prefix, since connected calendars outlive it.
  calendar_db_reset(store);
  EXPECT_EQ(calendar_store_generation(store), g + 3);
  EXPECT_EQ(calendar_store_change_count(store), 3u);
  EXPECT_FALSE(calendar_store_find_event_row(store, "e").has_value());
  EXPECT_TRUE(calendar_store_is_calendar_visible(store, "c"));
  EXPECT_FALSE(calendar_store_is_calendar_visible(store, "external:x"));

  // A generation at its maximum stays there.
  store.state().db.generation = std::numeric_limits<std::uint64_t>::max();
  // Plain unsigned addition would wrap to 0 here, and a reader could then meet a generation it had
  // seen before. The counter holds at its maximum instead.
  calendar_store_upsert_event_row(store, event("f", "c", 0, 1));
  EXPECT_EQ(calendar_store_generation(store), std::numeric_limits<std::uint64_t>::max());
}

// Each day has a signature of its own rows, and the chain links those signatures in day order.
// Changing day 2 therefore leaves the first link alone but alters the second and the third.
TEST(CalendarStore, DaySignatureChainFollowsDayOrder) {
  std::vector<EventEntry> entries;
  // The days are given as 3, 1, 2, so a sorted chain cannot be a leftover of the input order.
  for (int d : {3, 1, 2}) entries.push_back({event("e" + std::to_string(d), "c", utc_ms(2024, 1, d, 9),
                                                   utc_ms(2024, 1, d, 10)), nullptr});
  const auto before = build_event_set(entries, nullptr);
  ASSERT_EQ(before->day_signature_chain.size(), 3u);
  EXPECT_EQ(before->day_signature_chain[0].first, day_of(2024, 1, 1));
  EXPECT_EQ(before->day_signature_chain[2].first, day_of(2024, 1, 3));
  entries[2].row[6] = "Changed";  // the event of day 2
  const auto after = build_event_set(entries, nullptr);
  EXPECT_EQ(after->day_signatures.at(day_of(2024, 1, 1)), before->day_signatures.at(day_of(2024, 1, 1)));
  EXPECT_NE(after->day_signatures.at(day_of(2024, 1, 2)), before->day_signatures.at(day_of(2024, 1, 2)));
  // Day 3 holds the same row as before, yet its link differs because every link also takes in the
  // links before it. Equal links on a day thus speak for all days up to it, not for that day
  // alone.
  EXPECT_EQ(after->day_signature_chain[0].second, before->day_signature_chain[0].second);
  EXPECT_NE(after->day_signature_chain[1].second, before->day_signature_chain[1].second);
  EXPECT_NE(after->day_signature_chain[2].second, before->day_signature_chain[2].second);
}

// Seeded random changes checked against a plain model of the rows: every
// range query equals a scan of all rows, and exactly the days whose rows
// changed change signature.
TEST(CalendarStoreModel, RandomChangesMatchAScanOfAllRows) {
  // The named zones have awkward clocks: Apia skipped 30 December 2011 altogether, which lies
  // inside the twelve days used here, Lord Howe shifts by half an hour and Troll by two hours.
  const char* zones[] = {"", "Europe/Berlin", "Pacific/Apia", "Australia/Lord_Howe", "Antarctica/Troll"};
  const std::vector<std::string> cal_ids{"c0", "c1", "c2"};
  // The fixed seed repeats the same sequence on every run of a build, so the step number in a
  // failure message leads back to the same state.
  std::mt19937_64 rng(20241027);
  CalendarStore store;
  calendar_store_set_calendars(store, {calendar("c0", "owner"), calendar("c1", "reader"), calendar("c2", "writer")});
  std::vector<EventRow> model;
  std::vector<EventRow> connected;  // rows of the connected-calendar cache
  std::set<std::string> hidden;
  const std::vector<CalendarRow> own_calendars{calendar("c0", "owner"), calendar("c1", "reader"),
                                               calendar("c2", "writer")};
  const std::vector<std::string> connected_ids{"external:g", "external:h"};
  const std::int64_t base_day = day_of(2011, 12, 25);
  // Gives a number from 0 to n - 1; n must be above zero, as it is the divisor.
  const auto pick = [&](std::int64_t n) { return static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(n)); };
  const auto random_row = [&](const std::string& id) {
    const std::int64_t start = (base_day - qt::kUnixEpochDay) * qt::kMsPerDay + pick(12 * qt::kMsPerDay);
    // The length runs from minus one hour to two days and three hours. Zero and negative lengths
    // are wanted: they show that the store and the scan agree on rows that end at or before their
    // start.
    const std::int64_t end = start + pick(3) * qt::kMsPerDay + pick(4) * 3600000LL - pick(2) * 3600000LL;
    EventRow row = event(id, cal_ids[pick(3)], start, end, "t" + std::to_string(pick(5)));
    if (pick(8) == 0) row[4] = "cancelled";
    if (pick(6) == 0) row[13] = "private";
    return row;
  };
  // Rebuilds from plain rows what the signatures stand for: the rows on each day. A multiset
  // ignores the order of rows but keeps count of equal ones. Rows without a start date are left
  // out, and a row without a last date counts on its first day.
  const auto day_rows = [](const std::vector<EventRow>& rows, const TimeZone* zone) {
    std::map<std::int64_t, std::multiset<EventRow>> days;
    for (const auto& row : rows) {
      if (!event_row_is_indexed(row)) continue;
      EventEntry entry{row, zone};
      const auto first = event_row_start_date(entry);
      if (!first) continue;
      for (std::int64_t d = *first; d <= event_row_last_date(entry).value_or(*first); ++d) days[d].insert(row);
    }
    return days;
  };

  for (int step = 0; step < 300; ++step) {
    // Holding the old bundle keeps its signatures readable after the change. The old zone and the
    // old rows are also taken now, because a step may replace any of them.
    const auto old_set = calendar_store_event_set(store);
    const TimeZone* old_zone = calendar_display_time_zone(store);
    const auto old_rows = model;
    // With just 25 ids, upserts and inserts soon hit rows that already exist, so replacing is
    // tested as well as adding.
    const std::string id = "e" + std::to_string(pick(25));
    const auto same_id = [&](const EventRow& r) { return r[0] == id; };
    // Each case makes one change to the store and the same change to the plain model. Upserts take
    // two of the eight numbers, and the last number falls to the default, a change of display
    // zone.
    switch (pick(8)) {
      case 0:
      case 1: {
        auto row = random_row(id);
        calendar_store_upsert_event_row(store, row);
        auto it = std::find_if(model.begin(), model.end(), same_id);
        // Mirrors the rule of the upsert: a known id keeps its position, a new one goes last.
        if (it != model.end()) *it = row; else model.push_back(row);
        break;
      }
      case 2: {
        auto row = random_row(id);
        calendar_store_insert_event_row(store, row);
        // Mirrors the insert: the old row goes first, so the new one is appended and the id stays
        // unique.
        std::erase_if(model, same_id);
        model.push_back(row);
        break;
      }
      case 3: {
        const std::string& cal = cal_ids[pick(3)];
        calendar_store_remove_calendar_events(store, cal);
        std::erase_if(model, [&](const EventRow& r) { return r[1] == cal; });
        break;
      }
      case 4: {
        // One time in four the change hits a connected calendar, which may not be in the cache at
        // that moment; its hidden state is tracked all the same.
        const std::string cal = pick(4) == 0 ? connected_ids[pick(2)] : cal_ids[pick(3)];
        const bool visible = pick(2) == 0;
        calendar_store_set_calendar_visible(store, cal, visible);
        if (visible) hidden.erase(cal); else hidden.insert(cal);
        break;
      }
      case 5: {
        // A bootstrap window, often in another zone: every stored row
        // overlapping its days (in the row's stamped zone) goes.
        const std::int64_t first = base_day + pick(12), end = first + 1 + pick(4);
        std::vector<EventRow> rows;
        // The step number in the id keeps these rows from colliding with any other row. Their
        // times are drawn from the whole twelve days, so they may lie outside the window that
        // brings them.
        for (std::int64_t k = pick(4); k > 0; --k) rows.push_back(random_row("w" + std::to_string(step) + "-" + std::to_string(k)));
        const auto* stamped = calendar_display_time_zone(store);
        // The model is trimmed before the call because the call may switch the zone, and overlap
        // is judged in the zone the rows carry now. The helper takes an inclusive last day, hence
        // end - 1.
        std::erase_if(model,
                      [&](const EventRow& r) { return event_row_overlaps_dates(EventEntry{r, stamped}, first, end - 1); });
        // No ticket is held and no other thread runs, so any outcome other than a swap is an
        // error.
        ASSERT_EQ(apply_bootstrap_window(store, zones[pick(5)], own_calendars, rows, first, end, qt::LocalDateTime{first, step, 0},
                                         "k", ""),
                  WindowApplyOutcome::Swapped);
        for (auto& r : rows) model.push_back(r);
        break;
      }
      case 6: {
        // A connected-calendar cache: one or both connected calendars.
        const std::size_t calendars = 1 + static_cast<std::size_t>(pick(2));
        std::vector<CalendarRow> cal_rows;
        for (std::size_t c = 0; c < calendars; ++c) cal_rows.push_back(calendar(connected_ids[c], "owner"));
        std::vector<EventRow> rows;
        for (std::int64_t k = pick(6); k > 0; --k) {
          auto row = random_row("external:x" + std::to_string(step) + "-" + std::to_string(k));
          // Picks from both ids even when the cache holds one calendar, so some rows belong to a
          // calendar that is not there. The store must drop them, and the filter below does the
          // same for the model.
          row[1] = connected_ids[pick(2)];
          rows.push_back(row);
        }
        // Preparing and committing are separate calls, and a commit is refused when the zone moved
        // in between. Nothing happens between them here, so it has to succeed.
        auto prepared = prepare_external_cache(store, cal_rows, rows);
        ASSERT_TRUE(commit_external_cache(store, prepared.cache, prepared.zone));
        // A committed cache replaces the previous one as a whole instead of being merged into it.
        connected.clear();
        for (const auto& r : rows)
          if (static_cast<std::size_t>(std::find(connected_ids.begin(), connected_ids.end(), r[1]) -
                                       connected_ids.begin()) < calendars)
            connected.push_back(r);
        if (calendars == 1) hidden.erase(connected_ids[1]);  // forgotten with its calendar
        break;
      }
      default:
        calendar_store_set_display_time_zone(store, zones[pick(5)]);
        break;
    }
    const TimeZone* zone = calendar_display_time_zone(store);

    // Signatures change exactly on the days whose rows changed.
    const auto new_set = calendar_store_event_set(store);
    // Connected rows are left out on both sides: the bundle compared here covers the store's own
    // rows. Each side uses its own zone, since a change of zone alone can move rows to other days.
    const auto before = day_rows(old_rows, old_zone), after = day_rows(model, zone);
    // Collects days from both bundles, so a day that lost its last row is compared as well as one
    // that gained its first.
    std::set<std::int64_t> all_days;
    for (const auto& [d, s] : old_set->day_signatures) all_days.insert(d);
    for (const auto& [d, s] : new_set->day_signatures) all_days.insert(d);
    for (std::int64_t d : all_days) {
      // A missing day gives an empty optional, which differs from any signature, so a day that
      // appears or vanishes counts as changed.
      const auto sig = [d](const EventSet& set) {
        auto it = set.day_signatures.find(d);
        return it == set.day_signatures.end() ? std::optional<std::uint64_t>() : it->second;
      };
      const auto rows_of = [d](const auto& days) {
        auto it = days.find(d);
        return it == days.end() ? std::multiset<EventRow>() : it->second;
      };
      // Comparing the two inequalities checks both directions: a signature may not stay the same
      // when the rows changed, nor change when they did not. Moving a row within the list without
      // altering it must leave the signature alone.
      EXPECT_EQ(sig(*old_set) != sig(*new_set), rows_of(before) != rows_of(after)) << "step " << step << " day " << d;
    }

    // Every range query equals a scan of all rows.
    const std::int64_t first = base_day + pick(14) - 1, last = first + pick(4);
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string, std::string, bool>> expected;
    std::vector<EventRow> shown = model;
    shown.insert(shown.end(), connected.begin(), connected.end());
    for (const auto& row : shown) {
      if (!event_row_is_indexed(row) || hidden.contains(row[1])) continue;
      if (!event_row_overlaps_dates(EventEntry{row, zone}, first, last)) continue;
      // c1 is the one calendar with the reader role, so private rows lose their details there and
      // nowhere else.
      const bool details = !(row[1] == "c1" && row[13] == "private");
      // The fields stand in the order the query sorts by: start, end, calendar id, event id.
      // Sorting the tuples as they are therefore gives the expected sequence.
      expected.emplace_back(event_row_start_ms(row), event_row_end_ms(row), row[1], row[0], details);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string, std::string, bool>> got;
    for (const auto& item : query_event_rows_by_day_key_range(store, first, last))
      got.emplace_back(item.start_ms, item.end_ms, item.calendar_id, *item.event_id, item.has_details);
    ASSERT_EQ(got, expected) << "step " << step;
  }
}

// Readers keep their bundle while writers upsert; tickets are released on
// worker threads.
TEST(CalendarStoreThreads, ReadersWritersAndTicketsOnWorkers) {
  // Two writers, two threads with tickets and one reader share this store; the final counts below
  // work only because each thread's writes are fixed in advance.
  CalendarStore store;
  calendar_store_set_calendars(store, {calendar("c", "owner")});
  calendar_store_upsert_event_row(store, event("e0", "c", utc_ms(2024, 1, 1, 9), utc_ms(2024, 1, 1, 10)));
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&, w] {
      // Each writer cycles through 20 ids, and because 20 is a multiple of 5 an id returns to the
      // same day: i = 7 and i = 27 both write w0-7 on 3 January.
      for (int i = 0; i < 200; ++i)
        calendar_store_upsert_event_row(store, event("w" + std::to_string(w) + "-" + std::to_string(i % 20), "c",
                                                     utc_ms(2024, 1, 1 + i % 5, 9), utc_ms(2024, 1, 1 + i % 5, 10)));
    });
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto ticket = calendar_store_begin_local_change(store);
        // The ticket is moved into a new thread and released there, so a release may not depend on
        // the thread that began the change. The join ends one change before this loop begins the
        // next; the lambda is mutable because reset alters its captured ticket.
        std::thread([ticket = std::move(ticket)]() mutable { ticket.reset(); }).join();
      }
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      const auto set = calendar_store_event_set(store);
      // A deep copy of the events, taken to compare with the shared bundle after writers have had
      // time to publish newer ones.
      const auto copy = set->events;
      (void)query_event_rows_by_day_key_range(store, day_of(2024, 1, 1), day_of(2024, 1, 7));
      EXPECT_EQ(set->events, copy) << "a published bundle never changes";
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(calendar_store_has_local_changes(store));
  // Two threads times 200 tickets times two steps, begin and release, makes 800. The upserts do
  // not move this counter.
  EXPECT_EQ(calendar_store_change_count(store), 800u);
  // The first event plus 20 ids from each of the two writers makes 41, however the threads
  // interleaved.
  EXPECT_EQ(calendar_store_event_set(store)->events.size(), 41u);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar

namespace daxo::quorrel_widgets::calendar {
namespace {

// Makes distinct load times on one day. The helpers above are in reach because all unnamed
// namespaces of one file at the same level are the same namespace.
quorrel_time::LocalDateTime at_second(std::int32_t s) { return {day_of(2024, 1, 1), s, 0}; }

// A window owns the days from its first day up to, but not including, its end day. Stored rows on
// those days are replaced by the rows it brings, and rows elsewhere stay.
TEST(EventWindows, BootstrapReplacesTheWindowsDays) {
  CalendarStore store;
  const std::int64_t jan1 = day_of(2024, 1, 1), jan3 = day_of(2024, 1, 3);
  calendar_store_upsert_event_row(store, event("old-in", "c", utc_ms(2024, 1, 2, 9), utc_ms(2024, 1, 2, 10)));
  calendar_store_upsert_event_row(store, event("old-out", "c", utc_ms(2024, 1, 5, 9), utc_ms(2024, 1, 5, 10)));
  auto stuck = event("stuck", "c", 0, 0);
  stuck[5] = "special_day";
  stuck[30] = "2024-01-02";
  stuck[31] = "2024-01-02";  // no span: never removed by a window
  calendar_store_upsert_event_row(store, stuck);
  std::vector<CalendarRow> cals{calendar("c", "owner")};
  std::vector<EventRow> rows{event("new", "c", utc_ms(2024, 1, 1, 9), utc_ms(2024, 1, 1, 10))};
  // The rows and the zone arrive together: the name is trimmed, becomes the display zone, and is
  // stamped on the new rows.
  EXPECT_EQ(apply_bootstrap_window(store, " Europe/Berlin ", cals, rows, jan1, jan3, at_second(1), "k", ""),
            WindowApplyOutcome::Swapped);
  EXPECT_FALSE(calendar_store_find_event_row(store, "old-in"));
  EXPECT_TRUE(calendar_store_find_event_row(store, "old-out"));
  EXPECT_TRUE(calendar_store_find_event_row(store, "stuck"));
  EXPECT_EQ(calendar_store_find_event_row(store, "new")->zone, qt::find_time_zone("Europe/Berlin"));
  EXPECT_EQ(calendar_store_find_event_row(store, "new")->row.size(), 32u);
  EXPECT_EQ(calendar_store_calendar_rows(store), cals);

  // Loading the same data again is not a change for readers, so the generation must hold still
  // even though the time of the load is updated.
  const auto generation = calendar_store_generation(store);
  EXPECT_EQ(apply_bootstrap_window(store, "Europe/Berlin", cals, rows, jan1, jan3, at_second(2), "k", ""),
            WindowApplyOutcome::Swapped);
  EXPECT_EQ(calendar_store_generation(store), generation) << "unchanged data keeps the generation";
  const auto windows = calendar_store_loaded_windows(store);
  ASSERT_EQ(windows.size(), 1u) << "two loads of the same days leave one window";
  EXPECT_EQ(windows[0].loaded_at, at_second(2));
  EXPECT_EQ(windows[0].first_date, jan1);
  EXPECT_EQ(windows[0].end_date, jan3);
}

// Rows sharing an event id (a listing that repeats an event): the later row
// is the event, wherever and whenever the earlier one stood.
TEST(EventWindows, OfRepeatedEventRowsTheLaterWins) {
  CalendarStore store;
  const std::int64_t jan1 = day_of(2024, 1, 1), jan4 = day_of(2024, 1, 4);
  std::vector<CalendarRow> cals{calendar("c", "owner")};
  // The two rows with the same id lie two days apart with another event between them, so neither
  // position nor day can hide a leftover of the earlier one.
  std::vector<EventRow> rows{event("dup", "c", utc_ms(2024, 1, 1, 9), utc_ms(2024, 1, 1, 10), "Earlier"),
                             event("other", "c", utc_ms(2024, 1, 2, 9), utc_ms(2024, 1, 2, 10)),
                             event("dup", "c", utc_ms(2024, 1, 3, 9), utc_ms(2024, 1, 3, 10), "Later")};
  ASSERT_EQ(apply_bootstrap_window(store, "UTC", cals, rows, jan1, jan4, at_second(1), "k", ""),
            WindowApplyOutcome::Swapped);
  const auto found = calendar_store_find_event_row(store, "dup");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->row[6], "Later");
  // Counts the matches, since the checks inside the loop would say nothing if the event were
  // missing from the result.
  std::size_t shown = 0;
  for (const DayItem& item : query_event_rows_by_day_key_range(store, jan1, jan4 - 1)) {
    if (item.event_id != "dup") continue;
    ++shown;
    EXPECT_EQ(item.label, "09:00 Later");
    EXPECT_EQ(item.start_ms, utc_ms(2024, 1, 3, 9));
  }
  EXPECT_GE(shown, 1u);
}

// The window's rule runs outside the lock, so it is where a racing writer
// gets in: the window must then be discarded and say why.
TEST(EventWindows, RacingLocalChangeOrWriterDiscardsTheWindow) {
  CalendarStore store;
  calendar_store_set_calendars(store, {calendar("c", "owner")});
  // Declared outside the callback so that the ticket is still held after the first attempt
  // returns; the second attempt depends on that.
  std::shared_ptr<LocalChangeTicket> ticket;
  EventWindowApplication window;
  window.first_day = day_of(2024, 1, 1);
  window.end_day = day_of(2024, 1, 2);
  window.key = "k";
  window.events = {event("e", "c", utc_ms(2024, 1, 1, 9), utc_ms(2024, 1, 1, 10))};
  window.drop_stored = [&](const EventEntry&) { return false; };
  // The rule is asked about stored rows, so at least one row has to exist for the callback below
  // to run at all.
  calendar_store_upsert_event_row(store, event("seed", "c", 0, 1));
  window.drop_stored = [&](const EventEntry&) {
    // The ticket is begun on another thread and waited for. If the store still held its lock
    // during the rule, that thread could not get in and the join would never return. Later calls
    // find the ticket set and do nothing.
    if (!ticket) std::thread([&] { ticket = calendar_store_begin_local_change(store); }).join();
    return false;
  };
  // The ticket came after the window had noted the change count, so the count no longer matches at
  // the swap and the prepared rows are thrown away.
  EXPECT_EQ(apply_event_window(store, window), WindowApplyOutcome::ChangeCountMoved);
  EXPECT_FALSE(calendar_store_find_event_row(store, "e"));

  // Copied while the ticket is held: refused for the ticket itself.
  window.drop_stored = [](const EventEntry&) { return false; };
  EXPECT_EQ(apply_event_window(store, window), WindowApplyOutcome::LocalChangeInFlight);
  // Releasing the ticket clears the last obstacle; the same window, unchanged, goes through on the
  // third attempt.
  std::thread([&] { ticket.reset(); }).join();
  EXPECT_EQ(apply_event_window(store, window), WindowApplyOutcome::Swapped);
  EXPECT_TRUE(calendar_store_find_event_row(store, "e"));
}

// Two threads: bootstraps run while another thread holds a ticket and writes,
// then while tickets are begun and released on workers. Under a held ticket no
// bootstrap may swap (the local rows stay); afterwards the store settles.
TEST(EventWindows, BootstrapsRacingTicketsOnTwoThreads) {
  CalendarStore store;
  const std::int64_t jan1 = day_of(2024, 1, 1), jan8 = day_of(2024, 1, 8);
  std::vector<CalendarRow> cals{calendar("c", "owner")};
  std::vector<EventRow> server;
  // The service's rows and the local rows share the days 1 to 7 January but not their hours or
  // ids. A window that swaps would therefore remove every local row.
  for (int i = 0; i < 20; ++i)
    server.push_back(event("s" + std::to_string(i), "c", utc_ms(2024, 1, 1 + i % 7, 8), utc_ms(2024, 1, 1 + i % 7, 9)));
  calendar_store_set_calendars(store, cals);
  const auto local = [](int i) {
    return event("local" + std::to_string(i), "c", utc_ms(2024, 1, 1 + i % 7, 12), utc_ms(2024, 1, 1 + i % 7, 13));
  };
  constexpr int kRounds = 60;

  {
    auto held = calendar_store_begin_local_change(store);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
      for (int i = 0; i < kRounds; ++i) calendar_store_upsert_event_row(store, local(i));
      writing = false;
    });
    int swapped = 0;
    // Runs at least kRounds attempts and goes on while the writer is busy, so that windows are
    // tried during the writes as well as after them.
    for (int i = 0; i < kRounds || writing; ++i)
      swapped += apply_bootstrap_window(store, "Europe/Berlin", cals, server, jan1, jan8, at_second(i), "k", "") ==
                 WindowApplyOutcome::Swapped;
    writer.join();
    EXPECT_EQ(swapped, 0) << "no bootstrap swaps while a local change is held";
    // The window covers the days of all these rows, so a single swap would have removed some of
    // them. That they are complete confirms the count of zero.
    for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(calendar_store_find_event_row(store, "local" + std::to_string(i)));
    EXPECT_FALSE(calendar_store_find_event_row(store, "s0"));
    std::thread([held = std::move(held)]() mutable { held.reset(); }).join();
  }

  std::atomic<bool> done{false};
  std::thread tickets([&] {
    // Ids continue from kRounds, so these rows are new ones and not upserts of the first half's
    // rows.
    for (int i = 0; i < kRounds; ++i) {
      auto ticket = calendar_store_begin_local_change(store);
      calendar_store_upsert_event_row(store, local(kRounds + i));
      std::thread([ticket = std::move(ticket)]() mutable { ticket.reset(); }).join();
    }
    done = true;
  });
  int attempts = 0;
  // While tickets come and go any of three outcomes is right, depending on the moment: a swap, a
  // refusal for a held ticket, or a refusal because the count moved.
  while (!done) {
    const auto outcome =
        apply_bootstrap_window(store, "Europe/Berlin", cals, server, jan1, jan8, at_second(1000 + attempts), "k", "");
    ASSERT_TRUE(outcome == WindowApplyOutcome::Swapped || outcome == WindowApplyOutcome::ChangeCountMoved ||
                outcome == WindowApplyOutcome::LocalChangeInFlight);
    ++attempts;
  }
  tickets.join();
  EXPECT_FALSE(calendar_store_has_local_changes(store));
  // With the other thread joined and no ticket left, this load has to swap. It clears the local
  // rows of both halves, since they all lie inside the window.
  ASSERT_EQ(apply_bootstrap_window(store, "Europe/Berlin", cals, server, jan1, jan8, at_second(5000), "k", ""),
            WindowApplyOutcome::Swapped);
  const auto rows = query_event_rows_by_day_key_range(store, jan1, jan8 - 1);
  EXPECT_EQ(rows.size(), server.size()) << "the settled window holds exactly the service's rows";
  for (const auto& item : rows) EXPECT_EQ(item.event_id->front(), 's');
}

TEST(EventWindows, CoverageOfLoadedWindows) {
  struct Case {
    std::vector<LoadedWindow> windows;
    bool covered;
    const char* what;
  };
  // Both days of a stored window are inclusive. The default version has blanks and a capital on
  // purpose and must still be read as current.
  const auto w = [](std::string selector, std::int64_t first, std::int64_t last, std::string version = " Current ",
                    std::string key = "k") {
    return LoadedWindow{std::move(selector), std::move(key), std::move(version), {}, first, last};
  };
  // The range asked for is 10 up to but not including 31. Windows 10 to 20 and 21 to 30 fill it
  // without a gap; starting the second at 22 leaves day 21 open and the answer is no.
  const Case cases[] = {
      {{w("c", 10, 20), w("c", 21, 30)}, true, "adjacent windows"},
      {{w("c", 10, 20), w("c", 22, 30)}, false, "a missing day"},
      {{w("c", 10, 30, "v2")}, false, "another version"},
      {{w("c", 10, 30, "")}, true, "empty version is current"},
      {{w("c", 10, 30, "current", "  ")}, false, "blank key"},
      {{w("", 10, 30)}, false, "a window of all calendars"},
      {{}, false, "no windows"},
  };
  for (const auto& c : cases) {
    CalendarStore store;
    // Writes the windows straight into the state, which allows blank keys and other versions
    // without going through a load.
    store.state().db.windows = c.windows;
    EXPECT_EQ(calendar_store_windows_cover_range(store, {"c"}, 10, 31), c.covered) << c.what;
  }
}

// A window of several calendars records one window per calendar and month;
// each replaces only its own calendar's overlapping windows, and the write
// reports how the window count changed.
TEST(EventWindows, PerCalendarWindowsAndRequestedWindows) {
  CalendarStore store;
  const std::int64_t jan1 = day_of(2024, 1, 1), feb1 = day_of(2024, 2, 1);
  // Calendar a has January and February, the latter running to feb1 + 28, the 29th, as 2024 is a
  // leap year. Calendar b has January alone.
  store.state().db.windows = {LoadedWindow{"a", "v0", "current", {}, jan1, feb1 - 1},
                              LoadedWindow{"b", "v0", "current", {}, jan1, feb1 - 1},
                              LoadedWindow{"a", "v0", "current", {}, feb1, feb1 + 28}};
  EventWindowApplication window;
  window.calendars = {calendar("a", "owner"), calendar("b", "owner")};
  window.first_day = jan1;
  window.end_day = feb1;
  // One entry covers 4 to 10 January of a, the other all of January for c. There is none for b, so
  // b's window has to stay as it was.
  window.loaded_windows = {LoadedWindow{"a", "v1", "current", at_second(5), jan1 + 3, jan1 + 9},
                           LoadedWindow{"c", "v1", "current", at_second(5), jan1, feb1 - 1}};
  // Starts at a value the call cannot produce here, so a result that was never written would show.
  std::int64_t change = 99;
  window.window_count_change = &change;
  ASSERT_EQ(apply_event_window(store, std::move(window)), WindowApplyOutcome::Swapped);
  // a's January window keeps the days around the new one (its rows stay),
  // c's is added.
  EXPECT_EQ(change, 3);
  // Six windows: a's January becomes 1 to 3, 4 to 10 and 11 to 31, its February stays, and b and c
  // have one each. From three to six is the change of 3 reported above.
  auto windows = calendar_store_loaded_windows(store);
  ASSERT_EQ(windows.size(), 6u);
  std::vector<std::pair<std::int64_t, std::int64_t>> a_days;
  for (const auto& w : store.state().db.windows)
    if (w.selector == "a") a_days.emplace_back(w.first_day, w.last_day);
  EXPECT_EQ(a_days, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                        {jan1, jan1 + 2}, {jan1 + 3, jan1 + 9}, {jan1 + 10, feb1 - 1}, {feb1, feb1 + 28}}));
  const auto keys = [&](const std::string& selector) {
    std::vector<std::string> out;
    for (const auto& w : windows)
      if (w.selector == selector) out.push_back(w.key);
    return out;
  };
  // The pieces left of the old January window keep their old key; the days in between carry the
  // new one.
  EXPECT_EQ(keys("a"), (std::vector<std::string>{"v0", "v1", "v0", "v0"}));
  EXPECT_EQ(keys("b"), (std::vector<std::string>{"v0"}));
  EXPECT_EQ(keys("c"), (std::vector<std::string>{"v1"}));

  const auto generation = calendar_store_generation(store);
  // The list is put in order before it is kept: the blank key and the entry with equal days go,
  // the repeated entry is held once, and the rest is sorted by key.
  calendar_store_set_requested_windows(store, {{"k", 5, 9}, {" ", 1, 2}, {"k", 3, 3}, {"a", 1, 2}, {"k", 5, 9}});
  EXPECT_EQ(calendar_store_requested_windows(store),
            (std::vector<RequestedBusyWindow>{{"a", 1, 2}, {"k", 5, 9}}));
  EXPECT_EQ(calendar_store_generation(store), generation + 1);
  // The same two entries in another order give the same stored list, so the generation does not
  // move.
  calendar_store_set_requested_windows(store, {{"k", 5, 9}, {"a", 1, 2}});
  EXPECT_EQ(calendar_store_generation(store), generation + 1) << "the same list changes nothing";
  calendar_store_set_requested_windows(store, {});
  EXPECT_TRUE(calendar_store_requested_windows(store).empty());
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar

namespace daxo::quorrel_widgets::calendar {
namespace {

TEST(ConnectedCalendars, CacheMergesCommitsAndSurvivesReset) {
  CalendarStore store;
  // The store's own list holds external:g too, in another colour, so later checks can tell which
  // of the two rows an answer came from.
  calendar_store_set_calendars(store, {calendar("own", "owner", "#000000"), calendar("external:g", "owner", "#111111")});
  calendar_store_upsert_event_row(store, event("o1", "own", utc_ms(2024, 1, 1, 12), utc_ms(2024, 1, 1, 13)));
  // One of the three calendars is usable: the second lacks the external: prefix and the third has
  // nothing after it. Of the rows below, external:a alone survives; external:b names a calendar
  // outside the cache and o1 is an id the store already has.
  std::vector<CalendarRow> ext_cals{calendar("external:g", "owner", "#1e88e5"), calendar("plain", "owner"),
                                    calendar("external:", "owner")};
  std::vector<EventRow> ext_rows{event("external:a", "external:g", utc_ms(2024, 1, 1, 11), utc_ms(2024, 1, 1, 12)),
                                 event("external:b", "other", utc_ms(2024, 1, 1, 11), utc_ms(2024, 1, 1, 12)),
                                 event("o1", "external:g", utc_ms(2024, 1, 1, 11), utc_ms(2024, 1, 1, 12))};
  auto prepared = prepare_external_cache(store, ext_cals, ext_rows);
  ASSERT_NE(prepared.cache, prepared.base);
  EXPECT_EQ(prepared.cache->calendars.size(), 1u);
  EXPECT_EQ(prepared.cache->events->events.size(), 1u);
  // Hides a connected id that the cache does not contain, to show that the commit clears it away.
  calendar_store_set_calendar_visible(store, "external:gone", false);
  const auto generation = calendar_store_generation(store);
  EXPECT_TRUE(commit_external_cache(store, prepared.cache, prepared.zone));
  EXPECT_EQ(calendar_store_generation(store), generation + 1);
  EXPECT_TRUE(calendar_store_is_calendar_visible(store, "external:gone")) << "hidden ids of gone calendars go";
  EXPECT_TRUE(commit_external_cache(store, prepared.cache, prepared.zone));
  EXPECT_EQ(calendar_store_generation(store), generation + 1) << "the same cache again changes nothing";
  // When nothing differs, preparing hands back the cache already in use, so a caller can compare
  // pointers to see that there is nothing to commit.
  EXPECT_EQ(prepare_external_cache(store, ext_cals, ext_rows).cache, prepared.cache) << "unchanged rows";

  EXPECT_EQ(ids_of(query_event_rows_by_day_key_range(store, day_of(2024, 1, 1), day_of(2024, 1, 1))),
            (std::vector<std::string>{"external:a", "o1"}));
  // Own rows and calendars are found before connected ones; the map holds
  // the later, connected colour.
  EXPECT_EQ(row_column(calendar_store_find_calendar(store, "external:g").value(), 7), "#111111");
  EXPECT_EQ(calendar_store_find_event_row(store, "o1")->row[1], "own");
  const auto map = calendar_store_colour_map(store);
  // The map holds linear light values, not the raw bytes: 0x1e is 30 / 255 = 0.1176, and the sRGB
  // curve turns it into ((0.1176 + 0.055) / 1.055) ^ 2.4, about 0.0130.
  EXPECT_NEAR(map.at("external:g")[0], 0.0130f, 1e-4);
  EXPECT_NEAR(map.at("external:g")[1], 0.2462f, 1e-4);
  EXPECT_NEAR(map.at("external:g")[2], 0.7835f, 1e-4);
  EXPECT_NEAR(calendar_store_colour_by_id(store, "external:g").value()[0], 0.0056f, 1e-4) << "the own row's colour";

  // A cache prepared before a zone change is refused.
  auto stale = prepare_external_cache(store, {calendar("external:h", "owner")}, {});
  calendar_store_set_display_time_zone(store, "Asia/Tokyo");
  // The cache still carries the zone from before the change. Accepting it would bring in rows
  // stamped with a zone the store has left.
  EXPECT_FALSE(commit_external_cache(store, stale.cache, stale.zone));
  EXPECT_EQ(calendar_store_find_event_row(store, "external:a")->zone, qt::find_time_zone("Asia/Tokyo"))
      << "a zone change re-stamps the connected rows";

  calendar_store_set_calendar_visible(store, "external:g", false);
  calendar_db_reset(store);
  EXPECT_FALSE(calendar_store_is_calendar_visible(store, "external:g"));
  // Shown again so that the query below can prove the connected row itself survived the reset and
  // was not merely hidden.
  calendar_store_set_calendar_visible(store, "external:g", true);
  const auto after_reset = query_event_rows_by_day_key_range(store, day_of(2024, 1, 1), day_of(2024, 1, 1));
  EXPECT_EQ(ids_of(after_reset), (std::vector<std::string>{"external:a"})) << "own rows gone, connected kept";
  EXPECT_EQ(calendar_display_time_zone(store), nullptr);
}

// A bootstrap window that brings another zone moves the connected rows to
// their days in that zone, as a zone change does.
TEST(ConnectedCalendars, FollowTheZoneOfABootstrapWindow) {
  CalendarStore store;
  const std::vector<CalendarRow> own{calendar("c", "owner")};
  calendar_store_set_calendars(store, own);
  auto prepared = prepare_external_cache(
      store, {calendar("external:g", "owner")},
      {event("external:a", "external:g", utc_ms(2024, 1, 1, 12), utc_ms(2024, 1, 1, 13))});
  ASSERT_TRUE(commit_external_cache(store, prepared.cache, prepared.zone));
  EXPECT_EQ(ids_of(query_event_rows_by_day_key_range(store, day_of(2024, 1, 1), day_of(2024, 1, 1))),
            (std::vector<std::string>{"external:a"}));
  // The window lies in February and brings no rows, so whatever happens to the January event comes
  // from the new zone alone.
  ASSERT_EQ(apply_bootstrap_window(store, "Pacific/Apia", own, {}, day_of(2024, 2, 1), day_of(2024, 2, 2),
                                   qt::LocalDateTime{day_of(2024, 2, 1), 0, 0}, "k", ""),
            WindowApplyOutcome::Swapped);
  // 12:00 UTC is 01:00 on the next day in Apia (UTC+13).
  EXPECT_TRUE(query_event_rows_by_day_key_range(store, day_of(2024, 1, 1), day_of(2024, 1, 1)).empty());
  EXPECT_EQ(ids_of(query_event_rows_by_day_key_range(store, day_of(2024, 1, 2), day_of(2024, 1, 2))),
            (std::vector<std::string>{"external:a"}));
  // A cache prepared in the new zone commits; one from before does not.
  auto stale = prepared;
  EXPECT_FALSE(commit_external_cache(store, stale.cache, stale.zone));
  auto fresh = prepare_external_cache(store, {calendar("external:g", "owner")}, {});
  EXPECT_TRUE(commit_external_cache(store, fresh.cache, fresh.zone));
}

// The leading # is optional, blanks around the value are trimmed and either case of letters is
// read, but there must be six hex digits. Anything else leaves the calendar out of the map instead
// of giving it a default colour.
TEST(CalendarColours, ColumnSevenParsing) {
  struct Case {
    const char* text;
    bool present;
  } cases[] = {{"#1E88E5", true}, {" 1e88e5 ", true}, {"#1E88E", false}, {"#1E88EG", false}, {"", false}};
  for (const auto& c : cases) {
    CalendarStore store;
    calendar_store_set_calendars(store, {calendar("c", "owner", c.text)});
    const auto map = calendar_store_colour_map(store);
    EXPECT_EQ(map.contains("c"), c.present) << c.text;
    // The lookup with at would throw for a missing key, so the value is read for valid colours
    // alone. Green 0x88 is 136 / 255 = 0.533, about 0.2462 in linear light.
    if (c.present) {
      EXPECT_NEAR(map.at("c")[1], 0.2462f, 1e-4) << c.text;
    }
  }
}

// The fingerprint of a week depends on its events, the visibility of calendars and the display
// zone. 1 January 2024 is a Monday, so event a falls in the first week and b in the second.
TEST(WeekContentHash, ChangesOnlyForTheWeeksThatChanged) {
  CalendarStore store;
  calendar_store_set_calendars(store, {calendar("c", "owner")});
  calendar_store_upsert_event_row(store, event("a", "c", utc_ms(2024, 1, 2, 9), utc_ms(2024, 1, 2, 10)));
  calendar_store_upsert_event_row(store, event("b", "c", utc_ms(2024, 1, 9, 9), utc_ms(2024, 1, 9, 10)));
  const std::int64_t week1 = day_of(2024, 1, 1), week2 = day_of(2024, 1, 8);
  // The last day is inclusive, so a week is its first day plus 6.
  const auto h1 = month_week_content_hash(store, week1, week1 + 6);
  const auto h2 = month_week_content_hash(store, week2, week2 + 6);
  EXPECT_NE(h1, h2);
  // Ends b an hour later, on the same day, so the second week is the one that must change.
  calendar_store_upsert_event_row(store, event("b", "c", utc_ms(2024, 1, 9, 9), utc_ms(2024, 1, 9, 11)));
  EXPECT_EQ(month_week_content_hash(store, week1, week1 + 6), h1);
  EXPECT_NE(month_week_content_hash(store, week2, week2 + 6), h2);
  calendar_store_set_calendar_visible(store, "c", false);
  EXPECT_NE(month_week_content_hash(store, week1, week1 + 6), h1) << "visibility counts";
  calendar_store_set_calendar_visible(store, "c", true);
  // Showing the calendar again restores the very same hash although the generation has moved on:
  // the hash reflects content, not the number of changes.
  EXPECT_EQ(month_week_content_hash(store, week1, week1 + 6), h1);
  calendar_store_set_display_time_zone(store, "Europe/Berlin");
  EXPECT_NE(month_week_content_hash(store, week1, week1 + 6), h1) << "the zone counts";
  // The batch over consecutive weeks gives each week's own fingerprint, with
  // the zone and the calendar rows in it.
  calendar_store_set_calendar_visible(store, "c", false);
  // Starts one week early, so the four weeks begin on 25 December and on 1, 8 and 15 January;
  // entry 1 is the first week and entry 2 the second.
  const auto batch = month_week_content_hashes(store, week1 - 7, 4);
  ASSERT_EQ(batch.size(), 4u);
  for (std::size_t k = 0; k < batch.size(); ++k) {
    const std::int64_t first = week1 - 7 + 7 * static_cast<std::int64_t>(k);
    EXPECT_EQ(batch[k], month_week_content_hash(store, first, first + 6)) << k;
  }
  EXPECT_NE(batch[1], batch[2]);
  EXPECT_TRUE(month_week_content_hashes(store, week1, 0).empty());
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar

namespace daxo::quorrel_widgets::calendar {
namespace {

TEST(EventWindows, FreshnessOfLoadedWindows) {
  // At this instant Berlin's clocks go back from 03:00 to 02:00. Ten minutes earlier they read
  // 02:50, later than now's 02:00, so an age taken from such wall times would come out wrong.
  const std::int64_t now = utc_ms(2024, 10, 27, 1);  // inside Berlin's repeated hour
  const auto loaded = [](std::int64_t utc) { return *qt::local_datetime_of_ms(utc); };
  CalendarStore store;
  // Two windows of c meet between days 20 and 21 and are exactly 600 seconds old; the one of d
  // covers the same days in one piece but is a second older.
  store.state().db.windows = {LoadedWindow{"c", "k", " Current ", loaded(now - 600000), 10, 20},
                              LoadedWindow{"c", "k", "", loaded(now - 600000), 21, 30},
                              LoadedWindow{"d", "k", "", loaded(now - 601000), 10, 30}};
  EXPECT_TRUE(calendar_store_has_fresh_windows(store, {"c"}, 10, 31, 600000, now)) << "600 s old is fresh";
  EXPECT_FALSE(calendar_store_has_fresh_windows(store, {"d"}, 10, 31, 600000, now)) << "601 s old is not";
  // The end is exclusive, so 32 also asks for day 31, which no window holds.
  EXPECT_FALSE(calendar_store_has_fresh_windows(store, {"c"}, 10, 32, 600000, now));
  // With no calendars named there is nothing that could be stale, and the answer is yes whatever
  // the range.
  EXPECT_TRUE(calendar_store_has_fresh_windows(store, {}, 10, 32, 600000, now));
  store.state().db.windows[1].first_day = 22;
  EXPECT_FALSE(calendar_store_has_fresh_windows(store, {"c"}, 10, 31, 600000, now)) << "a gap on day 21";
  const auto spans = calendar_store_loaded_windows(store);
  ASSERT_EQ(spans.size(), 3u);
  // The stored window ends on day 20 inclusive, while the reported span gives the day after it as
  // an exclusive end.
  EXPECT_EQ(spans[0].end_date, 21);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar

namespace daxo::quorrel_widgets::calendar {
namespace {

// Rows are resized in place to a fixed width, so code that reads column 31 needs no check of the
// length; columns that were missing come out as empty text.
TEST(EventRowWidth, StoreRowsAreCutOrPaddedTo32Columns) {
  EventRow long_row(40, "x");
  row_resize_32(long_row);
  EXPECT_EQ(long_row.size(), 32u);
  EventRow short_padded(3, "x");
  row_resize_32(short_padded);
  EXPECT_EQ(short_padded.size(), 32u);
  EXPECT_EQ(short_padded[31], "");
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
