#include "core/zrCore/session_snapshot/session_snapshot.hpp"

#include "quorrel_base/text.hpp"

namespace daxo_app_shared::zrcore {

SessionCredentials session_credentials_clone(const ClientSessionFields& client) {
  return SessionCredentials{
      client.primary_login_identifier,
      client.session_token,
      client.user_uuid,
      client.account_email,
      client.identity_credential,
      client.identity_refresh_token,
      client.vessa_session_key,
      client.vessa_identity_token,
      client.user_meta_json,
      client.sign_in_generation,
  };
}

std::optional<SessionCredentials> ready_session_credentials(const ClientSessionFields& client) {
  if (!session_is_complete(client) || client.session_phase != kSessionPhaseReady) return std::nullopt;
  return session_credentials_clone(client);
}

std::optional<std::string> session_user_uuid_of(const ClientSessionFields& client) {
  if (!session_is_complete(client)) return std::nullopt;
  if (daxo::trim_unicode_whitespace(client.user_uuid).empty()) return std::nullopt;
  return client.user_uuid;
}

SessionSnapshot session_snapshot_of(const ClientSessionFields& client) {
  SessionSnapshot snapshot;
  snapshot.status_message = client.status_message;
  snapshot.checkpoint = client.checkpoint;
  snapshot.sign_in_generation = client.sign_in_generation;
  snapshot.identity_details_revision = client.identity_details_revision;
  snapshot.auth_operation_busy = client.auth_operation_busy;
  snapshot.resuming = client.resuming;
  snapshot.startup_restore = client.startup_restore;
  snapshot.account_status_check_requested = client.account_status_check_requested;
  snapshot.checkpoint_unsaved = client.checkpoint_unsaved;
  return snapshot;
}

}  // namespace daxo_app_shared::zrcore
