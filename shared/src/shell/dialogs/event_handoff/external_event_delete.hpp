// Deleting a connected Google calendar's event from the event view (after
// the view's "Delete Event" confirmation): the delete at Google, conditional
// on the version the cache holds, in the dialogs' own slot, and the host's
// taking of its result: a failure is said, a success reloads the connected
// calendars' events.
#pragma once

#include "host/app/event_view.hpp"
#include "shell/dialogs/event_handoff/edit_handoff.hpp"

namespace daxo_app_shared::shell::handoff {

// Starts the delete of the cached event `id`, or gives the refusal (no
// store, the event no longer cached, a delete already running, nobody
// signed in).
daxo::Status start_external_event_delete(const EventDialogHandles& handles, std::string_view id);

// The host's step: true when a finished delete changed the cache.
bool take_external_event_delete_result(const EventDialogHandles& handles, const ov::OverlayHandles& overlays);

}  // namespace daxo_app_shared::shell::handoff
