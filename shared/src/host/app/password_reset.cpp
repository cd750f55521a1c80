/*
 * Sends the address from the forgot-password form to the reset service through the login page's
 * task slot. The address is copied under the form's lock, trimmed, then either handed to the
 * coroutine or answered with a failure text. Both failure routes meet at the message dialog at the
 * end, while a started request returns before it.
 */
#include "host/app/password_reset.hpp"

#include "core/zrCore/sign_in/password_reset.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::host {

namespace {

// Takes the address by value, so the coroutine frame owns it after the submitting function has
// returned.
daxo::async::Task<daxo::Result<PasswordResetSent>> reset_task(std::string email) {
  daxo::Status sent = co_await zrcore::request_password_reset(std::move(email));
  DAXO_CO_TRY_STATUS(sent);
  co_return PasswordResetSent{};
}

}  // namespace

void submit_password_reset(ForgotPasswordState& form, const LoginPageHandles& login, const ov::OverlayHandles& overlays,
                           ov::OverlayId dialog) {
  std::string typed;
  {
    // Held for the copy alone, so the spawn and the overlay calls run without the form's lock.
    std::lock_guard guard(form.lock);
    typed = form.email;
  }
  const std::string email(daxo::trim_unicode_whitespace(typed));
  std::string failure;
  if (email.empty()) {
    failure = std::string(ui_text(kResetNeedsAddress));
  } else {
    const std::string busy(ui_text(kResetBusyText));
    // Marks the slot in flight (refused while one is), wakes the UI and
    // starts the task.
    daxo::Status started = spawn_client_task<PasswordResetSent>(login.password_reset, busy, reset_task(email));
    if (started.ok()) {
      open_busy_overlay(overlays, *login.password_reset_overlay, busy);
      ov::overlay_close(overlays, dialog);
      return;
    }
    failure = std::string(started.error().message());
  }
  (void)open_message_dialog(overlays, std::string(ui_text(kResetFailedTitle)), std::move(failure));
}

}  // namespace daxo_app_shared::host
