// The background session tasks the host starts: the account status check
// after the services were connected (an account whose state changed to
// anything but active or awaiting its public identity is asked to sign in
// again, its saved e-mail kept), and the recovery of a sign-in saved half
// way. Both are identity operations holding `auth_operation_lock` for their
// whole run (also when dropped); their failures are discarded after their
// effects on the client state; nothing is logged.
#pragma once

#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "core/zrCore/sign_in/sign_in.hpp"

namespace daxo_app_shared::zrcore {

inline constexpr TextId kAccountStatusChanged{13, 349};  // "Account status changed. Sign in to continue."
inline constexpr std::string_view kStatusChangedFailure = "Account status changed during background refresh";

// The check for the session `session` copied; the status reads through a
// refresh for the notification audience.
daxo::async::Task<daxo::Status> run_account_status_check(SessionCredentials session);
// The same, its result dropped (the host's task body).
daxo::async::Task<void> check_account_status_change(SessionCredentials session);
// Continues the saved sign-in (`continue_saved_sign_in`), its outcome dropped.
daxo::async::Task<void> saved_sign_in_recovery_task();

}  // namespace daxo_app_shared::zrcore
