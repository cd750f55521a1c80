// Deleting from the event view against the calendar service stand-in holding
// the demo account's data: the real month loader and sync engine, the real
// deletion tasks and the host's taking of their outcome, then the reload.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "demo/demo_seed.hpp"
#include "host/app/account_data.hpp"
#include "host/app/calendar_pages.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "shell/dialogs/event_handoff/event_delete.hpp"

namespace daxo_app_shared::shell::handoff {
namespace {

namespace qt = daxo::quorrel_time;
namespace qc = daxo::quorrel_controller;
namespace demo = daxo::standin::demo;
using veltan::Row;

std::int64_t day_of(int y, unsigned m, unsigned d) { return *qt::days_from_civil(y, m, d); }

// The demo account as the stand-in program seeds it for Monday 28 December
// 2026 in UTC: four calendars (the last shared, read only) and the weekly
// "Weekly planning" series in the first, from 21 December.
class DemoDelete : public veltan::testing::VeltanSession {
 protected:
  host::PageStates pages = host::page_states_new(qcal::CalendarStore{});
  std::optional<zrcore::SessionCredentials> credentials;
  std::shared_ptr<host::CalendarPages> port;
  ov::OverlayHandles overlays = ov::app_runtime_new();
  EventDialogHandles handles;
  host::FlagHandle tick = std::make_shared<std::atomic<bool>>(false);
  demo::SeededData data;

  void SetUp() override {
    VeltanSession::SetUp();
    auto seed = demo::parse_seed(demo::builtin_seed_text());
    ASSERT_TRUE(seed.ok());
    auto seeded = demo::expand_seed(*seed, day_of(2026, 12, 28), qt::find_time_zone("UTC"));
    ASSERT_TRUE(seeded.ok()) << seeded.error().to_string();
    data = std::move(seeded).value();
    for (const Row& r : data.calendars) veltan.add_calendar(r);
    for (const Row& r : data.shared_calendars) veltan.add_shared_calendar(r);
    for (const Row& r : data.events) veltan.add_event(r);
    // The account's zone is the seed's, whatever the machine's (the pages
    // fall back to the machine's zone without one).
    veltan.set_working_time_zone({"account", "UTC"});
    credentials = session_credentials_clone();
    veltan::sync_client_registry().set(std::nullopt);
    host::CalendarPagesPorts ports;
    ports.ready_session_credentials = [this] { return credentials; };
    ports.client_id = [] { return std::string("device-1"); };
    ports.current_session_user_key = [] { return std::string("u-1"); };
    ports.shown_page = [] { return std::optional(ShellPage::CalendarMonth); };
    ports.utc_ms = [] { return qt::system_now_ms(); };
    ports.start_calendar_list = [job = host::calendar_service_session_calendars_job()](
                                    const host::SessionGroup& group, zrcore::SessionCredentials c) {
      (void)host::start_session_calendars_load(group, std::move(c), qc::Instant{100, 0}, job);
    };
    port = std::make_shared<host::CalendarPages>(pages, std::move(ports));
    pages.month.selected_month->set(day_of(2026, 12, 1));
    host::session_cache_note_session(pages.handles.session.cache, true, "u-1", true);

    handles.month = pages.month;
    handles.calendar_list = pages.handles.session.cache;
    handles.ready_session = [this] { return credentials; };
    handles.month_mutation_tick = tick;
    handles.delete_event = event_delete_task;

    port->calendar_window_loader_run(host::ShellPage::CalendarMonth);
    host::wait_for_outcome(pages.handles.session.session_calendars, *test.waker);
    ASSERT_TRUE(host::take_session_calendars_result(pages.handles.session, qc::Instant{101, 0}, qt::system_now_ms()));
    load();
  }
  void TearDown() override {
    client_task_slot_reset(*pages.month.deletion);
    VeltanSession::TearDown();
  }

  // Runs the loader until the shown month's windows are in.
  void load() {
    const std::size_t before = loads();
    port->calendar_window_loader_run(host::ShellPage::CalendarMonth);
    ASSERT_GT(loads() + (pages.month.window_load->busy() ? 1 : 0), before) << "no load started";
    host::wait_for_outcome(pages.month.window_load, *test.waker);
    port->calendar_window_loader_run(host::ShellPage::CalendarMonth);
  }
  std::size_t loads() { return standin.calls_of("VAPI_LoadVeltanEventWindows").size(); }

  // The store's rows titled `title`, by their first local day.
  std::vector<std::int64_t> days_of(std::string_view title) {
    std::vector<std::int64_t> days;
    for (std::int64_t day = day_of(2026, 12, 1); day < day_of(2027, 1, 1); ++day)
      for (const auto& item : qcal::query_event_rows_by_day_key_range(pages.month.store, day, day))
        if (item.event_id)
          if (auto row = qcal::calendar_store_find_event_row(pages.month.store, *item.event_id);
              row && qcal::row_column(row->row, 6) == title)
            days.push_back(day);
    return days;
  }
  // The stored row of `title` on `day`.
  std::string id_on(std::string_view title, std::int64_t day) {
    for (const auto& item : qcal::query_event_rows_by_day_key_range(pages.month.store, day, day))
      if (item.event_id)
        if (auto row = qcal::calendar_store_find_event_row(pages.month.store, *item.event_id);
            row && qcal::row_column(row->row, 6) == title)
          return std::string(qcal::row_column(row->row, 0));
    return {};
  }
  std::size_t served_rows_titled(std::string_view title) {
    std::size_t n = 0;
    for (const Row& r : veltan.events())
      if (r[6] == title && r[24] != "cancelled") ++n;
    return n;
  }
  std::size_t served_rows_named(std::string_view title) {
    std::size_t n = 0;
    for (const Row& r : veltan.events())
      if (r[6] == title) ++n;
    return n;
  }
  host::RepeatingDeleteAction scoped(std::string id, RecurringEditScope scope) {
    host::RepeatingDeleteAction action;
    action.event_id = std::move(id);
    action.store = pages.month.store;
    action.slot = pages.month.deletion;
    action.session = handles.ready_session;
    *action.scope = scope;
    return action;
  }
  // Takes the finished deletion as the host does, then reloads.
  void finish_delete() {
    host::wait_for_outcome(pages.month.deletion, *test.waker);
    ASSERT_TRUE(take_event_delete_result(handles, overlays));
    EXPECT_FALSE(qcal::calendar_store_has_local_changes(pages.month.store));
    // An outcome that removed its rows keeps the windows; the month sync its
    // tick asks for reloads them.
    if (!qcal::calendar_store_loaded_windows(pages.month.store).empty()) {
      EXPECT_TRUE(tick->exchange(false));
      qcal::calendar_store_clear_windows(pages.month.store);
    }
    load();
  }
};

// One occurrence of a weekly series deleted from its view: the other
// occurrences, the series' own first one among them, stay shown, also after
// a later reload of the windows.
TEST_F(DemoDelete, ThisEventOfAWeeklySeriesKeepsTheOtherOccurrences) {
  const std::vector<std::int64_t> weekly = {day_of(2026, 12, 21), day_of(2026, 12, 28)};
  ASSERT_EQ(days_of("Weekly planning"), weekly);
  const std::string tapped = id_on("Weekly planning", day_of(2026, 12, 28));
  ASSERT_FALSE(tapped.empty());

  host::RepeatingDeleteAction action;
  action.event_id = tapped;
  action.store = pages.month.store;
  action.slot = pages.month.deletion;
  action.session = handles.ready_session;
  *action.scope = RecurringEditScope::ThisEvent;
  host::confirm_repeating_event_delete(action, overlays, 0);
  finish_delete();
  EXPECT_EQ(served_rows_titled("Weekly planning"), 5u);
  EXPECT_EQ(days_of("Weekly planning"), std::vector<std::int64_t>{day_of(2026, 12, 21)});
  // Another load of the same windows (the service answers "reuse").
  qcal::calendar_store_clear_windows(pages.month.store);
  load();
  EXPECT_EQ(days_of("Weekly planning"), std::vector<std::int64_t>{day_of(2026, 12, 21)});
}

// A single event deleted from the view: its row goes at once, before any
// reload, and the service no longer has it.
TEST_F(DemoDelete, APlainDeleteRemovesTheRowAtOnce) {
  const std::string id = id_on("Stand-up", day_of(2026, 12, 28));
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(start_event_delete_from_view(handles, id, std::string(qcal::row_column(
                                                            qcal::calendar_store_find_event_row(pages.month.store, id)->row, 1)))
                  .ok());
  host::wait_for_outcome(pages.month.deletion, *test.waker);
  ASSERT_TRUE(take_event_delete_result(handles, overlays));
  EXPECT_TRUE(days_of("Stand-up").empty());
  EXPECT_FALSE(qcal::calendar_store_has_local_changes(pages.month.store));
  EXPECT_EQ(served_rows_named("Stand-up"), 0u);
  EXPECT_EQ(standin.calls_of("VAPI_DeleteEvent").size(), 1u);
  qcal::calendar_store_clear_windows(pages.month.store);
  load();
  EXPECT_TRUE(days_of("Stand-up").empty());
}

// The three scopes of the 28 December occurrence: what the store shows for
// December after the reload, and the one change each sends.
struct ScopeCase {
  RecurringEditScope scope;
  const char* operation;
  std::vector<std::int64_t> december;
  std::size_t served;  // series rows the service still shows
};
class DemoDeleteScope : public DemoDelete, public ::testing::WithParamInterface<ScopeCase> {};

TEST_P(DemoDeleteScope, DeletesItsOccurrences) {
  const ScopeCase& k = GetParam();
  host::confirm_repeating_event_delete(scoped(id_on("Weekly planning", day_of(2026, 12, 28)), k.scope), overlays, 0);
  finish_delete();
  EXPECT_EQ(standin.calls_of(k.operation).size(), 1u);
  EXPECT_EQ(days_of("Weekly planning"), k.december);
  EXPECT_EQ(served_rows_titled("Weekly planning"), k.served);
}

INSTANTIATE_TEST_SUITE_P(
    Scopes, DemoDeleteScope,
    ::testing::Values(ScopeCase{RecurringEditScope::ThisEvent, "VAPI_CreateRecurrenceException",
                                {day_of(2026, 12, 21)}, 5},
                      ScopeCase{RecurringEditScope::ThisAndFollowing, "VAPI_DeleteRecurringFollowing",
                                {day_of(2026, 12, 21)}, 1},
                      ScopeCase{RecurringEditScope::AllEvents, "VAPI_DeleteEvent", {}, 0}));

// A second delete while the first runs is refused with "task already in
// progress"; the first completes and its change is the only one.
TEST_F(DemoDelete, ASecondDeleteWhileOneRunsIsRefused) {
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  veltan.hold_after_apply("VAPI_DeleteEvent", gate);
  const std::string first = id_on("Stand-up", day_of(2026, 12, 28));
  const std::string second = id_on("Design review", day_of(2026, 12, 28));
  ASSERT_TRUE(start_event_delete_from_view(handles, first, "").ok());
  ASSERT_TRUE(gate->wait_until_held());
  const daxo::Status refused = start_event_delete_from_view(handles, second, "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), ui_text(TextId{13, 30}));
  gate->release();
  finish_delete();
  EXPECT_TRUE(days_of("Stand-up").empty());
  EXPECT_FALSE(days_of("Design review").empty());
  EXPECT_EQ(standin.calls_of("VAPI_DeleteEvent").size(), 1u);
}

// A deletion whose slot is reset meanwhile (an account change): its late
// result is dropped, and the store's local change goes with it.
TEST_F(DemoDelete, AStaleResultIsDroppedWithItsLocalChange) {
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  veltan.hold_after_apply("VAPI_DeleteEvent", gate);
  ASSERT_TRUE(start_event_delete_from_view(handles, id_on("Stand-up", day_of(2026, 12, 28)), "").ok());
  ASSERT_TRUE(gate->wait_until_held());
  EXPECT_TRUE(qcal::calendar_store_has_local_changes(pages.month.store));
  client_task_slot_reset(*pages.month.deletion);
  gate->release();
  while (qcal::calendar_store_has_local_changes(pages.month.store)) std::this_thread::yield();
  EXPECT_FALSE(pages.month.deletion->has_outcome());
  EXPECT_FALSE(take_event_delete_result(handles, overlays));
  EXPECT_FALSE(days_of("Stand-up").empty());  // until the next load
}

}  // namespace
}  // namespace daxo_app_shared::shell::handoff
