// What a finished save does to the editor and the calendar views, on the UI
// thread in an overlay completion: the saved row into the store (a new single
// event) or the views reloaded (anything repeating or with an edit context),
// the draft and reminder state brought up to what the service stored, and
// the editor closed or the remaining warnings shown.
#pragma once

#include <functional>
#include <string>

#include "shell/dialogs/events/editor_message.hpp"
#include "shell/dialogs/events/event_draft.hpp"

namespace daxo_app_shared::shell::events {

// The program's side of a completion, given by the host that installs it.
struct EventSaveEffects {
  // The event's identity into the recently changed list of the pages.
  std::function<void(const std::string& identity)> remember_changed_event;
  // A raised page revision and the pages' load request.
  std::function<void()> refresh_views;
  // The month grid's mutation tick.
  std::function<void()> month_mutation_tick;
  // The bookkeeping of a newly created event (first-event progress).
  std::function<void(const std::string& identity)> record_event_created;
  // The unconfirmed-change recovery: true when it took the failure (and will
  // close the editor once the change is settled).
  std::function<bool(const ovr::OverlayHandles&, ovr::OverlayId editor)> open_unconfirmed_change;
};

// The identity a saved row is remembered by: the event it inherits from
// (column 19, trimmed, when not blank), else its own id (column 0, trimmed).
std::string saved_event_identity(const veltan::Row& row);

// Applies the result waiting in the editor's save slot; nothing when the slot
// is empty (a completion posted twice for one result). The busy flag clears
// and the form is marked before anything else, so an editor whose result is
// dropped after an account switch takes Save and Cancel again. The result
// (with the store's local change it holds) is released only after every
// lock is left.
void apply_event_save_result(const ovr::OverlayHandles& handles, const EventEditorContext& editor,
                             ovr::OverlayId dialog, const EventSaveEffects& effects);

}  // namespace daxo_app_shared::shell::events
