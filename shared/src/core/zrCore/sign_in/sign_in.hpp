// The e-mail sign-in road's shared operations: the signed-in session record
// (`SignedInSession`, the install outcome), installing it into the client
// state (`apply_signed_in_session`), checking a calendar session with the
// calendar service (`validate_account_session`), trading the identity
// session for a calendar session (`exchange_identity_session`) and
// connecting the services after a sign-in or at the start-up restore
// (`connect_services_after_sign_in`), with the small readers they share.
//
// Locks: the operations run inside an identity operation (the caller holds
// `auth_operation_lock`); the client-state lock is taken only for single
// reads and writes, never across a request. `apply_signed_in_session` is
// called with the client-state lock held; it takes the session-state lock
// once, then runs the realtime sync (which takes it again itself).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/strict_json.hpp"
#include "core/robj/robj.hpp"
#include "core/zrCore/account/account_devices.hpp"
#include "core/zrCore/native_auth/native_auth.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::zrcore {

// Error and notice texts of the sign-in road.
inline constexpr TextId kCompleteAccountFirst{13, 98};  // "Complete your account before connecting Calendar"
inline constexpr TextId kNoCalendarSelfProfile{13, 99};  // "Identity did not return the Calendar self-profile"
inline constexpr TextId kConnectCalendarFallback{13, 100};  // "Could not connect Calendar"
// The type of a validation failure in which the services answered and
// refused the session (as opposed to not being reached): the restore
// forgets a stored session only on this one.
extern const daxo::ErrorKind kStoredSessionRejected;
inline constexpr TextId kValidationFailedPrefix{13, 102};  // "Veltan session validation failed: "
inline constexpr TextId kValidationFallback{13, 103};  // "Session validation failed."
inline constexpr TextId kForeignSession{13, 101};  // "Calendar returned a session for another account"
inline constexpr std::string_view kRestorationInvalid = "account restoration metadata is invalid";
inline constexpr std::string_view kRestorationEventInvalid = "account restoration event UUID is invalid";
inline constexpr std::string_view kRestorationTimeInvalid = "account restoration timestamp is invalid";
inline constexpr std::string_view kRestorationVersionInvalid = "account restoration state version is invalid";
inline constexpr TextId kConnectingCalendarNotice{13, 96};  // "Email verified. Connecting Calendar…"
// {error}: the failure's display text.
inline constexpr TextId kCalendarConnectFailedNotice{13, 97};  // "Email verified. Calendar could not connect: {error}. Use Continue to retry."

inline constexpr std::string_view kExchangeOperation = "VHAPI_Auth_ExchangeIdentitySession";
inline constexpr std::string_view kCalendarIdentityOperation = "VHAPI_Auth_GetAccountIdentity";
inline constexpr std::string_view kBothAudiences = "tovra-veltan,tovra-vessa";

// The device session the calendar service returns with a session, the parsed
// form of the session JSON.
struct DeviceSession {
  std::string uuid;
  std::string auth_method_uuid;
  std::string device_uuid;
  std::string session_state;
  std::int64_t issued_at_ms = 0;
  std::int64_t last_seen_at_ms = 0;
  std::int64_t expires_at_ms = 0;
  friend bool operator==(const DeviceSession&, const DeviceSession&) = default;
};

// What the page needs next after a sign-in step.
enum class NextSignInStage : std::uint8_t { Calendar = 0, CompleteAccount = 1, VerifyEmail = 2 };
NextSignInStage next_stage_of(std::string_view account_state);

// A session as the sign-in flows validate and install it (the install
// outcome). Where each field lives in the client state is listed in
// docs/architecture.md.
struct SignedInSession {
  std::string flow_text_first;
  std::string flow_text_second;
  std::string primary_login_identifier;
  std::string account_email;
  std::string session_token;
  std::string user_uuid;
  std::string identity_credential;
  std::string identity_refresh_token;
  std::string vessa_session_key;
  std::string vessa_identity_token;
  std::string account_state;
  std::string account_profile_json;
  std::string user_meta_json;
  std::string auth_method_json;
  std::string device_json;
  std::string session_json;
  std::optional<AccountDevice> device_record;
  std::optional<DeviceSession> device_session;
  std::optional<RObj> profile_basic_reply;
  std::optional<RObj> profile_small_pic_reply;
  // The calendar service's account identity document, compact JSON text.
  std::optional<std::string> calendar_account_identity;
  std::int32_t role_marker = -1;
  // The phase to set on installation; none: 4 when login identifier, token
  // and user UUID are non-empty, else 0.
  std::optional<std::uint8_t> session_phase;
  NextSignInStage next_stage = NextSignInStage::Calendar;
  friend bool operator==(const SignedInSession&, const SignedInSession&) = default;
};

// The restoration the calendar service reports with an exchange.
struct AccountRestoration {
  std::string event_id;
  std::int64_t restored_at_ms = 0;
  std::int64_t state_version = 0;
  friend bool operator==(const AccountRestoration&, const AccountRestoration&) = default;
};

// The state after a sign-in step with nothing to install (outcome kind 1).
struct SignInSnapshot {
  std::uint64_t sign_in_generation = 0;
  std::string primary_login_identifier;
  std::string user_uuid;
  std::string account_state;
  NextSignInStage next_stage = NextSignInStage::Calendar;
  // A deleted account the exchange of this step restored.
  std::optional<AccountRestoration> restoration;
};

// ----- small operations ----------------------------------------------

// An envelope with every text and list empty and no token, user or e-mail.
RObj empty_robj();

// "+HH:MM", or "+HH:MM:SS" when the offset has seconds.
std::string utc_offset_text(std::int32_t offset_secs);
// The device metadata JSON for a UTC offset (compact, fixed key order).
std::string device_metadata_json_for(std::int32_t offset_secs);
// The same for the local zone's offset now. A test may install the offset.
std::string device_metadata_json();
void set_device_metadata_offset(std::function<std::int32_t()> offset);

// The login identifier and e-mail of a service credential's payload.
struct CredentialSelfProfile {
  std::string login_identifier;
  std::string email;
  friend bool operator==(const CredentialSelfProfile&, const CredentialSelfProfile&) = default;
};
std::optional<CredentialSelfProfile> read_credential_self_profile(std::string_view token);

std::optional<DeviceSession> read_device_session(std::string_view session_json);

// Whether a member of the JSON object `text` is an array holding "lawyer".
bool profile_has_lawyer_role(std::string_view text);

// A signed 64-bit decimal: optional "+" or "-", at least one digit, nothing
// else, no overflow.
std::optional<std::int64_t> parse_strict_i64(std::string_view text);
// The first of `keys` in `object` that holds an integer (within 64 bits) or
// a string holding a decimal integer (trimmed, sign allowed).
std::optional<std::int64_t> json_i64_by_keys(const json::JsonValue& object,
                                             std::initializer_list<std::string_view> keys);

// Replaces the notice while the operation's generation is current (else
// drops it), then flags the change and wakes the UI.
void native_auth_set_notice(const AuthOperation& op, std::string notice);

// The account restoration check of an exchange reply's `p5` table 0.
daxo::Result<std::optional<AccountRestoration>> read_account_restoration(const RObj& reply);

// ----- installing a session ------------------------------------------

// The current session as an install outcome; with the client-state lock held.
SignedInSession outcome_from_client_state(const ClientState& client);
// Installs `session` into the client state whose lock `client` holds: every
// session field, the phase, the per-user caches emptied when the login
// identifier changes, the stored session written or removed, the realtime
// channel synced. Sets the process-wide session-applied flag.
void apply_signed_in_session(ClientStateLock& client, SignedInSession session);
// Whether a session was applied since the last call (clears the flag).
bool take_session_applied() noexcept;
// Under the lock, while `op` is current: phase 3, resuming cleared.
daxo::Status mark_identity_signed_in(const AuthOperation& op);
// Installs a copy while the operation is current.
daxo::Status install_outcome_if_current(const AuthOperation& op, const SignedInSession& session);

// Applies the identity service's JSON account reply (text 0 the account
// document, text 2 the state) to the stored checkpoint and saves it.
daxo::Status read_sign_in_response(const AuthOperation& op, const RObj& reply);
// Asks the identity service for the account record (EAAPI_GetAccountIdentity)
// and applies it; nothing is asked while the public identity is pending.
daxo::async::Task<daxo::Status> refresh_account_after_sign_in(const AuthOperation& op);

// Reads the stored checkpoint, saves it again unchanged (no token) and reads
// it back.
daxo::Result<Checkpoint> resave_checkpoint(const AuthOperation& op);
// A fresh request id: a version 7 UUID of the wall clock, lower case with
// hyphens.
daxo::Result<std::string> new_request_id();
// One request to the identity service without a credential, through the
// installed sign-in context (its endpoint, clock and retry gate).
daxo::async::Task<daxo::Result<RObj>> identity_call(std::string operation, RObj request);

// ----- the calendar session ------------------------------------------

// Classifies the account state into the next stage and the phase; for an
// account in none of the pending states confirms the session with the
// calendar service unless `skip_calendar_check` (or the session already
// holds the identity document). Transport failures are returned as the
// transport reported them; a refusal is "Veltan session validation failed: …".
daxo::async::Task<daxo::Result<SignedInSession>> validate_account_session(
    std::shared_ptr<const ServiceClient> client, SignedInSession session, bool skip_calendar_check);

// Trades the calendar credential of `identity_reply` for a calendar session
// (or validates the held one), installs it and marks the checkpoint Ready.
daxo::async::Task<daxo::Result<std::optional<AccountRestoration>>> exchange_identity_session(
    const AuthOperation& op, RObj identity_reply);

// Validates the held calendar session of an active account, or refreshes
// the identity session and exchanges it; for a pending account refreshes the
// account record first.
daxo::async::Task<daxo::Result<SignInSnapshot>> connect_services_after_sign_in(const AuthOperation& op);

// ----- e-mail sign-in and account creation ---------------------------

inline constexpr TextId kCredentialsRequired{13, 89};  // "Email and password are required"
// {seconds}: the seconds left.
inline constexpr TextId kSignInWait{13, 90};  // "Please wait {seconds} seconds before trying to sign in again."
inline constexpr std::string_view kInvalidAccountId = "Identity returned an invalid account identifier";
inline constexpr std::string_view kInvalidSessionId = "Identity returned an invalid session identifier";
inline constexpr TextId kSignInFallback{13, 91};  // "Could not sign in"
inline constexpr TextId kSignInFailedNotice{13, 92};  // "Sign in to continue your saved account."
inline constexpr TextId kCreateFailedNotice{13, 93};  // "If your account was created, sign in with the same email and password to continue."
inline constexpr TextId kNoRecoveryNotice{13, 94};  // "The server did not provide a recovery credential. Your account is saved; sign in again after the server update."
inline constexpr TextId kNoRecoveryError{13, 95};  // "This server release did not provide the required recovery credential"

// The positional reply of EAAPI_Login, _CreateAccount and _VerifyAccount:
// a fresh checkpoint and the identity session token.
struct IdentitySignIn {
  Checkpoint checkpoint;
  std::string identity_token;
};
daxo::Result<IdentitySignIn> read_identity_sign_in_reply(const std::vector<std::string>& p3,
                                                         std::string_view email);

// Whether an EAAPI_CreateAccount reply refuses the creation for certain: a
// reply other than "Success" that carries the service's own reason, a
// version refusal, or the code of a refused request. No reason, and the codes
// of a service that was unavailable, failed on the way or finished only part
// of the work, leave it open whether the account exists.
bool creation_refused(const RObj& reply);

// Signs in (EAAPI_Login) or creates the account (EAAPI_CreateAccount) with
// the e-mail and password, stores the sign-in progress and, for an active
// account, exchanges the identity session for the calendar session. The
// password is sent as typed and never logged or kept. A creation the service
// refuses for certain (`creation_refused`) leaves the checkpoint and session
// as they were before it, sets no notice and fails with the service's text;
// one whose outcome is unknown keeps the notice that says to sign in.
daxo::async::Task<daxo::Result<SignInSnapshot>> sign_in_or_create_account(std::string email, std::string password,
                                                                          bool create);

// The restore's service connection: `connect_services_after_sign_in`, and
// once it succeeded, whichever road it took (the held session validated or a
// new one exchanged), the resuming mark and `startup_restore` cleared, so the
// host leaves the verify page.
daxo::async::Task<daxo::Status> connect_services_for_restore(const AuthOperation& op);

// The snapshot that ends every successful sign-in step.
daxo::Result<SignInSnapshot> sign_in_outcome_snapshot(const AuthOperation& op);

// ----- verify page ------------------------------------------------------

// "Sign in to an existing account": ends the running sign-in in its ordinary
// form (a new sign-in generation cancels its auth operations; the checkpoint
// is kept as SignInRequired without its refresh token and saved again; the
// session texts and the stored session go; the notice asks to sign in), then
// marks the client state changed and wakes the UI so the host's next update
// shows the page the client state now calls for. UI thread.
void sign_in_to_existing_account();

}  // namespace daxo_app_shared::zrcore
