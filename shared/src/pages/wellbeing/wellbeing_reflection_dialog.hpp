// The journal editor ("Three Good Things"): one day's three good things,
// loaded from the service, edited as a draft and handed to the outbox
// through the mutation kit. UI thread only; the load runs as a job.
//
// States: Loading (after opening and Refresh), Editing, Saving (the change
// handed over: only "Saving on this device…", the buttons disabled and the
// close gate shut, so Escape and an outside tap do nothing), then closed once
// the outbox has recorded it, or Retained (the error and the prepared change:
// Save hands the same operation over again, Cancel drops it). A stale context
// (sign-out, another account or cache) closes the dialog.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pages/wellbeing/wellbeing_dialog_body.hpp"
#include "pages/wellbeing/wellbeing_mutation_kit.hpp"
#include "pages/wellbeing/wellbeing_reflection_load.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"

namespace daxo_app_shared::wellbeing {

namespace ov = daxo::quorrel_overlay::runtime;

struct ReflectionDialogState {
  MutationContext context;
  WellbeingPageHandles handles;
  std::string date_text;
  std::string zone;
  std::string error;
  std::optional<ReflectionDraft> draft;
  std::optional<WellbeingRequest> prepared;
  ReflectionLoadSlot load = make_client_task_slot<ReflectionLoadResult>();
  // The buttons follow `enabled`; the overlay's close gate is `close_gate`.
  ov::SharedFlagHandle enabled = ov::shared_flag_new(true);
  ov::SharedFlagHandle close_gate = ov::shared_flag_new(true);
  bool submitted = false;
  bool rebuild = true;
  // The body's scroll view and column, and the height last handed to the
  // dialog.
  WellbeingDialogColumn body;
  daxo::quorrel_controller::WidgetId column = 0;
  daxo::quorrel_overlay::runtime::DialogContentFit fit;
};

// The state of a dialog for `date` (today in the zone when none) against
// the controller's current context, or none when no change may be prepared,
// the settings do not read or their zone is unknown. `fallback_zone` is used
// while the settings were never saved (version 0).
std::optional<std::shared_ptr<ReflectionDialogState>> reflection_dialog_state_new(
    const WellbeingPageHandles& handles, std::optional<std::string> date, std::optional<std::string> fallback_zone);

// Starts the day's load (nothing while saving, retained or loading).
void reflection_load_start(ReflectionDialogState& state);
// The Save action.
void reflection_dialog_save(ReflectionDialogState& state);

// The frame's state step: the context's currency, the load's result, the
// saving change's state, the flags. True when the dialog is to close.
bool reflection_dialog_step(ReflectionDialogState& state);

// Opens the editor; nothing (silently) without a state. While changes wait
// for review it shows that instead. The dialog's id when one opened.
std::optional<ov::OverlayId> open_reflection_dialog(const ov::OverlayHandles& overlays,
                                                    const WellbeingPageHandles& handles,
                                                    std::optional<std::string> date,
                                                    std::optional<std::string> fallback_zone);
// Opens the editor over a state made by reflection_dialog_state_new.
ov::OverlayId open_reflection_dialog(const ov::OverlayHandles& overlays, std::shared_ptr<ReflectionDialogState> state);

}  // namespace daxo_app_shared::wellbeing
