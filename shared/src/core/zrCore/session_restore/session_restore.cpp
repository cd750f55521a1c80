#include "core/zrCore/session_restore/session_restore.hpp"

#include "quorrel_texts/translations.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "async_runtime/client_runtime.hpp"
#include "core/zrCore/milestones/milestones.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "session_cache/session_end.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::zrcore {
namespace {

constexpr std::string_view kLogTarget = "daxo_app_shared::zrcore::session_restore";

std::atomic<bool> g_restore_started{false};

std::mutex g_calls_lock;
std::shared_ptr<const RestoreCalls> g_calls = std::make_shared<const RestoreCalls>();
std::shared_ptr<const std::function<void()>> g_end_observer;

std::shared_ptr<const RestoreCalls> restore_calls() {
  std::lock_guard guard(g_calls_lock);
  return g_calls;
}

void post_notice(const RestoreCalls& calls, const AuthOperation& op, std::string notice) {
  if (calls.native_auth_post_notice) {
    calls.native_auth_post_notice(op, std::move(notice));
  } else {
    native_auth_commit_if_current(op, std::move(notice));
  }
}

std::shared_ptr<const ServiceClient> service_client(const RestoreCalls& calls) {
  if (calls.shared_service_client) return calls.shared_service_client();
  SessionStateLock session = lock_session_state();
  return session->service_client;
}

// Wakes the UI loop: through the installed services' waker, else through the
// runtime's own wake-up request.
void wake_ui() {
  auto services = native_services();
  if (services && services->ui_waker) {
    services->ui_waker->wake_ui();
    return;
  }
  daxo::quorrel_app::runtime::request_ui_wake();
}

// Whether the stored session belongs to the sign-in the checkpoint describes:
// the same user, and the same identity session or the same refresh token
// (two empty tokens count as the same).
bool session_belongs_to(const PersistedSession& session, std::string_view user_uuid,
                        std::string_view session_uuid, std::string_view refresh_token) {
  if (session.user_uuid != user_uuid) return false;
  if (!session_uuid.empty() && session_uuid == session.identity_session_uuid) return true;
  return session.identity_refresh_token == refresh_token;
}

// Step 6: the checkpoint into secure storage, then into the client state. A
// failed write leaves the client state as it was. The write is staged under
// the client-state lock (so it is ordered with every other change of the
// stored checkpoint) and committed with the lock released; the client state
// is set afterwards under the lock taken again, while the sign-in is still
// this operation's.
daxo::Status install_checkpoint(const AuthOperation& op, const Checkpoint& checkpoint) {
  StagedRecordWrite write;
  {
    daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
    DAXO_TRY_STATUS(locked);
    write = stage_checkpoint(checkpoint);
  }
  daxo::Status saved = commit_record_write(std::move(write));
  DAXO_TRY_STATUS(saved);
  daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
  DAXO_TRY_STATUS(locked);
  ClientStateLock client(std::move(locked).value());
  client->primary_login_identifier =
      checkpoint.login_identifier.empty() ? checkpoint.email : checkpoint.login_identifier;
  client->account_email = checkpoint.email;
  client->user_uuid = checkpoint.user_uuid;
  client->identity_refresh_token = checkpoint.refresh_token;
  client->identity_credential.clear();
  client->account_state = checkpoint.account_state;
  client->checkpoint = checkpoint;
  return daxo::ok_status();
}

enum class FirstStageEnd { Done, NothingStored };

// Steps 2 to 9 of the first stage, with the operation begun. An error goes
// to the failure path.
daxo::async::Task<daxo::Result<FirstStageEnd>> resume_from_storage(
    const AuthOperation& op, std::shared_ptr<const RestoreCalls> calls) {
  {
    daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
    DAXO_CO_TRY_STATUS(locked);
    ClientStateLock client(std::move(locked).value());
    // A sign-in that ran before us left its own state: keep it.
    if (client->checkpoint || session_is_complete(*client)) co_return FirstStageEnd::Done;
  }

  std::optional<PersistedSession> stored = persisted_session_from_store();
  daxo::Result<std::optional<Checkpoint>> read = checkpoint_from_store();
  DAXO_CO_TRY_STATUS(read);
  std::optional<Checkpoint> found = std::move(read).value();
  if (!found && !stored) co_return FirstStageEnd::NothingStored;

  const Checkpoint checkpoint = found ? std::move(*found) : checkpoint_from_persisted_session(*stored);

  daxo::Status installed = install_checkpoint(op, checkpoint);
  DAXO_CO_TRY_STATUS(installed);

  if (checkpoint.account_state == "active" && checkpoint.verification_event_due) {
    analytics_ledger_flush(checkpoint.user_uuid, SignInMilestone::AccountVerified);
  }

  daxo::Status resumed = resume_with_stored_credentials(op, stored, checkpoint.user_uuid,
                                                        checkpoint.session_uuid, checkpoint.refresh_token);
  DAXO_CO_TRY_STATUS(resumed);

  switch (checkpoint.progress) {
    case SignInProgress::Pending:
    case SignInProgress::VerifiedAwaitingServices:
    case SignInProgress::Ready: {
      daxo::Status connected = daxo::make_error_owned(std::string(kRestoreCallsMissing));
      if (calls->connect_services_after_sign_in)
        connected = co_await calls->connect_services_after_sign_in(op);
      if (!connected.ok()) {
        // Only our own notice (or none) is replaced; a notice the connect step
        // set stays. Recognised by its id, not its text, which is in the
        // language of the moment it was set. Checked and written in one
        // critical section so no other writer slips in between.
        bool set = false;
        {
          ClientStateLock client = lock_client_state();
          if (client->sign_in_generation == op.generation() &&
              (client->status_message_id == kRestoringNotice.key() || client->status_message.empty())) {
            client->status_message = restore_connect_failed_notice(connected.error().message());
            client->status_message_id = 0;
            set = true;
          }
        }
        if (set) notify_client_state_changed();
      }
      break;
    }
    case SignInProgress::Restricted:
      post_notice(*calls, op, std::string(ui_text(kRestoreRestrictedNotice)));
      break;
    case SignInProgress::SignInRequired:
      post_notice(*calls, op,
                  std::string(ui_text(checkpoint.account_state == "active" ? kRestoreVerifiedNotice
                                                                           : kRestoreSavedNotice)));
      break;
  }
  co_return FirstStageEnd::Done;
}

// Step 11: the notice that tells the user the restore failed.
void restore_failed(const daxo::Error& error) {
  {
    ClientStateLock client = lock_client_state();
    client->status_message = restore_failed_notice(error.message());
    client->status_message_id = 0;
  }
  notify_client_state_changed();
}

// The first stage: true when it found nothing stored and the second stage
// should look again.
daxo::async::Task<bool> restore_first_stage(std::shared_ptr<const RestoreCalls> calls) {
  daxo::Result<AuthOperation> begun = co_await native_auth_resume(false);
  if (!begun.ok()) {
    restore_failed(begun.error());
    co_return false;
  }
  AuthOperation op(std::move(begun).value());
  daxo::Result<FirstStageEnd> outcome = co_await resume_from_storage(op, calls);
  // Step 12 on every path; dropping the task mid-way ends it through the
  // guard's destructor instead.
  release_auth_operation(op);
  if (!outcome.ok()) {
    restore_failed(outcome.error());
    co_return false;
  }
  co_return *outcome == FirstStageEnd::NothingStored;
}

bool is_rejection(const daxo::Error& error) {
  for (const daxo::Error* e = &error; e != nullptr; e = e->source()) {
    if (e->is(kStoredSessionRejected)) return true;
  }
  return false;
}

bool same_stored_session(const std::optional<PersistedSession>& now, const PersistedSession& validated) {
  return now && now->app_version == validated.app_version && now->user_uuid == validated.user_uuid &&
         now->session_token == validated.session_token;
}

daxo::async::Task<void> wait_before_retry(const RestoreCalls& calls, std::uint32_t failures) {
  if (calls.wait_before_retry) {
    co_await calls.wait_before_retry(failures);
  } else {
    co_await daxo::async::sleep_for(std::chrono::seconds(restore_retry_delay_seconds(failures)));
  }
}

// The second stage: a stored session that appeared after the first stage's
// read is validated and installed.
daxo::async::Task<void> restore_second_stage(std::shared_ptr<const RestoreCalls> calls) {
  std::optional<PersistedSession> stored = persisted_session_from_store();
  if (!stored) co_return;
  if (stored->app_version != kAppVersion) {
    remove_persisted_session();
    co_return;
  }
  if (!calls->validate_account_session || !calls->apply_signed_in_session) {
    DAXO_LOG(Warn, kLogTarget, "stored session left for the next start: session validation is not available");
    co_return;
  }

  // The session was stored by a sign-in that finished meanwhile, which also
  // left its session or checkpoint in the client state: that sign-in owns
  // the state, and validating its session again must neither change its
  // phase nor, on failure, forget it.
  std::uint64_t generation = 0;
  {
    ClientStateLock client = lock_client_state();
    if (client->checkpoint || session_is_complete(*client)) co_return;
    client->session_phase = kSessionPhaseValidating;
    generation = client->sign_in_generation;
  }

  SignedInSession session;
  session.primary_login_identifier = stored->primary_login_identifier;
  session.account_email = stored->primary_login_identifier;
  session.session_token = stored->session_token;
  session.user_uuid = stored->user_uuid;
  session.identity_refresh_token = stored->identity_refresh_token;
  session.vessa_session_key = stored->vessa_session_key;
  session.account_state = stored->account_state;
  session.user_meta_json = stored->user_meta_json;
  session.auth_method_json = stored->auth_method_json;
  session.device_json = stored->device_json;
  session.session_json = stored->session_json;
  if (!daxo::trim_unicode_whitespace(stored->device_json).empty()) {
    daxo::Result<AccountDevice> device = parse_device_records(stored->device_json);
    if (device.ok()) session.device_record = std::move(device).value();
  }
  if (calls->read_device_session) session.device_session = calls->read_device_session(stored->session_json);

  for (std::uint32_t failures = 1;; ++failures) {
    // The shared client is asked again each time: its address may have
    // changed while the services were out of reach.
    std::shared_ptr<const ServiceClient> client_handle = service_client(*calls);
    daxo::Result<SignedInSession> validated =
        co_await calls->validate_account_session(std::move(client_handle), session);
    {
      ClientStateLock client = lock_client_state();
      if (client->sign_in_generation != generation) {
        // A sign-in or sign-out finished while we waited: its result stands.
        co_return;
      }
      if (validated.ok()) {
        calls->apply_signed_in_session(client, std::move(validated).value());
        co_return;
      }
      if (is_rejection(validated.error())) {
        DAXO_LOG(Info, kLogTarget, "stored session rejected at start-up; signing out");
        zrcore_forget_session(client);
        co_return;
      }
    }
    // The services were not reached: the session stays stored and is
    // validated again later.
    DAXO_LOG(Info, kLogTarget,
             "stored session kept: its validation did not reach the services; next attempt in " +
                 std::to_string(restore_retry_delay_seconds(failures)) + " s");
    co_await wait_before_retry(*calls, failures);
    if (!same_stored_session(persisted_session_from_store(), *stored)) co_return;
    ClientStateLock client = lock_client_state();
    if (client->sign_in_generation != generation || client->checkpoint || session_is_complete(*client)) co_return;
  }
}

}  // namespace

std::uint32_t restore_retry_delay_seconds(std::uint32_t failures) noexcept {
  if (failures <= 1) return 1;
  if (failures >= 6) return 30;
  return 1u << (failures - 1);
}

std::string restore_connect_failed_notice(std::string_view error) {
  return fill_placeholder(ui_text(kRestoreConnectFailedNotice), "{error}", error);
}

std::string restore_failed_notice(std::string_view error) {
  return fill_placeholder(ui_text(kRestoreFailedNotice), "{error}", error);
}

void set_restore_calls(RestoreCalls calls) {
  auto installed = std::make_shared<const RestoreCalls>(std::move(calls));
  std::lock_guard guard(g_calls_lock);
  g_calls = std::move(installed);
}

void set_restore_end_observer(std::function<void()> observer) {
  auto installed = observer ? std::make_shared<const std::function<void()>>(std::move(observer)) : nullptr;
  std::lock_guard guard(g_calls_lock);
  g_end_observer = std::move(installed);
}

Checkpoint checkpoint_from_persisted_session(const PersistedSession& session) {
  Checkpoint checkpoint;
  checkpoint.version = kCheckpointVersion;
  checkpoint.email = session.primary_login_identifier;
  checkpoint.login_identifier = session.primary_login_identifier;
  checkpoint.user_uuid = session.user_uuid;
  checkpoint.session_uuid = session.identity_session_uuid;
  checkpoint.refresh_token = session.identity_refresh_token;
  // Sets the account state, status and (empty) completion stage of an active
  // account; the combination is a known one, so it cannot fail.
  (void)native_auth_apply_account_state(checkpoint, "active", "active", "");
  checkpoint.progress = SignInProgress::Ready;
  return checkpoint;
}

std::optional<AccountDevice> device_record_from_json(std::string_view json) {
  std::string_view trimmed = daxo::trim_unicode_whitespace(json);
  // Blank, or a JSON value other than an object: no device record.
  if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
  daxo::Result<AccountDevice> device = parse_device_records(trimmed);
  if (!device.ok()) return std::nullopt;
  return std::move(device).value();
}

daxo::Status resume_with_stored_credentials(const AuthOperation& op,
                                            const std::optional<PersistedSession>& stored,
                                            std::string_view user_uuid, std::string_view session_uuid,
                                            std::string_view refresh_token) {
  const bool install = stored && stored->app_version == kAppVersion &&
                       session_belongs_to(*stored, user_uuid, session_uuid, refresh_token);
  // The parsers run before the lock is taken.
  std::optional<AccountDevice> device;
  std::optional<DeviceSession> device_session;
  std::shared_ptr<const RestoreCalls> calls = restore_calls();
  if (install) {
    device = device_record_from_json(stored->device_json);
    if (calls->read_device_session) device_session = calls->read_device_session(stored->session_json);
  }

  daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
  DAXO_TRY_STATUS(locked);
  ClientStateLock client(std::move(locked).value());
  client->resuming = true;
  client->status_message = std::string(ui_text(kRestoringNotice));
  client->status_message_id = kRestoringNotice.key();
  client->session_phase = kSessionPhaseAwaitingServices;
  if (install) {
    client->session_token = stored->session_token;
    client->vessa_session_key = stored->vessa_session_key;
    client->auth_method_json = stored->auth_method_json;
    client->user_meta_json = stored->user_meta_json;
    client->device_json = stored->device_json;
    client->session_json = stored->session_json;
    if (calls->store_device_records) {
      calls->store_device_records(*client, std::move(device), std::move(device_session));
    }
  }
  return daxo::ok_status();
}

daxo::async::Task<void> restore_saved_account_task() {
  std::shared_ptr<const RestoreCalls> calls = restore_calls();
  const bool look_again = co_await restore_first_stage(calls);
  if (look_again) co_await restore_second_stage(calls);

  {
    ClientStateLock client = lock_client_state();
    client->startup_restore = false;
  }
  wake_ui();

  std::shared_ptr<const std::function<void()>> observer;
  {
    std::lock_guard guard(g_calls_lock);
    observer = g_end_observer;
  }
  if (observer) (*observer)();
}

void start_session_restore() {
  {
    ClientStateLock client = lock_client_state();
    if (session_is_complete(*client)) return;
  }

  // The two reads run here, on the UI thread, without the client-state lock.
  bool announce = false;
  std::optional<PersistedSession> stored = persisted_session_from_store();
  if (stored && persisted_session_restorable(*stored)) {
    daxo::Result<std::optional<Checkpoint>> checkpoint = checkpoint_from_store();
    if (checkpoint.ok()) {
      announce = !checkpoint->has_value() || checkpoint_confirms_session(**checkpoint, *stored);
    }
  }
  if (announce) {
    ClientStateLock client = lock_client_state();
    client->startup_restore = true;
  }

  daxo::async::Task<void> task = restore_saved_account_task();
  auto services = native_services();
  if (services && services->executor) {
    services->executor->spawn_on_native_runtime(std::move(task));
  } else {
    // Detached: the handle is dropped at once.
    (void)lazy_init_client_runtime()->spawn(std::move(task));
  }
}

void restore_persisted_session_once() {
  if (g_restore_started.exchange(true, std::memory_order_acq_rel)) return;
  start_session_restore();
}

}  // namespace daxo_app_shared::zrcore
