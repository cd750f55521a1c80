// The event editor's save: what the user entered, turned into the calendar
// client's save request (the event write of its kind, the reminders) and run
// as one background task in the editor's save slot.
//
// Everything here runs on the UI thread; the task touches only its request
// and the slot. Its outcome reaches the editor through the frame step, which
// posts it to the save completion.
#pragma once

#include <optional>
#include <string>

#include "shell/dialogs/events/event_draft.hpp"

namespace daxo_app_shared::shell::events {

// The zone a repeating event's local times are written in: the frame zone
// when set, else the working zone.
const TimeZone* draft_event_zone(const EventDraft& draft);

// The event writes of a draft, each checked in its own order and failing
// with the encoders' messages.
// A new event (no event id): "VAPI_CreateEvent".
daxo::Result<veltan::EventCreateRequest> event_create_request(const EventDraft& draft);
// One occurrence (edit scope "this event"): none for any other draft.
daxo::Result<std::optional<veltan::RecurrenceExceptionRequest>> occurrence_exception_request(const EventDraft& draft);
// This and following occurrences (edit scope 1): none for any other draft.
daxo::Result<std::optional<veltan::SeriesSplitRequest>> series_split_request(const EventDraft& draft);
// A stored event or whole series: "VAPI_PatchEvent".
daxo::Result<veltan::EventPatchRequest> event_patch_request(const EventDraft& draft);

// The row a reminders-only save sends with the reminders: the editor's event
// row, when the event changes are left out, the event is stored and its
// reminders can be saved alone (no edit target, the whole series, or an
// occurrence that is already a stored exception). Otherwise none.
std::optional<veltan::Row> reminders_only_row(const EventDraft& draft, const ReminderEditorState& state,
                                              bool include_event_changes);

// Saves the editor: the event and its reminders (`include_event_changes`,
// the dialog's Save/Update) or the reminders alone where that applies (the
// reminders section's Save). None when the task started or a save already
// runs; else the message to show, with nothing started and nothing changed
// but an empty request identity filled in (one per editor, kept for every
// later attempt). The store's local change is taken before the first request
// and travels with the request and its outcome.
std::optional<std::string> save_event_and_reminders(const EventEditorContext& editor, bool include_event_changes);

}  // namespace daxo_app_shared::shell::events
