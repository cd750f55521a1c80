#include "core/zrCore/sign_in/verification.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include "core/zrCore/milestones/milestones.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "session_cache/client_state.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::zrcore {

namespace {

std::mutex g_clock_lock;
std::function<std::optional<std::int64_t>()> g_clock;

std::optional<std::int64_t> now_ms() {
  std::function<std::optional<std::int64_t>()> clock;
  {
    std::lock_guard guard(g_clock_lock);
    clock = g_clock;
  }
  if (clock) return clock();
  const auto since_epoch = daxo::wall_clock_now().time_since_epoch();
  if (since_epoch.count() < 0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

daxo::Error error_text(TextId id) { return daxo::make_error_owned(std::string(ui_text(id))); }

bool past_code_step(std::string_view account_state) {
  return account_state == "active" || account_state == "pending_public_identity";
}

// Steps 8.2 to 8.4 of a failed verification: unless the sign-in was ended,
// the code may have been accepted with its reply lost; a refresh of the
// identity session tells.
daxo::async::Task<daxo::Result<SignInSnapshot>> recover_lost_verification(const AuthOperation& op,
                                                                           daxo::Error failure) {
  daxo::Result<Checkpoint> checkpoint = native_auth_require_resumable(op);
  if (!checkpoint.ok()) co_return failure;
  if (checkpoint->progress == SignInProgress::SignInRequired || checkpoint->progress == SignInProgress::Restricted)
    co_return failure;
  daxo::Result<RObj> refreshed = co_await native_auth_refresh_session(op, std::string(kBothAudiences));
  if (!refreshed.ok()) co_return failure;
  daxo::Result<Checkpoint> after = native_auth_require_resumable(op);
  if (!after.ok()) co_return failure;
  if (after->account_state == "active") {
    auto exchanged = co_await exchange_identity_session(op, std::move(refreshed).value());
    DAXO_CO_TRY_STATUS(exchanged);
    co_return sign_in_outcome_snapshot(op);
  }
  if (after->account_state == "pending_public_identity") co_return sign_in_outcome_snapshot(op);
  co_return failure;
}

}  // namespace

void set_code_request_clock(std::function<std::optional<std::int64_t>()> clock) {
  std::lock_guard guard(g_clock_lock);
  g_clock = std::move(clock);
}

std::optional<std::string> six_digit_code(std::string_view typed) {
  const std::string_view code = daxo::trim_unicode_whitespace(typed);
  if (code.size() != 6) return std::nullopt;
  for (char c : code)
    if (c < '0' || c > '9') return std::nullopt;
  return std::string(code);
}

bool verification_runs_for(const SessionSnapshot& snapshot) {
  if (snapshot.resuming || snapshot.checkpoint_unsaved) return false;
  if (!snapshot.checkpoint) return true;
  return snapshot.checkpoint->account_state == "pending_verification" &&
         snapshot.checkpoint->progress != SignInProgress::Restricted;
}

daxo::async::Task<daxo::Result<SignInSnapshot>> continue_saved_sign_in() {
  daxo::Result<AuthOperation> begun = co_await native_auth_resume(false);
  DAXO_CO_TRY_STATUS(begun);
  AuthOperation op(std::move(begun).value());
  daxo::Result<SignInSnapshot> connected = co_await connect_services_after_sign_in(op);
  if (!connected.ok()) {
    bool shown = false;
    if (daxo::Result<ClientStateLock> locked = lock_client_state_for(op); locked.ok()) {
      ClientStateLock client(std::move(locked).value());
      if (client->status_message.empty()) {
        client->status_message =
            fill_placeholder(ui_text(kContinueFailedNotice), "{error}", connected.error().message());
        client->status_message_id = kContinueFailedNotice.key();
        shown = true;
      }
    }
    if (shown) notify_client_state_changed();
  }
  co_return connected;
}

daxo::async::Task<daxo::Status> request_email_verification(SessionCredentials snapshot) {
  daxo::Result<AuthOperation> begun = co_await native_auth_resume(false);
  DAXO_CO_TRY_STATUS(begun);
  AuthOperation op(std::move(begun).value());
  if (daxo::Status same = native_auth_ensure_same_identity(op, snapshot); !same.ok()) co_return same;
  daxo::Result<RObj> refreshed = co_await native_auth_refresh_session(op, std::string(kBothAudiences));
  DAXO_CO_TRY_STATUS(refreshed);

  daxo::Result<Checkpoint> checkpoint = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(checkpoint);
  if (checkpoint->account_state == "active") {
    // Already verified: no code, the calendar session instead.
    auto exchanged = co_await exchange_identity_session(op, std::move(refreshed).value());
    DAXO_CO_TRY_STATUS(exchanged);
    co_return daxo::ok_status();
  }
  checkpoint = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(checkpoint);
  if (checkpoint->account_state != "pending_verification") co_return error_text(kDetailsBeforeCode);

  // The gap from the last accepted request; a stored time ahead of the
  // clock (set back) counts as no time passed.
  const std::optional<std::int64_t> now = now_ms();
  const std::int64_t last = static_cast<std::int64_t>(checkpoint->last_code_request_ms);
  const std::int64_t elapsed = now && *now > last ? *now - last : 0;
  if (!now || elapsed < kCodeRequestGapMs) co_return error_text(kCodeRequestTooSoon);

  daxo::Result<std::string> id = new_request_id();
  DAXO_CO_TRY_STATUS(id);
  RObj request = empty_robj();
  request.req = std::string(kRequestCodeOperation);
  request.p3 = {std::move(id).value()};
  daxo::Result<RObj> reply =
      co_await native_auth_call_with_credential(std::move(request), op, std::string(kRequestCodeOperation));
  DAXO_CO_TRY_STATUS(reply);
  if (reply->p1 != "Success")
    co_return daxo::make_error_owned(native_auth_error(*reply, ui_text(kCodeRequestFallback)));

  daxo::Result<Checkpoint> accepted = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(accepted);
  Checkpoint stamped = std::move(accepted).value();
  const std::optional<std::int64_t> sent_at = now_ms();
  stamped.last_code_request_ms = static_cast<std::uint64_t>(sent_at && *sent_at > 0 ? *sent_at : 0);
  const std::string user = stamped.user_uuid;
  if (daxo::Status saved = native_auth_save_session(op, std::move(stamped), std::nullopt); !saved.ok()) co_return saved;
  analytics_ledger_flush(user, SignInMilestone::VerificationEmailRequested);
  native_auth_set_notice(op, std::string(ui_text(kCodeRequestedNotice)));
  // The operation ends (busy mark, lock) when `op` goes.
  co_return daxo::ok_status();
}

daxo::async::Task<daxo::Result<SignInSnapshot>> verify_account_code(SessionCredentials snapshot, std::string code) {
  if (!verification_runs_for(read_session_snapshot())) co_return co_await continue_saved_sign_in();

  daxo::Result<AuthOperation> begun = co_await native_auth_resume(false);
  DAXO_CO_TRY_STATUS(begun);
  AuthOperation op(std::move(begun).value());
  if (daxo::Status same = native_auth_ensure_same_identity(op, snapshot); !same.ok()) co_return same.error();
  // Saved again before anything is sent.
  daxo::Result<Checkpoint> saved = resave_checkpoint(op);
  DAXO_CO_TRY_STATUS(saved);
  if (past_code_step(saved->account_state)) co_return co_await connect_services_after_sign_in(op);

  std::optional<std::string> digits = six_digit_code(code);
  if (!digits) co_return error_text(kEnterSixDigitCode);
  if (saved->refresh_token.empty()) co_return error_text(kSignInToResumeVerification);

  daxo::Result<std::string> id = new_request_id();
  DAXO_CO_TRY_STATUS(id);
  RObj request = empty_robj();
  // No session token: the recovery credential identifies the sign-in.
  request.p3 = {saved->user_uuid, std::move(*digits), std::move(id).value(), saved->refresh_token};
  daxo::Result<RObj> reply = co_await identity_call(std::string(kVerifyOperation), std::move(request));

  if (!reply.ok() || reply->p1 != "Success") {
    daxo::Error failure = [&]() -> daxo::Error {
      DAXO_TRY_STATUS(reply);
      if (daxo::Status claimed = native_auth_classify_refresh_failure(op, reply->p2); !claimed.ok())
        return claimed.error();
      return daxo::make_error_owned(native_auth_error(*reply, ui_text(kVerifyFallback)));
    }();
    co_return co_await recover_lost_verification(op, std::move(failure));
  }

  daxo::Result<IdentitySignIn> read = read_identity_sign_in_reply(reply->p3, saved->email);
  DAXO_CO_TRY_STATUS(read);
  IdentitySignIn verified = std::move(read).value();
  Checkpoint& fresh = verified.checkpoint;
  if (!past_code_step(fresh.account_state) || fresh.session_uuid != saved->session_uuid ||
      fresh.refresh_token != saved->refresh_token)
    co_return error_text(kInvalidVerificationReply);
  fresh.first_name = saved->first_name;
  fresh.last_name = saved->last_name;
  fresh.verification_event_due = true;
  const std::string user = fresh.user_uuid;
  if (daxo::Status stored = native_auth_save_session(op, std::move(fresh), std::move(verified.identity_token));
      !stored.ok())
    co_return stored.error();
  analytics_ledger_flush(user, SignInMilestone::AccountVerified);
  native_auth_set_notice(op, std::string(ui_text(kConnectingCalendarNotice)));

  daxo::Result<Checkpoint> now_saved = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(now_saved);
  if (now_saved->account_state == "pending_public_identity") {
    native_auth_set_notice(op, std::string());
    co_return sign_in_outcome_snapshot(op);
  }
  co_return co_await connect_services_after_sign_in(op);
}

}  // namespace daxo_app_shared::zrcore
