// The public identity gate of the host update: while the signed-in account
// must still choose its display name and handle, the onboarding dialog stays
// bound to that account and on screen (dismissing it does not get past the
// stage); once the account leaves the stage the dialog is released.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/zrCore/session_snapshot/session_snapshot.hpp"

namespace daxo_app_shared::host {

// The sign-in and account the dialog serves.
struct PublicIdentityTarget {
  std::uint64_t generation = 0;
  std::string user;
  friend bool operator==(const PublicIdentityTarget&, const PublicIdentityTarget&) = default;
};

// The account in "pending_public_identity" with nothing blocking (no resume
// running, the checkpoint saved, sign-in progress pending), else none.
std::optional<PublicIdentityTarget> public_identity_target(const zrcore::SessionSnapshot& snapshot);

// The onboarding dialog's state, owned by the account pages.
struct PublicIdentityDialogPort {
  std::function<std::optional<PublicIdentityTarget>()> served;
  std::function<void(PublicIdentityTarget)> serve;
  // Closes the dialog's overlays and drops its data.
  std::function<void()> reset;
  // Loads the pending identity record and starts or resumes its task.
  std::function<void()> resume_pending;
  // Takes the save task's outcome and acts on it (saved, failed, updated).
  std::function<void()> take_save_outcome;
  std::function<bool()> save_running;
  // The dialog or its companion overlay is still open.
  std::function<bool()> dialog_open;
  std::function<void()> open_dialog;
};

void public_identity_gate(const zrcore::SessionSnapshot& snapshot, const PublicIdentityDialogPort& port);

}  // namespace daxo_app_shared::host
