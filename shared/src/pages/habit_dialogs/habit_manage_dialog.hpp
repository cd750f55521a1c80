// "Habit Settings": edits or deletes one habit that exists.
//
// Opening is two steps. `open_habit_manage_dialog` loads the habit from the
// service into a fresh slot and keeps the pending load in the controller's
// manage attachment; `habit_manage_dialog_frame`, run on every frame of the
// wellbeing pages, takes the finished load and opens the dialog (or the
// load's failure message with "Refresh"). One load per habit and context
// runs at a time; a load for another habit or context replaces it; a load
// whose context went stale is dropped unseen. At most one dialog is open.
//
// Saving hands one patch (or, after a confirmation, the delete) to the
// outbox through the mutation kit and keeps the accepted request: from then
// on the draft is frozen, the body shows "Saving on this device…" with every
// button and the close gate shut (Escape and an outside tap do nothing), and
// the dialog closes once the outbox has recorded the change. After a
// reported failure, Save sends the very same request (same operation uuid)
// again. A stale context closes the dialog without a word.
//
// UI thread only, but for the load task, which touches only its slot. Lock
// order: the controller lock, then a slot lock; a load's outcome is taken
// only after the controller lock is released.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client_task/client_task.hpp"
#include "pages/habit_dialogs/habit_colour_field.hpp"
#include "pages/habit_dialogs/habit_manage_form.hpp"
#include "pages/wellbeing/wellbeing_mutation_kit.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"

namespace daxo_app_shared::habit_dialogs {

// "Check the fields, effective date and confirmation."
inline constexpr TextId kHabitManageCheckFields{19, 115};

using HabitLoadSlot = ClientTaskSlotHandle<wellbeing::HabitWithPolicies>;

// The pending load of a habit for the dialog.
struct HabitLoadRecord {
  wellbeing::MutationContext context;
  std::string habit_uuid;
  HabitLoadSlot slot = make_client_task_slot<wellbeing::HabitWithPolicies>();
};

struct HabitManageDialog;

// The controller's manage attachment: the pending load and the open dialog.
class HabitManageAttachment : public wellbeing::WellbeingAttachment {
 public:
  std::optional<HabitLoadRecord> manage_load;
  std::optional<ov::OverlayId> manage_dialog;
  std::weak_ptr<HabitManageDialog> open_dialog;  // owned by its overlay
  // Lets the load go (a late result is dropped).
  void discard() override;
};

// The shared state of one open dialog.
struct HabitManageState {
  std::string status_text;
  std::optional<HabitManageDraft> draft;
  std::optional<wellbeing::WellbeingRequest> prepared_request;
  bool busy = false;
  bool rebuild = true;
};
using HabitManageCell = daxo::quorrel_widgets::SharedCell<HabitManageState>;

// Whether the fields may change the draft.
inline bool habit_manage_draft_editable(const HabitManageState& s) { return !s.busy && !s.prepared_request; }

enum class HabitManageOperation : std::uint8_t { Save, Delete };

// Save or the confirmed Delete: nothing while busy; else the prepared
// request again (whatever was asked), or a new patch or delete from the
// draft ("Check the fields, effective date and confirmation." when it breaks
// a rule). Accepted: prepared, busy, no status text. Refused: "Could not
// save. Your draft is retained; try again. (E)". Sets rebuild, wakes the UI.
void habit_manage_save_or_delete_task(const wellbeing::WellbeingPageHandles& handles,
                                      const wellbeing::MutationContext& context, const HabitManageCell& cell,
                                      HabitManageOperation operation);

// A field edit: dropped while frozen; else applied, and a rebuild asked for
// when `rebuild`.
void habit_manage_edit(const HabitManageCell& cell, bool rebuild, const std::function<void(HabitManageDraft&)>& apply);

// Starts loading `habit_uuid` for the dialog; false without a mutation
// context (nothing happens then). Does nothing more while a dialog is open
// or this very load runs.
bool open_habit_manage_dialog(const ov::OverlayHandles& overlays, const wellbeing::WellbeingPageHandles& handles,
                              std::string habit_uuid);

// Takes a finished load once: the dialog, the failure message, or nothing
// for a stale context. Safe on every frame. The colour fields open the
// picker through `open_picker`.
void habit_manage_dialog_frame(const ov::OverlayHandles& overlays, const wellbeing::WellbeingPageHandles& handles,
                               const HabitColourPickerOpen& open_picker);

// "Could not load. Refresh to retry. (E)" with Close and Refresh (a new load).
ov::OverlayId habit_manage_load_failed_dialog(const ov::OverlayHandles& overlays,
                                              const wellbeing::WellbeingPageHandles& handles, std::string habit_uuid,
                                              std::string_view error);

// One open dialog.
struct HabitManageDialog {
  wellbeing::MutationContext context;
  wellbeing::WellbeingPageHandles handles;
  HabitManageCell cell{HabitManageState{}};
  ov::SharedFlagHandle close_enabled = ov::shared_flag_new(true);
  ov::SharedFlagHandle save_enabled = ov::shared_flag_new(false);
  ov::SharedFlagHandle delete_enabled = ov::shared_flag_new(false);
  HabitColourPickerOpen open_picker;
  qc::WidgetId column{};
  ov::DialogContentFit fit;
  std::uint64_t builds = 0;  // body rebuilds
};

// Opens the dialog over a seeded draft and records it as the open one.
std::pair<ov::OverlayId, std::shared_ptr<HabitManageDialog>> habit_manage_dialog_open(
    const ov::OverlayHandles& overlays, const wellbeing::WellbeingPageHandles& handles,
    const wellbeing::MutationContext& context, HabitManageDraft draft, HabitColourPickerOpen open_picker);

// The dialog's Save and Delete buttons (Delete asks first).
void habit_manage_save_pressed(HabitManageDialog& dialog);
void habit_manage_delete_pressed(const ov::OverlayHandles& overlays, ov::OverlayId manage_id,
                                 const std::shared_ptr<HabitManageDialog>& dialog);

// The open dialog's id, if any.
std::optional<ov::OverlayId> habit_manage_open_dialog(const wellbeing::WellbeingControllerCell& cell);
// The open dialog itself, while its overlay keeps it.
std::shared_ptr<HabitManageDialog> habit_manage_open_state(const wellbeing::WellbeingControllerCell& cell);
// Whether a load is pending.
bool habit_manage_load_pending(const wellbeing::WellbeingControllerCell& cell);

}  // namespace daxo_app_shared::habit_dialogs
