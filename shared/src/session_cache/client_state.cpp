/*
 * Guards the client and session state and runs identity operations one at a time. An operation
 * starts in native_auth_resume, which notes the sign-in generation, waits for the async lock and
 * compares the generation again; later steps repeat that comparison under the client lock. Ending
 * it clears the busy flag, notifies the UI and lets the next one in. A new sign-in advances the
 * generation before it waits, which cancels older operations at their next check.
 */
#include "session_cache/client_state.hpp"

#include "quorrel_texts/translations.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_events/runtime_event.hpp"

namespace daxo_app_shared {

namespace {


// Record commits check this thread's state locks through the probe.
[[maybe_unused]] const bool g_held_state_locks_probe_installed = [] {
  // The bool exists only so that its initialiser installs the probe.
  zrcore::set_held_state_locks_probe(&state_locks_held_by_this_thread);
  return true;
}();

std::atomic<bool> g_auth_state_changed{false};
// A plain count that orders no other data, so relaxed access is enough.
std::atomic<std::uint64_t> g_pending_wakeups{0};

// Guards only the pointer; the observer itself is called with this lock released.
std::mutex g_observer_lock;
std::shared_ptr<const std::function<void(std::uint64_t)>> g_wait_observer;

daxo::Error sign_in_changed() { return daxo::make_error_owned(std::string(ui_text(kSignInChangedMessage))); }

}  // namespace

// ----- guards -----------------------------------------------------------

ClientStateLock::ClientStateLock(ClientStateCell& cell)
    : lock_(cell.lock), state_(&cell.state) {}

// The source no longer owns the lock, so its destructor does nothing and the staged writes are
// committed once, by the new guard.
ClientStateLock::ClientStateLock(ClientStateLock&& other) noexcept
    : lock_(std::move(other.lock_)), state_(other.state_), after_unlock_(std::move(other.after_unlock_)) {}

ClientStateLock::~ClientStateLock() { unlock(); }

void ClientStateLock::unlock() {
  // Makes a second call harmless, such as the destructor's after an explicit unlock().
  if (!lock_.owns_lock()) return;
  lock_.unlock();
  std::vector<zrcore::StagedRecordWrite> writes = std::move(after_unlock_);
  after_unlock_.clear();
  // Failures are ignored by contract: the in-memory state is already set.
  for (auto& write : writes) (void)zrcore::commit_record_write(std::move(write));
}

void ClientStateLock::commit_after_unlock(zrcore::StagedRecordWrite write) {
  // Only useful while the guard owns the lock: after unlock() the destructor returns early and a
  // write added then would not be committed.
  after_unlock_.push_back(std::move(write));
}

SessionStateLock::SessionStateLock(SessionStateCell& cell)
    : lock_(cell.lock), state_(&cell.state) {}

SessionStateLock::SessionStateLock(SessionStateLock&& other) noexcept
    : lock_(std::move(other.lock_)), state_(other.state_) {}

SessionStateLock::~SessionStateLock() { unlock(); }

void SessionStateLock::unlock() {
  if (!lock_.owns_lock()) return;
  lock_.unlock();
}

ClientStateLock lock_client_state() { return ClientStateLock(lazy_init_client_state()); }

SessionStateLock lock_session_state() { return SessionStateLock(lazy_init_session_state()); }

void assert_no_state_lock_held([[maybe_unused]] std::string_view where) {
#ifndef NDEBUG
  if (state_locks_held_by_this_thread() != 0) {
    daxo::abort_with("lock order: a state lock is held across an await: " + std::string(where));
  }
#endif
}

int state_locks_held_by_this_thread() noexcept {
  return (daxo::lock_order::holds(kClientStateLockRank) ? 1 : 0) +
         (daxo::lock_order::holds(kSessionStateLockRank) ? 1 : 0);
}

// ----- change notification ---------------------------------------------

void notify_client_state_changed() {
  // Set before the wake, so the woken thread finds the flag; the release store pairs with the
  // acquire in the readers.
  g_auth_state_changed.store(true, std::memory_order_release);
  auto services = native_services();
  if (services && services->ui_waker) {
    services->ui_waker->wake_ui();
    return;
  }
  g_pending_wakeups.fetch_add(1, std::memory_order_relaxed);
  daxo::quorrel_app::runtime::request_ui_wake();
}

bool auth_state_changed() noexcept { return g_auth_state_changed.load(std::memory_order_acquire); }

bool take_auth_state_changed() noexcept {
  // Reads and clears in one step, so a notification arriving in between cannot be lost.
  return g_auth_state_changed.exchange(false, std::memory_order_acq_rel);
}

std::uint64_t pending_ui_wakeups() noexcept { return g_pending_wakeups.load(std::memory_order_relaxed); }

// ----- identity operations ---------------------------------------------

daxo::async::AsyncMutex& auth_operation_lock() {
  // Never destroyed, so a guard dropped during program exit still has a mutex to release.
  static auto* lock = new daxo::async::AsyncMutex();
  return *lock;
}

void set_auth_resume_wait_observer(std::function<void(std::uint64_t)> observer) {
  // An empty function becomes a null handle, which turns the observer off.
  auto handle =
      observer ? std::make_shared<const std::function<void(std::uint64_t)>>(std::move(observer)) : nullptr;
  std::lock_guard guard(g_observer_lock);
  g_wait_observer = std::move(handle);
}

AuthOperationGuard::~AuthOperationGuard() { release_auth_operation(*this); }

void native_auth_ensure_current(AuthOperationGuard& guard) {
  if (guard.ended_) return;
  guard.ended_ = true;
  {
    ClientStateLock client = lock_client_state();
    // A guard from generation 5 that ends when the state is at 6 leaves the flag alone.
    if (client->sign_in_generation == guard.generation_) client->auth_operation_busy = false;
  }
  // Called after the scope above has released the client state, so the waker does not run under
  // that mutex.
  notify_client_state_changed();
}

void release_auth_operation(AuthOperationGuard& guard) {
  // A moved-from guard holds nothing and ends nothing.
  if (!guard.permit_) return;
  // The flag is cleared before the permit is released. In the other order, the next operation
  // could set its flag under the same generation and this one would then clear it.
  native_auth_ensure_current(guard);
  guard.permit_.release();
}

daxo::async::Task<daxo::Result<AuthOperationGuard>> native_auth_resume(bool new_sign_in) {
  std::uint64_t noted = 0;
  {
    ClientStateLock client = lock_client_state();
    // Advanced before the wait: with the state at 4, a new sign-in makes it 5 and the operation
    // still running under 4 fails its next check. A resume without a new sign-in keeps 4.
    if (new_sign_in) client->sign_in_generation += 1;
    noted = client->sign_in_generation;
  }
  assert_no_state_lock_held("waiting for the auth-operation lock");
  {
    std::shared_ptr<const std::function<void(std::uint64_t)>> observer;
    {
      std::lock_guard guard(g_observer_lock);
      // The copied pointer keeps the observer alive during the call even if another thread
      // replaces it.
      observer = g_wait_observer;
    }
    if (observer) (*observer)(noted);
  }
  daxo::async::Permit permit = co_await auth_operation_lock().lock();
  AuthOperationGuard guard(std::move(permit), noted);
  {
    ClientStateLock client = lock_client_state();
    // Another sign-in may have started during the wait: noted 5 against a current 6 ends here,
    // before the busy flag is set.
    if (client->sign_in_generation != noted) {
      // Needed before the release below, which locks the client state again to end the operation.
      client.unlock();
      // The guard ends the operation (leaving the newer one's busy flag) and
      // releases the lock.
      release_auth_operation(guard);
      co_return sign_in_changed();
    }
    client->auth_operation_busy = true;
  }
  notify_client_state_changed();
  // The move empties the local guard, so its destructor does not end the operation the caller now
  // holds.
  co_return std::move(guard);
}

daxo::Result<zrcore::Checkpoint> native_auth_require_resumable(const AuthOperationGuard& guard) {
  ClientStateLock client = lock_client_state();
  // Checked before the checkpoint, so an overtaken operation reports the changed sign-in even when
  // no checkpoint exists.
  if (client->sign_in_generation != guard.generation()) return sign_in_changed();
  if (!client->checkpoint) return daxo::make_error_owned(std::string(ui_text(kResumeNeedsCheckpointMessage)));
  return *client->checkpoint;
}

daxo::Result<ClientStateLock> lock_client_state_at(std::uint64_t generation) {
  ClientStateLock client = lock_client_state();
  if (client->sign_in_generation != generation) return sign_in_changed();
  // The caller receives the lock still held, so the generation cannot move between this check and
  // its write.
  return client;
}

// ----- locked readers --------------------------------------------------

std::optional<std::string> session_user_uuid() {
  ClientStateLock client = lock_client_state();
  return zrcore::session_user_uuid_of(*client);
}

zrcore::SessionSnapshot read_session_snapshot() {
  // The result is built before the guard's destructor unlocks, so it reflects one moment of the
  // state.
  ClientStateLock client = lock_client_state();
  return zrcore::session_snapshot_of(*client);
}

zrcore::SessionCredentials session_credentials_clone() {
  ClientStateLock client = lock_client_state();
  return zrcore::session_credentials_clone(*client);
}

std::optional<zrcore::SessionCredentials> ready_session_credentials() {
  ClientStateLock client = lock_client_state();
  return zrcore::ready_session_credentials(*client);
}

}  // namespace daxo_app_shared
