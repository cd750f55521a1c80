/*
 * Checks the date helpers with fixed instants and small in-memory stores, so a result never
 * depends on when the tests run. The `utc_ms` helper turns civil times into the milliseconds that
 * the stores and the helpers take, and day numbers come from `days_from_civil`. The fingerprint
 * test is one sequence on a single store: each step undoes its change or takes a new baseline
 * before the next comparison, so its order matters.
 */
#include <gtest/gtest.h>

#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_view_dates.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

using quorrel_controller::Instant;
using quorrel_controller::instant_add_nanos;

constexpr std::int64_t kDayMs = 86'400'000;

// UTC milliseconds of `hour`:`minute` on the given civil date.
std::int64_t utc_ms(std::int64_t y, std::int64_t m, std::int64_t d, int hour, int minute) {
  // The optional is dereferenced unchecked, so callers must pass valid dates. Subtracting
  // `kUnixEpochDay` rebases the day number to 1970 before scaling; 9:00 then adds 540 minutes, or
  // 32'400'000 ms.
  const std::int64_t day = *quorrel_time::days_from_civil(y, m, d);
  return (day - quorrel_time::kUnixEpochDay) * kDayMs + (hour * 60 + minute) * 60'000;
}

TEST(CalendarViewDates, MonthTransitionEasesAndEnds) {
  const Instant t0{100, 0};
  MonthTransition t{true, false, 0.0f, 1.0f, t0};
  // 110 ms is half of the 220 ms run, and the cubic ease-out gives 1 - (1 - 0.5)^3 = 0.875.
  EXPECT_FLOAT_EQ(month_view_animation_tick(t, instant_add_nanos(t0, 110'000'000)), 0.875f);
  EXPECT_TRUE(t.start.has_value());
  EXPECT_FLOAT_EQ(month_view_animation_tick(t, Instant{99, 0}), 0.0f);  // a clock before the start: elapsed 0
  EXPECT_TRUE(t.start.has_value());
  // The end is inclusive: at exactly 220 ms the run finishes, which clears the start and moves
  // `from` to the target.
  EXPECT_FLOAT_EQ(month_view_animation_tick(t, instant_add_nanos(t0, 220'000'000)), 1.0f);
  EXPECT_FALSE(t.start.has_value());
  EXPECT_FLOAT_EQ(t.from, 1.0f);
  EXPECT_FLOAT_EQ(month_view_animation_tick(t, instant_add_nanos(t0, 300'000'000)), 1.0f);  // still active: its target
  MonthTransition idle;
  EXPECT_FLOAT_EQ(month_view_animation_tick(idle, t0), 0.0f);
}

TEST(CalendarViewDates, TodayInTheDisplayZone) {
  struct Case {
    const char* zone;
    std::int64_t utc;
    std::int64_t want_day_offset;  // against the UTC date
  };
  const std::int64_t base = *quorrel_time::days_from_civil(2025, 6, 10);
  // Etc zone names carry the inverted POSIX sign. Etc/GMT-2 is two hours ahead of UTC, so 23:30 on
  // the 10th is 01:30 on the 11th; Etc/GMT+5 is five behind, so 00:30 is 19:30 on the 9th.
  for (const Case& c : {Case{"Etc/GMT-2", utc_ms(2025, 6, 10, 23, 30), 1}, Case{"Etc/GMT+5", utc_ms(2025, 6, 10, 0, 30), -1},
                        Case{"", utc_ms(2025, 6, 10, 23, 30), 0}}) {
    CalendarStore store;
    calendar_store_set_display_time_zone(store, c.zone);
    EXPECT_EQ(calendar_view_today(&store, c.utc), base + c.want_day_offset) << c.zone;
  }
  EXPECT_EQ(calendar_view_today(nullptr, utc_ms(2025, 6, 10, 23, 30)), base);
}

TEST(CalendarViewDates, FingerprintFollowsWhatTheDaysShow) {
  CalendarStore store;
  // Rows are positional text columns. Here 0 is the calendar's id and 7 its colour; in the event
  // row below, 0 is the id, 1 the calendar, 6 the title, and 9 and 10 the start and end in UTC
  // milliseconds as decimal text.
  CalendarRow cal(16);
  cal[0] = "c1";
  cal[7] = "#336699";
  calendar_store_set_calendars(store, {cal});
  EventRow ev(32);
  ev[0] = "e1";
  ev[1] = "c1";
  ev[6] = "Meeting";
  ev[9] = std::to_string(utc_ms(2025, 6, 11, 9, 0));
  ev[10] = std::to_string(utc_ms(2025, 6, 11, 10, 0));
  calendar_store_insert_event_row(store, ev);
  const std::int64_t first = *quorrel_time::days_from_civil(2025, 6, 9);
  // The range includes both ends: 9 to 15 June, seven days.
  const std::int64_t last = first + 6;
  const std::uint64_t base = calendar_range_fingerprint(store, first, last);
  EXPECT_EQ(calendar_range_fingerprint(store, first, last), base);  // no change, same value

  // A timed range wholly after the last day changes nothing; one inside does.
  calendar_store_set_busy_intervals(store, {{"c1", utc_ms(2025, 6, 20, 9, 0), utc_ms(2025, 6, 20, 10, 0)}});
  EXPECT_EQ(calendar_range_fingerprint(store, first, last), base);
  calendar_store_set_busy_intervals(store, {{"c1", utc_ms(2025, 6, 12, 9, 0), utc_ms(2025, 6, 12, 10, 0)}});
  const std::uint64_t with_busy = calendar_range_fingerprint(store, first, last);
  EXPECT_NE(with_busy, base);
  calendar_store_set_busy_intervals(store, {});

  // Hiding the calendar, or changing one of its columns, changes it.
  calendar_store_set_calendar_visible(store, "c1", false);
  EXPECT_NE(calendar_range_fingerprint(store, first, last), base);
  calendar_store_set_calendar_visible(store, "c1", true);
  // Equality after hiding and showing again means that the value follows the content, not the
  // number of changes made to the store.
  EXPECT_EQ(calendar_range_fingerprint(store, first, last), base);
  cal[7] = "#993366";
  calendar_store_set_calendars(store, {cal});
  const std::uint64_t recoloured = calendar_range_fingerprint(store, first, last);
  EXPECT_NE(recoloured, base);

  // An edited event inside the days changes it.
  ev[6] = "Moved meeting";
  calendar_store_upsert_event_row(store, ev);
  EXPECT_NE(calendar_range_fingerprint(store, first, last), recoloured);
}

TEST(CalendarViewDates, EventsStartingBeforeALimit) {
  CalendarStore store;
  EventRow ev(32);
  ev[0] = "long";
  ev[1] = "c1";
  // The event runs from 8 to 12 June, so the index lists it on the 10th although it starts two
  // days earlier.
  ev[9] = std::to_string(utc_ms(2025, 6, 8, 9, 0));
  ev[10] = std::to_string(utc_ms(2025, 6, 12, 9, 0));
  calendar_store_insert_event_row(store, ev);
  const auto set = calendar_store_event_set(store);
  ASSERT_TRUE(set);
  const std::int64_t d10 = *quorrel_time::days_from_civil(2025, 6, 10);
  const auto it = set->day_index.find(d10);
  ASSERT_NE(it, set->day_index.end());
  EXPECT_TRUE(calendar_events_start_before(it->second, *set, d10));
  // The limit is exclusive: `d10 - 2` is 8 June, the start date itself, which is not before it.
  EXPECT_FALSE(calendar_events_start_before(it->second, *set, d10 - 2));
  const std::vector<std::uint32_t> unknown{999};
  EXPECT_FALSE(calendar_events_start_before(unknown, *set, d10));
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
