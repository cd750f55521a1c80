/*
 * Gates a detached coroutine on a session snapshot: the predicate only reads the snapshot, and the
 * starter calls the task factory after it holds, so a refused call creates no coroutine.
 */
#include "host/app/account_recovery.hpp"

#include "client_task/client_task.hpp"

namespace daxo_app_shared::host {

bool account_recovery_due(const zrcore::SessionSnapshot& session) {
  // An identity operation running now continues the sign-in itself.
  if (session.auth_operation_busy || !session.checkpoint) return false;
  const zrcore::SignInProgress p = session.checkpoint->progress;
  return p == zrcore::SignInProgress::Pending || p == zrcore::SignInProgress::VerifiedAwaitingServices;
}

bool start_account_recovery_if_due(const zrcore::SessionSnapshot& session, const AccountRecoveryTask& task) {
  // Calling an empty std::function throws, so emptiness is ruled out first.
  if (!task || !account_recovery_due(session)) return false;
  detail::client_task_spawn(task());
  return true;
}

}  // namespace daxo_app_shared::host
