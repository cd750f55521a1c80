// Opening the event editor: the editor's shared state (a new request
// identity, the reminder state for the signed-in user, the two result slots,
// the help registry in the current language), the start of the reminder
// definitions load, and the dialog with its title and buttons.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "shell/dialogs/events/event_editor_frame.hpp"

namespace daxo_app_shared::shell::events {

// What an opener hands over: the overlay runtime, the filled draft, the
// calendars a new event may go in, the event's row (none for a new event),
// the store the views read, and an overlay to substitute (the edit hand-off's
// loading dialog) instead of opening a new one.
struct EventEditorOpening {
  ovr::OverlayHandles handles;
  SharedEventDraft draft;
  std::vector<CalendarChoice> calendars;
  std::optional<veltan::Row> event_row;
  daxo::quorrel_widgets::calendar::CalendarStore calendar_store;
  std::optional<ovr::OverlayId> substitute;
};

// The editor's Delete (an existing event): the delete confirmation installs
// it, given the editor, the overlay handles of its dialog and the dialog's
// id. Without one the dialog shows no Delete.
using EventEditorDelete =
    std::function<void(const EventEditorContext&, const ovr::OverlayHandles&, ovr::OverlayId editor_dialog)>;
void set_event_editor_delete(EventEditorDelete action);

// The editor's shared state for an opening, with the reminder definitions
// load started (nothing is loaded for a new event). Gives the draft a new
// UUIDv7 request identity: one per editor, for all its saves and deletes.
daxo::Result<EventEditorContext> event_editor_context_for(const EventEditorOpening& opening);

// The dialog of an editor: "Add Event" with Cancel and Save, or "Edit Event"
// with Cancel, Delete and Update; the body is the event form. Cancel closes
// the dialog unless a save runs. It keeps 12 px off the window's edges and
// never grows past them: the pages scroll inside.
ovr::DialogOptions event_editor_dialog_options(const EventEditorContext& editor);

// Opens `event_editor_dialog_options` for a new editor of the opening. Fails
// only when no request identity can be made.
daxo::Result<ovr::OverlayId> open_event_editor_dialog(const EventEditorOpening& opening);

}  // namespace daxo_app_shared::shell::events
