// Owned copies of the signed-in session for pages, dialogs, tasks and the
// host, so nobody holds the client-state lock while sending a request,
// building a view or waiting. Each copy is taken in one short critical section
// and never changes afterwards; a caller that later applies a result checks
// the sign-in generation carried in the copy.
//
// The functions here read `ClientSessionFields` that the caller took under the
// client-state lock; the lock-taking forms (`session_user_uuid`,
// `read_session_snapshot` without arguments) belong with the client-state slot
// and call these inside their critical section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/zrCore/session_records/client_session_fields.hpp"

namespace daxo_app_shared::zrcore {

// The request identity of the session: nine texts and the sign-in generation.
struct SessionCredentials {
  std::string primary_login_identifier;
  std::string session_token;
  std::string user_uuid;
  std::string account_email;
  std::string identity_credential;
  std::string identity_refresh_token;
  std::string vessa_session_key;
  std::string vessa_identity_token;
  std::string user_meta_json;
  std::uint64_t sign_in_generation = 0;
  friend bool operator==(const SessionCredentials&, const SessionCredentials&) = default;
};

// The sign-in status the host and the sign-in pages show.
struct SessionSnapshot {
  std::string status_message;
  std::optional<Checkpoint> checkpoint;
  std::uint64_t sign_in_generation = 0;
  std::uint64_t identity_details_revision = 0;
  bool auth_operation_busy = false;
  bool resuming = false;
  bool startup_restore = false;
  bool account_status_check_requested = false;
  bool checkpoint_unsaved = false;
  friend bool operator==(const SessionSnapshot&, const SessionSnapshot&) = default;
};

// Copies the nine texts and the generation; tests nothing.
SessionCredentials session_credentials_clone(const ClientSessionFields& client);
// The copy only when the session is ready (complete and in phase 4).
std::optional<SessionCredentials> ready_session_credentials(const ClientSessionFields& client);
// The user UUID (untrimmed) of a complete session whose UUID is not blank.
std::optional<std::string> session_user_uuid_of(const ClientSessionFields& client);
// Copies the notice, the checkpoint, the generation, the identity-details
// revision, the four flags and the checkpoint-unsaved flag, unconditionally.
SessionSnapshot session_snapshot_of(const ClientSessionFields& client);

// A result taken under `credentials` may be applied only while the client's
// generation is still the one the copy was taken under.
inline bool credentials_current(const SessionCredentials& credentials, const ClientSessionFields& client) {
  return credentials.sign_in_generation == client.sign_in_generation;
}

}  // namespace daxo_app_shared::zrcore
