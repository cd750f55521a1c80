/*
 * Reconciles the dialog with each session snapshot, so repeated calls are expected and cost little
 * once both agree. The target derived from the snapshot is compared with the one the port reports,
 * and the difference decides between binding, reopening and releasing.
 */
#include "host/app/public_identity_gate.hpp"

namespace daxo_app_shared::host {

std::optional<PublicIdentityTarget> public_identity_target(const zrcore::SessionSnapshot& snapshot) {
  if (!snapshot.checkpoint || snapshot.checkpoint->account_state != "pending_public_identity")
    return std::nullopt;
  if (snapshot.resuming || snapshot.checkpoint_unsaved ||
      snapshot.checkpoint->progress != zrcore::SignInProgress::Pending)
    return std::nullopt;
  // The generation is part of the target, so the same user signing in again (3, then 4) counts as
  // a different target and is bound afresh.
  return PublicIdentityTarget{snapshot.sign_in_generation, snapshot.checkpoint->user_uuid};
}

void public_identity_gate(const zrcore::SessionSnapshot& snapshot, const PublicIdentityDialogPort& port) {
  if (!port.served || !port.reset) return;
  const std::optional<PublicIdentityTarget> target = public_identity_target(snapshot);
  const std::optional<PublicIdentityTarget> served = port.served();
  if (!target) {
    if (!served) return;
    // Just completed: the account-completion result reports it, so the
    // state stays until then.
    const bool just_completed = snapshot.checkpoint && served->generation == snapshot.sign_in_generation &&
                                served->user == snapshot.checkpoint->user_uuid &&
                                snapshot.auth_operation_busy &&
                                snapshot.checkpoint->account_state == "active";
    if (!just_completed) port.reset();
    return;
  }
  if (served != target) {
    // Reset comes first because it drops the dialog's data, which would otherwise include the new
    // binding.
    port.reset();
    port.serve(*target);
    port.resume_pending();
  }
  // Runs before the early return below, so an outcome is collected on every pass with a target,
  // dialog open or not.
  port.take_save_outcome();
  if (port.save_running()) return;
  if (!port.dialog_open()) port.open_dialog();
}

}  // namespace daxo_app_shared::host
