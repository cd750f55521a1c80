// The edit of an existing event, from the event view to the editor: the
// "Edit Recurring Event" scope choice, the checks before the edit context
// is loaded, the load itself in its own task slot, and the host step that
// takes the loaded context, turns it into the editor's draft and opens the
// editor in place of the dialog that asked.
//
// The host step `handle_event_edit_handoff` also runs, in a fixed order, the
// other pending results of the calendar dialogs; the steps owned elsewhere
// reach it through `EventHandoffSteps`.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/veltan/client/edit_context.hpp"
#include "external_calendars/google_event_write.hpp"
#include "host/app/calendar_deletions.hpp"
#include "host/app/host_handles.hpp"
#include "host/app/repeating_delete.hpp"
#include "host/app/page_states.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_theme/theme_snapshot.hpp"
#include "shell/dialogs/event_handoff/event_change_results.hpp"
#include "shell/dialogs/events/event_editor_open.hpp"

namespace daxo_app_shared::shell::handoff {

namespace ov = daxo::quorrel_overlay::runtime;
namespace qcal = daxo::quorrel_widgets::calendar;
using veltan::RecurringEditScope;

// The load of an event's edit context: a task slot of its own, one per
// program.
using EditHandoffState = ClientTaskSlotHandle<veltan::EventEditContext>;

// The dialog the running hand-off will replace: `open` while it shows and
// has not been taken over.
struct EditHandoffDialog {
  bool open = false;
  ov::OverlayId overlay_id = 0;
  friend bool operator==(const EditHandoffDialog&, const EditHandoffDialog&) = default;
};

// Loads the edit context (the calendar client's `veltan_get_event_edit_context`
// in the program; a fake in tests).
using EditContextLoad = std::function<daxo::async::Task<daxo::Result<veltan::EventEditContext>>(
    zrcore::SessionCredentials session, std::optional<qcal::EventRow> row, std::string event_id,
    RecurringEditScope scope)>;

// The handles the event dialogs share: the month page's state and store, the
// hand-off's slot and dialog record, the calendar list, the ready session and
// the two outward calls (the load and the editor's opener).
struct EventDialogHandles {
  host::MonthPageState month;
  EditHandoffState edit_handoff_state = make_client_task_slot<veltan::EventEditContext>();
  host::CellHandle<EditHandoffDialog> edit_handoff_dialog = host::make_cell<EditHandoffDialog>();
  host::SessionCacheHandle calendar_list;
  // The ready session (its three texts present, account signed in); none
  // otherwise.
  std::function<std::optional<zrcore::SessionCredentials>()> ready_session;
  EditContextLoad load_edit_context;
  // Raised after a change of the store, so the month syncs (the host's
  // handle 1); none: no sync is asked.
  host::FlagHandle month_mutation_tick;
  // The deletions' tasks: the view's single-event delete and the scoped
  // delete of a repeating event.
  std::function<daxo::async::Task<daxo::Result<host::EventDeleteOutcome>>(
      zrcore::SessionCredentials, std::string, std::string, std::string, std::shared_ptr<qcal::LocalChangeTicket>)>
      delete_event;
  host::RepeatingDeleteTask delete_repeating = host::recurring_delete_task;
  // The editor's deletion of one occurrence or of this and the following
  // ones, the request prepared from its edit context.
  std::function<daxo::async::Task<daxo::Result<host::EventDeleteOutcome>>(host::PreparedDeleteJob)> delete_prepared =
      host::recurring_delete_prepared_task;
  std::function<daxo::Result<ov::OverlayId>(const events::EventEditorOpening&)> open_editor;
  // The finished creation and update of an event (the editor's save fills
  // them), and the bookkeeping of a created event; unset: none.
  EventChangeSlot event_created_slot = make_client_task_slot<EventChangeOutcome>();
  EventChangeSlot event_updated_slot = make_client_task_slot<EventChangeOutcome>();
  std::function<void(const std::string& event_id)> record_event_created;
  // The sign-in's generation, read without copying the session; the check
  // of the journal at sign-in runs again only once it moved. Unset: the
  // session is read at every update.
  std::function<std::uint64_t()> sign_in_generation;
  host::CellHandle<std::optional<std::uint64_t>> checked_generation =
      host::make_cell<std::optional<std::uint64_t>>();
  // A connected Google calendar's event deleted from the view: the owner's
  // store, the delete's own slot, and the flag that reloads the connected
  // calendars' events once it is done. Unset store: no such delete.
  external_calendars::ExternalCalendarStoreSlot external_store;
  external_calendars::ExternalEventTaskSlot external_delete =
      make_client_task_slot<external_calendars::ExternalEventWritten>();
  host::FlagHandle external_reload;
};

// The program's handles: the calendar client's load and the editor's opener.
EventDialogHandles event_dialog_handles(host::MonthPageState month, host::SessionCacheHandle calendar_list,
                                        std::function<std::optional<zrcore::SessionCredentials>()> ready_session);

// Whether the row stands for a repeating event (a series master, a special
// day with a rule of its own, or a member of a series).
bool event_row_repeats(const qcal::EventRow& row);

// A dialog choosing one of three scopes (this, this and following, all) in a
// drop-down whose choice `scope` keeps, with Cancel and the action.
ov::DialogOptions scope_choice_dialog(std::string title, std::array<std::string, 3> labels,
                                      std::shared_ptr<RecurringEditScope> scope, std::string action_label,
                                      std::function<void(const ov::OverlayHandles&, ov::OverlayId, ov::WidgetId)> action);
// A dialog button in the theme's look.
ov::DialogButtonSpec dialog_button(const appthemes::ThemeSnapshot& theme, std::string label,
                                   std::function<void(const ov::OverlayHandles&, ov::OverlayId, ov::WidgetId)> action,
                                   bool closes);

// Forgets any running or finished load; its late result is dropped.
void reset_edit_handoff(const EventDialogHandles& handles);

// The account-change resets of the event dialogs' slots: the edit hand-off
// and the created and updated results.
void set_event_dialog_resets(host::PageResetHooks& hooks, const EventDialogHandles& handles);

// "Edit Event" with `text` and "Close", above whatever shows.
ov::OverlayId open_edit_event_notice(const ov::OverlayHandles& overlays, std::string text);

// The Edit action of the event view: a repeating event asks for the scope
// in place of the view ("Edit Recurring Event"), any other starts at once
// for the whole event.
void recurring_edit_scope_dialog_frame(const EventDialogHandles& handles, const ov::OverlayHandles& overlays,
                                       std::string_view event_id, ov::OverlayId view_dialog);

// Starts the hand-off from the dialog `asking`: a load, a notice, or nothing
// (a load already runs or its result waits, or `asking` has closed).
void build_edit_handoff_dialog(const EventDialogHandles& handles, const ov::OverlayHandles& overlays,
                               std::string_view event_id, ov::OverlayId asking, RecurringEditScope scope);

// The editor's draft from a loaded context; the text of the notice to show
// instead when the row cannot be edited (no id, a series master without a
// valid zone, no readable date or time).
struct HandoffDraft {
  events::EventDraft draft;
  std::vector<events::CalendarChoice> choices;
};
std::variant<HandoffDraft, std::string> handoff_draft(const veltan::EventEditContext& context,
                                                      const qcal::CalendarStore& store,
                                                      const std::optional<host::SessionCalendarList>& calendars);

// The steps of the host step owned by other parts, each true when it changed
// what the user sees; an unset one is skipped. `open_event_summary` opens the
// view of an event-open request. The saved-change steps, `event_created` and
// `event_updated`, when set, run in place of this module's own.
struct EventHandoffSteps {
  std::function<bool()> saved_change_result;
  std::function<bool()> saved_change_start;
  std::function<void(const ov::OverlayHandles&, const host::EventOpenRequest& request)> open_event_summary;
  std::function<bool()> month_load_report;
  std::function<bool()> event_created;
  std::function<bool()> event_updated;
  std::function<bool()> month_sync_report;
};

// Whether the host step has something to take: a finished load, deletion,
// creation, update or unconfirmed-change check, or an event-open request of
// the month page. The host asks this before it decides to run an update.
bool event_dialogs_pending(const EventDialogHandles& handles);

// The host's step of the calendar dialogs, every update on the UI thread:
// the saved-change result and start (signed in only), the event-open
// requests, the finished hand-off, the month load, the created, updated and
// deleted results, the month sync; in that order. True when any changed what
// the user sees. With nothing pending it allocates nothing.
bool handle_event_edit_handoff(const EventDialogHandles& handles, const ov::OverlayHandles& overlays,
                               const EventHandoffSteps& steps);

}  // namespace daxo_app_shared::shell::handoff
