// The connected calendars' step with fake task starts (the Google client's
// projection and sync are tested with that client), a real calendar store
// and an injected monotonic clock: the windows of the pages, the sync waits
// and timers, stale and failed projections, open failures and the owner
// switch.
#include <gtest/gtest.h>

#include "host/app/connected_calendars.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::host {
namespace {

namespace qt = daxo::quorrel_time;
namespace ext = daxo_app_shared::external_calendars;

std::int64_t day_of(std::int64_t y, unsigned m, unsigned d) { return *qt::days_from_civil(y, m, d); }

TEST(ConnectedCalendarWindows, YearAndMonthWindows) {
  const std::int64_t today = day_of(2026, 12, 28);
  struct YearCase {
    std::int32_t first, last;
    std::int64_t start, end;
  };
  for (const YearCase& c : {YearCase{2025, 2027, day_of(2025, 1, 1), day_of(2028, 1, 1)},
                            YearCase{2020, 2040, day_of(2020, 1, 1), day_of(2025, 1, 1)},  // five years at most
                            YearCase{2030, 2026, day_of(2026, 1, 1), day_of(2027, 1, 1)},  // reversed: one year
                            YearCase{2024, 2024, day_of(2024, 1, 1), day_of(2025, 1, 1)}}) {
    EXPECT_EQ(connected_calendar_year_window(c.first, c.last, today), std::pair(c.start, c.end))
        << c.first << ".." << c.last;
  }
  // Years outside the date range: today stands in, and the end is a year on.
  const auto far = connected_calendar_year_window(INT32_MAX, INT32_MAX, today);
  EXPECT_EQ(far, std::pair(today, today + 366));

  struct MonthCase {
    std::int64_t anchor, start, end;
  };
  for (const MonthCase& c : {MonthCase{day_of(2025, 3, 15), day_of(2025, 1, 1), day_of(2025, 6, 1)},
                             MonthCase{day_of(2025, 1, 31), day_of(2024, 11, 1), day_of(2025, 4, 1)},
                             MonthCase{day_of(2024, 12, 1), day_of(2024, 10, 1), day_of(2025, 3, 1)}}) {
    EXPECT_EQ(connected_calendar_month_window(c.anchor), std::pair(c.start, c.end)) << c.anchor;
  }
}

qcal::CalendarRow calendar_row(const std::string& id) {
  qcal::CalendarRow row(18);
  row[0] = id;
  row[7] = "#1E88E5";
  row[15] = "owner";
  return row;
}

qcal::EventRow event_row(const std::string& id, const std::string& calendar, std::int64_t day) {
  qcal::EventRow row(32);
  row[0] = id;
  row[1] = calendar;
  row[6] = "Connected";
  const std::int64_t start = (day - qt::kUnixEpochDay) * 86'400'000 + 36'000'000;
  row[9] = std::to_string(start);
  row[10] = std::to_string(start + 3'600'000);
  return row;
}

template <class T>
void begin(const ClientTaskSlotHandle<T>& slot) {
  std::lock_guard guard(slot->lock);
  slot->in_flight = true;
  slot->generation += 1;
}

template <class T>
void finish(const ClientTaskSlotHandle<T>& slot, ClientTaskOutcome<T> outcome) {
  std::lock_guard guard(slot->lock);
  slot->in_flight = false;
  slot->completed.emplace(typename ClientTaskSlot<T>::Completed{std::move(outcome), slot->generation});
}

class ConnectedCalendarStep : public ::testing::Test {
 protected:
  struct SyncStart {
    std::int64_t start, end;
    const qt::TimeZone* zone;
  };
  struct Wake {
    std::chrono::nanoseconds delay;
    WakeToken token;
    std::uint64_t expected;
  };

  qcal::CalendarStore store;
  ext::ExternalCalendarStore external{nullptr, std::make_shared<std::atomic<std::uint64_t>>(0)};
  qc::Instant now{10'000, 0};
  std::optional<std::string> open_error;
  std::string owner = "owner-1";
  std::optional<std::int64_t> selected = day_of(2025, 3, 15);
  std::vector<ProjectionKey> projections;
  std::vector<SyncStart> syncs;
  std::vector<Wake> wakes;
  int releases = 0;
  std::unique_ptr<ConnectedCalendars> step;

  void SetUp() override {
    ConnectedCalendarPorts ports;
    ports.owner = [this] { return owner; };
    ports.open_store = [this]() -> daxo::Result<ext::ExternalCalendarStore> {
      if (open_error) return daxo::make_error_owned(std::string(*open_error));
      return external;
    };
    ports.monotonic = [this] { return now; };
    ports.utc_ms = [] { return (day_of(2025, 3, 15) - qt::kUnixEpochDay) * 86'400'000; };
    ports.selected_day = [this](std::uint8_t) { return selected; };
    ports.start_projection = [this](const ExternalProjectionSlot& slot, ext::ExternalCalendarStore,
                                    const qt::TimeZone* zone, std::uint64_t revision) {
      begin(slot);
      projections.push_back({zone, revision});
      return daxo::ok_status();
    };
    ports.start_sync = [this](const ExternalSyncStatus& slot, ext::ExternalCalendarStore, std::int64_t start,
                              std::int64_t end, const qt::TimeZone* zone) {
      begin(slot);
      syncs.push_back({start, end, zone});
      return daxo::ok_status();
    };
    ports.schedule_wake = [this](std::chrono::nanoseconds delay, const WakeToken& token) {
      wakes.push_back({delay, token, token->fetch_add(1) + 1});
    };
    ports.release = [this](std::shared_ptr<const void>, std::shared_ptr<const void>) { ++releases; };
    step = std::make_unique<ConnectedCalendars>(store, std::move(ports));
  }

  void run(shell::ShellPage page = shell::ShellPage::CalendarMonth) { step->run(static_cast<std::uint8_t>(page)); }
  void advance(std::uint64_t seconds) { now.secs += seconds; }
  void bump_revision() { external.change_counter->fetch_add(1); }

  ext::ExternalProjection projection_for(const qt::TimeZone* zone, std::uint64_t revision) {
    ext::ExternalProjection p;
    p.zone = zone;
    p.change_count = revision;
    p.prepared = qcal::prepare_external_cache(store, {calendar_row("external:g")},
                                              {event_row("external:e1", "external:g", day_of(2025, 3, 16))});
    return p;
  }
  void finish_sync(bool ok) {
    finish<std::monostate>(step->state().sync_slot,
                           ok ? ClientTaskOutcome<std::monostate>(std::monostate{})
                              : ClientTaskOutcome<std::monostate>(ClientTaskError{"HTTP 503"}));
  }
};

TEST_F(ConnectedCalendarStep, SyncsTheShownWindowAndWaitsAfterEachOutcome) {
  run();
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0].start, day_of(2025, 1, 1));
  EXPECT_EQ(syncs[0].end, day_of(2025, 6, 1));
  EXPECT_EQ(syncs[0].zone, nullptr) << "a store without a zone syncs in UTC";
  run();
  EXPECT_EQ(syncs.size(), 1u) << "one sync at a time";

  // A failure: a 120 s timer, and the next sync no earlier.
  finish_sync(false);
  EXPECT_TRUE(step->pending());
  daxo::log::Capture capture("daxo_app_shared::host=warn");
  run();
  EXPECT_EQ(capture.containing("Could not sync external calendars: HTTP 503").size(), 1u);
  ASSERT_EQ(wakes.size(), 1u);
  EXPECT_EQ(wakes[0].delay, std::chrono::seconds(120));
  advance(119);
  run();
  EXPECT_EQ(syncs.size(), 1u);
  advance(1);
  run();
  ASSERT_EQ(syncs.size(), 2u);

  // A success: its own writes ask for no sync; 1,800 s until the next.
  bump_revision();
  finish_sync(true);
  run();
  ASSERT_EQ(wakes.size(), 2u);
  EXPECT_EQ(wakes[1].delay, std::chrono::seconds(1'800));
  // Only the newest timer still matches the counter, so only it wakes.
  EXPECT_NE(wakes[0].token->load(), wakes[0].expected);
  EXPECT_EQ(wakes[1].token->load(), wakes[1].expected);
  advance(1'799);
  run();
  EXPECT_EQ(syncs.size(), 2u);
  // A clock reading before the start is no elapsed interval.
  now.secs -= 5'000;
  run();
  EXPECT_EQ(syncs.size(), 2u);
  now.secs += 5'000 + 1;
  run();
  ASSERT_EQ(syncs.size(), 3u);

  // Moving to another month syncs its window as soon as the slot is idle.
  finish_sync(true);
  selected = day_of(2025, 9, 2);
  run();
  ASSERT_EQ(syncs.size(), 4u);
  EXPECT_EQ(syncs[3].start, day_of(2025, 7, 1));
  // The year page has a window of its own (no visible years: the anchor's year).
  finish_sync(true);
  run(shell::ShellPage::CalendarYear);
  ASSERT_EQ(syncs.size(), 5u);
  EXPECT_EQ(syncs[4].start, day_of(2025, 1, 1));
  EXPECT_EQ(syncs[4].end, day_of(2026, 1, 1));
}

TEST_F(ConnectedCalendarStep, InstallsOnlyCurrentProjections) {
  run();
  ASSERT_EQ(projections.size(), 1u);
  EXPECT_EQ(projections[0], (ProjectionKey{nullptr, 0}));
  // The store moved on while the projection ran: not installed, released,
  // and a projection of the current revision starts in the same step.
  bump_revision();
  finish<ext::ExternalProjection>(step->state().projection_slot, projection_for(nullptr, 0));
  const auto generation = qcal::calendar_store_generation(store);
  run();
  EXPECT_EQ(qcal::calendar_store_generation(store), generation);
  EXPECT_FALSE(qcal::calendar_store_find_calendar(store, "external:g"));
  EXPECT_EQ(releases, 1);
  ASSERT_EQ(projections.size(), 2u);
  EXPECT_EQ(projections[1], (ProjectionKey{nullptr, 1}));

  // A zone-less store takes a zone-less projection once.
  finish<ext::ExternalProjection>(step->state().projection_slot, projection_for(nullptr, 1));
  run();
  EXPECT_TRUE(qcal::calendar_store_find_calendar(store, "external:g"));
  EXPECT_EQ(releases, 2);
  EXPECT_EQ(step->state().applied_projection, (ProjectionKey{nullptr, 1}));
  run();
  run();
  EXPECT_EQ(projections.size(), 2u) << "no projection restarts while zone and revision stand";

  // A zone of its own asks for a projection in it.
  qcal::calendar_store_set_display_time_zone(store, "Europe/Berlin");
  const qt::TimeZone* berlin = qcal::calendar_display_time_zone(store);
  ASSERT_NE(berlin, nullptr);
  run();
  ASSERT_EQ(projections.size(), 3u);
  EXPECT_EQ(projections[2], (ProjectionKey{berlin, 1}));
}

TEST_F(ConnectedCalendarStep, FailedProjectionWaitsBeforeTheSameKeyAgain) {
  daxo::log::Capture capture("daxo_app_shared::host=warn");
  run();
  ASSERT_EQ(projections.size(), 1u);
  finish<ext::ExternalProjection>(step->state().projection_slot,
                                  ClientTaskOutcome<ext::ExternalProjection>(ClientTaskError{"disk I/O error"}));
  run();
  EXPECT_EQ(capture.containing("Could not display external calendars: disk I/O error").size(), 1u);
  ASSERT_FALSE(wakes.empty());
  EXPECT_EQ(wakes.back().delay, std::chrono::seconds(120)) << "a wake-up for the retry";
  for (int i = 0; i < 5; ++i) run();
  advance(119);
  run();
  EXPECT_EQ(projections.size(), 1u) << "no restart on every update while the failure lasts";
  advance(1);
  run();
  ASSERT_EQ(projections.size(), 2u);
  // A moved revision restarts at once after a failure.
  finish<ext::ExternalProjection>(step->state().projection_slot,
                                  ClientTaskOutcome<ext::ExternalProjection>(ClientTaskError{"disk I/O error"}));
  run();
  EXPECT_EQ(projections.size(), 2u);
  bump_revision();
  run();
  ASSERT_EQ(projections.size(), 3u);
  EXPECT_EQ(projections[2].revision, 1u);
}

TEST_F(ConnectedCalendarStep, OpenFailuresAreLoggedOncePerTextAndOwnersStartOver) {
  daxo::log::Capture capture("daxo_app_shared::host=warn");
  open_error = "Sign in before using connected calendars";
  for (int i = 0; i < 3; ++i) run();
  open_error = "Local data directory is unavailable";
  run();
  run();
  EXPECT_EQ(capture.containing("Could not open external calendars: ").size(), 2u);
  EXPECT_TRUE(syncs.empty());
  EXPECT_TRUE(projections.empty());
  open_error.reset();
  run();
  EXPECT_EQ(syncs.size(), 1u);
  open_error = "Local data directory is unavailable";
  finish_sync(true);
  run();
  EXPECT_EQ(capture.containing("Could not open external calendars: Local data directory is unavailable").size(), 2u)
      << "logged again after a successful open";
  EXPECT_FALSE(step->pending()) << "an outcome the failing step cannot take asks for no updates";
  open_error.reset();
  run();
  EXPECT_EQ(wakes.size(), 1u) << "taken once the store opens again";

  // Another owner: fresh slots, so the earlier owner's sync outcome never
  // counts, and a sync of its own starts at once.
  open_error.reset();
  const ExternalSyncStatus old_slot = step->state().sync_slot;
  owner = "owner-2";
  run();
  EXPECT_NE(step->state().sync_slot, old_slot);
  EXPECT_EQ(syncs.size(), 2u);
  finish<std::monostate>(old_slot, std::monostate{});
  EXPECT_FALSE(step->pending());
}

}  // namespace
}  // namespace daxo_app_shared::host
