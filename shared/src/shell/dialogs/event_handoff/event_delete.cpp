#include "shell/dialogs/event_handoff/event_delete.hpp"

#include <algorithm>
#include <utility>

#include "core/ids/uuid.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "shell/dialogs/event_handoff/external_event_delete.hpp"
#include "shell/dialogs/event_handoff/saved_change_recovery.hpp"

namespace daxo_app_shared::shell::handoff {

namespace {

constexpr TextId kDeleteEventTitle{8, 4};
constexpr TextId kDeletePermanently{8, 11};
constexpr TextId kNotReady{8, 6};
constexpr TextId kDeletingEvent{8, 105};
constexpr TextId kExternalEvent{20, 43};
constexpr TextId kDeleteEventRefused{20, 45};
constexpr TextId kDeleteRepeatingTitle{20, 51};
constexpr TextId kDeleteFailed{20, 91};
constexpr TextId kDeleteSeries{8, 12};
constexpr TextId kDeleteFollowing{20, 44};
constexpr TextId kSignInToDeleteOccurrence{20, 56};
constexpr TextId kDeletingOccurrence{20, 57};

std::string text(TextId id) { return std::string(ui_text(id)); }
std::string trimmed(std::string_view s) { return std::string(daxo::trim_unicode_whitespace(s)); }

void show_refusal(const ov::OverlayHandles& overlays, std::string refusal) {
  (void)host::open_message_dialog(overlays, text(kDeleteEventRefused), std::move(refusal));
}

}  // namespace

daxo::async::Task<daxo::Result<host::EventDeleteOutcome>> event_delete_task(
    zrcore::SessionCredentials session, std::string event_id, std::string calendar_id, std::string series_id,
    std::shared_ptr<qcal::LocalChangeTicket> ticket) {
  auto identity = ids::new_uuid_v7_text(0);
  if (!identity.ok()) co_return std::move(identity).error();
  auto deleted = co_await veltan::veltan_delete_event(
      veltan::veltan_client_for(std::move(session), std::move(identity).value()), std::move(event_id),
      std::move(calendar_id));
  if (!deleted.ok()) co_return std::move(deleted).error();
  co_return host::EventDeleteOutcome{std::move(series_id), std::move(deleted->event_id), std::move(ticket), true};
}

daxo::Status start_event_delete_from_view(const EventDialogHandles& handles, std::string_view id,
                                          std::string_view calendar_id) {
  const auto refuse = [](TextId t) { return daxo::make_error_owned(text(t)); };
  if (trimmed(id).starts_with("external:") || trimmed(calendar_id).starts_with("external:"))
    return refuse(kExternalEvent);
  std::optional<zrcore::SessionCredentials> session = handles.ready_session ? handles.ready_session() : std::nullopt;
  if (!session) return refuse(kNotReady);
  std::string series;
  if (const auto found = qcal::calendar_store_find_event_row(handles.month.store, trimmed(id))) {
    series = trimmed(qcal::row_column(found->row, 19));
    if (series.empty()) series = trimmed(qcal::row_column(found->row, 0));
  }
  if (series.empty()) series = trimmed(id);
  if (!handles.delete_event) return refuse(kNotReady);
  // The change is taken before the slot; a refused start drops the job and
  // with it the change.
  std::shared_ptr<qcal::LocalChangeTicket> ticket = qcal::calendar_store_begin_local_change(handles.month.store);
  return spawn_client_task<host::EventDeleteOutcome>(
      handles.month.deletion, text(kDeletingEvent),
      handles.delete_event(std::move(*session), std::string(id), std::string(calendar_id), series, std::move(ticket)));
}

void confirm_event_delete_from_view(const EventDialogHandles& handles, const ov::OverlayHandles& overlays,
                                    const host::EventViewState& event, ov::OverlayId view) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  if (event.in_series && !event.external) {
    host::RepeatingDeleteAction action;
    action.event_id = event.event_id;
    action.store = handles.month.store;
    action.slot = handles.month.deletion;
    action.view_dialog = view;
    action.session = handles.ready_session;
    action.task = handles.delete_repeating;
    ov::DialogOptions options = scope_choice_dialog(
        text(kDeleteRepeatingTitle), {text(TextId{20, 53}), text(TextId{20, 54}), text(TextId{20, 55})},
        action.scope, text(TextId{1, 4}), [action](const ov::OverlayHandles& o, ov::OverlayId dialog, ov::WidgetId) {
          host::confirm_repeating_event_delete(action, o, dialog);
        });
    (void)ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(options));
    daxo::quorrel_app::runtime::request_ui_wake();
    return;
  }
  ov::DialogOptions options = host::message_dialog_options(theme);
  options.title = text(kDeleteEventTitle);
  options.content = text(kDeletePermanently);
  options.min_size = ov::Size2{240, 0};
  options.max_size = ov::Size2{520, 600};
  options.buttons = {dialog_button(theme, text(TextId{1, 2}), nullptr, true),
                     dialog_button(theme, text(TextId{1, 4}),
                                   [handles, id = event.series_id, calendar = event.calendar_id, view,
                                    external = event.external ? std::optional<std::string>(event.event_id)
                                                              : std::nullopt](
                                       const ov::OverlayHandles& o, ov::OverlayId confirmation, ov::WidgetId) {
                                     // A connected calendar's event goes to its own source.
                                     daxo::Status started = external ? start_external_event_delete(handles, *external)
                                                                     : start_event_delete_from_view(handles, id, calendar);
                                     // A refusal is said, and both dialogs stay.
                                     if (!started.ok()) {
                                       show_refusal(o, started.error().to_string());
                                       return;
                                     }
                                     ov::overlay_close(o, confirmation);
                                     ov::overlay_close(o, view);
                                   },
                                   false)};
  (void)ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(options));
  daxo::quorrel_app::runtime::request_ui_wake();
}

void confirm_event_delete(const EventDialogHandles& handles, const events::EventEditorContext& editor,
                          const ov::OverlayHandles& overlays, ov::OverlayId editor_dialog) {
  if (events::editor_saving(editor)) return;
  const std::optional<TextId> body = editor.draft.read([](const events::EventDraft& d) -> std::optional<TextId> {
    if (!d.event_id || trimmed(*d.event_id).empty()) return std::nullopt;
    if (d.edit_context && d.edit_context->scope == RecurringEditScope::AllEvents) return kDeleteSeries;
    if (d.edit_context && d.edit_context->scope == RecurringEditScope::ThisAndFollowing) return kDeleteFollowing;
    return kDeletePermanently;
  });
  if (!body) return;
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions options = host::message_dialog_options(theme);
  options.title = text(kDeleteEventTitle);
  options.content = text(*body);
  options.min_size = ov::Size2{240, 0};
  options.max_size = ov::Size2{520, 600};
  options.buttons = {dialog_button(theme, text(TextId{1, 2}), nullptr, true),
                     dialog_button(theme, text(TextId{1, 4}),
                                   [handles, editor, editor_dialog](const ov::OverlayHandles& o,
                                                                    ov::OverlayId confirmation, ov::WidgetId) {
                                     // A refusal is said, and the confirmation and the editor stay.
                                     if (daxo::Status started = editor_delete_confirmed(handles, editor); !started.ok()) {
                                       show_refusal(o, started.error().to_string());
                                       return;
                                     }
                                     ov::overlay_close(o, confirmation);
                                     ov::overlay_close(o, editor_dialog);
                                   },
                                   false)};
  (void)ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(options));
  daxo::quorrel_app::runtime::request_ui_wake();
}

daxo::Status editor_delete_confirmed(const EventDialogHandles& handles, const events::EventEditorContext& editor) {
  // The draft stays held until the deletion started or was refused; the
  // session, the store and the slot are each taken alone inside.
  return editor.draft.write([&](events::EventDraft& d) -> daxo::Status {
    const events::EventDraft draft = d;
    if (!draft.edit_context)
      return start_event_delete_from_view(handles, draft.event_id.value_or(std::string()), draft.calendar_id);
    const events::EventEditTarget& target = *draft.edit_context;
    if (target.scope == RecurringEditScope::AllEvents)
      return start_event_delete_from_view(handles, target.series_id, draft.calendar_id);
    std::optional<zrcore::SessionCredentials> session = handles.ready_session ? handles.ready_session() : std::nullopt;
    if (!session || !handles.delete_prepared) return daxo::make_error_owned(text(kSignInToDeleteOccurrence));
    host::PreparedDeleteJob job;
    job.session = std::move(*session);
    job.request_identity = draft.save_request_id;
    job.series_id = target.series_id;
    job.deleted_event_id = draft.event_id.value_or(std::string());
    if (target.scope == RecurringEditScope::ThisEvent) {
      veltan::RecurrenceExceptionRequest cancel;
      cancel.texts[0] = draft.calendar_id;
      cancel.texts[1] = target.series_id;
      cancel.texts[2] = target.occurrence_start;
      cancel.texts[11] = target.exception_revision;
      cancel.cancelled = true;
      job.request = std::move(cancel);
    } else {
      job.request = veltan::FollowingDeletionRequest{draft.calendar_id, target.series_id, target.occurrence_start,
                                                     target.series_revision};
    }
    job.change = qcal::calendar_store_begin_local_change(handles.month.store);
    return spawn_client_task<host::EventDeleteOutcome>(handles.month.deletion, text(kDeletingOccurrence),
                                                       handles.delete_prepared(std::move(job)));
  });
}

bool take_event_delete_result(const EventDialogHandles& handles, const ov::OverlayHandles& overlays) {
  const host::EventDeleteSlot& slot = handles.month.deletion;
  if (!slot->has_outcome()) return false;
  std::optional<ClientTaskOutcome<host::EventDeleteOutcome>> outcome = slot->take_outcome();
  if (!outcome) return false;
  if (auto* failure = std::get_if<ClientTaskError>(&*outcome)) {
    // A deletion whose result never came is the unconfirmed change's to
    // settle.
    if (!open_unconfirmed_change_dialog(handles, overlays, false, 0))
      (void)host::open_message_dialog(overlays, text(kDeleteFailed), failure->text);
    return false;
  }
  host::EventDeleteOutcome done = std::move(std::get<host::EventDeleteOutcome>(*outcome));
  outcome.reset();
  const std::string series = trimmed(done.series_id);
  mark_event_changed(handles.month, series);
  if (!done.remove_rows)
    qcal::calendar_store_clear_windows(handles.month.store);
  else if (!series.empty())
    (void)qcal::calendar_store_remove_series_rows(handles.month.store, series);
  (void)qcal::calendar_store_remove_event_row(handles.month.store, done.deleted_event_id);
  if (handles.month_mutation_tick) handles.month_mutation_tick->store(true);
  // The last holder ends the pending local change.
  done.ticket.reset();
  return true;
}

}  // namespace daxo_app_shared::shell::handoff
