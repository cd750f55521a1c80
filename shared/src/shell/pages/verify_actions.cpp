/*
 * Starts the background work behind account verification: checking a typed code, requesting
 * another code and completing the account's names. Each submit function returns silently if its
 * work is already running, takes copies of its input, and spawns a task into a slot of the shared
 * cells. A busy overlay opens only once the task has started; a refused start opens a message
 * dialog instead. Results land in the slots and are not handled here.
 */
#include "shell/pages/verify_actions.hpp"

#include <utility>

#include "core/zrCore/sign_in/account_details.hpp"
#include "core/zrCore/sign_in/verification.hpp"
#include "host/app/host_dialogs.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::shell {

namespace {

// A sign-in step's snapshot as the host's success.
daxo::async::Task<daxo::Result<host::SignInSuccess>> as_success(
    daxo::async::Task<daxo::Result<zrcore::SignInSnapshot>> step) {
  // The step is taken by value, so this coroutine owns it while waiting; an error passes through
  // unchanged.
  daxo::Result<zrcore::SignInSnapshot> done = co_await std::move(step);
  if (!done.ok()) co_return done.error();
  co_return host::sign_in_success_of(*done);
}

daxo::async::Task<daxo::Result<host::CodeRequested>> resend_task(zrcore::SessionCredentials snapshot) {
  daxo::Status requested = co_await zrcore::request_email_verification(std::move(snapshot));
  if (!requested.ok()) co_return requested.error();
  // The request yields only a status, so an empty value marks success in the slot.
  co_return host::CodeRequested{};
}

}  // namespace

bool verify_page_busy(const host::SignInCells& cells) {
  // Checking a code and resending one exclude each other, because both show their progress in the
  // same overlay slot. The completion slot is not part of this check.
  return cells.verification->busy() || cells.resend->busy();
}

ov::OverlayId show_verify_message_dialog(const ov::OverlayHandles& overlays, std::uint16_t title_id, std::string body) {
  return host::open_message_dialog(overlays, std::string(ui_text(14, title_id)), std::move(body));
}

void submit_verification_code(VerifyCodeState& code, const host::SignInCells& cells,
                              const ov::OverlayHandles& overlays) {
  std::string typed;
  {
    // The lock covers just the copy, so it is not held while the task is spawned or a dialog
    // opens, and later typing does not alter the submitted code.
    std::lock_guard guard(code.lock);
    typed = code.code;
  }
  if (verify_page_busy(cells)) return;
  zrcore::SessionCredentials snapshot = session_credentials_clone();
  const std::string busy(ui_text(TextId{14, 36}));  // "Verifying Account"
  if (daxo::Status started =
          spawn_client_task(cells.verification, busy, as_success(zrcore::verify_account_code(std::move(snapshot), std::move(typed))));
      !started.ok()) {
    (void)show_verify_message_dialog(overlays, 13, std::string(started.error().message()));
    return;
  }
  host::open_busy_overlay(overlays, *cells.verification_overlay, busy);
}

void resend_verification_code(const host::SignInCells& cells, const ov::OverlayHandles& overlays) {
  if (verify_page_busy(cells)) return;
  zrcore::SessionCredentials snapshot = session_credentials_clone();
  const std::string busy(ui_text(TextId{14, 9}));  // "Resending code..."
  // This uses its own slot but the verification overlay, which the busy check above keeps free of
  // a running code check.
  if (daxo::Status started = spawn_client_task(cells.resend, busy, resend_task(std::move(snapshot))); !started.ok()) {
    (void)show_verify_message_dialog(overlays, 12, std::string(started.error().message()));
    return;
  }
  host::open_busy_overlay(overlays, *cells.verification_overlay, busy);
}

void submit_account_details(AccountDetailsFormState& form, const host::SignInCells& cells,
                            const ov::OverlayHandles& overlays) {
  if (cells.completion->busy()) return;
  zrcore::SessionCredentials snapshot = session_credentials_clone();
  const std::string title(ui_text(TextId{14, 19}));  // "Account Setup Incomplete"
  // The names are validated under the form's lock, and the lambda's end releases it before any
  // dialog opens.
  daxo::Result<AccountDetailsRecord> details = [&] {
    std::lock_guard guard(form.lock);
    return validate_account_names(form.first_name, form.last_name);
  }();
  // Invalid names stop here, before any task is spawned; this check is also what allows the value
  // to be taken out of the result below.
  if (!details.ok()) {
    (void)host::open_message_dialog(overlays, title, std::string(details.error().message()));
    return;
  }
  const std::string busy(ui_text(TextId{14, 35}));  // "Setting up Account"
  if (daxo::Status started = spawn_client_task(cells.completion, busy,
                                               as_success(zrcore::complete_account_identity(
                                                   std::move(snapshot), std::move(details).value())));
      !started.ok()) {
    (void)host::open_message_dialog(overlays, title, std::string(started.error().message()));
    return;
  }
  host::open_busy_overlay(overlays, *cells.completion_overlay, busy);
}

}  // namespace daxo_app_shared::shell
