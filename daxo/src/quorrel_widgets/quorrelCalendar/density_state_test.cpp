/*
 * Drives a CalendarStore through the density calls and checks the windows, tokens and generation
 * it is left with. Small builders make calendar rows, event rows and load results; a test applies
 * a result to seed a window for a calendar, then changes rows, marks days, sets busy intervals or
 * applies more results, and reads the store's maps directly. An apply is judged against the
 * generation passed in, so the tests read the current one right before applying unless they want a
 * refusal. Within a test the steps share one store and depend on their order.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/density_state.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace qt = daxo::quorrel_time;

// The date must exist, since the optional result is dereferenced unchecked.
std::int64_t day_of(std::int64_t y, unsigned mo, unsigned d) { return *qt::days_from_civil(y, mo, d); }
// Day numbers count from year 1, so the epoch day is taken off first to get Unix milliseconds in
// UTC. The LL factor keeps the hour product out of int arithmetic.
std::int64_t ms_of_day(std::int64_t day, int hour) { return (day - qt::kUnixEpochDay) * qt::kMsPerDay + hour * 3600000LL; }

// Sixteen columns, because the role sits in column 15, the last one.
CalendarRow calendar(const std::string& id, const std::string& role) {
  CalendarRow row(16);
  row[0] = id;
  row[15] = role;
  return row;
}

// The last argument is a duration in hours, not an end hour: from 9 with 30 ends at 15:00 on the
// next day. Columns 9 and 10 carry start and end as decimal millisecond texts.
EventRow event(const std::string& id, const std::string& cal, std::int64_t day, int from, int to_hours) {
  EventRow row(32);
  row[0] = id;
  row[1] = cal;
  row[9] = std::to_string(ms_of_day(day, from));
  row[10] = std::to_string(ms_of_day(day, from) + to_hours * 3600000LL);
  return row;
}

const std::int64_t kFirst = day_of(2024, 3, 1);

// The end is exclusive, so the default of 10 days covers kFirst to kFirst + 9. Run offsets count
// from kFirst.
DensityWindowUpdate update(const std::string& cal, std::vector<DensityRun> runs, std::int64_t days = 10,
                           std::string access = "owner", std::string token = "d1:a") {
  return DensityWindowUpdate{cal, "UTC", std::move(token), std::move(access), std::move(runs), kFirst, kFirst + days};
}

TEST(DensityValidation, InvalidUpdatesChangeNothing) {
  struct Case {
    DensityWindowUpdate update;
    const char* what;
  };
  auto bad_zone = update("c", {});
  bad_zone.time_zone_name = "Nowhere/Zone";
  // A run lists value, offset of its first day, length and availability. The two overlapping runs
  // cover offsets 0 to 2 and 2 to 4 and share offset 2; offset 8 with length 3 ends at 11 in a
  // window of 10 days. The value 2 in the last case is refused for freebusy access, though owner
  // windows in later tests hold such counts.
  const Case cases[] = {
      {update("c", {}, 1097), "1097 days"},
      {bad_zone, "unknown zone"},
      {update("c", {{1, 0, 3, 0}, {1, 2, 3, 0}}), "overlapping runs"},
      {update("c", {{1, 0, 0, 0}}), "run of length 0"},
      {update("c", {{1, 8, 3, 0}}), "run past the window"},
      {update("c", {{0, 0, 1, 0}}), "value 0"},
      {update("c", {{1, 0, 1, 2}}), "availability 2"},
      {update("c", {{2, 0, 1, 0}}, 10, "freebusy"), "freebusy value 2"},
  };
  for (const auto& c : cases) {
    // A fresh store per case, so a window wrongly kept by one case cannot affect the next.
    CalendarStore store;
    calendar_store_set_calendars(store, {calendar("c", "owner")});
    // Read after the calendars are set, so that a refusal can only come from the update itself and
    // not from a stale generation.
    const auto generation = calendar_store_generation(store);
    EXPECT_EQ(density_state_apply_windows(store, generation, {c.update}, {}), DensityApplyOutcome::Invalid) << c.what;
    EXPECT_EQ(calendar_store_generation(store), generation) << c.what;
    EXPECT_TRUE(store.state().db.density_windows.empty()) << c.what;
  }
  // The first run puts 3 events on days 1 and 2, the second puts 1 on day 4 with availability 1; a
  // day no run covers counts 0.
  auto good = density_update_days(update("c", {{3, 1, 2, 0}, {1, 4, 1, 1}}));
  ASSERT_TRUE(good);
  EXPECT_EQ((*good)[0], (DayDensity{0, 0, false, false}));
  EXPECT_EQ((*good)[1], (DayDensity{0, 3, false, false}));
  EXPECT_EQ((*good)[4], (DayDensity{std::nullopt, 1, true, false}));
}

TEST(DensityMerge, RefusalsTokensPatchesAndForbidden) {
  CalendarStore store;
  calendar_store_set_calendars(store, {calendar("c", "owner"), calendar("gone", "owner")});
  calendar_store_upsert_event_row(store, event("g1", "gone", kFirst, 9, 1));
  const auto g = calendar_store_generation(store);
  // A generation ahead of the store's is refused too, not just an older one.
  EXPECT_EQ(density_state_apply_windows(store, g + 1, {update("c", {})}, {}), DensityApplyOutcome::StaleGeneration);
  {
    // The change stays in flight until the ticket dies at the end of this block. The generation is
    // read after the ticket is taken, so the local change is the sole reason for the refusal.
    auto ticket = calendar_store_begin_local_change(store);
    EXPECT_EQ(density_state_apply_windows(store, calendar_store_generation(store), {update("c", {})}, {}),
              DensityApplyOutcome::LocalChangeInFlight);
  }
  EXPECT_FALSE(calendar_store_has_local_changes(store)) << "retry only once this is false";
  EXPECT_TRUE(store.state().db.density_windows.empty());

  // The run puts 2 events on days 3 and 4. This is the first window for c, and the same call drops
  // the forbidden calendar.
  ASSERT_EQ(density_state_apply_windows(store, calendar_store_generation(store), {update("c", {{2, 3, 2, 0}})},
                                        {"gone"}),
            DensityApplyOutcome::Applied);
  EXPECT_FALSE(calendar_store_find_calendar(store, "gone")) << "a forbidden calendar's rows go";
  EXPECT_FALSE(calendar_store_find_event_row(store, "g1"));
  EXPECT_TRUE(store.state().db.density_refresh);
  EXPECT_EQ(store.state().db.density_windows.at("c").days[3].event_count, 2u);

  // The same token and days again: no excluded ids, no windows removed, a bump.
  store.state().db.windows = {LoadedWindow{"c", "k", "", {}, kFirst, kFirst + 9}};
  // Cleared by hand, so the check below shows whether the next apply sets it again.
  store.state().db.density_refresh = false;
  auto g2 = calendar_store_generation(store);
  ASSERT_EQ(density_state_apply_windows(store, g2, {update("c", {{2, 3, 2, 0}})}, {}), DensityApplyOutcome::Applied);
  EXPECT_EQ(calendar_store_generation(store), g2 + 1);
  EXPECT_EQ(calendar_store_window_count(store), 1u);
  EXPECT_FALSE(store.state().db.density_refresh);

  // A new token removes the overlapping loaded windows of the calendar, and
  // their revision moves (the loaders' kept freshness answers go with it).
  g2 = calendar_store_generation(store);
  std::uint64_t revision = calendar_store_windows_revision(store);
  // Days and runs equal the stored ones; the different token alone is enough to drop the loaded
  // window and ask for a refresh.
  ASSERT_EQ(density_state_apply_windows(store, g2, {update("c", {{2, 3, 2, 0}}, 10, "owner", "d1:b")}, {}),
            DensityApplyOutcome::Applied);
  EXPECT_EQ(calendar_store_window_count(store), 0u);
  EXPECT_TRUE(store.state().db.density_refresh);
  EXPECT_GT(calendar_store_windows_revision(store), revision);

  // A result inside the stored window patches it; the token survives only
  // with identical dates.
  auto inner = update("c", {{5, 0, 1, 0}}, 2, "owner", "d1:c");
  // Run offsets count from the update's own first date, so offset 0 lands on stored day 2. Day 3
  // is covered by the update but by none of its runs, so its old count of 2 becomes 0.
  inner.first_date = kFirst + 2;
  inner.end_date = kFirst + 4;
  ASSERT_EQ(density_state_apply_windows(store, calendar_store_generation(store), {inner}, {}),
            DensityApplyOutcome::Applied);
  const auto& window = store.state().db.density_windows.at("c");
  EXPECT_EQ(window.first_date, kFirst);
  EXPECT_EQ(window.end_date, kFirst + 10);
  EXPECT_EQ(window.days[2].event_count, 5u);
  EXPECT_EQ(window.days[3].event_count, 0u);
  EXPECT_EQ(window.reuse_token, "");

  // So does a reset of the store, which never takes the revision back.
  revision = calendar_store_windows_revision(store);
  calendar_db_reset(store);
  EXPECT_GT(calendar_store_windows_revision(store), revision);
}

// The day range given to the marking is the part already accounted for; days of the row outside it
// become pending. Neighbouring pending days are then reported as one run with an exclusive end.
TEST(DensityPending, RunsOfPendingDaysAndMarking) {
  CalendarStore store;
  calendar_store_set_calendars(store, {calendar("c", "owner")});
  ASSERT_EQ(density_state_apply_windows(store, calendar_store_generation(store), {update("c", {})}, {}),
            DensityApplyOutcome::Applied);
  {
    // The marking works on the bare map and takes no lock itself. The block releases the lock
    // before the store is asked for its pending days.
    std::lock_guard lock(store.state().lock);
    auto& windows = store.state().db.density_windows;
    // Inside [first, end): nothing marked.
    density_mark_event_days(windows, EventEntry{event("e", "c", kFirst + 3, 9, 1), nullptr}, kFirst, kFirst + 10);
    EXPECT_EQ(windows.at("c").reuse_token, "d1:a");
    // 9:00 plus 30 hours ends at 15:00 on day 4, so the row covers days 3 and 4. Both lie before
    // the range that starts at day 5, which gives the run from 3 to 5.
    EventRow two_days = event("e", "c", kFirst + 3, 9, 30);
    density_mark_event_days(windows, EventEntry{two_days, nullptr}, kFirst + 5, kFirst + 10);
    // The range holds day 0 only, so day 7 is marked and forms a run of its own.
    density_mark_event_days(windows, EventEntry{event("f", "c", kFirst + 7, 9, 1), nullptr}, kFirst, kFirst + 1);
  }
  EXPECT_EQ(density_state_pending_days(store),
            (std::vector<PendingDayRun>{{"c", kFirst + 3, kFirst + 5}, {"c", kFirst + 7, kFirst + 8}}));
}

// Random row changes against recomputation: every day that is not pending
// equals the density computed from the rows.
TEST(DensityUpkeep, IncrementalMatchesRecomputation) {
  for (const char* access : {"owner", "reader", "freebusy"}) {
    // The fixed seed, set anew for each access, replays the same rows under every role in one
    // build. The draws inside the event call happen in unspecified order, so another compiler may
    // produce other rows.
    std::mt19937 rng(7);
    CalendarStore store;
    calendar_store_set_calendars(store, {calendar("c", access), calendar("d", "owner")});
    // An empty window of 14 days over an empty store: both sides start from the same state, and
    // every later difference comes from the upkeep.
    ASSERT_EQ(density_state_apply_windows(store, calendar_store_generation(store),
                                          {update("c", {}, 14, access)}, {}),
              DensityApplyOutcome::Applied);
    for (int step = 0; step < 200; ++step) {
      // Twelve ids over 200 steps make most steps hit a row that exists already, so removing the
      // old contribution is tested as much as adding the new one.
      const std::string id = "e" + std::to_string(rng() % 12);
      // One row in four or so goes to d, which has no window, so an id can leave c and come back.
      // Starting as late as 19:00 and lasting up to 39 hours, a row may span three days, run past
      // the window's end or have no length.
      EventRow row = event(id, rng() % 4 ? "c" : "d", kFirst + rng() % 14, static_cast<int>(rng() % 20),
                           static_cast<int>(rng() % 40));
      // The two dates are drawn separately, so the second may precede the first or lie up to two
      // days past the window.
      if (rng() % 3 == 0) {
        row[5] = "special_day";
        row[30] = qt::format_date_text(kFirst + rng() % 14);
        row[31] = qt::format_date_text(kFirst + rng() % 16);
      }
      if (rng() % 5 == 0) row[13] = "private";
      if (rng() % 7 == 0) row[4] = "cancelled";
      // Both ways of storing a row must keep the density right, also for an id that is already
      // there.
      if (rng() % 2) {
        calendar_store_upsert_event_row(store, row);
      } else {
        calendar_store_insert_event_row(store, row);
      }
      // Held for the comparison only and released at the end of each step, before the next row
      // change.
      std::lock_guard lock(store.state().lock);
      const auto& db = store.state().db;
      const auto& window = db.density_windows.at("c");
      for (std::size_t i = 0; i < window.days.size(); ++i) {
        const auto& day = window.days[i];
        // A pending day waits for a new load, so its stored count is not expected to match.
        if (day.pending) continue;
        // The index is an offset into the window; the recomputation takes an absolute day number.
        const DayDensity fresh = local_day_density(db, "c", window.first_date + static_cast<std::int64_t>(i), access);
        EXPECT_EQ(day.event_count, fresh.event_count) << access << " step " << step << " day " << i;
        EXPECT_EQ(day.busy, fresh.busy) << access << " step " << step << " day " << i;
      }
    }
  }
}

TEST(DensityBusy, FreeBusyDaysFromIntervals) {
  CalendarStore store;
  calendar_store_set_calendars(store, {calendar("f", "freebusy")});
  ASSERT_EQ(density_state_apply_windows(store, calendar_store_generation(store), {update("f", {}, 10, "freebusy")},
                                        {}),
            DensityApplyOutcome::Applied);
  // From 9:00 on day 2 to midnight at the start of day 4: days 2 and 3 count one each. Changing
  // days this way also clears the reuse token.
  density_set_busy_intervals(store, kFirst, kFirst + 10, {"f"},
                             {{"f", ms_of_day(kFirst + 2, 9), ms_of_day(kFirst + 4, 0)}, {"x", 0, 1}});
  const auto& window = store.state().db.density_windows.at("f");
  EXPECT_EQ(window.days[2].event_count, 1u);
  EXPECT_EQ(window.days[3].event_count, 1u);
  EXPECT_EQ(window.days[4].event_count, 0u) << "the end is exclusive";
  EXPECT_EQ(window.reuse_token, "");
  // The interval of x, which is not a listed calendar, is not kept.
  EXPECT_EQ(store.state().db.busy_intervals.size(), 1u);
  // The new set replaces the old one: with no calendars listed, the interval stored for f goes as
  // well.
  density_set_busy_intervals(store, kFirst, kFirst + 10, {}, {{"f", 0, 1}});
  EXPECT_TRUE(store.state().db.busy_intervals.empty());
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar

namespace daxo::quorrel_widgets::calendar {
namespace {

TEST(DensityLookups, RequestItemsCoverAndPending) {
  CalendarStore store;
  // One column only, so there is no role to read. It must be skipped like r, whose role is empty.
  CalendarRow short_row{"short"};
  calendar_store_set_calendars(store, {calendar("c", "owner"), calendar("r", ""), short_row, calendar("f", "freebusy")});
  ASSERT_EQ(density_state_apply_windows(store, calendar_store_generation(store), {update("c", {}, 10)}, {}),
            DensityApplyOutcome::Applied);
  std::string signature = "k";
  // Items follow the order of the calendar rows, and the signature is appended to what the caller
  // already put there. f is listed without a token because it has no window.
  const auto items = density_request_items(store, kFirst, kFirst + 10, "UTC", signature);
  EXPECT_EQ(signature, "k|c:owner|f:freebusy");
  EXPECT_EQ(items, (std::vector<DensityRequestItem>{{"c", "owner", "d1:a"}, {"f", "freebusy", std::nullopt}}));
  std::string other;
  // A token needs exactly the stored days; lying inside them is not enough.
  EXPECT_EQ(density_request_items(store, kFirst, kFirst + 9, "UTC", other)[0].reuse_token, std::nullopt)
      << "another window";
  EXPECT_FALSE(density_entries_cover_window(store, items, kFirst, kFirst + 10, "UTC")) << "f has no window";
  // Covering is looser than token reuse: days 1 to 10 lie within the stored 0 to 10.
  EXPECT_TRUE(density_entries_cover_window(store, {items[0]}, kFirst + 1, kFirst + 10, "UTC"));
  EXPECT_FALSE(density_entries_cover_window(store, {items[0]}, kFirst, kFirst + 10, "Europe/Berlin"));
  EXPECT_FALSE(density_state_has_pending(store));
  store.state().db.density_windows.at("c").days[4].pending = true;
  EXPECT_TRUE(density_state_has_pending(store));
  std::string again;
  EXPECT_EQ(density_request_items(store, kFirst, kFirst + 10, "UTC", again)[0].reuse_token, std::nullopt)
      << "a pending day spoils the token";
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar

namespace daxo::quorrel_widgets::calendar {
namespace {

TEST(DensityMerge, BootstrapWindowKeepsTheLiveDensityAndRefreshesItsDays) {
  CalendarStore store;
  const std::vector<CalendarRow> cals{calendar("c", "owner")};
  calendar_store_set_calendars(store, cals);
  ASSERT_EQ(density_state_apply_windows(store, calendar_store_generation(store), {update("c", {{4, 2, 1, 0}}, 10)},
                                        {}),
            DensityApplyOutcome::Applied);
  // An id excluded earlier, which must survive the swap below.
  store.state().db.density_excluded_events.insert("kept");
  // Two rows on day 2 of the window; the stored day said 4.
  const std::vector<EventRow> rows{event("a", "c", kFirst + 2, 9, 1), event("b", "c", kFirst + 2, 12, 1)};
  // Days 0 to 7 are refreshed from the store's rows. Day 2 now counts 2 where the window said 4,
  // which clears the token, and the ids of both rows become excluded.
  ASSERT_EQ(apply_bootstrap_window(store, "UTC", cals, rows, kFirst, kFirst + 7, {}, "k", "current"),
            WindowApplyOutcome::Swapped);
  const auto& db = store.state().db;
  const auto& window = db.density_windows.at("c");
  EXPECT_EQ(window.days[2].event_count, 2u);
  EXPECT_EQ(window.reuse_token, "") << "a refreshed day differed";
  EXPECT_TRUE(db.density_excluded_events.contains("kept"));
  EXPECT_TRUE(db.density_excluded_events.contains("a"));
  EXPECT_TRUE(db.density_excluded_events.contains("b"));
  // A version that is not current refreshes nothing.
  ASSERT_EQ(apply_bootstrap_window(store, "UTC", cals, {event("z", "c", kFirst + 3, 9, 1)}, kFirst + 3, kFirst + 4, {},
                                   "k", "v7"),
            WindowApplyOutcome::Swapped);
  EXPECT_FALSE(store.state().db.density_excluded_events.contains("z"));
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
