// The guarded steps identity operations are made of, once `native_auth_resume`
// (session_cache/client_state.hpp) has handed out an `AuthOperationGuard`:
// saving a checkpoint into the client state and secure storage, making sure a
// signed-in session has a checkpoint, refreshing the identity session,
// picking a service credential out of a reply, putting a sign-in back to
// SignInRequired or Restricted, calling an identity operation with a fresh
// identity credential, and reconnecting the notification credentials.
//
// Every step that writes the client state first checks that the sign-in
// generation is still the guard's, else fails with "Sign-in changed; this
// earlier operation was cancelled" without writing. The client-state lock is
// taken only around each read or write, never across a request; the
// realtime sync runs after it is let go, on a copy of the state.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/robj/robj.hpp"
#include "core/zrCore/eauth/identity_request.hpp"
#include "core/zrCore/session_records/client_session_fields.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_texts/text_id.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::zrcore {

// The context of one identity operation (the lock and its generation).
using AuthOperation = AuthOperationGuard;

// Audiences a refresh can ask credentials for.
inline constexpr std::string_view kIdentityAudience = "tovra-identity";
inline constexpr std::string_view kCalendarAudience = "tovra-veltan";
inline constexpr std::string_view kNotificationAudience = "tovra-vessa";

inline constexpr std::string_view kRefreshOperation = "EAAPI_RefreshSession";
// A credential must stay valid at least this long after it is checked.
inline constexpr std::int64_t kCredentialSkewSecs = 60;

// Texts of this subsystem.
inline constexpr TextId kIncompleteSignInReply{
    13, 60};  // "Identity returned an incomplete sign-in response. Retry or sign in to recover."
inline constexpr std::string_view kCompletionStageMissing = "Identity omitted the completion stage";
inline constexpr TextId kUnsupportedAccountState{
    13, 61};  // "Identity returned an unsupported account state. Your progress has been retained."
inline constexpr std::string_view kCredentialMissing =
    "Identity did not return the requested service credential";
inline constexpr std::string_view kCredentialInvalid =
    "Identity returned an invalid service credential response";
inline constexpr TextId kCannotResumeNotice{13,
                                            55};  // "This sign-in cannot be resumed by this server release.
                                                  // Sign in to your existing account to continue."
inline constexpr TextId kCannotResumeError{13, 54};  // "Sign in to your existing account to continue"
inline constexpr TextId kDifferentSessionNotice{
    13, 59};  // "Identity returned a different session. Sign in again to recover."
inline constexpr std::string_view kDifferentSessionError = "Identity returned a different session";
inline constexpr TextId kRefreshFallback{13, 64};       // "Could not resume sign-in"
inline constexpr TextId kVerifiedSignInNotice{13, 43};  // "Email verified. Please sign in to continue."
inline constexpr TextId kSavedSignInNotice{
    13, 49};  // "Your account is saved. Please sign in to continue where you left off."
// "{error}. Contact support if this restriction is unexpected.", {error} being
// the identity service's own text about the restriction.
inline constexpr TextId kRestrictionSuffix{13, 66};
inline constexpr TextId kFinishVerification{
    13, 63};  // "Finish account verification before connecting notifications"

// What the steps use besides the client state: the identity endpoint, the
// request context (POST, device description, clock, back-off) and the wall
// clock of the credential check. Tests install their own.
struct NativeAuthContext {
  // The identity server's base address and time-out, or why there is none.
  std::function<daxo::Result<IdentityEndpoint>()> endpoint;
  IdentityRequestContext request;
  // UTC seconds since 1970.
  std::function<std::int64_t()> now_secs;
};

// The identity server from the service settings, the transport and the wall
// clock.
NativeAuthContext default_native_auth_context();
// The context the steps use: the installed one, else the default.
NativeAuthContext native_auth_context();
// Installs a context (tests); nullopt returns to the default.
void set_native_auth_context(std::optional<NativeAuthContext> context);

// ----- pure steps -----------------------------------------------------

// Whether an identity credential (a JWT) can be sent at `now_secs`: its
// payload (between the first and second ".") decodes as URL-safe Base64
// (unpadded, else padded) to a JSON object whose "exp" is an integer from 0 to
// the largest signed 64-bit value, and now + 60 s is before "exp". Blank:
// unusable.
bool identity_credential_usable(std::string_view credential, std::int64_t now_secs);
// URL-safe Base64; `padded` asks for "=" padding to a multiple of four.
std::optional<std::string> decode_base64url(std::string_view text, bool padded);

// The `p3` text at `index` when it exists and is not blank (as received);
// else the incomplete-response error.
daxo::Result<std::string> required_reply_text(const std::vector<std::string>& p3, std::size_t index);
daxo::Result<std::string> require_completion_stage(const std::optional<std::string>& stage);

// Maps a reported account state, status and completion stage onto the
// checkpoint's progress; an unknown combination leaves it unchanged and fails.
daxo::Status native_auth_apply_account_state(Checkpoint& checkpoint, std::string_view account_state,
                                             std::string_view account_status,
                                             std::string_view completion_stage);

// The credential of the one row of `rows` whose columns 0 and 1 equal
// `audience`: at least 5 columns, a non-empty column 2 and a column 3 that is
// an unsigned decimal other than 0 ("+" allowed, no 64-bit overflow).
daxo::Result<std::string> native_auth_service_credential(const std::vector<RObj::Row>& rows,
                                                         std::string_view audience);

// ----- guarded steps --------------------------------------------------

// Copies the checkpoint into the session fields (login identifier, e-mail,
// user UUID, refresh token, account state, and the identity credential when
// one is given), handles "pending_public_identity" (session token and
// notification credentials emptied, phase 3, stored session removed, channel
// synced), then stores the checkpoint and, when that succeeded, the session.
// A failed checkpoint write keeps `checkpoint_unsaved` set and its text in
// the notice.
daxo::Status native_auth_save_session(const AuthOperation& op, Checkpoint checkpoint,
                                      std::optional<std::string> identity_credential);
// Builds and saves a Ready checkpoint from the signed-in session when none is
// held. Without a complete session there is nothing to build it from:
// "Sign in to resume your account", nothing written.
daxo::Status native_auth_ensure_checkpoint(const AuthOperation& op);
// Succeeds only while the generation is the operation's and the copy's, and
// the user UUID is the copy's.
daxo::Status native_auth_ensure_same_identity(const AuthOperation& op, const SessionCredentials& credentials);
// Back to SignInRequired: checkpoint saved without refresh token, session
// token and notification credentials emptied, phase 0, `notice` shown, stored
// session removed, channel synced. The checkpoint stays.
daxo::Status native_auth_resume_and_save(const AuthOperation& op, std::string_view notice);
// Reacts to the failure text of a refresh reply: a lost refresh session goes
// back to SignInRequired; "account is not active" (exactly), "device blocked"
// or "suspended" make the sign-in Restricted with a notice; anything else
// changes nothing. An error only when one of those steps failed.
daxo::Status native_auth_classify_refresh_failure(const AuthOperation& op, std::string_view failure_text);
// Shows `notice` while the generation is current; then always flags the
// change and wakes the UI.
void native_auth_commit_if_current(const AuthOperation& op, std::string notice);
daxo::Status native_auth_clear_resuming(const AuthOperation& op);
daxo::Status native_auth_clear_completion_pending(const AuthOperation& op);

// Refreshes the identity session with "EAAPI_RefreshSession" for `audience`
// (one or more audiences joined by ","); returns the reply, whose `p3` item 6
// and `p4` rows carry the new credentials.
daxo::async::Task<daxo::Result<RObj>> native_auth_refresh_session(const AuthOperation& op,
                                                                  std::string audience);

// Runs one identity operation for the signed-in user with a fresh identity
// credential (`p1` the checkpoint's user UUID, `p2` the credential; refreshed
// first when it is not usable), refreshing and resending once when the
// service refuses the credential ("unauthorized", "invalid auth", "no
// login", any letter case). The reply is returned whatever its `p1`.
daxo::async::Task<daxo::Result<RObj>> native_auth_call_with_credential(RObj request, const AuthOperation& op,
                                                                       std::string operation);

// Brings back the notification credential of the signed-in session under its
// own identity operation: ensures a checkpoint, refreshes for "tovra-vessa",
// installs the credential and syncs the channel.
daxo::async::Task<daxo::Status> reconnect_notifications();
// The realtime channel's recovery job: runs `reconnect_notifications` only
// while `epoch` is the current realtime epoch, then always clears the
// session state's recovery-pending flag. Errors are not reported.
daxo::async::Task<void> reconnect_notifications_job(std::uint64_t epoch);

}  // namespace daxo_app_shared::zrcore
