#include "host/app/page_states.hpp"

#include <algorithm>

#include "quorrel_base/text.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view.hpp"

namespace daxo_app_shared::host {

namespace qt = daxo::quorrel_time;

namespace {

void call(const std::function<void()>& f) {
  if (f) f();
}

std::uint64_t saturating_add_one(std::uint64_t v) { return v == kUnseenGeneration ? v : v + 1; }

template <class T>
void clear_list(LockedCell<std::vector<T>>& cell) {
  std::vector<T> old;
  std::lock_guard guard(cell.lock);
  old.swap(cell.value);
}

void calendar_page_cells_reset(const CalendarPageCells& cells) {
  clear_list(*cells.event_requests);
  cells.scroll_request->set(false);
  cells.seen_generation->set(kUnseenGeneration);
}

// The store holds no connected-calendar rows afterwards (prepared again when
// the display zone moved while preparing).
void store_drop_external_rows(const qcal::CalendarStore& store) {
  for (;;) {
    qcal::PreparedExternalCache prepared = qcal::prepare_external_cache(store, {}, {});
    if (prepared.cache == prepared.base) return;
    if (qcal::commit_external_cache(store, prepared.cache, prepared.zone)) return;
  }
}

}  // namespace

void mark_two_view_states_dirty(LockedCell<MonthPageState::ViewRefresh>& view,
                                LockedCell<MonthPageState::ViewRefresh>& companion) {
  for (LockedCell<MonthPageState::ViewRefresh>* cell : {&view, &companion}) {
    std::lock_guard guard(cell->lock);
    cell->value.refresh = true;
  }
}

PageStates page_states_new(qcal::CalendarStore store) {
  PageStates p;
  p.handles = host_handles_new(store);
  p.month.store = store;
  p.agenda.store = store;
  p.day.store = store;
  p.week.store = store;
  return p;
}

void reset_page_states_for_account_change(const PageStates& pages, const PageResetHooks& hooks) {
  call(hooks.export_dialog);

  // The month page: press, queues, loading state, density window and
  // selection back to their first values; its view re-reads the store.
  const MonthPageState& month = pages.month;
  calendar_view_state_reset(*month.view_state);
  // Loads and deletions started for the old account: their outcomes are
  // dropped when they arrive.
  client_task_slot_reset(*month.window_load);
  call(hooks.edit_handoff);
  call(hooks.event_change_results);
  client_task_slot_reset(*month.deletion);
  client_task_slot_reset(*month.event_open_load);
  // A check or retry of the old account's unconfirmed change reports nothing
  // to the new account; the next account gets a check of its own.
  client_task_slot_reset(*month.saved_change);
  month.checked_owner->set(std::nullopt);
  call(hooks.month_sync);
  // The old account's sync: its report is dropped, its request forgotten.
  client_task_slot_reset(*month.sync_task);
  month.sync_request->set(MonthPageState::SyncRequest{});
  {
    // The old account's sync token and failures never reach the new one.
    MonthPageState::SyncProgress old;
    std::lock_guard guard(month.sync_progress->lock);
    MonthPageState::SyncProgress& p = month.sync_progress->value;
    old.sync_token.swap(p.sync_token);
    p.sync_failures = 0;
    p.load_failures = 0;
    p.load_key.reset();
  }
  {
    std::lock_guard guard(month.loading->lock);
    month.loading->value.recovery_running = false;
  }
  mark_two_view_states_dirty(*month.view_refresh, *month.companion_view_refresh);
  {
    std::lock_guard guard(month.loading->lock);
    month.loading->value = MonthPageState::Loading{};
  }
  month.density_window->set(MonthPageState::DensityWindow{});
  {
    MonthPageState::ChangedIds old;
    std::lock_guard guard(month.changed_ids->lock);
    old.ids.swap(month.changed_ids->value.ids);
    month.changed_ids->value.revision = 0;
  }
  {
    std::lock_guard guard(month.revision->lock);
    month.revision->value = saturating_add_one(month.revision->value);
  }
  qcal::month_view_request_refresh(*month.view_state);
  month.load_label->set(std::nullopt);
  clear_list(*month.event_requests);
  clear_list(*month.commands);
  month.selected_day->set(std::nullopt);
  month.seen_generation->set(kUnseenGeneration);

  // The agenda, day and week pages.
  calendar_view_state_reset(*pages.agenda.view_state);
  calendar_page_cells_reset(pages.agenda);
  calendar_page_cells_reset(pages.day);
  calendar_page_cells_reset(pages.week);

  // The year page.
  pages.year.scroll_request->set(false);
  pages.year.seen_generation->set(kUnseenGeneration);
  detail::client_task_wake_ui();

  call(hooks.notifications);
  call(hooks.reminders);
  call(hooks.habit_detail);
  call(hooks.wellbeing_job);
  call(hooks.wellbeing_controller);

  // The session and the store: nothing of the old account's calendars stays.
  client_session_group_reset(pages.handles.session);
  qcal::calendar_db_reset(pages.handles.store);
  store_drop_external_rows(pages.handles.store);

  call(hooks.profile);
  call(hooks.peer_profile);
  call(hooks.contacts);
  call(hooks.discard_settings_result);
  call(hooks.posts);
}

void calendar_page_request_scroll(const CalendarPageCells& cells) {
  cells.scroll_request->set(true);
  qcal::month_view_request_refresh(*cells.view_state);
}

void day_page_go_today(const CalendarPageCells& day) {
  std::int64_t today = qcal::calendar_today(day.store);
  day.selected_day->set(today);
  day.scroll_request->set(true);
  qcal::month_view_request_refresh(*day.view_state);
}

void month_page_go_today(const MonthPageState& month) {
  std::int64_t today = qcal::calendar_today(month.store);
  std::optional<std::int64_t> first = today;
  if (auto civil = qt::civil_from_days(today)) first = qt::days_from_civil(civil->year, civil->month, 1);
  month.selected_month->set(first);
  std::lock_guard guard(month.commands->lock);
  month.commands->value.push_back(MonthPageCommand{0, 0});
}

void year_page_request_scroll(const YearPageCells& year) { year.scroll_request->set(true); }

void day_page_set_date(const CalendarPageCells& day, std::int64_t date) { day.selected_day->set(date); }

std::optional<std::int64_t> day_page_date(const CalendarPageCells& day) { return day.selected_day->get(); }

bool calendar_pages_go_today(const PageStates& pages, shell::ShellPage page) {
  using P = shell::ShellPage;
  switch (page) {
    case P::CalendarAgenda:
      calendar_page_request_scroll(pages.agenda);
      return true;
    case P::CalendarDay:
      day_page_go_today(pages.day);
      return true;
    case P::CalendarMonth:
      month_page_go_today(pages.month);
      return true;
    case P::CalendarWeek:
      calendar_page_request_scroll(pages.week);
      return true;
    case P::CalendarYear:
      year_page_request_scroll(pages.year);
      return true;
    default:
      return false;
  }
}

bool month_requests_pending(const MonthPageState& month) {
  {
    std::lock_guard guard(month.commands->lock);
    if (!month.commands->value.empty()) return true;
  }
  return month.view_state->with([](const qcal::MonthViewStateData& d) { return d.pending_tap.has_value(); });
}

void calendar_view_state_reset(qcal::MonthViewState& state) {
  qcal::month_view_clear_press(state);
  state.with([](qcal::MonthViewStateData& d) {
    qcal::MonthViewStateData fresh;
    fresh.range_enabled = d.range_enabled;
    fresh.published_months = d.published_months;
    fresh.window_request = d.window_request;
    fresh.revision = d.revision;
    d = std::move(fresh);
  });
}

bool commit_month_selection(const CellHandle<std::optional<std::int64_t>>& selected_day, qc::Controller& controller,
                            std::optional<qc::WidgetId> month_view, qc::Instant now) {
  auto find = [&]() -> qcal::QuorrelCalendar* {
    if (!month_view) return nullptr;
    return dynamic_cast<qcal::QuorrelCalendar*>(controller.widget(*month_view));
  };
  qcal::QuorrelCalendar* view = find();
  if (!view) return false;
  const std::optional<std::int64_t> anchored = view->selected_day();
  qc::controller_invalidate_widget(controller, *month_view);
  if (!anchored) return false;
  selected_day->set(anchored);
  if ((view = find())) {
    if (view->star_day() != anchored) view->set_star_day(*anchored, now);
    qc::controller_invalidate_widget(controller, *month_view);
  }
  qc::controller_request_redraw(controller, *month_view);
  return true;
}

void remember_changed_event(const MonthPageState& month, std::string_view identity) {
  const std::string id(daxo::trim_ascii_whitespace(identity));
  if (id.empty()) return;
  {
    std::lock_guard guard(month.changed_ids->lock);
    std::vector<std::string>& ids = month.changed_ids->value.ids;
    std::erase(ids, id);
    ids.push_back(id);
    if (ids.size() > kChangedEventIdsKept)
      ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(ids.size() - kChangedEventIdsKept));
    month.changed_ids->value.revision = saturating_add_one(month.changed_ids->value.revision);
  }
}

void bump_view_revision_and_refresh(const MonthPageState& month) {
  {
    std::lock_guard guard(month.revision->lock);
    month.revision->value = saturating_add_one(month.revision->value);
  }
  {
    std::lock_guard guard(month.load_requests->lock);
    ++month.load_requests->value;  // only compared for change: wrapping is harmless
  }
  detail::client_task_wake_ui();
}

void host_month_mutation_tick(const HostHandles& handles) {
  handles.calendar_change_follow_up->store(true);
  detail::client_task_wake_ui();
}

}  // namespace daxo_app_shared::host
