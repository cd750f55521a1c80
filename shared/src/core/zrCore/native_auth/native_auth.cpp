#include "core/zrCore/native_auth/native_auth.hpp"

#include "quorrel_base/wall_clock.hpp"
#include "quorrel_texts/translations.hpp"

#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

#include "core/json/strict_json.hpp"
#include "core/zrCore/session_records/session_records.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "quorrel_base/text.hpp"
#include "session_cache/session_end.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::zrcore {

namespace {

constexpr std::string_view kPendingPublicIdentity = "pending_public_identity";

daxo::Error error_of(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

bool is_blank(std::string_view text) { return daxo::trim_unicode_whitespace(text).empty(); }

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

std::int64_t wall_clock_secs() {
  const auto since = daxo::wall_clock_now().time_since_epoch();
  const std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : secs;
}

std::mutex g_context_lock;
std::optional<NativeAuthContext> g_context;

// The session token and both notification credentials emptied, phase 0, the
// stored session's removal staged (committed when `client` is released): the
// session cannot be used until a new sign-in.
void drop_session_credentials(ClientStateLock& client) {
  ClientState& c = *client;
  c.session_token.clear();
  c.vessa_session_key.clear();
  c.vessa_identity_token.clear();
  c.session_phase = kSessionPhaseSignedOut;
  client.commit_after_unlock(stage_session_removal());
}

// One identity operation through the configured endpoint and context.
daxo::async::Task<daxo::Result<RObj>> send_identity(std::string operation, RObj request) {
  NativeAuthContext context = native_auth_context();
  if (!context.endpoint) co_return daxo::make_error_static("Identity service address is not configured");
  daxo::Result<IdentityEndpoint> endpoint = context.endpoint();
  DAXO_CO_TRY_STATUS(endpoint);
  assert_no_state_lock_held("identity request");
  IdentityEndpoint target = std::move(endpoint).value();
  IdentityRequestContext request_context = std::move(context.request);
  co_return co_await identity_request(std::move(target), std::move(operation), std::move(request),
                                      std::move(request_context));
}

// Checks the generation without writing anything.
daxo::Status check_current(const AuthOperation& op) {
  daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
  DAXO_TRY_STATUS(locked);
  return daxo::ok_status();
}

// A fresh identity credential: a refresh for "tovra-identity", then the
// service credential of an active account, else the reply's seventh text.
daxo::async::Task<daxo::Result<std::string>> refreshed_identity_credential(const AuthOperation& op) {
  daxo::Result<RObj> reply = co_await native_auth_refresh_session(op, std::string(kIdentityAudience));
  DAXO_CO_TRY_STATUS(reply);
  daxo::Result<Checkpoint> checkpoint = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(checkpoint);
  if (checkpoint->account_state == "active") {
    co_return native_auth_service_credential(reply->p4, kIdentityAudience);
  }
  if (reply->p3.size() < 7 || is_blank(reply->p3[6])) co_return error_of(ui_text(kIncompleteSignInReply));
  co_return reply->p3[6];
}

daxo::Status store_identity_credential(const AuthOperation& op, const std::string& credential) {
  daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
  DAXO_TRY_STATUS(locked);
  ClientStateLock client(std::move(locked).value());
  client->identity_credential = credential;
  return daxo::ok_status();
}

bool credential_refused(std::string_view code) {
  const std::string lower = daxo::ascii_lowercase(code);
  return lower == "unauthorized" || lower == "invalid auth" || lower == "no login";
}

// An unsigned decimal other than 0: optional "+", at least one digit, only
// digits, within 64 bits.
bool positive_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return value != 0;
}

int base64url_value(char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '-') return 62;
  if (ch == '_') return 63;
  return -1;
}

// Clears the recovery-pending flag of the session state when dropped, so the
// flag is cleared on every path of the job, also when the job is dropped.
struct RecoveryPendingReset {
  RecoveryPendingReset() = default;
  RecoveryPendingReset(const RecoveryPendingReset&) = delete;
  RecoveryPendingReset& operator=(const RecoveryPendingReset&) = delete;
  ~RecoveryPendingReset() {
    SessionStateLock session = lock_session_state();
    session->recovery_pending = false;
  }
};

daxo::async::Task<daxo::Status> reconnect_steps(const AuthOperation& op) {
  if (daxo::Status ensured = native_auth_ensure_checkpoint(op); !ensured.ok()) co_return ensured;
  daxo::Result<RObj> reply = co_await native_auth_refresh_session(op, std::string(kNotificationAudience));
  DAXO_CO_TRY_STATUS(reply);
  daxo::Result<Checkpoint> checkpoint = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(checkpoint);
  if (checkpoint->account_state != "active") co_return error_of(ui_text(kFinishVerification));
  daxo::Result<std::string> credential = native_auth_service_credential(reply->p4, kNotificationAudience);
  DAXO_CO_TRY_STATUS(credential);
  {
    daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
    DAXO_CO_TRY_STATUS(locked);
    ClientStateLock client(std::move(locked).value());
    client->vessa_session_key.clear();
    client->vessa_identity_token = std::move(credential).value();
    client.commit_after_unlock(stage_persisted_session(*client));
    run_realtime_sync(*client);
  }
  co_return daxo::ok_status();
}

}  // namespace

// ----- context --------------------------------------------------------

NativeAuthContext default_native_auth_context() {
  NativeAuthContext context;
  context.endpoint = []() -> daxo::Result<IdentityEndpoint> {
    daxo::Result<std::string> address =
        checked_service_address(service_settings(), ServiceAddress::IdentityServer);
    DAXO_TRY_STATUS(address);
    return IdentityEndpoint(std::move(address).value());
  };
  context.request = default_identity_request_context();
  context.now_secs = wall_clock_secs;
  return context;
}

NativeAuthContext native_auth_context() {
  {
    std::lock_guard guard(g_context_lock);
    if (g_context) return *g_context;
  }
  return default_native_auth_context();
}

void set_native_auth_context(std::optional<NativeAuthContext> context) {
  std::lock_guard guard(g_context_lock);
  g_context = std::move(context);
}

// ----- pure steps -----------------------------------------------------

std::optional<std::string> decode_base64url(std::string_view text, bool padded) {
  if (padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pads = 0;
    while (pads < 2 && !text.empty() && text.back() == '=') {
      text.remove_suffix(1);
      ++pads;
    }
    if ((pads == 1 && text.size() % 4 != 3) || (pads == 2 && text.size() % 4 != 2)) return std::nullopt;
  }
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    const int value = base64url_value(ch);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFFu));
    }
  }
  // The bits left over must be zero, as a canonical encoder writes them.
  if ((buffer & ((1u << bits) - 1u)) != 0) return std::nullopt;
  return out;
}

bool identity_credential_usable(std::string_view credential, std::int64_t now_secs) {
  if (is_blank(credential)) return false;
  const std::size_t first = credential.find('.');
  if (first == std::string_view::npos) return false;
  std::string_view payload = credential.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  std::optional<std::string> bytes = decode_base64url(payload, false);
  if (!bytes) bytes = decode_base64url(payload, true);
  if (!bytes) return false;
  daxo::Result<json::JsonValue> value = json::parse_json_value(*bytes);
  if (!value.ok() || !value->is_object()) return false;
  auto exp_member = value->find("exp");
  if (exp_member == value->end()) return false;
  std::int64_t exp = 0;
  if (exp_member->is_number_unsigned()) {
    const std::uint64_t raw = exp_member->get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    exp = static_cast<std::int64_t>(raw);
  } else if (exp_member->is_number_integer()) {
    exp = exp_member->get<std::int64_t>();
    if (exp < 0) return false;
  } else {
    return false;
  }
  // now + 60 < exp, without overflow: with now < exp the difference fits in
  // 64 unsigned bits.
  if (now_secs >= exp) return false;
  const std::uint64_t ahead = static_cast<std::uint64_t>(exp) - static_cast<std::uint64_t>(now_secs);
  return ahead > static_cast<std::uint64_t>(kCredentialSkewSecs);
}

daxo::Result<std::string> required_reply_text(const std::vector<std::string>& p3, std::size_t index) {
  if (index >= p3.size() || is_blank(p3[index])) return error_of(ui_text(kIncompleteSignInReply));
  return p3[index];
}

daxo::Result<std::string> require_completion_stage(const std::optional<std::string>& stage) {
  if (!stage) return error_of(kCompletionStageMissing);
  return *stage;
}

daxo::Status native_auth_apply_account_state(Checkpoint& checkpoint, std::string_view account_state,
                                             std::string_view account_status,
                                             std::string_view completion_stage) {
  struct Row {
    std::string_view state, status, stage;
    SignInProgress progress;
  };
  static constexpr Row kRows[] = {
      {"active", "active", "", SignInProgress::VerifiedAwaitingServices},
      {"pending_verification", "pending_completion", "pending_verification", SignInProgress::Pending},
      {"pending_public_identity", "pending_completion", "pending_public_identity", SignInProgress::Pending},
      {"pending_account_identity", "pending_completion", "pending_account_identity", SignInProgress::Pending},
  };
  for (const Row& row : kRows) {
    if (row.state == account_state && row.status == account_status && row.stage == completion_stage) {
      checkpoint.progress = row.progress;
      checkpoint.account_state = std::string(account_state);
      checkpoint.account_status = std::string(account_status);
      checkpoint.completion_stage = std::string(completion_stage);
      return daxo::ok_status();
    }
  }
  return error_of(ui_text(kUnsupportedAccountState));
}

daxo::Result<std::string> native_auth_service_credential(const std::vector<RObj::Row>& rows,
                                                         std::string_view audience) {
  const RObj::Row* found = nullptr;
  for (const RObj::Row& row : rows) {
    if (row.size() < 2 || row[0] != audience || row[1] != audience) continue;
    if (found != nullptr) return error_of(kCredentialInvalid);
    found = &row;
  }
  if (found == nullptr) return error_of(kCredentialMissing);
  const RObj::Row& row = *found;
  if (row.size() < 5 || row[2].empty() || !positive_decimal(row[3])) return error_of(kCredentialInvalid);
  return row[2];
}

// ----- guarded steps --------------------------------------------------

daxo::Status native_auth_save_session(const AuthOperation& op, Checkpoint checkpoint,
                                      std::optional<std::string> identity_credential) {
  notify_client_state_changed();
  // Staged under the client-state lock, written after it is released: the
  // checkpoint first, the session (or its removal) only once the checkpoint
  // is stored.
  std::optional<StagedRecordWrite> session_removal;
  StagedRecordWrite checkpoint_write;
  std::optional<StagedRecordWrite> session_write;
  Checkpoint saved;
  {
    daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
    DAXO_TRY_STATUS(locked);
    ClientStateLock client(std::move(locked).value());
    ClientState& c = *client;
    c.primary_login_identifier =
        checkpoint.login_identifier.empty() ? checkpoint.email : checkpoint.login_identifier;
    c.account_email = checkpoint.email;
    c.user_uuid = checkpoint.user_uuid;
    c.identity_refresh_token = checkpoint.refresh_token;
    if (identity_credential) c.identity_credential = std::move(*identity_credential);
    c.account_state = checkpoint.account_state;
    const bool awaiting_public_identity = c.account_state == kPendingPublicIdentity;
    if (awaiting_public_identity) {
      c.session_token.clear();
      c.vessa_session_key.clear();
      c.vessa_identity_token.clear();
      c.startup_restore = false;
      c.session_phase = kSessionPhaseAwaitingServices;
      session_removal = stage_session_removal();
    }
    c.checkpoint = std::move(checkpoint);
    saved = *c.checkpoint;
    c.checkpoint_unsaved = false;
    checkpoint_write = stage_checkpoint(saved);
    session_write = stage_persisted_session(c);
    if (awaiting_public_identity) run_realtime_sync(c);
  }
  if (session_removal) (void)commit_record_write(std::move(*session_removal));
  daxo::Status written = commit_record_write(std::move(checkpoint_write));
  if (written.ok()) {
    (void)commit_record_write(std::move(*session_write));
    return daxo::ok_status();
  }
  // The failure shows on the sign-in pages while the sign-in and the
  // checkpoint are still the ones this save made.
  daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
  if (locked.ok()) {
    ClientStateLock client(std::move(locked).value());
    if (client->checkpoint == saved) {
      client->checkpoint_unsaved = true;
      client->status_message = std::string(written.error().message());
      client->status_message_id = 0;
    }
  }
  return written;
}

daxo::Status native_auth_ensure_checkpoint(const AuthOperation& op) {
  Checkpoint checkpoint;
  {
    daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
    DAXO_TRY_STATUS(locked);
    ClientStateLock client(std::move(locked).value());
    if (client->checkpoint) return daxo::ok_status();
    // Only a signed-in session can stand behind a checkpoint; one built from
    // an empty (forgotten) session would store a record for nobody.
    if (!session_is_complete(*client)) return error_of(ui_text(kResumeNeedsCheckpointMessage));
    checkpoint.version = kCheckpointVersion;
    checkpoint.email = client->primary_login_identifier;
    checkpoint.user_uuid = client->user_uuid;
    checkpoint.refresh_token = client->identity_refresh_token;
    checkpoint.progress = SignInProgress::Pending;
  }
  if (daxo::Status applied = native_auth_apply_account_state(checkpoint, "active", "active", "");
      !applied.ok()) {
    return applied;
  }
  checkpoint.progress = SignInProgress::Ready;
  return native_auth_save_session(op, std::move(checkpoint), std::nullopt);
}

daxo::Status native_auth_ensure_same_identity(const AuthOperation& op,
                                              const SessionCredentials& credentials) {
  ClientStateLock client = lock_client_state();
  if (client->sign_in_generation != op.generation() ||
      client->sign_in_generation != credentials.sign_in_generation ||
      client->user_uuid != credentials.user_uuid) {
    return error_of(ui_text(kSignInChangedMessage));
  }
  return daxo::ok_status();
}

namespace {

// Saves the resumable checkpoint at `progress` without its refresh token,
// then drops the session's credentials (setting `notice` when given) and
// brings the realtime channel in line.
daxo::Status save_progress_and_drop_credentials(const AuthOperation& op, SignInProgress progress,
                                                std::optional<std::string_view> notice) {
  daxo::Result<Checkpoint> taken = native_auth_require_resumable(op);
  DAXO_TRY_STATUS(taken);
  Checkpoint checkpoint = std::move(taken).value();
  checkpoint.progress = progress;
  checkpoint.refresh_token.clear();
  if (daxo::Status saved = native_auth_save_session(op, std::move(checkpoint), std::nullopt); !saved.ok()) {
    return saved;
  }
  daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
  DAXO_TRY_STATUS(locked);
  ClientStateLock client(std::move(locked).value());
  drop_session_credentials(client);
  if (notice) {
    client->status_message = std::string(*notice);
    client->status_message_id = 0;
  }
  run_realtime_sync(*client);
  return daxo::ok_status();
}

}  // namespace

daxo::Status native_auth_resume_and_save(const AuthOperation& op, std::string_view notice) {
  if (daxo::Status done = save_progress_and_drop_credentials(op, SignInProgress::SignInRequired, notice);
      !done.ok()) {
    return done;
  }
  // The notice changed after the save's notification: let the pages see it.
  notify_client_state_changed();
  return daxo::ok_status();
}

daxo::Status native_auth_classify_refresh_failure(const AuthOperation& op, std::string_view failure_text) {
  const std::string lower = daxo::ascii_lowercase(failure_text);
  if (contains(lower, "refresh session is no longer valid") ||
      contains(lower, "refresh token was already rotated")) {
    daxo::Result<Checkpoint> checkpoint = native_auth_require_resumable(op);
    DAXO_TRY_STATUS(checkpoint);
    return native_auth_resume_and_save(
        op, ui_text(checkpoint->account_state == "active" ? kVerifiedSignInNotice : kSavedSignInNotice));
  }
  if (lower == "account is not active" || contains(lower, "device blocked") || contains(lower, "suspended")) {
    if (daxo::Status done = save_progress_and_drop_credentials(op, SignInProgress::Restricted, std::nullopt);
        !done.ok()) {
      return done;
    }
    native_auth_commit_if_current(op, fill_placeholder(ui_text(kRestrictionSuffix), "{error}", failure_text));
  }
  return daxo::ok_status();
}

void native_auth_commit_if_current(const AuthOperation& op, std::string notice) {
  {
    ClientStateLock client = lock_client_state();
    if (client->sign_in_generation == op.generation()) {
      client->status_message = std::move(notice);
      client->status_message_id = 0;
    }
  }
  notify_client_state_changed();
}

daxo::Status native_auth_clear_resuming(const AuthOperation& op) {
  daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
  DAXO_TRY_STATUS(locked);
  ClientStateLock client(std::move(locked).value());
  client->resuming = false;
  return daxo::ok_status();
}

daxo::Status native_auth_clear_completion_pending(const AuthOperation& op) {
  daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
  DAXO_TRY_STATUS(locked);
  ClientStateLock client(std::move(locked).value());
  client->identity_completion_pending = false;
  return daxo::ok_status();
}

daxo::async::Task<daxo::Result<RObj>> native_auth_refresh_session(const AuthOperation& op,
                                                                  std::string audience) {
  // 1. The session fields and both stored records agree with the checkpoint.
  {
    daxo::Result<Checkpoint> checkpoint = native_auth_require_resumable(op);
    DAXO_CO_TRY_STATUS(checkpoint);
    daxo::Status saved = native_auth_save_session(op, std::move(checkpoint).value(), std::nullopt);
    DAXO_CO_TRY_STATUS(saved);
  }
  // 2.
  daxo::Result<Checkpoint> taken = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(taken);
  Checkpoint checkpoint = std::move(taken).value();
  const bool was_ready = checkpoint.progress == SignInProgress::Ready;
  // 3. Without a refresh token nothing is sent.
  if (checkpoint.refresh_token.empty()) {
    daxo::Status marked = native_auth_resume_and_save(op, ui_text(kCannotResumeNotice));
    DAXO_CO_TRY_STATUS(marked);
    co_return error_of(ui_text(kCannotResumeError));
  }
  // 4.
  RObj request;
  request.p3 = {checkpoint.refresh_token, std::move(audience)};
  daxo::Result<RObj> sent = co_await send_identity(std::string(kRefreshOperation), std::move(request));
  DAXO_CO_TRY_STATUS(sent);
  RObj reply = std::move(sent).value();
  // 5.
  if (daxo::Status current = check_current(op); !current.ok()) co_return current.error();
  // 6. A refused refresh: classified first, then reported in the user's words.
  if (reply.p1 != "Success") {
    daxo::Status classified = native_auth_classify_refresh_failure(op, reply.p2);
    DAXO_CO_TRY_STATUS(classified);
    co_return daxo::make_error_owned(native_auth_error(reply, ui_text(kRefreshFallback)));
  }
  // 7.
  if (reply.p3.size() < 6 || is_blank(reply.p3[5])) co_return error_of(ui_text(kIncompleteSignInReply));
  // 8. The rotated refresh token is kept at once.
  checkpoint.refresh_token = reply.p3[5];
  if (daxo::Status saved = native_auth_save_session(op, checkpoint, std::string()); !saved.ok()) {
    co_return saved.error();
  }
  // 9. The same user and identity session.
  daxo::Result<std::string> user_uuid = required_reply_text(reply.p3, 0);
  DAXO_CO_TRY_STATUS(user_uuid);
  daxo::Result<std::string> session_uuid = required_reply_text(reply.p3, 1);
  DAXO_CO_TRY_STATUS(session_uuid);
  if (*user_uuid != checkpoint.user_uuid ||
      (!checkpoint.session_uuid.empty() && *session_uuid != checkpoint.session_uuid)) {
    daxo::Status marked = native_auth_resume_and_save(op, ui_text(kDifferentSessionNotice));
    DAXO_CO_TRY_STATUS(marked);
    co_return error_of(kDifferentSessionError);
  }
  // 10.
  checkpoint.session_uuid = *session_uuid;
  // 11.
  daxo::Result<std::string> account_state = required_reply_text(reply.p3, 2);
  DAXO_CO_TRY_STATUS(account_state);
  daxo::Result<std::string> account_status = required_reply_text(reply.p3, 3);
  DAXO_CO_TRY_STATUS(account_status);
  if (daxo::Status applied =
          native_auth_apply_account_state(checkpoint, *account_state, *account_status, reply.p3[4]);
      !applied.ok()) {
    co_return applied.error();
  }
  // 12.
  std::string credential;
  if (*account_state == "active") {
    if (was_ready) checkpoint.progress = SignInProgress::Ready;
  } else {
    daxo::Result<std::string> detail = required_reply_text(reply.p3, 6);
    DAXO_CO_TRY_STATUS(detail);
    credential = std::move(detail).value();
  }
  // 13.
  if (daxo::Status saved = native_auth_save_session(op, std::move(checkpoint), std::move(credential));
      !saved.ok()) {
    co_return saved.error();
  }
  if (daxo::Status cleared = native_auth_clear_completion_pending(op); !cleared.ok())
    co_return cleared.error();
  if (daxo::Status cleared = native_auth_clear_resuming(op); !cleared.ok()) co_return cleared.error();
  // 14.
  co_return reply;
}

daxo::async::Task<daxo::Result<RObj>> native_auth_call_with_credential(RObj request, const AuthOperation& op,
                                                                       std::string operation) {
  // 1.
  {
    daxo::Result<Checkpoint> checkpoint = native_auth_require_resumable(op);
    DAXO_CO_TRY_STATUS(checkpoint);
    daxo::Status saved = native_auth_save_session(op, std::move(checkpoint).value(), std::nullopt);
    DAXO_CO_TRY_STATUS(saved);
  }
  // 2.
  std::string credential;
  {
    daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
    DAXO_CO_TRY_STATUS(locked);
    ClientStateLock client(std::move(locked).value());
    credential = session_credentials_clone(*client).identity_credential;
  }
  // 3 and 4.
  NativeAuthContext context = native_auth_context();
  const std::int64_t now = context.now_secs ? context.now_secs() : wall_clock_secs();
  if (!identity_credential_usable(credential, now)) {
    daxo::Result<std::string> fresh = co_await refreshed_identity_credential(op);
    DAXO_CO_TRY_STATUS(fresh);
    credential = std::move(fresh).value();
  }
  // 5.
  daxo::Result<Checkpoint> checkpoint = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(checkpoint);
  if (daxo::Status stored = store_identity_credential(op, credential); !stored.ok()) co_return stored.error();
  // 6.
  request.p1 = checkpoint->user_uuid;
  request.p2 = credential;
  daxo::Result<RObj> reply = co_await send_identity(operation, request);
  DAXO_CO_TRY_STATUS(reply);
  // 7.
  if (daxo::Status current = check_current(op); !current.ok()) co_return current.error();
  // 8. A refused credential: one refresh and one resend, no third attempt.
  if (reply->p1 != "Success" && credential_refused(reply->p2)) {
    daxo::Result<std::string> fresh = co_await refreshed_identity_credential(op);
    DAXO_CO_TRY_STATUS(fresh);
    if (daxo::Status stored = store_identity_credential(op, *fresh); !stored.ok()) co_return stored.error();
    request.p2 = std::move(fresh).value();
    daxo::Result<RObj> second = co_await send_identity(std::move(operation), std::move(request));
    DAXO_CO_TRY_STATUS(second);
    if (daxo::Status current = check_current(op); !current.ok()) co_return current.error();
    co_return second;
  }
  // 9.
  co_return reply;
}

daxo::async::Task<daxo::Status> reconnect_notifications() {
  daxo::Result<AuthOperation> begun = co_await native_auth_resume(false);
  DAXO_CO_TRY_STATUS(begun);
  // Dropping the operation (at the end, on failure or when this task is
  // dropped) ends it and releases the auth-operation lock.
  AuthOperation op(std::move(begun).value());
  daxo::Status result = co_await reconnect_steps(op);
  co_return result;
}

daxo::async::Task<void> reconnect_notifications_job(std::uint64_t epoch) {
  RecoveryPendingReset reset;
  bool current = false;
  {
    SessionStateLock session = lock_session_state();
    current = session->epoch == epoch;
  }
  if (current) (void)co_await reconnect_notifications();
}

}  // namespace daxo_app_shared::zrcore
