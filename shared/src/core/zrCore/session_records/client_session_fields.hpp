// The sign-in checkpoint record and the fields of the process-wide client
// state that the session records and the session snapshots read.
//
// `ClientSessionFields` is the narrow view these modules work on: the client
// state record (its mutex, its global slot and the fields only other modules
// use) lives with the client-state slot; the functions here take these fields
// from a caller that holds the client-state lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace daxo_app_shared::zrcore {

// How far a sign-in has come.
enum class SignInProgress : std::uint8_t {
  Pending = 0,
  VerifiedAwaitingServices = 1,
  Ready = 2,
  SignInRequired = 3,
  Restricted = 4,
};

// The sign-in checkpoint, kept in memory and under "tovracal.identity-checkpoint".
struct Checkpoint {
  std::uint32_t version = 0;
  std::string email;
  // May be empty; the e-mail is used then.
  std::string login_identifier;
  std::string user_uuid;
  // The identity session UUID the refresh reply confirmed.
  std::string session_uuid;
  // Resumes the sign-in; empty when it cannot be resumed.
  std::string refresh_token;
  std::string account_state;
  std::string account_status;
  // Empty when the account is complete.
  std::string completion_stage;
  SignInProgress progress = SignInProgress::Pending;
  std::string first_name;
  std::string last_name;
  // UTC milliseconds of the last verification code request; 0 when none.
  std::uint64_t last_code_request_ms = 0;
  bool verification_event_due = false;
  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

// Session phase values.
inline constexpr std::uint8_t kSessionPhaseSignedOut = 0;
inline constexpr std::uint8_t kSessionPhaseValidating = 1;
inline constexpr std::uint8_t kSessionPhaseAwaitingServices = 3;
inline constexpr std::uint8_t kSessionPhaseReady = 4;

struct ClientSessionFields {
  // The session texts, in their fixed order.
  std::string primary_login_identifier;
  std::string session_token;
  std::string user_uuid;
  std::string account_email;
  // The identity credential (a JWT for the audience "tovra-identity").
  std::string identity_credential;
  std::string identity_refresh_token;
  std::string vessa_session_key;
  // The credential for the notification audience "tovra-vessa".
  std::string vessa_identity_token;
  std::string user_meta_json;
  // JSON documents of the sign-in reply, stored with the session.
  std::string auth_method_json;
  std::string device_json;
  std::string session_json;
  std::string account_state;
  // The notice the sign-in pages show, in the language it was made in.
  std::string status_message;
  // Which catalogue text `status_message` is (TextId::key()), so code can
  // recognise its own notice whatever the language; 0 for a text from
  // elsewhere (an error, a service's text). Every writer of status_message
  // sets it.
  std::uint32_t status_message_id = 0;
  std::optional<Checkpoint> checkpoint;
  std::uint64_t sign_in_generation = 0;
  std::uint64_t identity_details_revision = 0;
  bool auth_operation_busy = false;
  bool resuming = false;
  bool startup_restore = false;
  bool account_status_check_requested = false;
  bool checkpoint_unsaved = false;
  // 0 signed out, 1 validating a stored session, 3 awaiting services, 4 ready.
  std::uint8_t session_phase = kSessionPhaseSignedOut;
};

// Login identifier, session token and user UUID all non-empty.
inline bool session_is_complete(const ClientSessionFields& client) {
  return !client.primary_login_identifier.empty() && !client.session_token.empty() &&
         !client.user_uuid.empty();
}

}  // namespace daxo_app_shared::zrcore
