/*
 * Runs the account status check as one identity operation and offers it, like the saved sign-in
 * recovery, as a task that drops the result. The check refreshes the session, then reads the state
 * from the checkpoint rather than from the reply, and ends the sign-in when that state is not an
 * accepted one.
 */
#include "core/zrCore/sign_in/session_tasks.hpp"

#include "core/zrCore/sign_in/verification.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::zrcore {

daxo::async::Task<daxo::Status> run_account_status_check(SessionCredentials session) {
  daxo::Result<AuthOperation> begun = co_await native_auth_resume(false);
  DAXO_CO_TRY_STATUS(begun);
  AuthOperation op(std::move(begun).value());
  // A newer sign-in or another user: nothing to check.
  if (daxo::Status same = native_auth_ensure_same_identity(op, session); !same.ok()) co_return same;
  daxo::Result<RObj> refreshed = co_await native_auth_refresh_session(op, std::string(kNotificationAudience));
  DAXO_CO_TRY_STATUS(refreshed);
  daxo::Result<Checkpoint> checkpoint = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(checkpoint);
  // Any other state, such as "pending_verification", goes on to the step below, which asks for a
  // new sign-in and keeps the e-mail.
  if (checkpoint->account_state == "active" || checkpoint->account_state == "pending_public_identity")
    co_return daxo::ok_status();
  if (daxo::Status ended = native_auth_resume_and_save(op, ui_text(kAccountStatusChanged)); !ended.ok())
    co_return ended;
  // The operation ends (busy mark, lock) when `op` goes.
  co_return daxo::make_error_owned(std::string(kStatusChangedFailure));
}

daxo::async::Task<void> check_account_status_change(SessionCredentials session) {
  (void)co_await run_account_status_check(std::move(session));
}

daxo::async::Task<void> saved_sign_in_recovery_task() { (void)co_await continue_saved_sign_in(); }

}  // namespace daxo_app_shared::zrcore
