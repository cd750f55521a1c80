/*
 * Renews the identity session inside one identity operation, stores the fresh identity credential
 * and, for an account that was waiting for its public identity, goes on to the exchange that
 * connects the other services. The checkpoint is read before the refresh to choose the audiences
 * and again afterwards, because the refresh can bring a new account state.
 */
#include "core/zrCore/sign_in/identity_completion.hpp"

#include "core/zrCore/session_records/session_records.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::zrcore {

daxo::async::Task<daxo::Status> reconnect_services_after_identity_completion(SessionCredentials snapshot) {
  daxo::Result<AuthOperation> begun = co_await native_auth_resume(false);
  DAXO_CO_TRY_STATUS(begun);
  AuthOperation op(std::move(begun).value());
  if (daxo::Status same = native_auth_ensure_same_identity(op, snapshot); !same.ok()) co_return same;
  if (daxo::Status ensured = native_auth_ensure_checkpoint(op); !ensured.ok()) co_return ensured;
  daxo::Result<Checkpoint> checkpoint = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(checkpoint);
  // Decided from the state before the refresh: once that has run, a completed account reads
  // "active" and can no longer be told from one that was active all along.
  const bool connect = checkpoint->account_state == "pending_public_identity";

  daxo::Result<RObj> refreshed =
      co_await native_auth_refresh_session(op, std::string(connect ? kAllAudiences : kIdentityOnlyAudience));
  DAXO_CO_TRY_STATUS(refreshed);
  daxo::Result<Checkpoint> now = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(now);
  if (now->account_state != "active") co_return daxo::make_error_owned(std::string(ui_text(kPublicIdentityRequired)));
  daxo::Result<std::string> credential = native_auth_service_credential(refreshed->p4, kIdentityOnlyAudience);
  DAXO_CO_TRY_STATUS(credential);
  {
    // The lock lives in this block only, so it is released before the exchange, which locks the
    // client state itself.
    daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
    DAXO_CO_TRY_STATUS(locked);
    ClientStateLock client(std::move(locked).value());
    client->identity_credential = std::move(credential).value();
    client.commit_after_unlock(stage_persisted_session(*client));
  }
  if (connect) {
    auto exchanged = co_await exchange_identity_session(op, std::move(refreshed).value());
    DAXO_CO_TRY_STATUS(exchanged);
  }
  // The operation ends (busy mark, lock) when `op` goes.
  co_return daxo::ok_status();
}

daxo::Error identity_completion_refresh_error(daxo::Error error) {
  return daxo::make_error_owned(fill_placeholder(ui_text(kIdentityRefreshFailed), "{error}", error.to_string()));
}

}  // namespace daxo_app_shared::zrcore
