// The onboarding dialog of an account that must still choose its display
// name and public handle: it loads the public identity, shows the two
// inputs, saves them (which completes the identity and connects the
// services), explains failures in an error dialog and offers to sign out.
// The host's public identity gate drives it through
// `public_identity_dialog_port`.
//
// Threads: everything but the task bodies runs on the UI thread; the task
// bodies touch only their slot (through the client task machinery) and the
// services. The dialog state's lock (ranked 55) is taken alone, except in
// `public_identity_session`, which takes it under the client state (50). The
// state lock and the slot lock are never held together; content builders
// never call the overlay API.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client_task/client_task.hpp"
#include "core/zrCore/public_identity/public_identity.hpp"
#include "host/app/host_handles.hpp"
#include "host/app/public_identity_gate.hpp"
#include "overlay_slot/overlay_slot.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::pages {

namespace ov = daxo::quorrel_overlay::runtime;

// A task's result: the identity still pending (shown in the form), or none
// when nothing more is asked (completed and connected, or signed out).
// Failures arrive as the slot's error text.
struct PublicIdentityTaskResult {
  std::optional<zrcore::PublicIdentity> loaded;
};

extern const daxo::LockRank kPublicIdentityDialogLockRank;
struct PublicIdentityDialogMutex : daxo::RankedMutex {
  PublicIdentityDialogMutex() noexcept : daxo::RankedMutex(kPublicIdentityDialogLockRank) {}
};

struct PublicIdentityDialogState {
  std::optional<OverlayId> dialog;
  std::optional<OverlayId> error_dialog;
  std::string display_name;
  std::string handle;
  // The identity last loaded: the baseline of a save.
  std::optional<zrcore::PublicIdentity> loaded;
  std::uint64_t owner_generation = 0;
  std::optional<std::string> owner_user;
  // The user typed: a later load keeps the texts.
  bool edited = false;
};

// The dialog's four shared handles.
struct PublicIdentityDialog {
  std::shared_ptr<host::LockedCell<PublicIdentityDialogState, PublicIdentityDialogMutex>> state =
      std::make_shared<host::LockedCell<PublicIdentityDialogState, PublicIdentityDialogMutex>>();
  ClientTaskSlotHandle<PublicIdentityTaskResult> slot = make_client_task_slot<PublicIdentityTaskResult>();
  OverlaySlotHandle busy = std::make_shared<OverlaySlot>();
  ov::SharedFlagHandle save_enabled = ov::shared_flag_new(false);
};

enum class PublicIdentityField : std::uint8_t { DisplayName, Handle };

bool public_identity_form_can_save(const PublicIdentityDialogState& state);
// The signed-in session's copy while it is the dialog's owner and awaits its
// public identity; else none.
std::optional<zrcore::SessionCredentials> public_identity_session(const PublicIdentityDialog& d);

void open_public_identity_dialog(const PublicIdentityDialog& d, const OverlayHandles& overlays);
void public_identity_field_changed(const PublicIdentityDialog& d, PublicIdentityField field, std::string text);
void start_public_identity_save(const PublicIdentityDialog& d, const OverlayHandles& overlays);
void start_public_identity_load(const PublicIdentityDialog& d, const OverlayHandles& overlays);
void start_onboarding_sign_out(const PublicIdentityDialog& d, const OverlayHandles& overlays);
// The error dialog for a failure's text.
void apply_public_identity_result(const PublicIdentityDialog& d, const OverlayHandles& overlays,
                                  const std::string& error);
// Closes everything (when `overlays` is given) and forgets the loaded
// identity, the texts and the owner; a task still running is ignored.
void reset_public_identity_dialog(const PublicIdentityDialog& d, const OverlayHandles* overlays);
// Takes the slot's result: closes the busy overlay, then resets (nothing
// more to ask), shows the error dialog, or fills and opens the form.
void take_public_identity_result(const PublicIdentityDialog& d, const OverlayHandles& overlays);

daxo::async::Task<daxo::Result<PublicIdentityTaskResult>> public_identity_load_task(
    zrcore::SessionCredentials session);
daxo::async::Task<daxo::Result<PublicIdentityTaskResult>> public_identity_save_task(
    zrcore::SessionCredentials session, std::string display_name, std::string handle,
    zrcore::PublicIdentity baseline);
// EAAPI_SignOut for the session, then the local session forgotten. A
// refused or unreachable server does not keep a user in the dialog: the
// session is forgotten all the same and the login page says the server did
// not confirm. A newer sign-in is never touched ("Sign-in changed; ...").
daxo::async::Task<daxo::Result<PublicIdentityTaskResult>> onboarding_sign_out_task(
    zrcore::SessionCredentials session);

// The gate's port over the dialog; `overlays` gives the window's overlay
// runtime (none while no window is open: the steps that need it wait).
host::PublicIdentityDialogPort public_identity_dialog_port(
    const PublicIdentityDialog& d, std::function<std::optional<OverlayHandles>()> overlays);

// The "Update required" notice's Close: ends the window event loop, so the
// program exits with status 0.
void exit_after_update_required();

}  // namespace daxo_app_shared::pages
