#include "analytics/analytics_ledger.hpp"
#include "client_task/client_task.hpp"
#include "external_calendars/records.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "session_cache/client_state.hpp"
#include "shell/dialogs/event_handoff/event_delete.hpp"
#include "shell/dialogs/event_handoff/event_summary.hpp"
#include "shell/dialogs/event_handoff/event_view_frame.hpp"
#include "shell/dialogs/event_handoff/saved_change_recovery.hpp"
#include "shell/dialogs/events/add_event.hpp"
#include "shell/dialogs/events/event_form.hpp"
#include "shell/dialogs/events/event_save_chain.hpp"
#include "shell/dialogs/events/picker_sheets.hpp"
#include "shell/hints.hpp"
#include "shell/wiring/host_wiring.hpp"

namespace daxo_app_shared::shell {

namespace {

// The event dialogs' handles on the program's pages and sign-in.
handoff::EventDialogHandles program_event_dialog_handles(const host::PageStates& pages) {
  handoff::EventDialogHandles dialogs = handoff::event_dialog_handles(pages.month, pages.handles.session.cache,
                                                                      [] { return ready_session_credentials(); });
  dialogs.month_mutation_tick = pages.handles.calendar_change_follow_up;
  dialogs.sign_in_generation = [] { return lock_client_state()->sign_in_generation; };
  dialogs.external_store = pages.handles.external_calendars;
  dialogs.external_reload = pages.handles.external_calendar_reload;
  return dialogs;
}

daxo::async::Task<void> record_created_event(std::string account, std::string event_id) {
  analytics::analytics_record_calendar_event_created(account, event_id);
  co_return;
}

}  // namespace

events::EventSaveEffects event_save_effects(const host::PageStates& pages,
                                            std::function<std::optional<std::string>()> ready_user) {
  events::EventSaveEffects effects;
  effects.remember_changed_event = [month = pages.month](const std::string& identity) {
    host::remember_changed_event(month, identity);
  };
  effects.refresh_views = [month = pages.month] { host::bump_view_revision_and_refresh(month); };
  effects.month_mutation_tick = [handles = pages.handles] { host::host_month_mutation_tick(handles); };
  // The first saved event completes the first-event hint; the creation is
  // recorded for the analytics in the background (the ledger's write waits).
  effects.record_event_created = [ready_user = std::move(ready_user)](const std::string& identity) {
    std::optional<std::string> user = ready_user ? ready_user() : std::nullopt;
    if (!user) return;
    save_first_event_hint_progress(*user, true);
    detail::client_task_spawn(record_created_event(std::move(*user), identity));
  };
  // A save whose result never came is settled in the unconfirmed-change
  // dialog (Retry, Keep current state), which closes the editor once it
  // is; without such a change of the signed-in account the editor shows
  // the failure.
  effects.open_unconfirmed_change = [dialogs = program_event_dialog_handles(pages)](const ov::OverlayHandles& overlays,
                                                                                   ov::OverlayId editor) {
    return handoff::open_unconfirmed_change_dialog(dialogs, overlays, true, editor);
  };
  return effects;
}

namespace wiring {

namespace {

// The event dialogs: the view's Edit starts the hand-off, whose host step
// opens the editor and the views' requests.
void wire_event_view(HostWiring& w) {
  host::HostConfig& config = w.config;
  const host::PageStates& pages = w.pages;
  const external_event::EditorTaskHandles editor_tasks = w.editor_tasks;
  const handoff::EventDialogHandles dialogs = program_event_dialog_handles(pages);
  config.event_view.edit = [dialogs](const ov::OverlayHandles& overlays, ov::OverlayId view,
                                     const host::EventViewState& state) {
    handoff::recurring_edit_scope_dialog_frame(dialogs, overlays, state.event_id, view);
  };
  config.event_view.remove = [dialogs](const ov::OverlayHandles& overlays, ov::OverlayId view,
                                       const host::EventViewState& state) {
    handoff::confirm_event_delete_from_view(dialogs, overlays, state, view);
  };
  // The editor's Delete: its confirmation by the edit's scope, then the
  // deletion in the month page's deletion slot.
  events::set_event_editor_delete([dialogs](const events::EventEditorContext& editor,
                                            const ov::OverlayHandles& overlays, ov::OverlayId editor_dialog) {
    handoff::confirm_event_delete(dialogs, editor, overlays, editor_dialog);
  });
  // A connected calendar's event offers Delete when its calendar takes changes.
  config.event_view.external_calendar_writable =
      [slot = pages.handles.external_calendars](std::string_view calendar_id) -> std::optional<bool> {
    daxo::Result<external_calendars::ExternalCalendarStore> store = external_calendars::external_calendar_store_open(slot);
    if (!store.ok()) return std::nullopt;
    auto calendar = external_calendars::external_calendar_get(*store, calendar_id);
    if (!calendar.ok() || !*calendar) return std::nullopt;
    return (*calendar)->writable;
  };
  // A connected calendar's event: Edit opens the connected-calendar
  // editor in place of the view; its saves and deletes run on one slot
  // whose result the host step below takes.
  handoff::EventViewActions::Action external_edit = [tasks = editor_tasks](const ov::OverlayHandles& overlays,
                                                                           ov::OverlayId view,
                                                                           const host::EventViewState& state) {
    const daxo::quorrel_time::TimeZone* zone = daxo::quorrel_time::time_zone_at(state.display_zone);
    if (zone == nullptr) zone = daxo::quorrel_time::find_time_zone("UTC");
    const std::int64_t today = daxo::quorrel_time::utc_day_of_ms(daxo::quorrel_time::system_now_ms());
    external_event::open_external_event_dialog({tasks, overlays}, state.calendar_id, state.event_id, today, zone,
                                               true, view);
  };
  config.event_view.frame = handoff::event_view_frame_port(
      {config.event_view.edit, config.event_view.remove, std::move(external_edit), config.event_view.remove});
  handoff::EventHandoffSteps steps;
  steps.open_event_summary = [month = pages.month, view_ports = config.event_view](
                                 const ov::OverlayHandles& o, const host::EventOpenRequest& request) {
    handoff::open_event_summary_dialog(month, o, request, view_ports);
  };
  config.services.open_event_summary_dialog = [view_ports = config.event_view](
                                                  const host::MonthPageState& month, const ov::OverlayHandles& o,
                                                  const host::EventOpenRequest& request) {
    handoff::open_event_summary_dialog(month, o, request, view_ports);
  };
  config.services.handle_event_edit_handoff = [dialogs, steps, editor_tasks](const host::MonthPageState&,
                                                                             const ov::OverlayHandles& overlays) {
    // The connected-calendar editor's finished save or delete.
    const bool taken = external_event::external_calendar_task_result_apply(editor_tasks, overlays);
    return handoff::handle_event_edit_handoff(dialogs, overlays, steps) || taken;
  };
  handoff::set_event_dialog_resets(config.page_resets, dialogs);
  // A finished task or a tap of the event dialogs asks for an update.
  config.services.page_probes = [dialogs, pages, editor_tasks, earlier = config.services.page_probes] {
    if ((earlier && earlier()) || handoff::event_dialogs_pending(dialogs) || editor_tasks.task->has_outcome())
      return true;
    for (const host::CalendarPageCells* page : {&pages.agenda, &pages.day, &pages.week}) {
      std::lock_guard guard(page->event_requests->lock);
      if (!page->event_requests->value.empty()) return true;
    }
    return false;
  };
}

// The event editor's Save and Update run the save chain; its result, posted
// by the editor's frame, writes the store and asks the pages to follow.
void install_event_editor_save(const host::PageStates& pages) {
  events::set_event_editor_save([](const events::EventEditorContext& editor, bool close_after_save) {
    return events::save_event_and_reminders(editor, close_after_save);
  });
  const events::EventSaveEffects effects = event_save_effects(pages, []() -> std::optional<std::string> {
    std::optional<zrcore::SessionCredentials> ready = ready_session_credentials();
    if (!ready) return std::nullopt;
    return ready->user_uuid;
  });
  events::set_event_save_completion(
      [effects](const ov::OverlayHandles& overlays, const events::EventEditorContext& editor, ov::OverlayId dialog) {
        events::apply_event_save_result(overlays, editor, dialog, effects);
      });
}

// New events: the gestures' double tap and drag, and the add-event command
// of the calendar bar.
void wire_add_event(HostWiring& w) {
  events::AddEventPorts add;
  add.ready_session = [] { return ready_session_credentials(); };
  add.calendar_list = w.pages.handles.session.cache;
  add.store = w.pages.month.store;
  auto open = [add](const ov::OverlayHandles& overlays, const host::AddEventRequest& request) {
    events::AddEventAt at;
    if (request.first_day != 0) at.first_day = request.first_day;
    if (request.second_day != 0) at.last_day = request.second_day;
    at.controller = request.controller;
    at.month_view = request.month_view;
    if (overlays.runtime) (void)events::open_add_event_dialog(add, overlays, at);
  };
  w.config.services.open_add_event_dialog = open;
  w.config.commands.add_event = open;
}

}  // namespace

void wire_event_dialogs(HostWiring& w) {
  // Every date field of the program opens the event dialogs' date sheets.
  events::install_event_date_sheet_parts();
  // The event editor's help texts ("Event type"), in every language.
  events::register_event_dialog_help();
  // The connected-calendar editor's saves and deletes: one slot, taken by
  // the event dialogs' host step.
  w.editor_tasks =
      external_event::editor_task_handles_new(w.pages.handles.external_calendars, w.pages.handles.external_calendar_reload);
  wire_event_view(w);
  install_event_editor_save(w.pages);
  wire_add_event(w);
}

}  // namespace wiring

}  // namespace daxo_app_shared::shell
