// Locked access to the client state, the sign-in generation rules and the
// begin and end of an identity operation.
//
// Lock order (checked on every lock in debug builds by the ranked checker of
// quorrel_base/lock_order.hpp; the ranks are in session_cache.hpp):
//   1. `auth_operation_lock()` (async, FIFO; may be held across awaits)
//   2. the ClientState mutex (`lock_client_state`)
//   3. the SessionState mutex (`lock_session_state`)
// The two state mutexes are short-held: never across an await, never taken
// again by the thread that holds them, and the ClientState mutex is never
// taken while the SessionState mutex is held. The stored records are written
// outside both: staged under the ClientState mutex, committed after it is
// released (the persistence mutex of the session records is taken with no
// state lock held). Code that awaits calls
// `assert_no_state_lock_held` first, so a guard kept across an await fails
// the debug build's tests.
//
// Every write of an identity operation compares the generation it started
// under with `sign_in_generation` and, when that moved on (a newer sign-in or
// forgetting the session), writes nothing and fails with
// "Sign-in changed; this earlier operation was cancelled".
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/zrCore/session_records/session_records.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_texts/text_id.hpp"
#include "session_cache/session_cache.hpp"

namespace daxo_app_shared {

inline constexpr TextId kSignInChangedMessage{13,
                                              41};  // "Sign-in changed; this earlier operation was cancelled"
inline constexpr TextId kResumeNeedsCheckpointMessage{13, 53};  // "Sign in to resume your account"

// The ClientState mutex, held. Move-only; unlocks when dropped.
class ClientStateLock {
 public:
  ClientStateLock(ClientStateLock&& other) noexcept;
  ClientStateLock& operator=(ClientStateLock&&) = delete;
  ClientStateLock(const ClientStateLock&) = delete;
  ~ClientStateLock();

  ClientState& operator*() const noexcept { return *state_; }
  ClientState* operator->() const noexcept { return state_; }
  // Unlocks before the guard is dropped; the guard is then empty. Record
  // writes handed to `commit_after_unlock` are committed right after the
  // mutex is released, in the order they were handed over.
  void unlock();
  bool owns_lock() const noexcept { return lock_.owns_lock(); }
  // For a record write staged under this lock whose outcome the caller does
  // not need (its failure is ignored): commits it once the lock is released,
  // so the disk write happens outside the client-state lock.
  void commit_after_unlock(zrcore::StagedRecordWrite write);

 private:
  friend ClientStateLock lock_client_state();
  explicit ClientStateLock(ClientStateCell& cell);
  std::unique_lock<daxo::RankedMutex> lock_;
  ClientState* state_;
  std::vector<zrcore::StagedRecordWrite> after_unlock_;
};

// The SessionState mutex, held. Move-only; unlocks when dropped.
class SessionStateLock {
 public:
  SessionStateLock(SessionStateLock&& other) noexcept;
  SessionStateLock& operator=(SessionStateLock&&) = delete;
  SessionStateLock(const SessionStateLock&) = delete;
  ~SessionStateLock();

  SessionState& operator*() const noexcept { return *state_; }
  SessionState* operator->() const noexcept { return state_; }
  void unlock();
  bool owns_lock() const noexcept { return lock_.owns_lock(); }

 private:
  friend SessionStateLock lock_session_state();
  explicit SessionStateLock(SessionStateCell& cell);
  std::unique_lock<daxo::RankedMutex> lock_;
  SessionState* state_;
};

// Locks the client state (created on first use).
ClientStateLock lock_client_state();
// Locks the session state (created on first use). Never while this thread
// could go on to take the client state.
SessionStateLock lock_session_state();

// Stops the program in a debug build when this thread holds either state
// mutex; `where` names the await about to start. No-op in release builds.
void assert_no_state_lock_held(std::string_view where);
// How many state mutexes this thread holds (always 0 in release builds).
int state_locks_held_by_this_thread() noexcept;

// ----- change notification --------------------------------------------

// Sets `auth_state_changed`, then wakes the UI: through the installed native
// services' waker, or without them by counting a pending wake-up and calling
// `request_ui_wake`.
void notify_client_state_changed();
bool auth_state_changed() noexcept;
// The host's update: clears the flag and reports whether it was set.
bool take_auth_state_changed() noexcept;
// Wake-ups requested while no native services were installed.
std::uint64_t pending_ui_wakeups() noexcept;

// ----- identity operations --------------------------------------------

// The one lock that serialises all identity operations.
daxo::async::AsyncMutex& auth_operation_lock();

// What a running identity operation holds: `auth_operation_lock` and the
// generation it started under. Dropping it ends the operation (as
// `native_auth_ensure_current` does) if that did not happen yet, then
// releases the lock, so every path, also failure and cancellation, lets the
// next operation in. Drop it without holding a state mutex.
class AuthOperationGuard {
 public:
  AuthOperationGuard(daxo::async::Permit permit, std::uint64_t generation)
      : permit_(std::move(permit)), generation_(generation) {}
  AuthOperationGuard(AuthOperationGuard&&) noexcept = default;
  AuthOperationGuard& operator=(AuthOperationGuard&&) = delete;
  ~AuthOperationGuard();

  std::uint64_t generation() const noexcept { return generation_; }
  bool holds_lock() const noexcept { return static_cast<bool>(permit_); }

 private:
  friend void native_auth_ensure_current(AuthOperationGuard& guard);
  friend void release_auth_operation(AuthOperationGuard& guard);
  daxo::async::Permit permit_;
  std::uint64_t generation_;
  bool ended_ = false;
};

// Begins an identity operation: advances the generation when it starts a new
// sign-in, waits for `auth_operation_lock`, then sets `auth_operation_busy`
// unless the generation moved on meanwhile (then: the sign-in-changed error,
// the lock released).
daxo::async::Task<daxo::Result<AuthOperationGuard>> native_auth_resume(bool new_sign_in);
// Test seam: called by `native_auth_resume` with the noted generation just
// before it waits for `auth_operation_lock` (no state lock held), so a test
// can act while an operation waits. Empty by default.
void set_auth_resume_wait_observer(std::function<void(std::uint64_t)> observer);

// Ends the operation: clears `auth_operation_busy` when the generation is
// still the guard's (a newer operation's flag stays), then notifies. Calling
// it again does nothing.
void native_auth_ensure_current(AuthOperationGuard& guard);
// Ends the operation if needed and releases `auth_operation_lock`.
void release_auth_operation(AuthOperationGuard& guard);
// A copy of the checkpoint, or the sign-in-changed error, or
// "Sign in to resume your account".
daxo::Result<zrcore::Checkpoint> native_auth_require_resumable(const AuthOperationGuard& guard);

// The start of a guarded write step: the client-state lock when the
// generation is still `generation`; otherwise the lock is released again and
// the sign-in-changed error returned.
daxo::Result<ClientStateLock> lock_client_state_at(std::uint64_t generation);
inline daxo::Result<ClientStateLock> lock_client_state_for(const AuthOperationGuard& guard) {
  return lock_client_state_at(guard.generation());
}

// ----- locked readers -------------------------------------------------

// The user UUID of a complete session with a non-blank UUID.
std::optional<std::string> session_user_uuid();
// The sign-in status for the pages and the host, copied in one short lock.
zrcore::SessionSnapshot read_session_snapshot();
// The request identity, copied unconditionally.
zrcore::SessionCredentials session_credentials_clone();
// The request identity of a ready session only.
std::optional<zrcore::SessionCredentials> ready_session_credentials();

}  // namespace daxo_app_shared
