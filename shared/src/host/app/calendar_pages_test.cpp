// The month page's window loader against the calendar service stand-in, a
// real store and the sync engine: the window around the shown month, the
// freshness wait, retries after failures, superseded runs, and the probes
// that decide whether the host wakes.
#include <gtest/gtest.h>

#include "host/app/tests/slot_wait_test_support.hpp"

#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "host/app/account_data.hpp"
#include "host/app/calendar_page_loading.hpp"
#include "host/app/calendar_page_operations.hpp"
#include "host/app/calendar_pages.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::host {
namespace {

namespace qt = daxo::quorrel_time;
using daxo::standin::ServiceReply;
using daxo::standin::VeltanStandIn;
using veltan::Row;

std::int64_t day_of(int y, unsigned m, unsigned d) { return *qt::days_from_civil(y, m, d); }
std::int64_t ms_of_day(std::int64_t day) { return (day - qt::kUnixEpochDay) * 86'400'000; }

class CalendarPagesLoad : public veltan::testing::VeltanSession {
 protected:
  PageStates pages = page_states_new(qcal::CalendarStore{});
  std::optional<zrcore::SessionCredentials> credentials;
  // The injected wall clock: the system's, moved by the test (the engine
  // stamps loaded windows with the system clock).
  std::int64_t offset = 0;
  // Set: the clock stands at it (tests of waits, where no window loads).
  std::optional<std::int64_t> utc;
  std::shared_ptr<CalendarPages> port;
  bool month_shown = false;
  // The page shown while the month is not.
  std::optional<ShellPage> shown_page;
  std::string owner = "u-1";
  // The failures the loader told the user of.
  std::vector<std::string> told;

  void SetUp() override {
    VeltanSession::SetUp();
    Row calendar = VeltanStandIn::calendar_row("cal-a", 23);
    calendar[15] = "owner";
    veltan.add_calendar(std::move(calendar));
    credentials = session_credentials_clone();
    veltan::sync_client_registry().set(std::nullopt);
    CalendarPagesPorts ports;
    ports.ready_session_credentials = [this] { return credentials; };
    ports.client_id = [] { return std::string("device-1"); };
    ports.current_session_user_key = [this] { return owner; };
    ports.shown_page = [this]() -> std::optional<ShellPage> {
      if (month_shown) return ShellPage::CalendarMonth;
      return shown_page;
    };
    ports.load_failed = [this](const std::string& error) { told.push_back(error); };
    ports.utc_ms = [this] { return utc ? *utc : qt::system_now_ms() + offset; };
    ports.start_calendar_list = [job = calendar_service_session_calendars_job()](
                                    const SessionGroup& group, zrcore::SessionCredentials c) {
      (void)start_session_calendars_load(group, std::move(c), qc::Instant{100, 0}, job);
    };
    port = std::make_shared<CalendarPages>(pages, std::move(ports));
    pages.month.selected_month->set(day_of(2026, 3, 1));
    session_cache_note_session(pages.handles.session.cache, true, "u-1", true);
  }

  void add_event(const std::string& id, std::int64_t day) {
    Row row = VeltanStandIn::event_row(id, "cal-a", "Title " + id);
    row[9] = std::to_string(ms_of_day(day) + 9 * 3'600'000);
    row[10] = std::to_string(ms_of_day(day) + 10 * 3'600'000);
    veltan.add_event(std::move(row));
  }

  // The host's order: the loader runs, its task ends and wakes, the loader
  // takes the result at its next run.
  void run_loader() { port->calendar_window_loader_run(ShellPage::CalendarMonth); }
  void finish_load() {
    wait_for_outcome(pages.month.window_load, *test.waker);
    ASSERT_TRUE(port->calendar_pages_need_update());
    run_loader();
  }
  // Loads the calendar list as the month page asks for it.
  void load_calendar_list() {
    run_loader();
    wait_for_outcome(pages.handles.session.session_calendars, *test.waker);
    ASSERT_TRUE(take_session_calendars_result(pages.handles.session, qc::Instant{101, 0}, qt::system_now_ms()));
  }
  std::size_t loads() { return standin.calls_of("VAPI_LoadVeltanEventWindows").size(); }
  // Starts a load whose reply the stand-in holds until the gate is released.
  std::shared_ptr<daxo::standin::ReplyGate> start_held_load() {
    auto gate = std::make_shared<daxo::standin::ReplyGate>();
    veltan.hold_after_apply("VAPI_LoadVeltanEventWindows", gate);
    run_loader();
    EXPECT_TRUE(gate->wait_until_held());
    return gate;
  }
  std::size_t events_in_march() {
    std::size_t n = 0;
    for (const auto& item : qcal::query_event_rows_by_day_key_range(pages.month.store, day_of(2026, 3, 1),
                                                                     day_of(2026, 3, 31)))
      if (item.event_id) ++n;
    return n;
  }
};

TEST_F(CalendarPagesLoad, LoadsTheMonthsAroundTheShownMonthOnceWhileFresh) {
  add_event("e1", day_of(2026, 3, 15));
  add_event("e2", day_of(2026, 3, 20));
  add_event("e-june", day_of(2026, 6, 10));
  pages.month.selected_month->set(day_of(2026, 3, 15));
  load_calendar_list();
  EXPECT_EQ(loads(), 0u);
  run_loader();
  finish_load();
  ASSERT_EQ(loads(), 1u);
  // January to May, one held window per calendar and month, in month order.
  const auto request = *standin.calls_of("VAPI_LoadVeltanEventWindows")[0].request;
  ASSERT_EQ(request.p4.size(), 5u);
  const std::int64_t months[] = {day_of(2026, 1, 1), day_of(2026, 2, 1), day_of(2026, 3, 1), day_of(2026, 4, 1),
                                 day_of(2026, 5, 1), day_of(2026, 6, 1)};
  const qt::TimeZone* zone = qt::local_time_zone();
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(request.p4[i][0], "cal-a");
    EXPECT_EQ(request.p4[i][1], std::to_string(*qt::local_midnight_in_zone(months[i], zone)));
    EXPECT_EQ(request.p4[i][2], std::to_string(*qt::local_midnight_in_zone(months[i + 1], zone)));
  }
  EXPECT_EQ(events_in_march(), 2u);
  EXPECT_EQ(standin.calls_of("VAPI_RegisterVeltanSyncClient").size(), 1u);

  // Paging inside the loaded range and idle frames send nothing.
  pages.month.selected_month->set(day_of(2026, 4, 1));
  EXPECT_FALSE(port->calendar_pages_need_update());
  run_loader();
  EXPECT_EQ(loads(), 1u);
  // Five minutes later the windows are still fresh; 601 s later they are not.
  pages.month.selected_month->set(day_of(2026, 3, 1));
  run_loader();  // a move inside the loaded months: nothing
  EXPECT_EQ(loads(), 1u);
  offset = 300'000;
  EXPECT_FALSE(port->calendar_pages_need_update());
  offset = 601'000;
  EXPECT_TRUE(port->calendar_pages_need_update());
  run_loader();
  offset = 0;
  finish_load();
  EXPECT_EQ(loads(), 2u);
  EXPECT_EQ(standin.calls_of("VAPI_RegisterVeltanSyncClient").size(), 1u);  // same key: registered once
  // The clock set back a day: windows "loaded in the future" are not fresh.
  offset = -86'400'000;
  EXPECT_TRUE(port->calendar_pages_need_update());
  offset = 0;
  EXPECT_FALSE(port->calendar_pages_need_update());
  // A month outside the loaded range loads again.
  pages.month.selected_month->set(day_of(2026, 9, 1));
  EXPECT_TRUE(port->calendar_pages_need_update());
}

// The probes keep the last "fresh" answer; any change of the windows or of
// the calendar list, or the clock outside the answer's span, asks again.
TEST_F(CalendarPagesLoad, TheKeptFreshAnswerGoesWithAnyChangeOfWindowsListOrClock) {
  add_event("e1", day_of(2026, 3, 15));
  load_calendar_list();
  run_loader();
  finish_load();
  ASSERT_EQ(loads(), 1u);
  ASSERT_FALSE(port->calendar_pages_need_update());
  // Windows: one calendar's forgotten.
  qcal::calendar_store_forget_calendar_windows(pages.month.store, "cal-a");
  EXPECT_TRUE(port->calendar_pages_need_update());
  run_loader();
  finish_load();
  ASSERT_EQ(loads(), 2u);
  ASSERT_FALSE(port->calendar_pages_need_update());
  // The list: a calendar added that no window covers yet.
  std::optional<SessionCalendarList> list = calendar_list_snapshot(pages.handles.session.cache);
  ASSERT_TRUE(list);
  list->own_calendars.push_back(VeltanStandIn::calendar_row("cal-b", 23));
  calendar_list_store(pages.handles.session.cache, *list);
  EXPECT_TRUE(port->calendar_pages_need_update());
  // Back to the list the windows cover: fresh again, then stale at the
  // windows' expiry, and with the clock set back before the answer.
  list->own_calendars.pop_back();
  calendar_list_store(pages.handles.session.cache, *list);
  EXPECT_FALSE(port->calendar_pages_need_update());
  offset = 599'000;
  EXPECT_FALSE(port->calendar_pages_need_update());
  offset = 601'000;
  EXPECT_TRUE(port->calendar_pages_need_update());
  offset = -1'000;
  EXPECT_TRUE(port->calendar_pages_need_update());
}

TEST_F(CalendarPagesLoad, NoWakeWithoutSignInListOrWhileALoadRuns) {
  // Signed out: nothing can start, no deadline, no update, whatever the time.
  credentials.reset();
  for (int minute = 0; minute < 10; ++minute, offset += 60'000) {
    EXPECT_FALSE(port->month_load_can_start());
    EXPECT_FALSE(port->calendar_pages_need_update());
    EXPECT_FALSE(port->calendar_page_next_refresh());
    run_loader();
  }
  EXPECT_EQ(standin.calls().size(), 0u);
  offset = 0;
  // Signed in without the calendar list: it cannot start either.
  credentials = session_credentials_clone();
  EXPECT_FALSE(port->month_load_can_start());
  load_calendar_list();
  EXPECT_TRUE(port->month_load_can_start());
  EXPECT_TRUE(port->calendar_pages_need_update());
  // A held load: no update until its result, then one.
  auto gate = start_held_load();
  EXPECT_FALSE(port->month_load_can_start());
  EXPECT_FALSE(port->calendar_pages_need_update());
  port->reload_calendar_windows();  // a change meanwhile waits for the result
  EXPECT_FALSE(port->calendar_pages_need_update());
  gate->release();
  finish_load();
  // The change asked for one more load, started as the first was taken.
  EXPECT_TRUE(pages.month.window_load->busy());
  finish_load();
  EXPECT_EQ(loads(), 2u);
  EXPECT_FALSE(port->calendar_pages_need_update());
  // A local change in flight holds every load.
  port->reload_calendar_windows();
  {
    auto ticket = qcal::calendar_store_begin_local_change(pages.month.store);
    EXPECT_FALSE(port->month_load_can_start());
    EXPECT_FALSE(port->calendar_pages_need_update());
  }
  EXPECT_TRUE(port->calendar_pages_need_update());
}

// The update that takes a load's result must reach the shown calendar
// page's frame check, or the rows stay undrawn until some input comes; the
// same for a tapped event and a scroll asked of the shown page.
TEST_F(CalendarPagesLoad, ATakenResultKeepsTheCheckTrueUntilTheShownMonthDrewIt) {
  add_event("e1", day_of(2026, 3, 15));
  month_shown = true;
  load_calendar_list();
  pages.month.seen_generation->set(qcal::calendar_store_generation(pages.month.store));
  run_loader();
  finish_load();
  EXPECT_TRUE(port->calendar_pages_need_update());
  month_shown = false;  // another page: nothing to draw, no wake
  EXPECT_FALSE(port->calendar_pages_need_update());
  month_shown = true;
  pages.month.seen_generation->set(qcal::calendar_store_generation(pages.month.store));
  EXPECT_FALSE(port->calendar_pages_need_update());
  EXPECT_EQ(events_in_march(), 1u);
  // The other calendar pages, each while it is shown: rows not drawn yet, a
  // scroll asked for, a tapped event waiting.
  month_shown = false;
  const std::uint64_t generation = qcal::calendar_store_generation(pages.month.store);
  for (auto [page, cells] : {std::pair{ShellPage::CalendarAgenda, &pages.agenda},
                             std::pair{ShellPage::CalendarDay, &pages.day},
                             std::pair{ShellPage::CalendarWeek, &pages.week}}) {
    SCOPED_TRACE(static_cast<int>(page));
    shown_page = page;
    EXPECT_TRUE(port->calendar_pages_need_update());
    cells->seen_generation->set(generation);
    EXPECT_FALSE(port->calendar_pages_need_update());
    cells->scroll_request->set(true);
    EXPECT_TRUE(port->calendar_pages_need_update());
    cells->scroll_request->set(false);
    cells->event_requests->set({EventOpenRequest{}});
    EXPECT_TRUE(port->calendar_pages_need_update());
    shown_page = ShellPage::Settings;
    EXPECT_FALSE(port->calendar_pages_need_update());
    cells->event_requests->set({});
  }
  shown_page = ShellPage::CalendarYear;
  EXPECT_TRUE(port->calendar_pages_need_update());
  pages.year.seen_generation->set(generation);
  EXPECT_FALSE(port->calendar_pages_need_update());
  pages.year.scroll_request->set(true);
  EXPECT_TRUE(port->calendar_pages_need_update());
  pages.year.scroll_request->set(false);
}

TEST_F(CalendarPagesLoad, FailuresWaitLongerAndTheNinthGivesUp) {
  load_calendar_list();
  utc = 1'800'000'000'000;
  struct Case {
    ServiceReply reply;
    std::vector<std::int64_t> waits;
  };
  const Case cases[] = {
      {ServiceReply::http_status(503), {5'000, 10'000, 20'000, 20'000}},
      {ServiceReply::http_status(429), {60'000, 120'000, 240'000, 240'000}},
  };
  for (const Case& c : cases) {
    pages.month.sync_progress->set({});
    port->reload_calendar_windows();
    for (std::int64_t wait : c.waits) {
      standin.push_reply("VAPI_LoadVeltanEventWindows", c.reply);
      const std::size_t before = loads();
      run_loader();
      finish_load();
      ASSERT_EQ(loads(), before + 1);
      ASSERT_EQ(port->calendar_page_next_refresh(), *utc + wait);
      // Not before its time, and not a frame earlier.
      *utc += wait - 1;
      EXPECT_FALSE(port->calendar_pages_need_update());
      run_loader();
      EXPECT_EQ(loads(), before + 1);
      *utc += 1;
      EXPECT_TRUE(port->calendar_pages_need_update());
    }
  }
  // The clock set back a day: the wait counts as over, loading goes on.
  standin.push_reply("VAPI_LoadVeltanEventWindows", ServiceReply::http_status(503));
  run_loader();
  finish_load();
  *utc -= 86'400'000;
  EXPECT_TRUE(port->calendar_pages_need_update());
  // Nine failures in a row: no more tries until a change asks again.
  for (int i = 0; i < 9; ++i) standin.push_reply("VAPI_LoadVeltanEventWindows", ServiceReply::http_status(503));
  pages.month.sync_progress->set({});
  for (int i = 0; i < 9; ++i) {
    *utc += 240'000;
    run_loader();
    finish_load();
  }
  EXPECT_TRUE(port->loader().gave_up);
  // Every failed load was told, retries and the last one alike.
  EXPECT_EQ(told.size(), 2 * 4 + 1 + 9u);
  EXPECT_TRUE(std::all_of(told.begin(), told.end(), [](const std::string& e) { return !e.empty(); }));
  *utc += 3'600'000;
  EXPECT_FALSE(port->calendar_pages_need_update());
  EXPECT_FALSE(port->calendar_page_next_refresh());
  port->reload_calendar_windows();
  EXPECT_TRUE(port->calendar_pages_need_update());
  // A refused sign-in or access stops without a retry and without a count,
  // until a new request.
  for (unsigned status : {401u, 403u}) {
    pages.month.sync_progress->set({});
    standin.push_reply("VAPI_LoadVeltanEventWindows", ServiceReply::http_status(status));
    run_loader();
    finish_load();
    EXPECT_EQ(pages.month.sync_progress->get().load_failures, 0u) << status;
    EXPECT_FALSE(port->calendar_page_next_refresh()) << status;
    *utc += 3'600'000;
    EXPECT_FALSE(port->calendar_pages_need_update()) << status;
    port->reload_calendar_windows();
    EXPECT_TRUE(port->calendar_pages_need_update()) << status;
  }
}

// A change tick asks for a sync: once, 200 ms after the request, at most
// once a second, never beside a running load; its report reloads the
// windows only when the feed carried a change.
TEST_F(CalendarPagesLoad, ATickSyncsOnceAfterItsWaitsAndReloadsWhatChanged) {
  add_event("e1", day_of(2026, 3, 15));
  load_calendar_list();
  // A tick while the load runs (its reply held): nothing before its result.
  auto gate = start_held_load();
  port->month_mutation_tick();
  EXPECT_FALSE(port->calendar_pages_need_update());
  gate->release();
  finish_load();
  ASSERT_EQ(loads(), 1u);
  auto syncs = [&] { return standin.calls_of("VAPI_SyncVeltan").size(); };
  auto finish_sync = [&] {
    wait_for_outcome(pages.month.sync_task, *test.waker);
    ASSERT_TRUE(port->calendar_pages_need_update());
    run_loader();
  };
  utc = qt::system_now_ms() + kMonthSyncSpacingMs;
  const std::int64_t t0 = *utc;
  run_loader();  // the tick's sync, now due, from the load's token
  EXPECT_TRUE(pages.month.sync_task->busy());
  finish_sync();
  ASSERT_EQ(syncs(), 1u);
  EXPECT_EQ(standin.calls_of("VAPI_SyncVeltan")[0].request->p3[0], "sync-1");
  EXPECT_EQ(loads(), 1u);  // nothing changed
  EXPECT_FALSE(port->calendar_pages_need_update());
  EXPECT_FALSE(port->calendar_page_next_refresh());

  // A change elsewhere; two ticks make one request, 200 ms later, and a
  // second after the last start.
  add_event("e2", day_of(2026, 3, 20));
  veltan.add_sync_change("cal-a", "event", "event_upsert", "e2");
  *utc += 100;
  port->month_mutation_tick();
  port->month_mutation_tick();
  EXPECT_EQ(port->calendar_page_next_refresh(), t0 + kMonthSyncSpacingMs);
  *utc = t0 + 300;
  EXPECT_FALSE(port->calendar_pages_need_update());
  run_loader();
  EXPECT_EQ(syncs(), 1u);
  *utc = t0 + kMonthSyncSpacingMs;
  EXPECT_TRUE(port->calendar_pages_need_update());
  run_loader();
  EXPECT_TRUE(pages.month.sync_task->busy());
  finish_sync();  // the report cleared the windows and reloads them
  EXPECT_EQ(syncs(), 2u);
  EXPECT_TRUE(pages.month.window_load->busy());
  finish_load();
  EXPECT_EQ(loads(), 2u);
  EXPECT_EQ(events_in_march(), 2u);
  EXPECT_EQ(syncs(), 2u);
}

TEST_F(CalendarPagesLoad, FailedSyncsBackOffStopOnAuthAndGiveUpAfterTheNinth) {
  veltan.clear_data();  // no calendars: after the first load no window is due, the sync alone runs
  load_calendar_list();
  run_loader();
  finish_load();
  utc = 1'900'000'000'000;
  auto syncs = [&] { return standin.calls_of("VAPI_SyncVeltan").size(); };
  auto fail_once = [&](ServiceReply reply) {
    standin.push_reply("VAPI_SyncVeltan", std::move(reply));
    run_loader();
    wait_for_outcome(pages.month.sync_task, *test.waker);
    run_loader();
  };
  port->month_mutation_tick();
  *utc += kMonthSyncSpacingMs;
  const std::int64_t waits[] = {5'000, 10'000, 20'000, 40'000, 80'000, 160'000, 320'000, 640'000};
  for (std::int64_t wait : waits) {
    const std::size_t before = syncs();
    fail_once(ServiceReply::http_status(503));
    ASSERT_EQ(syncs(), before + 1);
    ASSERT_EQ(port->calendar_page_next_refresh(), *utc + wait);
    *utc += wait - 1;
    EXPECT_FALSE(port->calendar_pages_need_update());
    *utc += 1;
    EXPECT_TRUE(port->calendar_pages_need_update());
  }
  // The ninth failure in a row gives up: no wake, no deadline.
  fail_once(ServiceReply::http_status(503));
  EXPECT_FALSE(port->calendar_pages_need_update());
  EXPECT_FALSE(port->calendar_page_next_refresh());
  // A new request starts over with the short wait.
  port->month_mutation_tick();
  *utc += kMonthSyncSpacingMs;
  EXPECT_TRUE(port->calendar_pages_need_update());
  fail_once(ServiceReply::http_status(503));
  EXPECT_EQ(port->calendar_page_next_refresh(), *utc + 5'000);
  // An authentication failure stops without a retry.
  *utc += 5'000;
  fail_once(ServiceReply::http_status(403));
  EXPECT_FALSE(port->calendar_page_next_refresh());
  EXPECT_FALSE(port->calendar_pages_need_update());
  EXPECT_EQ(pages.month.sync_progress->get().sync_failures, 1u);
}

// The program's failed-load dialog: one at a time, another once it closed,
// nothing without the window's overlays.
TEST(CalendarPagesLoadFailure, OneDialogAtATime) {
  const ov::OverlayHandles overlays = ov::app_runtime_new();
  qc::Controller c{qc::testing::kMetrics};
  bool window = false;
  const auto told = load_failure_dialog([&]() -> std::optional<ov::OverlayHandles> {
    if (!window) return std::nullopt;
    return overlays;
  });
  const auto open_dialogs = [&] {
    ov::overlay_runtime_frame_pass(overlays, c);
    std::lock_guard lock(overlays.runtime->m);
    return overlays.runtime->rt.stack.size();
  };
  told("no window yet");
  EXPECT_EQ(open_dialogs(), 0u);
  window = true;
  told("HTTP 503");
  EXPECT_EQ(open_dialogs(), 1u);
  told("HTTP 503");  // the retry failed while the dialog is up
  EXPECT_EQ(open_dialogs(), 1u);
  ov::overlay_dismiss_topmost(overlays);
  EXPECT_EQ(open_dialogs(), 0u);
  told("HTTP 503");
  EXPECT_EQ(open_dialogs(), 1u);
  ov::overlay_dismiss_topmost(overlays);
  EXPECT_EQ(open_dialogs(), 0u);
}

TEST(CalendarPagesWaits, RetryDelaysAndClockBack) {
  struct Case {
    std::uint32_t failures;
    bool throttled;
    std::int64_t delay;
  };
  for (const Case& c : {Case{1, false, 5'000}, Case{2, false, 10'000}, Case{3, false, 20'000}, Case{40, false, 20'000},
                        Case{1, true, 60'000}, Case{3, true, 240'000}, Case{4'000'000'000u, true, 240'000}})
    EXPECT_EQ(month_retry_delay_ms(c.failures, c.throttled), c.delay) << c.failures;
  EXPECT_FALSE(not_before_reached(10'000, 5'000, 9'999));
  EXPECT_TRUE(not_before_reached(10'000, 5'000, 10'000));
  EXPECT_FALSE(not_before_reached(10'000, 5'000, 5'000));   // exactly its delay ahead
  EXPECT_TRUE(not_before_reached(10'000, 5'000, 4'999));    // further: the clock went back
  EXPECT_TRUE(not_before_reached(INT64_MAX, 5'000, INT64_MIN));
}

// The sync report brings the calendar list and the store in line: a
// calendar turned free/busy, one added (the store resets and keeps its
// zone), one removed, a new working zone; a server behind the token is a
// failed sync.
TEST_F(CalendarPagesLoad, ASyncReportBringsTheCalendarsInLine) {
  add_event("e1", day_of(2026, 3, 15));
  load_calendar_list();
  run_loader();
  finish_load();
  utc = qt::system_now_ms() + kMonthSyncSpacingMs;
  std::shared_ptr<daxo::standin::ReplyGate> reload_gate;
  auto sync_with = [&](std::string status, veltan::Rows calendars, veltan::Rows scope = {}) {
    RObj r;
    r.req = "VAPI_SyncVeltan";
    r.p1 = "Success";
    r.p3 = {std::move(status), "v4:7", "", "", "0"};
    r.p5 = {std::move(scope), std::move(calendars)};
    standin.push_reply("VAPI_SyncVeltan", ServiceReply::envelope(r));
    port->month_sync_request();
    *utc += kMonthSyncSpacingMs;
    run_loader();
    wait_for_outcome(pages.month.sync_task, *test.waker);
    // The reload the report asks for is held, so the store shows the
    // report's own changes.
    reload_gate = start_held_load();
  };
  auto finish_reload = [&] {
    reload_gate->release();
    finish_load();
  };
  auto listed = [&] {
    std::vector<std::string> ids;
    auto list = calendar_list_snapshot(pages.handles.session.cache);
    for (const auto* rows : {&list->own_calendars, &list->shared_calendars})
      for (const auto& r : *rows) ids.push_back(r[0] + (rows == &list->own_calendars ? " own" : " shared"));
    return ids;
  };
  auto stored_role = [&](const std::string& id) {
    auto row = qcal::calendar_store_find_calendar(pages.month.store, id);
    return row ? (*row)[15] : std::string("(none)");
  };
  Row free_busy = VeltanStandIn::calendar_row("cal-a", 23);
  free_busy[15] = "FreeBusy";
  sync_with("scope_changed", {free_busy});
  EXPECT_EQ(stored_role("cal-a"), "FreeBusy");
  EXPECT_EQ(listed(), (std::vector<std::string>{"cal-a own"}));  // listed as before: its key was owned
  EXPECT_EQ(pages.month.sync_progress->get().sync_token, "v4:7");
  finish_reload();

  Row added = VeltanStandIn::calendar_row("cal-b", 23);
  added[3] = "user";
  added[4] = "U-1";  // the owner, in any case
  Row shared = VeltanStandIn::calendar_row("cal-s", 23);
  shared[15] = "reader";
  // The loads write the page's zone; this one is the store's until the
  // reload.
  qcal::calendar_store_set_display_time_zone(pages.month.store, "Asia/Tokyo");
  sync_with("scope_changed", {free_busy, added, shared});
  EXPECT_EQ(listed(), (std::vector<std::string>{"cal-a own", "cal-b own", "cal-s shared"}));
  EXPECT_EQ(stored_role("cal-s"), "reader");
  ASSERT_NE(qcal::calendar_display_time_zone(pages.month.store), nullptr);
  EXPECT_EQ(qt::time_zone_name(qcal::calendar_display_time_zone(pages.month.store)), "Asia/Tokyo");
  finish_reload();

  sync_with("", {}, {{"calendar_scope_removed", "cal-s"}});
  EXPECT_EQ(listed(), (std::vector<std::string>{"cal-a own", "cal-b own"}));
  EXPECT_EQ(stored_role("cal-s"), "(none)");
  finish_reload();

  // A server behind the token: a failure with the short wait.
  RObj behind;
  behind.req = "VAPI_SyncVeltan";
  behind.p1 = "Success";
  behind.p3 = {"server_behind", "v4:99", "", "", "1"};
  standin.push_reply("VAPI_SyncVeltan", ServiceReply::envelope(behind));
  const std::string token = pages.month.sync_progress->get().sync_token;
  port->month_sync_request();
  *utc += kMonthSyncSpacingMs;
  run_loader();
  wait_for_outcome(pages.month.sync_task, *test.waker);
  run_loader();
  EXPECT_EQ(pages.month.sync_progress->get().sync_token, token);
  EXPECT_EQ(port->calendar_page_next_refresh(), *utc + 5'000);
}

TEST(CalendarPageOperations, FloatRecordsTimePartsAndCellEdits) {
  FloatRecord a{7, {1, 2, 3, 4, 5, 6, 7, 8}, 1};
  FloatRecord b = a;
  EXPECT_TRUE(float_record_eq(a, b));
  b.values[3] = -0.0f;
  a.values[3] = 0.0f;
  EXPECT_TRUE(float_record_eq(a, b));
  a.values[0] = b.values[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(float_record_eq(a, a));  // NaN never equals
  b.values[0] = a.values[0] = 1;
  b.flag = 0;
  EXPECT_FALSE(float_record_eq(a, b));
  const std::vector<FloatRecord> one{a}, two{a, a};
  EXPECT_TRUE(float_records_eq(one, one));
  EXPECT_FALSE(float_records_eq(one, two));

  const qt::TimeZone* berlin = qt::find_time_zone("Europe/Berlin");
  ASSERT_NE(berlin, nullptr);
  EXPECT_EQ(local_date_time_parts(1752652800000, berlin), (LocalDateTimeParts{2025, 7, 16, 10, 0}));
  EXPECT_EQ(local_date_time_parts(-1, nullptr), (LocalDateTimeParts{1969, 12, 31, 23, 59}));
  // An instant the dates cannot hold is unreadable, never "now".
  EXPECT_FALSE(local_date_time_parts(INT64_MAX, berlin));
  EXPECT_FALSE(local_date_time_parts(INT64_MIN, berlin));
  EXPECT_EQ(date_parts(day_of(2024, 2, 29)), (LocalDateTimeParts{2024, 2, 29, 0, 0}));
  EXPECT_FALSE(date_parts(qt::max_day() + 1));

  CellHandle<std::string> text = make_cell<std::string>(std::string("v4:1"));
  set_text_if_not_empty(text, "");
  EXPECT_EQ(text->get(), "v4:1");
  set_text_if_not_empty(text, "v4:2");
  EXPECT_EQ(text->get(), "v4:2");
  auto ids = make_cell<MonthPageState::ChangedIds>(MonthPageState::ChangedIds{{"a", "b", "c", "b"}, 3});
  remove_changed_ids_if_revision(ids, 2, {"a"});
  EXPECT_EQ(ids->get().ids, (std::vector<std::string>{"a", "b", "c", "b"}));
  remove_changed_ids_if_revision(ids, 3, {"b", "x"});
  EXPECT_EQ(ids->get().ids, (std::vector<std::string>{"a", "c"}));

  // A widget's frame after the pending layout; none for an unknown widget.
  qc::Controller controller{qc::ViewportMetrics{800, 600, 1}};
  const qc::LayoutRect frame{{0.25f, -0.5f}, {1, 0.5f}};
  const qc::WidgetId root =
      qc::testing::mount(controller, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<qc::testing::TestWidget>("root")).first;
  const qc::WidgetId child =
      qc::testing::mount(controller, root, frame, std::make_unique<qc::testing::TestWidget>("child")).first;
  EXPECT_EQ(widget_frame_after_layout(controller, child), frame);
  EXPECT_FALSE(widget_frame_after_layout(controller, child + 1000));
}

// The load report: a page revision moved during the load loads again at
// once; windows still being prepared load again 3 s, then 6 s later; the
// changed events a settled load covered leave the list, and a load without
// a token keeps the page's token.
TEST_F(CalendarPagesLoad, ALoadReportSettlesTheRequestOrRepeatsIt) {
  add_event("e1", day_of(2026, 3, 15));
  load_calendar_list();
  auto gate = start_held_load();
  pages.month.revision->set(pages.month.revision->get() + 1);
  gate->release();
  finish_load();  // superseded by the revision: started again at once
  EXPECT_TRUE(pages.month.window_load->busy());
  finish_load();
  ASSERT_EQ(loads(), 2u);
  EXPECT_FALSE(port->calendar_pages_need_update());

  utc = qt::system_now_ms();
  pages.month.changed_ids->set({{"e1", "other"}, 5});
  veltan.set_projection("cal-a", "stale", "CURRENT");
  int version = 1;
  for (std::int64_t wait : {3'000, 6'000}) {
    veltan.set_calendar_version("cal-a", "v" + std::to_string(++version));  // a new window, not a reuse
    port->reload_calendar_windows();
    run_loader();
    finish_load();
    EXPECT_EQ(port->calendar_page_next_refresh(), *utc + wait);
    EXPECT_EQ(pages.month.changed_ids->get().ids, (std::vector<std::string>{"e1", "other"}));
  }
  veltan.set_projection("cal-a", "current");
  veltan.set_calendar_version("cal-a", "v9");
  veltan.set_sync_token_prefix("");
  const std::string token = pages.month.sync_progress->get().sync_token;
  ASSERT_FALSE(token.empty());
  *utc += 6'000;
  run_loader();
  finish_load();
  EXPECT_EQ(pages.month.sync_progress->get().load_failures, 0u);
  EXPECT_EQ(pages.month.sync_progress->get().sync_token, token);
  EXPECT_TRUE(pages.month.changed_ids->get().ids.empty());
  EXPECT_FALSE(port->calendar_page_next_refresh());

  // A calendar of the store that the load's windows leave out: the report
  // asks again after the back-off, not at every pass.
  veltan.set_calendar_version("cal-a", "v10");
  port->reload_calendar_windows();
  run_loader();
  wait_for_outcome(pages.month.window_load, *test.waker);
  std::vector<qcal::CalendarRow> calendars = qcal::calendar_store_calendar_rows(pages.month.store);
  calendars.push_back(qcal::testing_rows::calendar("cal-without-windows", "owner"));
  qcal::calendar_store_set_calendars(pages.month.store, calendars);
  const std::size_t before = loads();
  run_loader();
  EXPECT_EQ(port->calendar_page_next_refresh(), *utc + 3'000);
  run_loader();
  EXPECT_EQ(loads(), before);
  EXPECT_FALSE(port->calendar_pages_need_update());
}

// What a saved event does to the pages: its identity joins the changed ids
// (trimmed, moved to the end, the newest 64 kept, the revision raised); a
// raised page revision makes a load in flight stale and asks for another
// load even while the windows are fresh; the mutation tick is flag 1.
TEST_F(CalendarPagesLoad, ASavedEventRaisesTheRevisionAndLoadsAgain) {
  remember_changed_event(pages.month, "  ");
  EXPECT_EQ(pages.month.changed_ids->get(), (MonthPageState::ChangedIds{}));
  remember_changed_event(pages.month, " a ");
  remember_changed_event(pages.month, "b");
  remember_changed_event(pages.month, "a");
  EXPECT_EQ(pages.month.changed_ids->get(), (MonthPageState::ChangedIds{{"b", "a"}, 3}));
  for (int i = 0; i < 70; ++i) remember_changed_event(pages.month, "id-" + std::to_string(i));
  const MonthPageState::ChangedIds kept = pages.month.changed_ids->get();
  ASSERT_EQ(kept.ids.size(), kChangedEventIdsKept);
  EXPECT_EQ(kept.ids.front(), "id-6");
  EXPECT_EQ(kept.ids.back(), "id-69");
  EXPECT_EQ(kept.revision, 73u);

  add_event("e1", day_of(2026, 3, 15));
  load_calendar_list();
  run_loader();
  finish_load();
  ASSERT_EQ(loads(), 1u);
  EXPECT_FALSE(port->calendar_pages_need_update());  // fresh windows: nothing to do
  // A raise while a load runs: that load comes back stale and runs again.
  const std::uint64_t revision = pages.month.revision->get();
  bump_view_revision_and_refresh(pages.month);
  EXPECT_EQ(pages.month.revision->get(), revision + 1);
  EXPECT_TRUE(port->calendar_pages_need_update());
  auto gate = start_held_load();
  bump_view_revision_and_refresh(pages.month);
  gate->release();
  finish_load();
  EXPECT_TRUE(pages.month.window_load->busy());
  finish_load();
  EXPECT_EQ(loads(), 3u);
  EXPECT_FALSE(port->calendar_pages_need_update());
  // The revision stops at its largest value.
  pages.month.revision->set(std::numeric_limits<std::uint64_t>::max());
  bump_view_revision_and_refresh(pages.month);
  EXPECT_EQ(pages.month.revision->get(), std::numeric_limits<std::uint64_t>::max());

  EXPECT_FALSE(pages.handles.calendar_change_follow_up->load());
  host_month_mutation_tick(pages.handles);
  EXPECT_TRUE(pages.handles.calendar_change_follow_up->load());
}

// Five moves in 150 ms out of the loaded months load once, 200 ms after the
// first move, for the month the moves ended on; going back to a month
// whose windows are still current loads nothing.
TEST_F(CalendarPagesLoad, QuickMovesLoadOnceForTheLastMonth) {
  pages.month.selected_month->set(day_of(2026, 3, 1));
  load_calendar_list();
  run_loader();
  finish_load();
  ASSERT_EQ(loads(), 1u);
  utc = qt::system_now_ms();
  const std::int64_t t0 = *utc;
  pages.month.selected_month->set(day_of(2026, 8, 1));
  EXPECT_TRUE(port->calendar_pages_need_update());  // the host wakes for the move
  for (unsigned month = 8; month <= 12; ++month) {
    pages.month.selected_month->set(day_of(2026, month, 1));
    run_loader();
    EXPECT_EQ(loads(), 1u);
    *utc += 30;
  }
  EXPECT_EQ(port->calendar_page_next_refresh(), t0 + kMonthLoadDebounceMs);
  *utc = t0 + kMonthLoadDebounceMs - 1;
  EXPECT_FALSE(port->calendar_pages_need_update());
  *utc = t0 + kMonthLoadDebounceMs;
  EXPECT_TRUE(port->calendar_pages_need_update());
  run_loader();
  finish_load();
  ASSERT_EQ(loads(), 2u);
  // The window around December: October to February.
  const auto request = *standin.calls_of("VAPI_LoadVeltanEventWindows")[1].request;
  ASSERT_EQ(request.p4.size(), 5u);
  const qt::TimeZone* zone = qt::local_time_zone();
  EXPECT_EQ(request.p4[0][1], std::to_string(*qt::local_midnight_in_zone(day_of(2026, 10, 1), zone)));
  // Back to March as Today does it (the month set, the loading restarted):
  // the first load's months are still current, so nothing is asked; once
  // they are older than the freshness span the same restart loads.
  pages.month.selected_month->set(day_of(2026, 3, 1));
  port->restart_month_loading();
  run_loader();
  *utc += kMonthLoadDebounceMs;
  run_loader();
  EXPECT_EQ(loads(), 2u);
  EXPECT_FALSE(port->calendar_pages_need_update());
  *utc += kMonthWindowFreshMs + 1'000;
  port->restart_month_loading();
  EXPECT_TRUE(port->calendar_pages_need_update());
  run_loader();
  EXPECT_TRUE(pages.month.window_load->busy());
  finish_load();
}

// On any page the host runs the loader whenever the check asks for it: a
// due sync, its report and stale windows are served, so the check falls
// back to false instead of waking every frame.
TEST_F(CalendarPagesLoad, TheHostServesEveryTrueCheckOnAnyPage) {
  load_calendar_list();
  run_loader();
  finish_load();
  month_shown = false;  // another page
  auto host_step = [&] { return month_window_loader_step(pages.month, *port); };
  EXPECT_FALSE(port->calendar_pages_need_update());
  EXPECT_FALSE(host_step());

  // Each task's reply is held while the check is read, so a quick answer
  // cannot stand in for the running task.
  auto sync_gate = std::make_shared<daxo::standin::ReplyGate>();
  veltan.hold_after_apply("VAPI_SyncVeltan", sync_gate);
  port->month_sync_request();
  offset = kMonthSyncSpacingMs;
  ASSERT_TRUE(port->calendar_pages_need_update());
  EXPECT_TRUE(host_step());
  ASSERT_TRUE(sync_gate->wait_until_held());
  EXPECT_TRUE(pages.month.sync_task->busy());
  EXPECT_FALSE(port->calendar_pages_need_update());
  sync_gate->release();
  wait_for_outcome(pages.month.sync_task, *test.waker);
  ASSERT_TRUE(port->calendar_pages_need_update());
  EXPECT_TRUE(host_step());
  EXPECT_FALSE(port->calendar_pages_need_update());

  auto load_gate = std::make_shared<daxo::standin::ReplyGate>();
  veltan.hold_after_apply("VAPI_LoadVeltanEventWindows", load_gate);
  offset = 601'000;  // the windows went stale
  ASSERT_TRUE(port->calendar_pages_need_update());
  EXPECT_TRUE(host_step());
  ASSERT_TRUE(load_gate->wait_until_held());
  EXPECT_TRUE(pages.month.window_load->busy());
  EXPECT_FALSE(port->calendar_pages_need_update());
  load_gate->release();
  wait_for_outcome(pages.month.window_load, *test.waker);
  offset = 0;  // the engine stamps the windows with the system clock
  EXPECT_TRUE(host_step());
  EXPECT_FALSE(port->calendar_pages_need_update());
  EXPECT_FALSE(host_step());
}

// An account switch while a load of the old account is held: its rows never
// reach the store, and the new account registers its sync client although
// the device's client key is the same.
TEST_F(CalendarPagesLoad, AnAccountSwitchDuringALoadLeavesNoRowOfTheOldAccount) {
  add_event("old-1", day_of(2026, 3, 15));
  load_calendar_list();
  auto gate = start_held_load();

  PageResetHooks hooks;
  hooks.month_sync = [this] { port->reset_for_account_change(); };
  reset_page_states_for_account_change(pages, hooks);
  const auto wakes = test.waker->wakes();
  gate->release();
  // The old run ends (or, wrongly, writes and wakes) before this returns.
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 1));
  EXPECT_EQ(events_in_march(), 0u);

  // The next account: its list, its load, its own registration.
  veltan.clear_data();
  veltan.set_session("u-2", "tok-2");
  Row calendar = VeltanStandIn::calendar_row("cal-b", 23);
  calendar[15] = "owner";
  veltan.add_calendar(std::move(calendar));
  Row row = VeltanStandIn::event_row("new-1", "cal-b", "New");
  row[9] = std::to_string(ms_of_day(day_of(2026, 3, 16)) + 9 * 3'600'000);
  row[10] = std::to_string(ms_of_day(day_of(2026, 3, 16)) + 10 * 3'600'000);
  veltan.add_event(std::move(row));
  sign_in("u-2", "tok-2");
  owner = "u-2";
  credentials = session_credentials_clone();
  session_cache_note_session(pages.handles.session.cache, true, "u-2", true);
  load_calendar_list();
  run_loader();
  finish_load();
  EXPECT_EQ(events_in_march(), 1u);
  EXPECT_TRUE(qcal::calendar_store_find_event_row(pages.month.store, "new-1"));
  EXPECT_FALSE(qcal::calendar_store_find_event_row(pages.month.store, "old-1"));
  EXPECT_EQ(standin.calls_of("VAPI_RegisterVeltanSyncClient").size(), 2u);
}

}  // namespace
}  // namespace daxo_app_shared::host
