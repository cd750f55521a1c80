// The host's handles and page states: sharing, pending work, the
// account-change reset and the calendar pages' Today actions.
#include "host/app/page_states.hpp"

#include <gtest/gtest.h>

#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::host {
namespace {

namespace qt = daxo::quorrel_time;
using daxo::async::Task;
using shell::ShellPage;

class PageStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_native_services(test.services);
    account_has_no_calendars().store(false);
    account_has_no_calendars_changed().store(false);
  }
  void TearDown() override { clear_native_services(); }
  daxo::standin::TestNativeServices test;
  PageStates pages = page_states_new(qcal::CalendarStore{});
};

template <class T>
Task<daxo::Result<T>> gated(daxo::async::OneshotReceiver<T> rx) {
  std::optional<T> v = co_await std::move(rx);
  if (!v) co_return daxo::make_error_static("gate dropped");
  co_return std::move(*v);
}

std::vector<long> use_counts(const HostHandles& h) {
  return {h.calendar_visibility.use_count(), h.calendar_change_follow_up.use_count(),
          h.external_calendar_reload.use_count(), h.session.session_calendars.use_count(),
          h.session.header_profile.use_count(), h.session.profile_image.use_count(),
          h.session.cache.use_count(), h.session.session_calendars_pending_owner.use_count(),
          h.session.header_profile_pending_owner.use_count(), h.session.profile_image_download_key.use_count(), h.store.shared_state().use_count(),
          h.calendar_action.use_count(), h.external_calendars.use_count(), h.external_calendar_owner.use_count(),
          h.dialog_value.use_count(), h.dialog_text.use_count()};
}

TEST_F(PageStatesTest, ClonesShareEveryHandleAndDroppingOneRestoresTheCounts) {
  const HostHandles& h = pages.handles;
  const std::vector<long> before = use_counts(h);
  {
    HostHandles copy = host_handles_clone(h);
    std::vector<long> during = use_counts(h);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(during[i], before[i] + 1) << "handle " << i;
    // A dialog's copy writes the host's own cells.
    copy.calendar_visibility->set(CalendarVisibility{"uuid-a", {{"cal-1", true}}});
    copy.calendar_change_follow_up->store(true);
    EXPECT_EQ(h.calendar_visibility->get().owner, "uuid-a");
  }
  EXPECT_EQ(use_counts(h), before);
}

TEST_F(PageStatesTest, PendingWorkOfTheBundle) {
  // Each source alone makes the bundle report work; none makes it idle.
  struct Row {
    const char* name;
    std::function<void(const HostHandles&)> set;
  };
  const Row rows[] = {
      {"session calendars", [](const HostHandles& h) {
         h.session.session_calendars->completed.emplace(
             ClientTaskSlot<SessionCalendarList>::Completed{SessionCalendarList{}, 0});
       }},
      {"header profile", [](const HostHandles& h) {
         h.session.header_profile->completed.emplace(
             ClientTaskSlot<HeaderProfileResult>::Completed{HeaderProfileResult{}, 0});
       }},
      {"profile image", [](const HostHandles& h) {
         h.session.profile_image->completed.emplace(ClientTaskSlot<ProfileImage>::Completed{ProfileImage{}, 0});
       }},
      {"calendar action", [](const HostHandles& h) {
         h.calendar_action->completed.emplace(
             ClientTaskSlot<veltan::CalendarTaskOutcome>::Completed{veltan::CalendarTaskOutcome{}, 0});
       }},
      {"flag 1", [](const HostHandles& h) { h.calendar_change_follow_up->store(true); }},
      {"flag 2", [](const HostHandles& h) { h.external_calendar_reload->store(true); }},
  };
  for (const Row& r : rows) {
    PageStates fresh = page_states_new(qcal::CalendarStore{});
    EXPECT_FALSE(host_handles_have_work(fresh.handles)) << r.name;
    r.set(fresh.handles);
    EXPECT_TRUE(host_handles_have_work(fresh.handles)) << r.name;
  }
  // A running task is no work for the UI yet.
  pages.handles.session.session_calendars->in_flight = true;
  EXPECT_FALSE(session_group_has_result(pages.handles.session));
}

TEST_F(PageStatesTest, AccountChangeDropsTheOldAccountsLateResultsAndData) {
  HostHandles& h = pages.handles;
  HostHandles dialog_copy = host_handles_clone(h);  // held by a dialog across the change
  // A calendar list load for account A is running when the account changes.
  auto [tx, rx] = daxo::async::oneshot<SessionCalendarList>();
  ASSERT_TRUE(spawn_client_task<SessionCalendarList>(h.session.session_calendars, "Loading session calendars...",
                                                     gated<SessionCalendarList>(std::move(rx)))
                  .ok());
  {
    std::lock_guard g(h.session.cache->lock);
    h.session.cache->value.session_present = true;
    h.session.cache->value.session_user_uuid = "uuid-a";
    h.session.cache->value.settled_image_keys.insert("pic-a");
    h.session.cache->value.calendar_list = SessionCalendarList{"uuid-a", {{"cal-a"}}, {}, std::nullopt};
  }
  h.calendar_visibility->set(CalendarVisibility{"uuid-a", {{"cal-a", false}}});
  h.calendar_change_follow_up->store(true);
  h.external_calendar_reload->store(true);
  account_has_no_calendars().store(true);
  qcal::calendar_store_set_calendars(h.store, {{"cal-a"}});

  host_handles_reset_calendar_state(h);
  reset_page_states_for_account_change(pages, PageResetHooks{});

  EXPECT_TRUE(dialog_copy.calendar_visibility->get().owner.empty());
  EXPECT_TRUE(dialog_copy.calendar_visibility->get().shown.empty());
  EXPECT_FALSE(dialog_copy.calendar_change_follow_up->load());
  EXPECT_FALSE(dialog_copy.external_calendar_reload->load());
  SessionCache cache = dialog_copy.session.cache->get();
  EXPECT_FALSE(cache.session_present);
  EXPECT_FALSE(cache.calendar_list.has_value());
  EXPECT_TRUE(cache.settled_image_keys.empty());
  EXPECT_FALSE(account_has_no_calendars().load());
  EXPECT_TRUE(account_has_no_calendars_changed().load());
  EXPECT_TRUE(qcal::calendar_store_calendar_rows(h.store).empty());

  // A's list arrives late: dropped, nothing left for the UI.
  const std::size_t wakes = test.waker->wakes();
  tx.send(SessionCalendarList{"uuid-a", {{"cal-a"}}, {}, std::nullopt});
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 1));
  EXPECT_FALSE(host_handles_have_work(h));
  EXPECT_FALSE(shared_status_snapshot(*h.session.session_calendars).in_flight);
}

TEST_F(PageStatesTest, FlagChangeIsRaisedOnlyWhenTheNoCalendarsFlagWasSet) {
  client_session_group_reset(pages.handles.session);
  EXPECT_FALSE(account_has_no_calendars_changed().load());
  // An idle group's reset asks for no wake-up of its own.
  EXPECT_EQ(test.waker->wakes(), 0u);
}

TEST_F(PageStatesTest, CalendarPagesReturnToTheirFirstValuesAndHooksRunInOrder) {
  MonthPageState& m = pages.month;
  m.density_window->set(MonthPageState::DensityWindow{45, 7});
  m.commands->set({MonthPageCommand{0, 0}, MonthPageCommand{3, 9}});
  m.selected_day->set(700000);
  m.seen_generation->set(12);
  m.event_requests->set({"ev-1"});
  m.loading->set(MonthPageState::Loading{true, qc::Instant{5, 0}, 3, -1, true});
  // The calendar pages' cells hold the old account's sync and changes.
  m.sync_progress->set(MonthPageState::SyncProgress{"token-a", 2, 5, "key-a"});
  m.changed_ids->set(MonthPageState::ChangedIds{{"ev-1", "ev-2"}, 9});
  m.load_label->set("Loading March…");
  // The month view holds a press, a tap, a range and a drag of the old account.
  m.view_state->with([](qcal::MonthViewStateData& d) {
    d.press_started = qc::Instant{5, 0};
    d.pressed_day = 700001;
    d.drag_offset = {12.5f, 3.0f};
    d.pending_tap = qcal::PendingDayTap{700002, {}};
    d.double_tapped_day = 700002;
    d.range_start = 700001;
    d.confirmed_range = {700001, 700004};
    d.range_enabled = true;
    d.published_months = qcal::VisibleMonths{700000, 699990, 700020};
  });
  {
    // A month load and a deletion of the old account are still running.
    std::lock_guard g(m.window_load->lock);
    m.window_load->in_flight = true;
  }
  {
    std::lock_guard g(m.deletion->lock);
    m.deletion->in_flight = true;
  }
  {
    // So is the check of A's unconfirmed calendar change.
    std::lock_guard g(m.saved_change->lock);
    m.saved_change->in_flight = true;
  }
  m.checked_owner->set("uuid-a");
  pages.agenda.view_state->with([](qcal::MonthViewStateData& d) { d.double_tapped_day = 700005; });
  pages.day.selected_day->set(700003);
  for (const CalendarPageCells* c : {&pages.agenda, &pages.day, &pages.week}) {
    c->scroll_request->set(true);
    c->event_requests->set({"ev-2"});
    c->seen_generation->set(4);
  }
  pages.year.scroll_request->set(true);
  pages.year.seen_generation->set(4);

  std::vector<std::string> order;
  auto hook = [&order](const char* name) { return [&order, name] { order.push_back(name); }; };
  auto in_flight = [](const auto& slot) { return shared_status_snapshot(*slot).in_flight; };
  PageResetHooks hooks{hook("export"),   hook("notifications"), hook("reminders"), hook("habit_detail"),
                       hook("wellbeing_job"), hook("wellbeing_controller"), hook("profile"),
                       hook("peer_profile"), hook("contacts"), hook("settings"), hook("posts"),
                       {}, {}, {}};
  // The owners' month slots sit between the month page's own slots: each
  // fake records which of those were already reset when it ran.
  hooks.edit_handoff = [&] {
    order.push_back(std::string("edit_handoff") + (in_flight(m.window_load) ? " before load" : "") +
                    (in_flight(m.deletion) ? "" : " after deletion"));
  };
  hooks.event_change_results = [&] {
    order.push_back(std::string("event_changes") + (in_flight(m.deletion) ? "" : " after deletion"));
  };
  // Everything the calendar pages keep after the month sync is still the old
  // account's when the sync's owner resets it.
  hooks.month_sync = [&] {
    order.push_back(std::string("month_sync") + (in_flight(m.saved_change) ? " before saved change" : "") +
                    (m.checked_owner->get() ? " before owner" : "") +
                    (m.commands->get().empty() ? " after commands" : "") +
                    (m.sync_progress->get() == MonthPageState::SyncProgress{} ? " after sync progress" : "") +
                    (m.view_refresh->get().refresh ? " after view refresh" : "") +
                    (m.changed_ids->get().ids.empty() ? " after changed ids" : "") +
                    (m.load_label->get() ? "" : " after load label"));
  };
  reset_page_states_for_account_change(pages, hooks);

  EXPECT_EQ(order, (std::vector<std::string>{"export", "edit_handoff", "event_changes", "month_sync",
                                             "notifications", "reminders", "habit_detail", "wellbeing_job",
                                             "wellbeing_controller", "profile", "peer_profile", "contacts",
                                             "settings", "posts"}));
  EXPECT_FALSE(in_flight(m.saved_change));
  EXPECT_FALSE(m.checked_owner->get().has_value());
  EXPECT_EQ(m.density_window->get(), (MonthPageState::DensityWindow{200, 2}));
  EXPECT_TRUE(m.commands->get().empty());
  EXPECT_FALSE(m.selected_day->get().has_value());
  EXPECT_EQ(m.seen_generation->get(), kUnseenGeneration);
  EXPECT_TRUE(m.event_requests->get().empty());
  EXPECT_FALSE(m.loading->get().loading);
  EXPECT_EQ(m.loading->get().auth_failures, 0u);
  EXPECT_EQ(m.revision->get(), 1u);
  EXPECT_EQ(m.sync_progress->get(), MonthPageState::SyncProgress{});
  EXPECT_FALSE(m.loading->get().recovery_running);
  EXPECT_EQ(m.changed_ids->get(), MonthPageState::ChangedIds{});
  EXPECT_FALSE(m.load_label->get().has_value());
  // Both view states the recovery refreshes re-read their data.
  EXPECT_TRUE(m.view_refresh->get().refresh);
  EXPECT_TRUE(m.companion_view_refresh->get().refresh);
  const qcal::MonthViewStateData v = m.view_state->with([](const qcal::MonthViewStateData& d) { return d; });
  EXPECT_FALSE(v.press_started.has_value());
  EXPECT_FALSE(v.pending_tap.has_value());
  EXPECT_FALSE(v.double_tapped_day.has_value());
  EXPECT_FALSE(v.range_start.has_value());
  EXPECT_FALSE(v.confirmed_range.first.has_value());
  EXPECT_EQ(v.drag_offset, (qc::Vec2{0.0f, 0.0f}));
  // Kept: the gesture switch and what the view shows.
  EXPECT_TRUE(v.range_enabled);
  EXPECT_EQ(v.published_months, (qcal::VisibleMonths{700000, 699990, 700020}));
  // The month view goes back to today and repaints for the new account.
  EXPECT_TRUE(v.jump_to_today);
  EXPECT_TRUE(v.repaint_requested);
  EXPECT_FALSE(month_requests_pending(m));
  EXPECT_FALSE(qcal::month_view_take_double_tap(*pages.agenda.view_state).has_value());
  // The old account's running tasks no longer deliver to these slots.
  EXPECT_FALSE(shared_status_snapshot(*m.window_load).in_flight);
  EXPECT_FALSE(shared_status_snapshot(*m.deletion).in_flight);
  for (const CalendarPageCells* c : {&pages.agenda, &pages.day, &pages.week}) {
    EXPECT_FALSE(c->scroll_request->get());
    EXPECT_TRUE(c->event_requests->get().empty());
    EXPECT_EQ(c->seen_generation->get(), kUnseenGeneration);
  }
  EXPECT_FALSE(pages.year.scroll_request->get());
  EXPECT_EQ(pages.year.seen_generation->get(), kUnseenGeneration);
  // The year page's loader is woken to load again even with every page idle.
  EXPECT_GE(test.waker->wakes(), 1u);
}

TEST_F(PageStatesTest, TodayOnEachCalendarPage) {
  // Today is read by the pages when they act: a midnight may pass between
  // it and the test's readings, before and after.
  const std::int64_t today = qcal::calendar_today(pages.month.store);
  const auto first_of_month = [](std::int64_t day) {
    const qt::CivilDate civil = *qt::civil_from_days(day);
    return *qt::days_from_civil(civil.year, civil.month, 1);
  };

  // Month: two actions before a frame queue two commands 0, in order.
  EXPECT_TRUE(calendar_pages_go_today(pages, ShellPage::CalendarMonth));
  EXPECT_TRUE(calendar_pages_go_today(pages, ShellPage::CalendarMonth));
  EXPECT_EQ(pages.month.commands->get(), (std::vector<MonthPageCommand>{{0, 0}, {0, 0}}));
  const std::optional<std::int64_t> month = pages.month.selected_month->get();
  const std::int64_t month_after = first_of_month(qcal::calendar_today(pages.month.store));
  EXPECT_TRUE(month == first_of_month(today) || month == month_after);
  EXPECT_TRUE(month_requests_pending(pages.month));

  // Day: today is stored and the scroll asked even when it already shows today.
  day_page_set_date(pages.day, today);
  EXPECT_TRUE(calendar_pages_go_today(pages, ShellPage::CalendarDay));
  const std::optional<std::int64_t> shown = day_page_date(pages.day);
  EXPECT_TRUE(shown == today || shown == qcal::calendar_today(pages.month.store));
  EXPECT_TRUE(pages.day.scroll_request->get());
  EXPECT_TRUE(qcal::month_view_take_jump_to_today(*pages.day.view_state));

  EXPECT_TRUE(calendar_pages_go_today(pages, ShellPage::CalendarAgenda));
  EXPECT_TRUE(pages.agenda.scroll_request->get());
  EXPECT_TRUE(qcal::month_view_take_jump_to_today(*pages.agenda.view_state));
  // Each page's view has its own state: the agenda's request reached only it.
  EXPECT_FALSE(qcal::month_view_take_jump_to_today(*pages.week.view_state));
  EXPECT_FALSE(qcal::month_view_take_jump_to_today(*pages.month.view_state));
  EXPECT_FALSE(pages.week.scroll_request->get());
  EXPECT_TRUE(calendar_pages_go_today(pages, ShellPage::CalendarWeek));
  EXPECT_TRUE(pages.week.scroll_request->get());
  EXPECT_TRUE(calendar_pages_go_today(pages, ShellPage::CalendarYear));
  EXPECT_TRUE(pages.year.scroll_request->get());

  // Other pages: nothing.
  PageStates other = page_states_new(qcal::CalendarStore{});
  EXPECT_FALSE(calendar_pages_go_today(other, ShellPage::Settings));
  EXPECT_FALSE(month_requests_pending(other.month));
  EXPECT_FALSE(other.day.selected_day->get().has_value());

  // A tap the month page has not taken yet is a month request too.
  qcal::month_view_set_pending_tap(*other.month.view_state, today, {});
  EXPECT_TRUE(month_requests_pending(other.month));
}

// The month view's anchored day becomes the month page's selected day; the
// highlight moves (its transition restarting) only when it is elsewhere.
TEST_F(PageStatesTest, CommitMonthSelectionStoresTheAnchoredDayAndMovesTheHighlight) {
  const qc::LayoutRect frame{{0, 0}, {2, 2}};
  qc::Controller controller{qc::ViewportMetrics{800, 600, 1}};
  auto mount = [&](std::optional<std::int64_t> anchored, std::optional<std::int64_t> star) {
    qcal::MonthViewOptions o;
    o.state = pages.month.view_state;
    o.selected_date = 739000;
    o.selected_day = anchored;
    o.star_day = star;
    o.star_anim_start = qc::Instant{10, 0};
    auto w = std::make_unique<qcal::QuorrelCalendar>(std::move(o));
    qcal::QuorrelCalendar* view = w.get();
    return std::make_pair(qc::controller_insert_widget(controller, std::nullopt, frame, {}, std::move(w)), view);
  };
  const CellHandle<std::optional<std::int64_t>>& selected = pages.month.selected_day;
  const qc::Instant now{50, 0};

  // No month view, or another widget under the id: nothing is committed.
  EXPECT_FALSE(commit_month_selection(selected, controller, std::nullopt, now));
  const qc::WidgetId other = qc::controller_insert_widget(controller, std::nullopt, frame, {},
                                                          std::make_unique<daxo::quorrel_controller::testing::TestWidget>());
  EXPECT_FALSE(commit_month_selection(selected, controller, other, now));

  // A view without an anchored day leaves the cell alone.
  selected->set(738990);
  auto [empty_id, empty_view] = mount(std::nullopt, std::nullopt);
  controller.node(empty_id)->scene_dirty = false;
  EXPECT_FALSE(commit_month_selection(selected, controller, empty_id, now));
  EXPECT_TRUE(controller.node(empty_id)->scene_dirty);  // still marked for a rebuild
  EXPECT_EQ(selected->get(), 738990);
  EXPECT_FALSE(empty_view->star_day().has_value());

  // A new day: stored, highlighted, its transition starting now.
  auto [id, view] = mount(739004, 739001);
  controller.node(id)->scene_dirty = false;
  EXPECT_TRUE(commit_month_selection(selected, controller, id, now));
  EXPECT_TRUE(controller.node(id)->scene_dirty);
  EXPECT_EQ(selected->get(), 739004);
  EXPECT_EQ(view->star_day(), 739004);
  EXPECT_EQ(view->star_anim_start(), now);

  // The day already highlighted: stored again, the transition not restarted.
  selected->set(std::nullopt);
  EXPECT_TRUE(commit_month_selection(selected, controller, id, qc::Instant{90, 0}));
  EXPECT_EQ(selected->get(), 739004);
  EXPECT_EQ(view->star_anim_start(), now);
}

}  // namespace
}  // namespace daxo_app_shared::host
