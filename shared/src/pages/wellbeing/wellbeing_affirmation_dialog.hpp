// The affirmation automation editor ("Affirmations"): whether it runs, its
// zone, start date, rotation, texts and delivery times. Preview asks the
// service which text a delivery time would get on a date; Save hands the
// whole configuration to the outbox as one change, guarded by the stored
// automation's version and revision. UI thread only but for the preview job.
//
// States as the journal editor's: Editing, Saving (only "Saving on this
// device…", the buttons disabled and the close gate shut), closed once the
// outbox has recorded the change, or Retained (the status line only: Save
// hands the same operation over again, Cancel drops it). A stale context
// closes the dialog.
//
// Two counters keep a preview honest: the slot's generation drops results of
// abandoned jobs (a reset after an accepted Save or a stale context), and
// `preview_generation`, raised by every edit, drops results computed for a
// configuration edited since.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client_task/client_task.hpp"
#include "core/wellbeing/wellbeing_affirmation.hpp"
#include "pages/wellbeing/wellbeing_dialog_body.hpp"
#include "pages/wellbeing/wellbeing_mutation_kit.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::wellbeing {

namespace ov = daxo::quorrel_overlay::runtime;

// A preview's answer with the edit count it was asked under.
struct AffirmationPreviewResult {
  std::uint64_t preview_generation = 0;
  Outcome<AffirmationSelection, std::string> selection = std::string();
};
using AffirmationPreviewSlot = ClientTaskSlotHandle<AffirmationPreviewResult>;

struct AffirmationDialogState {
  MutationContext context;
  WellbeingPageHandles handles;
  std::optional<std::size_t> selected_text;
  std::optional<std::size_t> selected_delivery_time;
  AffirmationConfig config;
  std::string expected_revision;
  std::int64_t expected_version = 0;
  std::string preview_date;
  std::optional<daxo::quorrel_controller::WidgetId> status_label;
  std::string message;
  std::optional<WellbeingRequest> retained_request;
  std::optional<AffirmationSelection> preview;
  AffirmationPreviewSlot preview_slot = make_client_task_slot<AffirmationPreviewResult>();
  std::uint64_t preview_generation = 0;
  bool saving = false;
  bool needs_rebuild = true;
  // The buttons follow `enabled`; the overlay's close gate is `close_gate`.
  ov::SharedFlagHandle enabled = ov::shared_flag_new(true);
  ov::SharedFlagHandle close_gate = ov::shared_flag_new(true);
  // The body's scroll view and column, and the height last handed to the
  // dialog.
  WellbeingDialogColumn body;
  daxo::quorrel_controller::WidgetId column = 0;
  daxo::quorrel_overlay::runtime::DialogContentFit fit;
};

// The state against the controller's current context and its loaded
// automation, the text `text_uuid` selected when given (none selected when
// no text has it); none without a context or an automation.
std::optional<std::shared_ptr<AffirmationDialogState>> affirmation_dialog_state_new(
    const WellbeingPageHandles& handles, std::optional<std::string_view> text_uuid);

// The Save action.
void affirmation_dialog_save(AffirmationDialogState& state);
// The Preview action: checks the configuration and the date, then starts the
// preview job (nothing while saving, retained or a preview runs).
void preview_affirmation(AffirmationDialogState& state);

// The preview job: sends `request` and reads its one selection, which must
// be for `date` and the delivery time `reminder` of `config`.
daxo::async::Task<daxo::Result<AffirmationPreviewResult>> affirmation_preview_task(
    WellbeingRequest request, MutationSession session, std::string cache_generation, std::string owner_uuid,
    AffirmationConfig config, std::optional<std::size_t> reminder, std::string date,
    std::uint64_t preview_generation);

// The frame's state step: the context's currency, the preview's result, the
// saving change's state, the flags. True when the dialog is to close.
bool affirmation_dialog_step(AffirmationDialogState& state);

// The status line: the message, "Loading…" while a preview runs, nothing
// without a preview, else "Preview · <delivery time in the zone>" and the
// chosen text on the next line.
std::string affirmation_status_text(const AffirmationDialogState& state);
// "%Y-%m-%d %H:%M %Z" of `at_ms` in `zone`; empty for an unknown zone or an
// instant outside the calendar.
std::string affirmation_delivery_time_text(std::string_view zone, std::int64_t at_ms);

// Opens the editor; nothing (silently) without a state. While changes wait
// for review it says so instead. The dialog's id when one opened.
std::optional<ov::OverlayId> open_affirmation_dialog(const ov::OverlayHandles& overlays,
                                                     const WellbeingPageHandles& handles,
                                                     std::optional<std::string> text_uuid);
// Opens the editor over a state made by affirmation_dialog_state_new.
ov::OverlayId open_affirmation_dialog(const ov::OverlayHandles& overlays,
                                      std::shared_ptr<AffirmationDialogState> state);

}  // namespace daxo_app_shared::wellbeing
