#include "core/zrCore/sign_in/account_details.hpp"

#include <time.h>

#include <chrono>
#include <utility>

#include "async_runtime/client_runtime.hpp"
#include "core/zrCore/milestones/milestones.hpp"
#include "core/zrCore/session_records/session_records.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "session_cache/client_state.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::zrcore {

namespace {

constexpr std::string_view kAwaitingDetails = "pending_account_identity";

std::uint64_t unix_ms_now() {
  const auto since_epoch = daxo::wall_clock_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void spawn_detached(daxo::async::Task<void> task) {
  auto services = native_services();
  if (services && services->executor) {
    services->executor->spawn_on_native_runtime(std::move(task));
  } else {
    (void)lazy_init_client_runtime()->spawn(std::move(task));
  }
}

// Step 8: the request failed (E). Did the server take the details anyway?
daxo::async::Task<daxo::Status> recover_uncertain_completion(const AuthOperation& op, daxo::Error failure) {
  daxo::Status checked = co_await refresh_account_after_sign_in(op);
  if (!checked.ok()) {
    {
      daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
      DAXO_CO_TRY_STATUS(locked);
      ClientStateLock client(std::move(locked).value());
      client->resuming = true;
    }
    native_auth_commit_if_current(op, fill_placeholder(ui_text(kDetailsMaybeSavedNotice), "{error}", failure.message()));
    co_return failure;
  }
  daxo::Result<Checkpoint> after = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(after);
  if (after->account_state == kAwaitingDetails) co_return failure;
  analytics_ledger_flush(after->user_uuid, SignInMilestone::IdentitySubmitted);
  native_auth_commit_if_current(op, fill_placeholder(ui_text(kDetailsSavedNotice), "{error}", failure.message()));
  co_return daxo::ok_status();
}

}  // namespace

namespace {

// The saver of the typed names: whether one waits, and when the latest edit
// was made (coarse monotonic milliseconds); read and written under the
// client-state lock only. One saver serves a whole burst of edits, so an
// edit costs no task of its own and no precise clock read.
bool g_names_saver_waiting = false;
std::uint64_t g_last_edit_ms = 0;

std::uint64_t coarse_now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
}

// Writes the held checkpoint (the caller checked it is the edit's); a failed
// write shows in the notice while that checkpoint is still held.
void write_typed_names(std::uint64_t generation, const Checkpoint& saved) {
  daxo::Status written = commit_record_write(stage_checkpoint(saved));
  if (written.ok()) return;
  {
    ClientStateLock client = lock_client_state();
    if (client->sign_in_generation != generation || client->checkpoint != saved) return;
    client->status_message = std::string(written.error().message());
    client->status_message_id = 0;
    client->checkpoint_unsaved = true;
  }
  notify_client_state_changed();
}

daxo::async::Task<void> wait_ms(std::uint64_t ms) {
  if (auto services = native_services(); services && services->executor && ms > 0)
    co_await services->executor->timer_future(ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000);
}

// Waits until 300 ms passed since the latest edit, then writes once, for
// the sign-in of that edit (a new sign-in without an edit writes nothing).
daxo::async::Task<void> typed_names_saver() {
  std::uint64_t wait = kTypedNamesQuietMs;
  for (;;) {
    co_await wait_ms(wait);
    std::uint64_t generation = 0;
    std::optional<Checkpoint> saved;
    {
      ClientStateLock client = lock_client_state();
      const std::uint64_t quiet_at = g_last_edit_ms + kTypedNamesQuietMs;
      const std::uint64_t now = coarse_now_ms();
      const bool services = static_cast<bool>(native_services());
      if (services && now < quiet_at) {
        wait = quiet_at - now;
        continue;
      }
      g_names_saver_waiting = false;
      if (!client->checkpoint || client->checkpoint->account_state != kAwaitingDetails) co_return;
      generation = client->sign_in_generation;
      saved = client->checkpoint;
    }
    write_typed_names(generation, *saved);
    co_return;
  }
}

}  // namespace

void remember_typed_account_names(std::string_view first_name, std::string_view last_name) {
  {
    ClientStateLock client = lock_client_state();
    if (!client->checkpoint || client->checkpoint->account_state != kAwaitingDetails) return;
    client->checkpoint->first_name.assign(first_name);
    client->checkpoint->last_name.assign(last_name);
    ++client->identity_details_revision;
    g_last_edit_ms = coarse_now_ms();
    if (g_names_saver_waiting) return;
    g_names_saver_waiting = true;
  }
  spawn_detached(typed_names_saver());
}

daxo::async::Task<void> save_typed_account_names(std::uint64_t generation, std::uint64_t revision) {
  co_await wait_ms(kTypedNamesQuietMs);
  std::optional<Checkpoint> saved;
  {
    ClientStateLock client = lock_client_state();
    if (client->sign_in_generation != generation || client->identity_details_revision != revision ||
        !client->checkpoint)
      co_return;
    saved = client->checkpoint;
  }
  write_typed_names(generation, *saved);
}

daxo::async::Task<daxo::Result<SignInSnapshot>> complete_account_identity(SessionCredentials snapshot,
                                                                          AccountDetails details) {
  daxo::Result<AuthOperation> begun = co_await native_auth_resume(false);
  DAXO_CO_TRY_STATUS(begun);
  AuthOperation op(std::move(begun).value());
  if (daxo::Status same = native_auth_ensure_same_identity(op, snapshot); !same.ok()) co_return same.error();
  daxo::Result<Checkpoint> held = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(held);

  Checkpoint named = std::move(held).value();
  named.first_name = std::string(daxo::trim_unicode_whitespace(details.first_name));
  named.last_name = std::string(daxo::trim_unicode_whitespace(details.last_name));
  if (named.first_name.empty() || named.last_name.empty())
    co_return daxo::make_error_owned(std::string(ui_text(kNamesRequired)));
  // Saved before anything is sent.
  if (daxo::Status saved = native_auth_save_session(op, named, std::nullopt); !saved.ok()) co_return saved.error();

  daxo::Result<std::string> id = new_request_id();
  DAXO_CO_TRY_STATUS(id);
  RObj request = empty_robj();
  request.req = std::string(kCompleteIdentityOperation);
  request.p3 = {named.first_name, named.last_name, details.telephone, details.date_of_birth, "", "", "", "", "", "",
                std::move(id).value()};
  daxo::Result<RObj> reply =
      co_await native_auth_call_with_credential(std::move(request), op, std::string(kCompleteIdentityOperation));

  if (reply.ok() && reply->p1 == "Success") {
    if (daxo::Status read = read_sign_in_response(op, *reply); !read.ok()) co_return read.error();
    daxo::Result<Checkpoint> completed = native_auth_require_resumable(op);
    DAXO_CO_TRY_STATUS(completed);
    analytics_ledger_flush(completed->user_uuid, SignInMilestone::IdentitySubmitted);
    analytics_ledger_flush(completed->user_uuid, SignInMilestone::VerificationEmailRequested);
    native_auth_set_notice(op, std::string());
  } else {
    daxo::Error failure = reply.ok() ? daxo::make_error_owned(native_auth_error(*reply, ui_text(kDetailsFallback)))
                                     : reply.error();
    if (daxo::Status recovered = co_await recover_uncertain_completion(op, std::move(failure)); !recovered.ok())
      co_return recovered.error();
  }

  daxo::Result<Checkpoint> now = native_auth_require_resumable(op);
  DAXO_CO_TRY_STATUS(now);
  if (now->account_state != "active") {
    // The server mailed a code: the five-minute gap starts now.
    Checkpoint stamped = std::move(now).value();
    stamped.last_code_request_ms = unix_ms_now();
    if (daxo::Status saved = native_auth_save_session(op, std::move(stamped), std::nullopt); !saved.ok())
      co_return saved.error();
    co_return sign_in_outcome_snapshot(op);
  }
  co_return co_await connect_services_after_sign_in(op);
}

}  // namespace daxo_app_shared::zrcore
