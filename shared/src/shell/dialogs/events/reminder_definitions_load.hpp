// Loading an existing event's reminders into the editor: the start (also
// the section's "Retry loading reminders"), the client task with its three
// concurrent requests (the event's own definitions, the user's access to the
// calendar, the definitions the event inherits), and the step of the frame
// callback that takes the result over, refusing one that no longer fits the
// event.
#pragma once

#include <string>

#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"
#include "shell/dialogs/events/event_draft.hpp"

namespace daxo_app_shared::shell::events {

// Starts the load for the state's event row under the signed-in session;
// nothing for a new event. A start that fails (no ready session, a load
// already running) leaves its text as the state's load error.
void start_reminder_definitions_load(const daxo::quorrel_widgets::SharedCell<ReminderEditorState>& state,
                                     const ClientTaskSlotHandle<ReminderDefinitions>& slot);

// The task body: the three requests at once; the first failure in the order
// own, access, inherited ends the load and abandons the others.
daxo::async::Task<daxo::Result<ReminderDefinitions>> reminder_definitions_load_task(
    zrcore::SessionCredentials session, veltan::Row row);

// One frame's step: takes a finished load out of the slot and applies it to
// the editor's reminder state when it still fits the draft (same event and
// version, same signed-in user), else leaves the matching error; marks the
// form for rebuilding. False when the slot held nothing.
bool apply_reminder_definitions(const EventEditorContext& editor);

}  // namespace daxo_app_shared::shell::events
