// The sign-in flows' results as the host update takes them: the
// update-required notice, Google sign-in, password reset, e-mail sign-in,
// verification and its resend, and account completion. Each cell is emptied
// when read, so an outcome is handled exactly once; a successful sign-in
// installs its session and queues the page the account must show next.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "client_task/client_task.hpp"
#include "core/zrCore/session_restore/session_restore.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "core/zrCore/sign_in/google_sign_in.hpp"
#include "core/zrCore/sign_in/sign_in.hpp"
#include "host/app/host_dialogs.hpp"
#include "host/app/host_handles.hpp"
#include "host/shell/shell_state.hpp"

namespace daxo_app_shared::host {

// The type of the Google sign-in's failure when the user cancelled it (at the
// page or at Google): the results step shows nothing for it, whatever the
// language of its text. The sign-in flow's own type.
inline const daxo::ErrorKind& kGoogleSignInCancelled = zrcore::kGoogleSignInCancelledKind;

// A successful sign-in: the session to install, its three session texts,
// the stage (0 complete, 1 identity to complete, else verification pending)
// and an optional restored-account notice.
struct SignInSuccess {
  // 0: `session` is to be installed; 1: a snapshot, nothing to install
  // (only its generation is compared).
  std::uint8_t kind = 0;
  std::uint64_t sign_in_generation = 0;
  zrcore::SignedInSession session;
  std::array<std::string, 3> session_texts;
  std::uint8_t stage = 0;
  std::optional<std::string> restored_notice;
};
using SignInOutcome = ClientTaskOutcome<SignInSuccess>;


// The success of a password reset request (the answer never tells whether
// the address has an account).
struct PasswordResetSent {
  friend bool operator==(const PasswordResetSent&, const PasswordResetSent&) = default;
};

// The success of a code request (its notice is in the client state).
struct CodeRequested {
  friend bool operator==(const CodeRequested&, const CodeRequested&) = default;
};

// A sign-in step's snapshot as the host takes it (nothing to install).
SignInSuccess sign_in_success_of(const zrcore::SignInSnapshot& snapshot);

// What the sign-in page types: e-mail, then password, behind one lock. The
// page's inputs write them; Sign In copies them as they are.
struct LoginFields {
  std::mutex lock;
  std::string email;
  std::string password;
};

// The Google sign-in's cancel sender of the attempt in progress (none when
// no attempt waits for the browser). Sending on it, or dropping it, ends the
// attempt while the browser has not returned.
using GoogleCancelCell = CellHandle<std::shared_ptr<zrcore::GoogleCancelSender>>;

// The handles every sign-in screen action shares with the host: one copy
// held by the host for its whole life, one in each action. E-mail and Google
// sign-in share one slot and one overlay slot (one sign-in at a time);
// password reset and account creation have a slot and overlay slot each.
struct LoginPageHandles {
  ClientTaskSlotHandle<SignInSuccess> sign_in = make_client_task_slot<SignInSuccess>();
  OverlaySlotHandle sign_in_overlay = std::make_shared<OverlaySlot>();
  GoogleCancelCell google_cancel = make_cell<std::shared_ptr<zrcore::GoogleCancelSender>>();
  // Set by the Google flow once the browser came back with a usable answer
  // (from then on there is no cancelling); swapped back by the host.
  std::shared_ptr<std::atomic<bool>> google_sign_in_started = std::make_shared<std::atomic<bool>>(false);
  ClientTaskSlotHandle<PasswordResetSent> password_reset = make_client_task_slot<PasswordResetSent>();
  OverlaySlotHandle password_reset_overlay = std::make_shared<OverlaySlot>();
  ClientTaskSlotHandle<SignInSuccess> create_account = make_client_task_slot<SignInSuccess>();
  OverlaySlotHandle create_account_overlay = std::make_shared<OverlaySlot>();
};

struct SignInCells {
  LoginPageHandles login;
  // The verify page's two tasks: the code check and the code request.
  ClientTaskSlotHandle<SignInSuccess> verification = make_client_task_slot<SignInSuccess>();
  ClientTaskSlotHandle<CodeRequested> resend = make_client_task_slot<CodeRequested>();
  OverlaySlotHandle verification_overlay = std::make_shared<OverlaySlot>();
  // The account details page's completion task.
  ClientTaskSlotHandle<SignInSuccess> completion = make_client_task_slot<SignInSuccess>();
  OverlaySlotHandle completion_overlay = std::make_shared<OverlaySlot>();
};

// What the results step calls outside the host.
struct SignInPorts {
  // Installs the session under the client-state lock; false when the
  // sign-in moved on and the outcome is stale.
  std::function<bool(const SignInSuccess&)> apply_signed_in_session;
  // Takes the transport's update-required notice; whether one waits.
  std::function<std::optional<std::string>()> take_update_required;
  std::function<bool()> update_required_waiting;
  std::function<zrcore::SessionSnapshot()> read_session_snapshot;
  // The account error dialog for an account creation failure (none: the
  // host's own).
  std::function<void(const std::string& error)> show_account_error_dialog;
  // Ends the program once the "Update required" notice closes.
  std::function<void()> exit_after_update_required;
  // The stored last viewed page.
  std::function<std::uint8_t()> last_viewed_page;
};

// The program's port: under the client-state lock, a snapshot is current
// when its generation is; a session is installed (true).
bool apply_sign_in_success(const SignInSuccess& success);

// Any result cell holds an outcome, the Google overlay is to be opened, or
// an update-required notice waits.
bool sign_in_results_waiting(const SignInCells& cells, const SignInPorts& ports);

// The page a successful outcome lands on (the verification flow lands on
// Login for a complete account missing a session text).
shell::ShellPage sign_in_landing_page(const SignInSuccess& success, std::uint8_t last_viewed_page,
                                      bool verification);

// The title of a verification failure: "Continue account setup" (20/31)
// when the sign-in status now sends the verify page's task to continue the
// saved sign-in, else "Verification Failed" (14/13).
TextId verification_failure_title(const zrcore::SessionSnapshot& snapshot);

// The sign-in screens' step, in this order: the update-required notice, the
// Google hand-over to a plain busy overlay once the browser returned, the
// sign-in result, the password reset result, the account creation result.
// Each result is taken once and its overlay closed before any dialog opens.
void apply_login_page_results(const LoginPageHandles& login, const SignInPorts& ports,
                              const ov::OverlayHandles& overlays, const shell::ShellHandle& shell);

// The sign-in screens' step, then verification and its resend;
// `take_account_completion` follows, run after the public identity gate.
void take_sign_in_results(const SignInCells& cells, const SignInPorts& ports,
                          const ov::OverlayHandles& overlays, const shell::ShellHandle& shell);
void take_account_completion(const SignInCells& cells, const SignInPorts& ports,
                             const ov::OverlayHandles& overlays, const shell::ShellHandle& shell);

}  // namespace daxo_app_shared::host
