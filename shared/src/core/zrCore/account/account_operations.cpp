#include "core/zrCore/account/account_operations.hpp"

#include <utility>

#include "core/zrCore/native_auth/native_auth.hpp"
#include "session_cache/client_state.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::zrcore {

daxo::async::Task<daxo::Result<RObj>> native_auth_recover(RObj request, SessionCredentials credentials,
                                                          std::string operation) {
  // Begins the operation without a new sign-in generation; a generation that
  // moved on while waiting for the lock fails here with the lock released.
  daxo::Result<AuthOperationGuard> begun = co_await native_auth_resume(false);
  DAXO_CO_TRY_STATUS(begun);
  AuthOperationGuard op(std::move(begun).value());

  // From here the guard ends the operation (busy mark cleared, change flag,
  // UI woken) and releases the lock when it is dropped: on return, on error
  // and when this task is cancelled while it waits for the service.
  if (daxo::Status same = native_auth_ensure_same_identity(op, credentials); !same.ok()) {
    co_return same.error();
  }
  if (daxo::Status ensured = native_auth_ensure_checkpoint(op); !ensured.ok()) co_return ensured.error();
  daxo::Result<RObj> reply =
      co_await native_auth_call_with_credential(std::move(request), op, std::move(operation));
  release_auth_operation(op);
  co_return reply;
}

}  // namespace daxo_app_shared::zrcore
