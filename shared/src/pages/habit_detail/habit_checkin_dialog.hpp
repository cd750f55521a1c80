// The check-in dialog: one habit's answer on one date, in two stages. The
// opening checks the request and loads the entry context in the
// background under a small "Loading…" dialog; once the context is in, the
// frame update closes that dialog and opens the form (or the load's error
// dialog). The form's Save and Delete hand their request to the outbox
// through the mutation kit; the dialog closes once the change is recorded.
//
// UI thread only, but for the load task, which touches only its slot. The
// load in progress and the open form's id are the controller's check-in
// attachment (`CheckinAttachment`), discarded by the controller's reset and
// when the shell leaves the wellbeing pages. Lock order: the controller
// lock, then a slot lock; the task never takes the controller lock.
//
// Saving: from a request's hand-over until the outbox has recorded it (one
// storage write) the body shows only "Saving on this device…" and the
// dialog's close gate is shut, so Escape, an outside tap and Cancel do
// nothing; a stale context (sign-out, another account or cache) still
// closes it. An error kept for a retry sends the very same request (the same
// operation uuid) again; meanwhile the body shows the draft that request
// carries with the error above it, every field locked.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client_task/client_task.hpp"
#include "pages/habit_detail/habit_checkin_rules.hpp"
#include "pages/wellbeing/wellbeing_mutation_kit.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::habit_detail {

namespace ov = daxo::quorrel_overlay::runtime;
using wb::MutationContext;
using wb::WellbeingPageHandles;

using CheckinLoadSlot = ClientTaskSlotHandle<wb::EntryContext>;

struct CheckinLoad {
  std::optional<ov::OverlayId> overlay;  // the loading dialog, once opened
  MutationContext context;
  std::string habit_uuid;
  std::string date;
  CheckinLoadSlot slot = make_client_task_slot<wb::EntryContext>();
};

// The controller's check-in attachment: the open form and the load.
class CheckinAttachment : public wb::WellbeingAttachment {
 public:
  std::optional<ov::OverlayId> overlay;
  std::optional<CheckinLoad> load;
  // Lets the load go (its late result is dropped).
  void discard() override;
};

// What the form's body, Save and Delete share; one per form dialog.
struct CheckinDialogModel {
  std::string date;
  std::string entry_key;
  std::string message;
  std::optional<wb::EntryContext> context;
  std::optional<CheckinForm> form;
  std::optional<wb::WellbeingRequest> pending_request;
  bool submitted = false;
  bool needs_rebuild = true;
  bool options_expanded = false;
};

// Starts a check-in of `habit_uuid` on `date`; shows nothing without a
// mutation context, for a date that is not "%Y-%m-%d", while a form is open
// or while this very load runs.
void open_checkin_dialog(const ov::OverlayHandles& overlays, const WellbeingPageHandles& handles,
                         std::string habit_uuid, std::string date);

// Whether a load's result waits (the host keeps updating for it).
bool checkin_load_has_result(const wb::WellbeingControllerCell& cell);
// Lets the load in progress go; its loading dialog closes on its next hook.
void checkin_load_clear(const wb::WellbeingControllerCell& cell);
// The same, only when the load's dialog is `id`.
void checkin_load_clear_for_overlay(const wb::WellbeingControllerCell& cell, ov::OverlayId id);
// Whether the controller holds a load in progress, and the open form.
bool checkin_load_present(const wb::WellbeingControllerCell& cell);
std::optional<ov::OverlayId> checkin_form_overlay(const wb::WellbeingControllerCell& cell);

// "Answer today": the load's error with Close and Refresh (a fresh load).
ov::OverlayId checkin_error_dialog_open(const ov::OverlayHandles& overlays, const WellbeingPageHandles& handles,
                                        std::string habit_uuid, std::string date, std::string_view error);

// Takes a finished load once: the form, the error dialog, or nothing for a
// stale context. Safe on every frame.
void checkin_dialog_frame(const ov::OverlayHandles& overlays, const WellbeingPageHandles& handles);

// The form's Save (`remove` false) and Delete after its confirmation: checks,
// builds and hands over the request, or sends the kept one again. Reports
// through the model only.
void checkin_submit(const WellbeingPageHandles& handles, const MutationContext& context, CheckinDialogModel& model,
                    bool remove);

// The model of a form for a loaded context, on the entry the context calls
// for (`checkin_entry_key`).
std::shared_ptr<CheckinDialogModel> checkin_model_new(std::string date, wb::EntryContext context);
// Opens the form dialog of `model` (which holds a context) and keeps its id
// as the open form.
ov::OverlayId checkin_form_dialog_open(const ov::OverlayHandles& overlays, const WellbeingPageHandles& handles,
                                       const MutationContext& context, std::shared_ptr<CheckinDialogModel> model);

}  // namespace daxo_app_shared::habit_detail
