// The connected calendars' step with fake task starts (the Google client's
// projection and sync are tested with that client), a real calendar store
// and an injected monotonic clock: the windows of the pages, the sync waits
// and timers, stale and failed projections, open failures and the owner
// switch.
#include <gtest/gtest.h>

#include "host/app/connected_calendars.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::host {
namespace {

namespace qt = daxo::quorrel_time;
namespace ext = daxo_app_shared::external_calendars;

// The date must exist, as the optional is dereferenced unchecked. Day numbers here do not count
// from 1970; qt::kUnixEpochDay is subtracted wherever Unix time is needed.
std::int64_t day_of(std::int64_t y, unsigned m, unsigned d) { return *qt::days_from_civil(y, m, d); }

// Both windows run from a first day to the day after the last one, so a window for 2025 to 2027
// ends on 1 January 2028.
TEST(ConnectedCalendarWindows, YearAndMonthWindows) {
  // The year cases that name usable years must not depend on this day; it matters for the
  // out-of-range case below.
  const std::int64_t today = day_of(2026, 12, 28);
  struct YearCase {
    std::int32_t first, last;
    std::int64_t start, end;
  };
  // The cap counts from the first year: 2020 to 2040 keeps 2020 through 2024 and ends on 1 January
  // 2025. For the reversed pair 2030 and 2026 the window is that of the smaller year, 2026.
  for (const YearCase& c : {YearCase{2025, 2027, day_of(2025, 1, 1), day_of(2028, 1, 1)},
                            YearCase{2020, 2040, day_of(2020, 1, 1), day_of(2025, 1, 1)},  // five years at most
                            YearCase{2030, 2026, day_of(2026, 1, 1), day_of(2027, 1, 1)},  // reversed: one year
                            YearCase{2024, 2024, day_of(2024, 1, 1), day_of(2025, 1, 1)}}) {
    EXPECT_EQ(connected_calendar_year_window(c.first, c.last, today), std::pair(c.start, c.end))
        << c.first << ".." << c.last;
  }
  // Years outside the date range: today stands in, and the end is a year on.
  const auto far = connected_calendar_year_window(INT32_MAX, INT32_MAX, today);
  // From 28 December 2026, 366 days lead to 29 December 2027, the day after a full year has
  // passed.
  EXPECT_EQ(far, std::pair(today, today + 366));

  struct MonthCase {
    std::int64_t anchor, start, end;
  };
  // The window holds the anchor's month with two whole months on either side. For 15 March 2025
  // that is January through May, ending on 1 June. The anchors on 31 January and 1 December check
  // that the day of the month has no influence and that the window crosses the year in both
  // directions.
  for (const MonthCase& c : {MonthCase{day_of(2025, 3, 15), day_of(2025, 1, 1), day_of(2025, 6, 1)},
                             MonthCase{day_of(2025, 1, 31), day_of(2024, 11, 1), day_of(2025, 4, 1)},
                             MonthCase{day_of(2024, 12, 1), day_of(2024, 10, 1), day_of(2025, 3, 1)}}) {
    EXPECT_EQ(connected_calendar_month_window(c.anchor), std::pair(c.start, c.end)) << c.anchor;
  }
}

// Fills three of the 18 cells and leaves the others as they are constructed. The id is what tests
// later look up in the store.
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
  // Milliseconds since the Unix epoch: the day's midnight in UTC plus 36,000,000 ms, which is
  // 10:00. The end cell below adds 3,600,000 ms, so the event lasts until 11:00.
  const std::int64_t start = (day - qt::kUnixEpochDay) * 86'400'000 + 36'000'000;
  row[9] = std::to_string(start);
  row[10] = std::to_string(start + 3'600'000);
  return row;
}

// Plays the part of a real task start: the slot is in flight with a new generation, but no work
// runs. The test decides when it ends by calling finish.
template <class T>
void begin(const ClientTaskSlotHandle<T>& slot) {
  std::lock_guard guard(slot->lock);
  slot->in_flight = true;
  slot->generation += 1;
}

// Plays the end of a task. Clearing in_flight and storing the outcome under one lock keeps a
// reader from seeing a slot that is neither running nor completed.
template <class T>
void finish(const ClientTaskSlotHandle<T>& slot, ClientTaskOutcome<T> outcome) {
  std::lock_guard guard(slot->lock);
  slot->in_flight = false;
  // Stamped with the slot's present generation, so the outcome belongs to the latest begin.
  slot->completed.emplace(typename ClientTaskSlot<T>::Completed{std::move(outcome), slot->generation});
}

// Runs the real step against recorded starts. The ports capture `this` and read the members when
// they are called, so a test changes the clock, the owner, the selected day or the open error
// between two calls of run() and the next update sees it. Nothing ends by itself: a started sync
// or projection stays in flight until the test finishes its slot.
class ConnectedCalendarStep : public ::testing::Test {
 protected:
  struct SyncStart {
    std::int64_t start, end;
    const qt::TimeZone* zone;
  };
  // `expected` is the counter's value right after this wake was scheduled. A wake is current as
  // long as the token still holds that value.
  struct Wake {
    std::chrono::nanoseconds delay;
    WakeToken token;
    std::uint64_t expected;
  };

  qcal::CalendarStore store;
  // The revision counter starts at 0 and is shared through a pointer. The copies that open_store
  // hands out see every bump_revision, and projection keys start with revision 0.
  ext::ExternalCalendarStore external{nullptr, std::make_shared<std::atomic<std::uint64_t>>(0)};
  // Starts well above zero so that a test can set the clock back by 5,000 s and still have a
  // positive reading.
  qc::Instant now{10'000, 0};
  std::optional<std::string> open_error;
  std::string owner = "owner-1";
  // A day in mid-March 2025: the month window the tests expect is 1 January to 1 June 2025.
  std::optional<std::int64_t> selected = day_of(2025, 3, 15);
  std::vector<ProjectionKey> projections;
  std::vector<SyncStart> syncs;
  std::vector<Wake> wakes;
  int releases = 0;
  int editor_applies = 0;
  // Empty in this fixture, so no recovery starts and syncs are not held back. A derived fixture
  // fills it before the base SetUp, which copies it into the step's ports.
  PendingChangePorts pending_ports;
  std::unique_ptr<ConnectedCalendars> step;

  // The order inside matters little, except that the ports are complete before they are moved into
  // the step. Later changes go through the captured members, not through `ports`.
  void SetUp() override {
    ConnectedCalendarPorts ports;
    ports.owner = [this] { return owner; };
    ports.open_store = [this]() -> daxo::Result<ext::ExternalCalendarStore> {
      if (open_error) return daxo::make_error_owned(std::string(*open_error));
      return external;
    };
    ports.monotonic = [this] { return now; };
    // A fixed wall clock, midnight UTC on the selected day. It does not move with advance(), which
    // changes the monotonic clock alone.
    ports.utc_ms = [] { return (day_of(2025, 3, 15) - qt::kUnixEpochDay) * 86'400'000; };
    ports.selected_day = [this](std::uint8_t) { return selected; };
    ports.start_projection = [this](const ExternalProjectionSlot& slot, ext::ExternalCalendarStore,
                                    const qt::TimeZone* zone, std::uint64_t revision) {
      // The slot is marked as running before the start is recorded, as the step relies on it to
      // hold back a second projection.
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
      // fetch_add returns the old value, so one is added to get the value this wake must find.
      // Scheduling another wake on the same token makes the earlier one stale.
      wakes.push_back({delay, token, token->fetch_add(1) + 1});
    };
    ports.release = [this](std::shared_ptr<const void>, std::shared_ptr<const void>) { ++releases; };
    // Copied rather than moved, because tests also pass pending_ports to the dialog builder
    // themselves.
    ports.pending_change = pending_ports;
    ports.apply_editor_results = [this] { ++editor_applies; };
    step = std::make_unique<ConnectedCalendars>(store, std::move(ports));
  }

  void run(shell::ShellPage page = shell::ShellPage::CalendarMonth) { step->run(static_cast<std::uint8_t>(page)); }
  void advance(std::uint64_t seconds) { now.secs += seconds; }
  void bump_revision() { external.change_counter->fetch_add(1); }

  // The zone and revision are parameters so that a test can deliver a projection that is already
  // out of date. The contents are one calendar and one event on the day after the default selected
  // day.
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

// Follows the clock from 10,000 s. The failure at 10,000 allows the next sync at 10,120; the
// success taken at 10,120 allows the one after at 11,920. A change of window does not wait for
// either interval.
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
  // Opened after the first updates, so it sees the warning of the update that takes the failure.
  daxo::log::Capture capture("daxo_app_shared::host=warn");
  run();
  EXPECT_EQ(capture.containing("Could not sync external calendars: HTTP 503").size(), 1u);
  ASSERT_EQ(wakes.size(), 1u);
  EXPECT_EQ(wakes[0].delay, std::chrono::seconds(120));
  // At 10,119 s the wait has one second to go; the next step of the clock reaches 120 s exactly,
  // and that is enough.
  advance(119);
  run();
  EXPECT_EQ(syncs.size(), 1u);
  advance(1);
  run();
  ASSERT_EQ(syncs.size(), 2u);

  // A success: its own writes ask for no sync; 1,800 s until the next.
  bump_revision();
  // The revision was raised while the sync was still in flight, as a sync's own writes would do.
  // If that counted as a change from elsewhere, each sync would ask for the next one.
  finish_sync(true);
  run();
  ASSERT_EQ(wakes.size(), 2u);
  EXPECT_EQ(wakes[1].delay, std::chrono::seconds(1'800));
  // Only the newest timer still matches the counter, so only it wakes.
  EXPECT_NE(wakes[0].token->load(), wakes[0].expected);
  EXPECT_EQ(wakes[1].token->load(), wakes[1].expected);
  // The clock reads 11,919 s, 1,799 s after the success.
  advance(1'799);
  run();
  EXPECT_EQ(syncs.size(), 2u);
  // A clock reading before the start is no elapsed interval.
  now.secs -= 5'000;
  run();
  EXPECT_EQ(syncs.size(), 2u);
  // Back from 6,919 s to 11,920 s, which is 1,800 s after the success. The reading in between must
  // not have reset the interval or counted as one that had passed.
  now.secs += 5'000 + 1;
  run();
  ASSERT_EQ(syncs.size(), 3u);

  // Moving to another month syncs its window as soon as the slot is idle.
  finish_sync(true);
  // Finishing first frees the slot; the next update then takes the outcome and starts the new
  // window's sync at once, with no time passing.
  selected = day_of(2025, 9, 2);
  run();
  ASSERT_EQ(syncs.size(), 4u);
  EXPECT_EQ(syncs[3].start, day_of(2025, 7, 1));
  // The year page has a window of its own (no visible years: the anchor's year).
  finish_sync(true);
  // The selected day is still in September 2025. Its year window differs from the month window
  // just synced, so this also starts without a wait.
  run(shell::ShellPage::CalendarYear);
  ASSERT_EQ(syncs.size(), 5u);
  EXPECT_EQ(syncs[4].start, day_of(2025, 1, 1));
  EXPECT_EQ(syncs[4].end, day_of(2026, 1, 1));
}

// A projection is installed when its zone and revision still match what the store asks for.
// Matching or not, it is released after it was taken, which the count of releases shows.
TEST_F(ConnectedCalendarStep, InstallsOnlyCurrentProjections) {
  run();
  ASSERT_EQ(projections.size(), 1u);
  EXPECT_EQ(projections[0], (ProjectionKey{nullptr, 0}));
  // The store moved on while the projection ran: not installed, released,
  // and a projection of the current revision starts in the same step.
  bump_revision();
  // Revision 0 was current when this projection started, but the counter now stands at 1.
  finish<ext::ExternalProjection>(step->state().projection_slot, projection_for(nullptr, 0));
  // Read just before the update: an unchanged generation afterwards proves that the stale
  // projection did not touch the store.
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
  // One release for the stale projection and one for the installed one.
  EXPECT_EQ(releases, 2);
  EXPECT_EQ(step->state().applied_projection, (ProjectionKey{nullptr, 1}));
  run();
  run();
  EXPECT_EQ(projections.size(), 2u) << "no projection restarts while zone and revision stand";

  // A zone of its own asks for a projection in it.
  qcal::calendar_store_set_display_time_zone(store, "Europe/Berlin");
  const qt::TimeZone* berlin = qcal::calendar_display_time_zone(store);
  // Needed before the comparison below: with a null zone the expected key would equal the one
  // already applied, and no new projection would be due.
  ASSERT_NE(berlin, nullptr);
  run();
  ASSERT_EQ(projections.size(), 3u);
  // The revision is still 1, so the zone alone makes the key differ and starts this projection.
  EXPECT_EQ(projections[2], (ProjectionKey{berlin, 1}));
}

// A failed key is held back for 120 s, while a different key is not held back at all. Both halves
// start from the same kind of failure.
TEST_F(ConnectedCalendarStep, FailedProjectionWaitsBeforeTheSameKeyAgain) {
  daxo::log::Capture capture("daxo_app_shared::host=warn");
  run();
  ASSERT_EQ(projections.size(), 1u);
  finish<ext::ExternalProjection>(step->state().projection_slot,
                                  ClientTaskOutcome<ext::ExternalProjection>(ClientTaskError{"disk I/O error"}));
  run();
  EXPECT_EQ(capture.containing("Could not display external calendars: disk I/O error").size(), 1u);
  ASSERT_FALSE(wakes.empty());
  // The sync started in the first update is still in flight and has set no timer, so this wake
  // belongs to the projection.
  EXPECT_EQ(wakes.back().delay, std::chrono::seconds(120)) << "a wake-up for the retry";
  // The clock stands still during these updates, so none of them may start the projection again.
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
  // The update that takes the second failure starts nothing, because the key is the one that has
  // just failed.
  EXPECT_EQ(projections.size(), 2u);
  bump_revision();
  run();
  ASSERT_EQ(projections.size(), 3u);
  // No time has passed since the second failure; the key with revision 1 is new, so it does not
  // wait.
  EXPECT_EQ(projections[2].revision, 1u);
}

// The connected-calendar editor's results are applied at every update of
// a calendar page, whether or not the store opens, and on no other page.
TEST_F(ConnectedCalendarStep, TheEditorResultsHookRunsAtEveryCalendarPageUpdate) {
  run();
  open_error = "Sign in before using connected calendars";
  run(shell::ShellPage::CalendarYear);
  run(shell::ShellPage::Settings);
  owner = "owner-2";
  run(shell::ShellPage::CalendarDay);
  // The month, year and day updates count, the last two with the store failing to open. The
  // settings update does not.
  EXPECT_EQ(editor_applies, 3);
}

// A repeated open error is logged when its text changes or when a successful open lies in between.
// The second half checks what becomes of an outcome while the store cannot open, and that a change
// of owner replaces the slots.
TEST_F(ConnectedCalendarStep, OpenFailuresAreLoggedOncePerTextAndOwnersStartOver) {
  daxo::log::Capture capture("daxo_app_shared::host=warn");
  open_error = "Sign in before using connected calendars";
  for (int i = 0; i < 3; ++i) run();
  open_error = "Local data directory is unavailable";
  run();
  run();
  // Five failing updates, two different texts: one line for the first three and one for the last
  // two.
  EXPECT_EQ(capture.containing("Could not open external calendars: ").size(), 2u);
  EXPECT_TRUE(syncs.empty());
  EXPECT_TRUE(projections.empty());
  open_error.reset();
  run();
  EXPECT_EQ(syncs.size(), 1u);
  open_error = "Local data directory is unavailable";
  // The sync ends while the store does not open, so its outcome stays in the slot for the moment.
  finish_sync(true);
  run();
  EXPECT_EQ(capture.containing("Could not open external calendars: Local data directory is unavailable").size(), 2u)
      << "logged again after a successful open";
  EXPECT_FALSE(step->pending()) << "an outcome the failing step cannot take asks for no updates";
  open_error.reset();
  run();
  // The single timer is the one set for the sync's success. The failed opens before it set none.
  EXPECT_EQ(wakes.size(), 1u) << "taken once the store opens again";

  // Another owner: fresh slots, so the earlier owner's sync outcome never
  // counts, and a sync of its own starts at once.
  open_error.reset();
  // Kept so that the earlier owner's sync can still end after the switch, as a slow task would.
  const ExternalSyncStatus old_slot = step->state().sync_slot;
  owner = "owner-2";
  run();
  EXPECT_NE(step->state().sync_slot, old_slot);
  // The second owner's sync starts although the first owner's 1,800 s have only just begun.
  EXPECT_EQ(syncs.size(), 2u);
  finish<std::monostate>(old_slot, std::monostate{});
  EXPECT_FALSE(step->pending());
}

// ---- the interrupted Google series change ------------------------------------

SeriesChangeRecord series_change(bool edit, bool trimmed, bool successor) {
  // An edit carries both titles and a deletion just the one. Progress is set independently of the
  // kind, so a test can combine them freely.
  SeriesChangeRecord r;
  r.summary = edit ? "Standup (moved)" : "Standup";
  if (edit) r.original_summary = "Standup";
  r.boundary_json = R"({"date":"2025-03-17"})";
  r.account = "ada@example.com";
  r.calendar_id = "team@group.calendar.google.com";
  r.has_successor_body = edit;
  r.has_successor = successor;
  r.trimmed = trimmed;
  return r;
}

// The eight cases cover each combination of kind, trimmed and successor. Each of the four status
// texts occurs once with a conflict and once without, which shows that the conflict changes the
// problem, the advice and the buttons but not the status.
TEST(ChangeReview, TextsByKindProgressAndConflict) {
  const std::string shortened =
      "The repeating event has been shortened. Some individually edited events still need to be deleted.";
  const std::string saved_old = "The updated repeating events are saved. Some old events still need to be removed.";
  const std::string both =
      "The updated repeating events are saved, but the original events still need updating. Some dates may show both.";
  const std::string unconfirmed = "We couldn’t confirm that Google saved this change.";
  const struct {
    bool edit, trimmed, successor, conflict;
    std::string status;
  } cases[] = {
      {false, true, false, false, shortened}, {false, true, true, true, shortened},
      {true, true, false, false, saved_old},  {true, true, true, true, saved_old},
      {false, false, true, false, both},      {true, false, true, true, both},
      {false, false, false, true, unconfirmed}, {true, false, false, false, unconfirmed},
  };
  for (const auto& c : cases) {
    // Names a failing case by four digits in the order edit, trimmed, successor, conflict: 1011 is
    // an untrimmed edit with a successor and a conflict.
    SCOPED_TRACE(std::to_string(c.edit) + std::to_string(c.trimmed) + std::to_string(c.successor) +
                 std::to_string(c.conflict));
    const ChangeReviewTexts t = change_review_texts(series_change(c.edit, c.trimmed, c.successor), c.conflict, "Team");
    EXPECT_EQ(t.deletion, !c.edit);
    EXPECT_EQ(t.title, c.edit ? "Google event edit wasn’t completed" : "Google event deletion wasn’t completed");
    EXPECT_EQ(t.later, "Later");
    // A conflict leaves the optional empty rather than holding an empty label, which is what
    // removes the button.
    EXPECT_EQ(t.try_again, c.conflict ? std::nullopt : std::optional<std::string>("Try again"));
    EXPECT_EQ(t.stop, c.edit ? "Stop this edit" : "Stop deletion");
    EXPECT_EQ(t.stop_title, c.edit ? "Stop saving this event edit?" : "Stop deleting these events?");
    const std::string problem =
        c.conflict ? "This event was changed in Google Calendar after you began editing. Tovra stopped to protect the "
                     "newer changes."
                   : "Tovra couldn’t finish saving this change to Google Calendar.";
    const std::string advice =
        c.conflict ? "Stop this attempt, review the event in Google Calendar, then reopen it in Tovra before editing again."
                   : "Try again to finish saving, or stop this attempt and review the event in Google Calendar.";
    EXPECT_EQ(t.body, t.context + "\n\n" + problem + "\n\n" + c.status + "\n\n" + advice);
  }

  // The context: the edit's old title as the event, its new title after the
  // starting day; the stop confirmation leads with the same context.
  const ChangeReviewTexts edit = change_review_texts(series_change(true, false, false), false, "Team");
  // The day is written by review_boundary_label itself, so this checks the place and the wording
  // of the line; the day's own format is checked in BoundaryLines.
  EXPECT_EQ(edit.context,
            "Action: Edit this and following events\nEvent: Standup\nCalendar: Team\nGoogle account: ada@example.com"
            "\nStarting with: " + *review_boundary_label(R"({"date":"2025-03-17"})") + "\nNew title: Standup (moved)");
  EXPECT_EQ(edit.stop_text, edit.context +
                                "\n\nTovra will stop trying to finish this action. Changes already saved in Google "
                                "Calendar will stay; this does not undo them. Review the event in Google Calendar "
                                "before editing it again.");
  // No old title: no new-title line. A title holding a placeholder stays.
  SeriesChangeRecord plain = series_change(true, false, false);
  plain.original_summary.reset();
  plain.summary = "Plan {calendar} {account}";
  // An array is valid JSON but no object, so the context has no starting-day line and ends with
  // the account.
  plain.boundary_json = "[]";
  const ChangeReviewTexts t = change_review_texts(plain, false, "Team");
  EXPECT_EQ(t.context, "Action: Edit this and following events\nEvent: Plan {calendar} {account}\nCalendar: Team\n"
                       "Google account: ada@example.com");
}

// The time shown is the one written in the timestamp: 09:30+09:00 stays 09:30 and is not
// converted. Text that is not a full timestamp, a day such as 30 February, a number instead of a
// string and a missing key each give no label.
TEST(ChangeReview, BoundaryLines) {
  // Taken from the formatter, so the expectation follows the language in use.
  const std::string date = daxo::quorrel_widgets::calendar::format_date_long_localized(2025, 3, 17);
  const struct {
    const char* json;
    std::optional<std::string> label;
  } cases[] = {
      {R"({"date":"2025-03-17"})", date},
      // The time in the timestamp's own offset.
      {R"({"dateTime":"2025-03-17T09:30:00+09:00"})", date + "  \xc2\xb7  09:30"},
      {R"({"dateTime":"2025-03-17T23:05:00Z"})", date + "  \xc2\xb7  23:05"},
      {R"({"dateTime":"2025-03-17 09:30"})", std::nullopt},
      {R"({"date":"2025-02-30"})", std::nullopt},
      {R"({"date":20250317})", std::nullopt},
      {R"({"start":"2025-03-17"})", std::nullopt},
      {R"("2025-03-17")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(review_boundary_label(c.json), c.label) << c.json;
}

// The step on the real overlay runtime, with the Google client's recovery,
// review slot and actions faked ("Google Calendar client, part 2" and the
// series split machinery re-run this with theirs).
class PendingChangeReviewStep : public ConnectedCalendarStep {
 protected:
  struct Start {
    std::string owner;
    bool abandon;
  };
  // The ports must be set before the base SetUp runs, because that copies pending_ports into the
  // step. The stop port stays unset, so a stop button here would just close its dialog.
  void SetUp() override {
    pending_ports.start_recovery = [this](const PendingChangeSlot& slot, const std::string& who, bool abandon) {
      // Refuses before touching the slot, which stays idle and lets the next update try again.
      if (refuse_start) return daxo::Status(daxo::make_error_owned("Sign in before using connected calendars"));
      begin(slot);
      starts.push_back({who, abandon});
      return daxo::ok_status();
    };
    pending_ports.take_review = [this](const std::string& who) -> std::optional<PendingChangeReview> {
      // Another owner's review is left where it is; the matching one is moved out, so it can be
      // taken once.
      if (!review || review->owner != who) return std::nullopt;
      return std::exchange(review, std::nullopt);
    };
    pending_ports.calendar_name = [](const SeriesChangeRecord&) { return std::optional<std::string>("Team"); };
    pending_ports.overlays = [this] { return std::optional<ov::OverlayHandles>(overlays); };
    pending_ports.try_again = [this](const ReviewActionContext& c) { tried.push_back(c.owner); };
    ConnectedCalendarStep::SetUp();
  }
  // A progress overlay the user waits in, kept in the holder.
  ov::OverlayId wait_in_progress() {
    // Opened directly on the runtime, without the step knowing; storing the id in the holder is
    // what makes it the recovery's progress overlay.
    const ov::OverlayId id = open_message_dialog(overlays, "", "Finishing pending Google calendar change…");
    std::lock_guard guard(step->pending_change().cells().overlay->lock);
    step->pending_change().cells().overlay->id = id;
    return id;
  }
  void finish_recovery(std::optional<std::string> failure) {
    finish<std::monostate>(step->pending_change().cells().slot,
                           failure ? ClientTaskOutcome<std::monostate>(ClientTaskError{*failure})
                                   : ClientTaskOutcome<std::monostate>(std::monostate{}));
  }
  ov::OverlayHandles overlays = ov::app_runtime_new();
  std::vector<Start> starts;
  std::vector<std::string> tried;
  std::optional<PendingChangeReview> review;
  bool refuse_start = false;
};

// A recovery is tried until it starts, then not again for the same owner. Syncs wait while it
// runs, and its success asks for one in the update that takes it.
TEST_F(PendingChangeReviewStep, StartsOncePerOwnerAndNoSyncWhileItRuns) {
  refuse_start = true;
  // The refused recovery is not running, so this first update does start a sync.
  run();
  EXPECT_TRUE(starts.empty());
  refuse_start = false;
  run();  // a refused start is tried again
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].owner, "owner-1");
  EXPECT_FALSE(starts[0].abandon);
  // The first update's sync ends; a change would ask for another, but none
  // starts while the recovery runs.
  ASSERT_EQ(syncs.size(), 1u);
  finish_sync(true);
  run();
  // A raised revision would ask for a sync on its own, so the count below shows that the recovery
  // holds it back.
  bump_revision();
  run();
  EXPECT_EQ(syncs.size(), 1u) << "no sync while the recovery runs";
  // A success: the sync starts on the same update; the owner's recovery is
  // not started again.
  const ov::OverlayId progress = wait_in_progress();
  finish_recovery(std::nullopt);
  EXPECT_TRUE(step->pending());
  run();
  EXPECT_FALSE(ov::overlay_is_open(overlays, progress));
  // The sync held back so far starts in the very update that took the success.
  EXPECT_EQ(syncs.size(), 2u);
  run();
  EXPECT_EQ(starts.size(), 1u);
  owner = "owner-2";
  run();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].owner, "owner-2");
  // No owner: nothing starts.
  finish_recovery(std::nullopt);
  // The recovery has ended and its slot can be used, so the empty owner is the one reason why
  // nothing starts.
  owner.clear();
  run();
  EXPECT_EQ(starts.size(), 2u);
}

// The same failure leads to two different dialogs, depending on whether the review belongs to the
// signed-in owner.
TEST_F(PendingChangeReviewStep, AFailureShowsTheReviewOrTheFailure) {
  run();
  // The owner's review: its dialog; the progress overlay stays for the
  // review's actions.
  const ov::OverlayId progress = wait_in_progress();
  review = PendingChangeReview{"owner-1", series_change(false, true, false), false};
  finish_recovery("Google returned HTTP 503");
  run();
  EXPECT_FALSE(review.has_value()) << "taken";
  EXPECT_TRUE(ov::overlay_is_open(overlays, progress));
  // The runtime hands out ids in sequence, so the dialog opened next has the id after the progress
  // overlay's.
  EXPECT_TRUE(ov::overlay_is_open(overlays, progress + 1));

  // Another owner's review, or none: the failure dialog, and the wait ends.
  begin(step->pending_change().cells().slot);
  const ov::OverlayId second = wait_in_progress();
  review = PendingChangeReview{"owner-9", series_change(true, false, false), true};
  finish_recovery("Sign in before using connected calendars");
  run();
  EXPECT_TRUE(review.has_value()) << "another owner's review stays";
  EXPECT_FALSE(ov::overlay_is_open(overlays, second));
  EXPECT_TRUE(ov::overlay_is_open(overlays, second + 1));
}

// Calls the button actions directly with the real overlay runtime, so closes_dialog is checked as
// a value and is not acted on.
TEST_F(PendingChangeReviewStep, ReviewButtonsAndLaterClosesTheProgress) {
  run();
  const ov::OverlayId progress = wait_in_progress();
  const ReviewActionContext context{"owner-1", step->pending_change().cells(), progress, overlays};
  // The order matters: the pass without a conflict needs the progress overlay still open, and the
  // second pass closes it.
  for (bool conflict : {false, true}) {
    const ChangeReviewTexts texts = change_review_texts(series_change(true, true, true), conflict, "Team");
    const ov::DialogOptions options = change_review_dialog_options(texts, context, pending_ports);
    EXPECT_EQ(options.title, "Google event edit wasn’t completed");
    std::vector<std::string> labels;
    for (const ov::DialogButtonSpec& b : options.buttons) {
      labels.push_back(std::get<std::string>(b.label));
      // Only "Later" closes on its own; the others leave it to their actions.
      EXPECT_EQ(b.closes_dialog, std::get<std::string>(b.label) == "Later");
    }
    const std::vector<std::string> expected =
        conflict ? std::vector<std::string>{"Later", "Stop this edit"}
                 : std::vector<std::string>{"Later", "Try again", "Stop this edit"};
    EXPECT_EQ(labels, expected);
    if (!conflict) {
      // "Try again" has index 1 just in the pass without a conflict; with one, that place belongs
      // to the stop button.
      options.buttons[1].action(overlays, 0, 0);
      EXPECT_EQ(tried, std::vector<std::string>{"owner-1"});
      EXPECT_TRUE(ov::overlay_is_open(overlays, progress)) << "Try again keeps waiting";
    } else {
      options.buttons[0].action(overlays, 0, 0);
      EXPECT_FALSE(ov::overlay_is_open(overlays, progress)) << "Later ends the wait";
    }
  }
}

}  // namespace
}  // namespace daxo_app_shared::host
