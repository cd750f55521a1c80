/*
 * Builds a deletion job from the session, the stored row and a local-change ticket and hands it to
 * the slot; both failure exits come before the dialogs are closed.
 */
#include "host/app/repeating_delete.hpp"

#include "host/app/host_dialogs.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::host {

namespace qcal = daxo::quorrel_widgets::calendar;

void confirm_repeating_event_delete(const RepeatingDeleteAction& action, const ov::OverlayHandles& overlays,
                                    ov::OverlayId confirmation) {
  const auto fail = [&](std::string_view text) {
    (void)open_message_dialog(overlays, std::string(ui_text(TextId{20, 45})), std::string(text));
  };
  const RepeatingDeleteScope scope = *action.scope;
  std::optional<zrcore::SessionCredentials> session = action.session ? action.session() : std::nullopt;
  if (!session || !action.task) {
    fail(ui_text(TextId{20, 56}));
    return;
  }
  RepeatingDeleteJob job;
  job.session = std::move(*session);
  job.event_id = action.event_id;
  // An event gone from the store is still deleted by its id.
  if (auto entry = qcal::calendar_store_find_event_row(action.store, action.event_id))
    job.row = std::move(entry->row);
  // Taken after the session check, so a signed-out press marks no local change. The ticket travels
  // inside the job and goes with it.
  job.change = qcal::calendar_store_begin_local_change(action.store);
  job.scope = scope;
  // The task is built before the slot decides, so a press while the slot is busy still calls
  // action.task, and the result is dropped unrun.
  daxo::Status started = spawn_client_task<EventDeleteOutcome>(
      action.slot, std::string(ui_text(TextId{8, 105})), action.task(std::move(job)));
  if (!started.ok()) {
    fail(started.error().to_string());
    return;
  }
  ov::overlay_close(overlays, confirmation);
  ov::overlay_close(overlays, action.view_dialog);
}

}  // namespace daxo_app_shared::host
