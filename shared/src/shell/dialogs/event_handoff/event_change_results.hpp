// The finished creation or update of an event, taken by the host step: a
// failure opens its own dialog ("Create Event Failed", "Update Event
// Failed"); an outcome marks the event changed, has the views load the
// windows of the calendars it names again, and asks for a month sync; a
// created event is also recorded (the first-event progress).
#pragma once

#include <string>
#include <vector>

#include "client_task/client_task.hpp"
#include "host/app/page_states.hpp"
#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::shell::handoff {

namespace ov = daxo::quorrel_overlay::runtime;

// The created or updated event and the calendars whose windows it changed.
struct EventChangeOutcome {
  std::string event_id;
  std::vector<std::string> calendar_ids;
};
using EventChangeSlot = ClientTaskSlotHandle<EventChangeOutcome>;

// Marks the id (trimmed; nothing when blank) changed on the month page: the
// next loads drop its stored rows for the rows the service sends.
void mark_event_changed(const host::MonthPageState& month, std::string_view id);

struct EventDialogHandles;

// Step 6 and step 7 of the host step; true when the store changed.
bool take_event_created_result(const EventDialogHandles& handles, const ov::OverlayHandles& overlays);
bool take_event_updated_result(const EventDialogHandles& handles, const ov::OverlayHandles& overlays);

// Forgets a finished creation or update and any that is still running (its
// late result is dropped): the account-change reset, so no result of the
// previous account reaches the next one.
void reset_event_change_results(const EventDialogHandles& handles);

}  // namespace daxo_app_shared::shell::handoff
