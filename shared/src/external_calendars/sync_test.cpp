// The sync end to end: the store in a temp dir, the Google stand-in on
// loopback, real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "external_calendars/google_listings.hpp"
#include "external_calendars/tests/google_test_support.hpp"
#include "external_calendars/projection.hpp"
#include "client_task/client_task.hpp"
#include "external_calendars/records.hpp"
#include "external_calendars/replace.hpp"
#include "external_calendars/sync.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_time/civil.hpp"
#include "standin/temp_dir.hpp"

namespace daxo_app_shared::external_calendars {
namespace {

using nlohmann::json;
using Fault = daxo::standin::GoogleStandIn::Fault;
namespace qt = daxo::quorrel_time;

// Turns a literal date into the day number the sync takes. The parse result is dereferenced
// without a check, so pass only well-formed dates.
std::int64_t day(std::string_view text) { return *qt::parse_date_text(text); }

class SyncTest : public GoogleStoreSession {
 protected:
  // The default window is May 2024 and half-open, so 31 May is its last day. Test events are dated
  // around that: 10 May falls inside, July and August fall outside. A null zone means day starts
  // in UTC.
  daxo::Status sync(std::string_view from = "2024-05-01", std::string_view to = "2024-06-01",
                    const qt::TimeZone* zone = nullptr) {
    // run drives the coroutine to its end on the calling thread, so a test can inspect the store
    // as soon as this returns.
    return run(external_calendars_sync(store, day(from), day(to), zone));
  }
};

TEST_F(SyncTest, NoCalendarsNoRequestNoWrite) {
  // Captures at info level because the completion line is an info line; an empty store must not
  // even log that.
  daxo::log::Capture capture("daxo_app_shared::external_calendars=info");
  EXPECT_TRUE(sync().ok());
  EXPECT_TRUE(google.requests().empty());
  EXPECT_EQ(store.changes(), 0u);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(SyncTest, WritesEventsAndMetadataOfEveryAccount) {
  const std::string work = connect("ann@example.com", "work@group", "Work");
  const std::string home_cal = connect("bob@example.com", "home@group", "Home");
  timed("ann@example.com", "work@group", "w1", "2024-05-10T08:00:00Z", "2024-05-10T09:00:00Z");
  // Lies wholly after the window, so its id must be missing from the stored rows below.
  timed("ann@example.com", "work@group", "w-out", "2024-07-10T08:00:00Z", "2024-07-10T09:00:00Z");
  // An all-day end date is exclusive, so this event covers 31 May and 1 June. It overlaps only the
  // last day of the window, which is enough for it to be stored.
  google.put_event("bob@example.com", "home@group",
                   {{"id", "h1"}, {"start", {{"date", "2024-05-31"}}}, {"end", {{"date", "2024-06-02"}}}});
  // Read after the calendars are connected, so the difference counts only what the sync commits.
  const std::uint64_t before = store.changes();
  daxo::log::Capture capture("daxo_app_shared::external_calendars=info");
  auto r = sync();
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(remote_ids(), (std::vector<std::string>{"w1", "h1"}));
  // Two calendars' events and their metadata move the counter by a single step, because they go in
  // as one transaction.
  EXPECT_EQ(store.changes(), before + 1);
  auto stored = external_calendar_get(store, work);
  // The calendar was connected as "Work"; the different name shows that the metadata from the
  // calendar list replaced the stored one.
  EXPECT_EQ(stored->value().name, "Work at Google");
  EXPECT_EQ(stored->value().color_hex, "#0b8043");
  EXPECT_TRUE(stored->value().writable);
  EXPECT_EQ(capture.containing("External calendar sync completed: 2 Google calendars, 2 events").size(), 1u);
  // One access refresh for each of the two accounts.
  EXPECT_EQ(google.requests_to("/token").size(), 2u);
  // The same answer again writes nothing and leaves the counter.
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(store.changes(), before + 1);
  (void)home_cal;
}

TEST_F(SyncTest, AWindowStartsAtTheDisplayZonesDayStart) {
  connect("ann@example.com", "work@group", "Work");
  ASSERT_TRUE(sync("2024-09-08", "2024-09-09", qt::find_time_zone("America/Santiago")).ok());
  auto requests = google.requests_to("/calendar/v3/calendars/");
  ASSERT_EQ(requests.size(), 1u);
  // The clocks in this zone skip midnight on 8 September, so the day begins at 01:00 -03, which is
  // 04:00 UTC. A window computed from UTC days would ask for T00:00 instead. The colons and the
  // plus sign are percent-encoded in the query.
  EXPECT_NE(requests[0].query.find("timeMin=2024-09-08T04%3A00%3A00%2B00%3A00"), std::string::npos) << requests[0].query;
}

TEST_F(SyncTest, PendingWindowsAreFetchedWrittenAndCleared) {
  const std::string work = connect("ann@example.com", "work@group", "Work");
  timed("ann@example.com", "work@group", "w1", "2024-05-10T08:00:00Z", "2024-05-10T09:00:00Z");
  timed("ann@example.com", "work@group", "old", "2024-08-10T08:00:00Z", "2024-08-10T09:00:00Z");
  // The first window lies inside May and is covered by the main listing. The second lies outside
  // it and needs a listing of its own, which is where "old" on 10 August comes from.
  set_pending(work, R"([{"start":"2024-05-02","end":"2024-05-09"},{"start":"2024-07-29","end":"2024-09-03"}])");
  // A stale row in the pending window goes; one outside every window stays.
  {
    ExternalEvent stale;
    stale.id = "external:stale";
    stale.calendar_id = work;
    stale.remote_id = "stale";
    // 20 August is inside the second pending window and Google has no such event, so the
    // replacement of that window must delete the row.
    stale.time = TimedTime{*read_rfc3339("2024-08-20T08:00:00Z"), *read_rfc3339("2024-08-20T09:00:00Z"), ""};
    stale.source_json = "{}";
    ExternalEvent kept = stale;
    kept.id = "external:kept";
    kept.remote_id = "kept";
    // 1 October is in neither the main window nor a pending one, so the sync has no fresh answer
    // for it and must leave it alone.
    kept.time = AllDayTime{day("2024-10-01"), day("2024-10-02")};
    auto rows = std::vector<ExternalEventColumns>{*external_event_interval_columns(stale), *external_event_interval_columns(kept)};
    // The raw connection is used under its lock. The guard ends with this block, before the sync
    // needs the same store.
    std::lock_guard g(store.connection->lock);
    // The upsert returns an optional error, so having no value means success.
    ASSERT_FALSE(external_events_upsert(*store.connection, external_event_rows_to_json(rows)).has_value());
  }
  auto r = sync();
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(remote_ids(), (std::vector<std::string>{"w1", "old", "kept"}));
  // Both windows are cleared, including the one that the main listing covered.
  EXPECT_EQ(pending_of(work), "[]");
  // The window inside the main window was not fetched on its own.
  EXPECT_EQ(google.requests_to("/calendar/v3/calendars/").size(), 2u);
}

TEST_F(SyncTest, ALocalCommitDuringTheFetchWinsOverTheRun) {
  const std::string work = connect("ann@example.com", "work@group", "Work");
  timed("ann@example.com", "work@group", "w1", "2024-05-10T08:00:00Z", "2024-05-10T09:00:00Z");
  // Keeps the listing request open until it is released, which gives the other thread a fixed
  // point in the middle of the run.
  google.hold_events("work@group");
  const std::uint64_t before = store.changes();
  // The sync blocks the test's own thread, so the competing edit has to come from a second one.
  std::thread local([&] {
    // Waiting for the held request puts the edit after the run has begun fetching. An edit
    // committed before the run started would not conflict with it.
    ASSERT_TRUE(google.wait_until_held("work@group", 1));
    // A local edit commits while the listing is held.
    ASSERT_TRUE(external_refresh_windows_update(store, work, std::nullopt).ok());
    google.release_events("work@group");
  });
  auto r = sync();
  // Joined before any assertion that can return early, since destroying a thread that is still
  // joinable terminates the process.
  local.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), kChangedDuringSync);
  EXPECT_TRUE(remote_ids().empty());
  // The single step is the local edit's own; the overtaken run added none.
  EXPECT_EQ(store.changes(), before + 1);
  // The next run writes.
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(remote_ids(), std::vector<std::string>{"w1"});
}

TEST_F(SyncTest, OneFailingAccountOrCalendarLeavesTheOthersWritten) {
  const std::string a1 = connect("ann@example.com", "a-1", "A1");
  // Passing false here gives a calendar whose event listing answers 404, while the others of the
  // same account still work.
  const std::string gone = connect("ann@example.com", "a-gone", "A2 gone", false);
  const std::string limited = connect("ann@example.com", "a-limited", "A3 limited");
  const std::string bob = connect("bob@example.com", "b-1", "B1");
  const std::string carl = connect("carl@example.com", "c-1", "C1");
  for (const auto& [account, calendar] : std::vector<std::pair<std::string, std::string>>{
           {"ann@example.com", "a-1"}, {"ann@example.com", "a-limited"}, {"bob@example.com", "b-1"}, {"carl@example.com", "c-1"}})
    timed(account, calendar, calendar + "-new", "2024-05-10T08:00:00Z", "2024-05-10T09:00:00Z");
  // Rows cached before: they stay for the calendars that fail.
  auto cached = [&](const std::string& calendar_id, const std::string& remote) {
    ExternalEvent e;
    e.id = "external:cached-" + remote;
    e.calendar_id = calendar_id;
    e.remote_id = remote;
    // 20 May is inside the main window and Google does not have these events. A calendar that
    // syncs therefore loses its cached row, and one that fails keeps it, so the rows tell the two
    // cases apart.
    e.time = TimedTime{*read_rfc3339("2024-05-20T08:00:00Z"), *read_rfc3339("2024-05-20T09:00:00Z"), ""};
    e.source_json = "{}";
    std::lock_guard g(store.connection->lock);
    ASSERT_FALSE(external_events_upsert(*store.connection,
                                        external_event_rows_to_json({*external_event_interval_columns(e)}))
                     .has_value());
  };
  for (const auto& [id, remote] : std::vector<std::pair<std::string, std::string>>{
           {a1, "a1-old"}, {gone, "gone-old"}, {limited, "limited-old"}, {bob, "bob-old"}, {carl, "carl-old"}})
    cached(id, remote);
  // Fails at the access refresh, so it takes out the whole account, unlike the next fault, which
  // hits one calendar's listing only.
  google.revoke("bob@example.com");
  google.set_events_fault("a-limited", Fault{.status = 403,
                                             .body = daxo::standin::GoogleStandIn::error_body(403, "rateLimitExceeded",
                                                                                              "Rate Limit Exceeded")});
  daxo::log::Capture capture("daxo_app_shared::external_calendars=warn");
  auto r = sync();
  ASSERT_FALSE(r.ok());
  // List order is by name: "A1", "A2 gone", "A3 limited", "B1", "C1".
  EXPECT_EQ(r.error().to_string(), "Google Calendar returned HTTP 404 Not Found: Not Found");
  auto ids = remote_ids();
  std::sort(ids.begin(), ids.end());
  // The two working calendars swapped their old row for the new one. The three failing ones kept
  // the old row and gained nothing. Sorting leaves only membership to compare.
  EXPECT_EQ(ids, (std::vector<std::string>{"a-1-new", "bob-old", "c-1-new", "gone-old", "limited-old"}));
  EXPECT_EQ(capture.containing("left out of the sync id=" + gone).size(), 1u);
  EXPECT_EQ(capture.containing("left out of the sync id=" + limited).size(), 1u);
  EXPECT_EQ(capture.containing("left out of the sync id=" + bob).size(), 1u);
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find("refresh-"), std::string::npos) << line;
  // The next run tries again: with the faults gone, all is written.
  google.set_events_fault("a-limited", std::nullopt);
  auto again = sync();
  // Only the 403 fault was lifted. "A2 gone" still answers 404, so the run fails again with the
  // same error, yet the recovered calendar's event is written.
  EXPECT_EQ(again.error().to_string(), "Google Calendar returned HTTP 404 Not Found: Not Found");
  ids = remote_ids();
  EXPECT_NE(std::find(ids.begin(), ids.end(), "a-limited-new"), ids.end());
}

TEST_F(SyncTest, RequestsInFlightStayWithinTheGroupLimits) {
  // Five accounts with four calendars each, every calendar with a pending
  // window outside the main one.
  for (int a = 0; a < 5; ++a) {
    for (int c = 0; c < 4; ++c) {
      const std::string account = "user" + std::to_string(a) + "@example.com";
      const std::string remote = "cal-" + std::to_string(a) + "-" + std::to_string(c);
      const std::string id = connect(account, remote, remote);
      // August is outside the main window, so each calendar needs a second listing in addition to
      // the main one.
      set_pending(id, R"([{"start":"2024-08-01","end":"2024-08-05"}])");
    }
  }
  // Slows the answers down so that requests overlap; with instant replies the peak could stay at
  // one and the limits would go untested.
  google.set_latency(std::chrono::milliseconds(30));
  auto r = sync();
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // Event listings come from two groups, the main window and the pending windows, each with its
  // own limit of 4, so up to 8 may be open together. Calendar lists form one group and stay within
  // 4.
  EXPECT_LE(google.peak_in_flight("events"), 2 * kSyncRequestsPerGroup);
  EXPECT_LE(google.peak_in_flight("calendarList"), kSyncRequestsPerGroup);
  // The lower bound shows that requests really run in parallel; a strictly serial sync would pass
  // the upper limits too.
  EXPECT_GE(google.peak_in_flight("events"), 2u);
  // 5 accounts times 4 calendars times 2 windows makes 40 listings.
  EXPECT_EQ(google.requests_to("/calendar/v3/calendars/").size(), 40u);
  // The access refresh is shared by an account's four calendars and by both of their windows, so
  // five accounts need five.
  EXPECT_EQ(google.requests_to("/token").size(), 5u);
}

TEST_F(SyncTest, DeviceCalendarsAndTheWindowChecks) {
  {
    std::lock_guard g(store.connection->lock);
    // Inserted with plain SQL to get a row of kind device, which the sync has to tell apart from
    // Google calendars.
    ASSERT_FALSE(store.connection->db.exec(
        "INSERT INTO calendars(id,kind,account,remote_id,name,color_hex,writable) "
        "VALUES('external:device:calendar:d','device','phone','d','Phone','#000000',0)"));
  }
  daxo::log::Capture capture("daxo_app_shared::external_calendars=info");
  ASSERT_TRUE(sync().ok());
  EXPECT_TRUE(google.requests().empty());
  // A store with only a device calendar still completes a run and logs it with zero counts,
  // whereas an empty store logs nothing.
  EXPECT_EQ(capture.containing("External calendar sync completed: 0 Google calendars, 0 events").size(), 1u);
  // A reversed window: the replacement refuses it.
  EXPECT_EQ(sync("2024-06-01", "2024-05-01").error().to_string(), kInvalidWindowBounds);
  // A device calendar's pending window outside the main one cannot be fetched.
  set_pending("external:device:calendar:d", R"([{"start":"2024-08-01","end":"2024-08-05"}])");
  EXPECT_EQ(sync().error().to_string(), kDeviceRefreshUnavailable);
  // The failed run leaves the window exactly as it was, so the pending refresh is not lost.
  EXPECT_EQ(pending_of("external:device:calendar:d"), R"([{"start":"2024-08-01","end":"2024-08-05"}])");
}

TEST_F(SyncTest, AnEventInTheMainAndAPendingWindowIsStoredOnce) {
  const std::string work = connect("ann@example.com", "work@group", "Work");
  // Spans the end of the main window into the pending one.
  timed("ann@example.com", "work@group", "long", "2024-05-31T20:00:00Z", "2024-06-03T09:00:00Z");
  // Starts on the day the main window ends. The event runs from 31 May to 3 June and overlaps
  // both, so it can come back in both listings and the rows must be merged by event.
  set_pending(work, R"([{"start":"2024-06-01","end":"2024-06-05"}])");
  auto r = sync();
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(remote_ids(), std::vector<std::string>{"long"});
  EXPECT_EQ(google.requests_to("/calendar/v3/calendars/").size(), 2u);
  EXPECT_EQ(pending_of(work), "[]");
}

// Google serves zero-length events: such an event, or a reversed one, is
// left out with its id logged, and the rest of every calendar is written,
// with and without pending windows.
TEST_F(SyncTest, AnEventWithoutARowIsLeftOutAndTheRestWritten) {
  for (const bool with_pending : {false, true}) {
    SCOPED_TRACE(with_pending ? "pending windows" : "main window only");
    const std::string suffix = with_pending ? "-p" : "";
    const std::string work = connect("ann@example.com", "work@group" + suffix, "Work" + suffix);
    connect("ann@example.com", "home@group" + suffix, "Home" + suffix);
    timed("ann@example.com", "work@group" + suffix, "kept" + suffix, "2024-05-10T08:00:00Z", "2024-05-10T09:00:00Z");
    // Start equals end here, and the next event ends an hour before it starts; neither gives an
    // interval that can be stored.
    timed("ann@example.com", "work@group" + suffix, "zero" + suffix, "2024-05-11T08:00:00Z", "2024-05-11T08:00:00Z");
    timed("ann@example.com", "work@group" + suffix, "backwards" + suffix, "2024-05-12T09:00:00Z",
          "2024-05-12T08:00:00Z");
    timed("ann@example.com", "home@group" + suffix, "home" + suffix, "2024-05-13T08:00:00Z", "2024-05-13T09:00:00Z");
    if (with_pending) set_pending(work, R"([{"start":"2024-06-01","end":"2024-06-05"}])");
    daxo::log::Capture capture("daxo_app_shared::external_calendars=warn");
    auto r = sync();
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    auto ids = remote_ids();
    // Looks for single ids instead of comparing the whole list, because the second pass also sees
    // rows written by the first.
    EXPECT_NE(std::find(ids.begin(), ids.end(), "kept" + suffix), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), "home" + suffix), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "zero" + suffix), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "backwards" + suffix), ids.end());
    EXPECT_EQ(capture.containing("empty or reversed interval left out of the sync id=external:").size(), 2u);
    if (with_pending) {
      // A left-out event does not count as a failure of its calendar, so the pending window is
      // still cleared.
      EXPECT_EQ(pending_of(work), "[]");
    }
    // Out of the next pass's count.
    for (const char* gone : {"zero", "backwards"})
      google.cancel_event("ann@example.com", "work@group" + suffix, gone + suffix);
  }
}

TEST_F(SyncTest, ReadsFromAnotherThreadWhileSyncsCommit) {
  for (int i = 0; i < 6; ++i) {
    const std::string remote = "cal-" + std::to_string(i);
    connect("ann@example.com", remote, remote);
    timed("ann@example.com", remote, "e" + std::to_string(i), "2024-05-10T08:00:00Z", "2024-05-10T09:00:00Z");
  }
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      // The drawer's per-frame read never waits; the projection's read does.
      if (auto listed = external_calendar_list_try(store)) {
        ASSERT_TRUE(listed->ok());
      }
      auto rows = external_calendar_projection_rows(store, nullptr);
      ASSERT_TRUE(rows.ok());
      // A run writes its six events in one transaction, so the reader may see none or all six. A
      // count such as 3 would mean that a half-written sync was visible.
      ASSERT_TRUE(rows->events.empty() || rows->events.size() == 6u) << rows->events.size();
      reads.fetch_add(1);
    }
  });
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 6; ++i) {
      const std::string remote = "cal-" + std::to_string(i);
      // The end time alternates between 10:00 in even rounds and 09:00 in odd ones. An unchanged
      // answer writes nothing, so without this the later rounds would commit nothing for the
      // reader to race with.
      timed("ann@example.com", remote, "e" + std::to_string(i), "2024-05-10T08:00:00Z",
            round % 2 ? "2024-05-10T09:00:00Z" : "2024-05-10T10:00:00Z");
    }
    auto r = sync();
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }
  // Set only after the last sync, so the reader keeps running through all the commits; the join
  // then comes before the final read.
  done.store(true);
  reader.join();
  EXPECT_EQ(remote_ids().size(), 6u);
}

TEST_F(SyncTest, SyncThenProjectionEndToEnd) {
  const std::string work = connect("ann@example.com", "work@group", "Work");
  // The fraction has microseconds, while the projection carries milliseconds: .123456 must come
  // out as .123 below.
  timed("ann@example.com", "work@group", "w1", "2024-09-08T10:00:00.123456Z", "2024-09-08T11:00:00Z");
  google.put_event("ann@example.com", "work@group",
                   {{"id", "d1"}, {"summary", "Day"}, {"start", {{"date", "2024-09-08"}}}, {"end", {{"date", "2024-09-09"}}}});
  // The window is synced with UTC day starts. The display zone matters again only when the stored
  // rows are projected.
  ASSERT_TRUE(sync("2024-09-01", "2024-10-01").ok());

  const auto* santiago = qt::find_time_zone("America/Santiago");
  auto rows = external_calendar_projection_rows(store, santiago);
  ASSERT_TRUE(rows.ok()) << rows.error().to_string();
  ASSERT_EQ(rows->calendars.size(), 1u);
  const auto& cal = rows->calendars[0];
  // A projected row is a flat list of strings read by position, so the width and the indexes
  // checked here are a contract with whoever reads the rows.
  EXPECT_EQ(cal.size(), 18u);
  EXPECT_EQ(cal[0], work);
  EXPECT_EQ(cal[5], "Work at Google");
  EXPECT_EQ(cal[7], "#0b8043");
  EXPECT_EQ(cal[15], "owner");
  ASSERT_EQ(rows->events.size(), 2u);
  const auto& all_day = rows->events[0];
  const auto& timed_row = rows->events[1];
  EXPECT_EQ(all_day.size(), 32u);
  EXPECT_EQ(all_day[11], "1");
  // 2024-09-08 has no midnight in Santiago: the day starts at 01:00 -03.
  EXPECT_EQ(all_day[9], std::to_string(read_rfc3339("2024-09-08T04:00:00Z")->ms()));
  // The exclusive end is midnight on 9 September at -03, which is 03:00 UTC. The day lasts from
  // 04:00 to 03:00, 23 hours, so adding 24 hours to the start would be wrong.
  EXPECT_EQ(all_day[10], std::to_string(read_rfc3339("2024-09-09T03:00:00Z")->ms()));
  EXPECT_EQ(timed_row[9], std::to_string(read_rfc3339("2024-09-08T10:00:00.123Z")->ms()));
  EXPECT_EQ(timed_row[4], "confirmed");
  EXPECT_EQ(timed_row[5], "event");
  EXPECT_EQ(timed_row[6], "w1");
  // A zone change moves all-day events only.
  auto utc_rows = external_calendar_projection_rows(store, nullptr);
  // All-day events are stored as dates and become instants only at projection, so the same row now
  // starts at 00:00 UTC.
  EXPECT_EQ(utc_rows->events[0][9], std::to_string(read_rfc3339("2024-09-08T00:00:00Z")->ms()));
  EXPECT_EQ(utc_rows->events[1][9], timed_row[9]);

  // The prepared cache installs into the calendar store.
  qcal::CalendarStore calendar_store;
  // The job only prepares the cache; the calendar store changes at the separate commit below.
  auto projected = run(external_calendar_projection_job(store, calendar_store, nullptr, store.changes()));
  ASSERT_TRUE(projected.ok());
  EXPECT_TRUE(qcal::commit_external_cache(calendar_store, projected->prepared.cache, projected->prepared.zone));
  // Finding the calendar's colour by its id shows that the commit really filled the calendar
  // store.
  EXPECT_TRUE(qcal::calendar_store_colour_by_id(calendar_store, work).has_value());
}

TEST_F(SyncTest, ProjectionSkipsUndecodableRowsButNotStorageErrors) {
  const std::string work = connect("ann@example.com", "work@group", "Work");
  timed("ann@example.com", "work@group", "w1", "2024-05-10T10:00:00Z", "2024-05-10T11:00:00Z");
  timed("ann@example.com", "work@group", "w2", "2024-05-11T10:00:00Z", "2024-05-11T11:00:00Z");
  ASSERT_TRUE(sync().ok());
  {
    std::lock_guard g(store.connection->lock);
    // Damages one stored row after the sync, so the projection meets a start time it cannot read
    // next to an intact row.
    ASSERT_FALSE(store.connection->db.exec("UPDATE events SET start_utc='garbage' WHERE remote_id='w1'"));
  }
  daxo::log::Capture capture("daxo_app_shared::external_calendars=warn");
  auto rows = external_calendar_projection_rows(store, nullptr);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->events.size(), 1u);
  EXPECT_EQ(rows->events[0][6], "w2");
  // The skipped list holds the row's local id, and the warning must name that same id.
  ASSERT_EQ(rows->skipped.size(), 1u);
  const auto lines = capture.containing("do not read");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(rows->skipped[0]), std::string::npos);
  EXPECT_EQ(lines[0].find("w1"), std::string::npos);  // ids only, never content
  // The window read stays all-or-nothing.
  EXPECT_FALSE(external_events_in_window(store, std::nullopt).ok());
  {
    std::lock_guard g(store.connection->lock);
    // With the table gone the query itself fails. That must surface as an error, not as an empty
    // projection, which would look like a user without events.
    ASSERT_FALSE(store.connection->db.exec("DROP TABLE events"));
  }
  EXPECT_FALSE(external_calendar_projection_rows(store, nullptr).ok());
  (void)work;
}

TEST_F(SyncTest, AnOvertakenProjectionIsDropped) {
  connect("ann@example.com", "work@group", "Work");
  auto slot_handle = make_client_task_slot<ExternalProjection>();
  qcal::CalendarStore calendar_store;
  {
    std::lock_guard g(slot_handle->lock);
    // Sets the slot up as if a second task had been started while the first was still running.
    slot_handle->generation = 2;
    slot_handle->in_flight = true;
  }
  // This job finishes as generation 1 while the slot expects 2, so its result must be dropped and
  // the slot left without an outcome.
  run(detail::run_client_task<ExternalProjection>(
      slot_handle, external_calendar_projection_job(store, calendar_store, nullptr, 1), 1));
  EXPECT_FALSE(slot_handle->has_outcome());
  // The same job run as generation 2 matches the slot, so its outcome is kept.
  run(detail::run_client_task<ExternalProjection>(
      slot_handle, external_calendar_projection_job(store, calendar_store, nullptr, 2), 2));
  auto outcome = slot_handle->take_outcome();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(outcome->index(), 0u);
  // The change count passed to the job comes back in the projection, so the 2 identifies the
  // second job's result.
  EXPECT_EQ(std::get<0>(*outcome).change_count, 2u);
}

}  // namespace
}  // namespace daxo_app_shared::external_calendars
