// Deleting an event from the event view: the "Delete Event" confirmation of
// an event that does not repeat and its single-event delete, the "Delete
// repeating event" scope choice (the calendar pages' scoped delete), and the
// host's taking of the finished deletion, which removes the deleted rows
// from the store and ends the pending local change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/app/calendar_deletions.hpp"
#include "host/app/event_view.hpp"
#include "shell/dialogs/event_handoff/edit_handoff.hpp"

namespace daxo_app_shared::shell::handoff {

// The single-event delete against the calendar service ("VAPI_DeleteEvent"),
// with a request identity of its own; the outcome removes the rows.
daxo::async::Task<daxo::Result<host::EventDeleteOutcome>> event_delete_task(
    zrcore::SessionCredentials session, std::string event_id, std::string calendar_id, std::string series_id,
    std::shared_ptr<qcal::LocalChangeTicket> ticket);

// Starts the delete of `id` in the month page's deletion slot, or gives the
// refusal: a connected calendar's id, no ready sign-in, a deletion already
// running. The store's local change is taken first and released with a
// refusal.
daxo::Status start_event_delete_from_view(const EventDialogHandles& handles, std::string_view id,
                                          std::string_view calendar_id);

// The view's Delete: the plain or the repeating confirmation above the view.
void confirm_event_delete_from_view(const EventDialogHandles& handles, const ov::OverlayHandles& overlays,
                                    const host::EventViewState& event, ov::OverlayId view);

// The editor's Delete (nothing while a save runs, nothing for a new event):
// "Delete Event" above the editor, its text by the edit's scope (the whole
// series, this and the following events, or this event).
void confirm_event_delete(const EventDialogHandles& handles, const events::EventEditorContext& editor,
                          const ov::OverlayHandles& overlays, ov::OverlayId editor_dialog);

// The editor confirmation's Delete, with the draft held while the deletion
// starts: the event (or, for all events of a series, the series) by the
// single-event delete; this event or this and the following ones by the
// request the editor's context prepares, with the editor's request identity.
// The refusal (no ready sign-in, a deletion already running) when it did not
// start.
daxo::Status editor_delete_confirmed(const EventDialogHandles& handles, const events::EventEditorContext& editor);

// The host's step for a finished deletion: a failure opens the
// unconfirmed-change dialog when the deletion left such a change, else
// "Delete Event Failed"; an outcome marks the event changed, removes its rows, asks for a
// month sync and ends the local change. True when the store changed.
bool take_event_delete_result(const EventDialogHandles& handles, const ov::OverlayHandles& overlays);

}  // namespace daxo_app_shared::shell::handoff
