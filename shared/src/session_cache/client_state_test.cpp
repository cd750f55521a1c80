#include "session_cache/client_state.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "quorrel_async/runtime.hpp"
#include "session_cache/session_end.hpp"

namespace daxo_app_shared {
namespace {

using daxo::async::Runtime;
using daxo::async::Task;

std::string error_text(const daxo::Error& e) { return std::string(e.message()); }

// Waits on the test thread for a value a task sends; none when the sender
// was dropped.
template <class T>
std::optional<T> receive(Runtime& rt, daxo::async::OneshotReceiver<T> rx) {
  return daxo::async::block_on(rt, [](daxo::async::OneshotReceiver<T> r) -> Task<std::optional<T>> {
    co_return co_await std::move(r);
  }(std::move(rx)));
}

// Every test starts from a fresh client state (the generation kept growing
// from where it is, as in a running program) and no installed hooks.
class ClientStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = Runtime::create({.thread_name = "cs-test", .worker_threads = 2});
    reset();
  }
  void TearDown() override {
    set_auth_resume_wait_observer(nullptr);
    rt_->shutdown();
    reset();
  }
  static void reset() {
    ClientStateLock client = lock_client_state();
    const std::uint64_t generation = client->sign_in_generation;
    *client = ClientState{};
    client->sign_in_generation = generation;
    (void)take_auth_state_changed();
  }
  static std::uint64_t generation() { return lock_client_state()->sign_in_generation; }
  static bool busy() { return lock_client_state()->auth_operation_busy; }

  daxo::Result<AuthOperationGuard> resume(bool new_sign_in) {
    return daxo::async::block_on(*rt_, native_auth_resume(new_sign_in));
  }

  std::shared_ptr<Runtime> rt_;
};

TEST_F(ClientStateTest, AnOperationSetsBusyUntilItEndsAndReleasesTheLockOnEveryPath) {
  const std::uint64_t before = generation();
  {
    auto guard = resume(true);
    ASSERT_TRUE(guard.ok());
    EXPECT_EQ(guard->generation(), before + 1);
    EXPECT_EQ(generation(), before + 1);
    EXPECT_TRUE(busy());
    EXPECT_TRUE(take_auth_state_changed());
    EXPECT_FALSE(auth_operation_lock().try_lock().has_value());
    native_auth_ensure_current(*guard);
    EXPECT_FALSE(busy());
    EXPECT_TRUE(take_auth_state_changed());
    // Ending twice changes nothing; the lock is still held until the drop.
    native_auth_ensure_current(*guard);
    EXPECT_FALSE(take_auth_state_changed());
    EXPECT_FALSE(auth_operation_lock().try_lock().has_value());
  }
  EXPECT_TRUE(auth_operation_lock().try_lock().has_value());
  // An operation dropped without ending (an early error return) still ends
  // and lets the next one in.
  {
    auto guard = resume(false);
    ASSERT_TRUE(guard.ok());
    EXPECT_EQ(guard->generation(), before + 1);
    EXPECT_TRUE(busy());
  }
  EXPECT_FALSE(busy());
  auto next = resume(false);
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(busy());
}

TEST_F(ClientStateTest, GuardedWritesAndRequireResumableFollowTheGeneration) {
  auto guard = resume(true);
  ASSERT_TRUE(guard.ok());
  auto missing = native_auth_require_resumable(*guard);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(error_text(missing.error()), "Sign in to resume your account");
  {
    auto write = lock_client_state_for(*guard);
    ASSERT_TRUE(write.ok());
    (*write)->checkpoint.emplace();
    (*write)->checkpoint->email = "ann@example.com";
  }
  auto copy = native_auth_require_resumable(*guard);
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy->email, "ann@example.com");
  // A forget moves the generation on: nothing more is written.
  {
    ClientStateLock client = lock_client_state();
    zrcore_forget_session(client);
  }
  auto stale = lock_client_state_for(*guard);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(error_text(stale.error()), "Sign-in changed; this earlier operation was cancelled");
  auto stale_copy = native_auth_require_resumable(*guard);
  ASSERT_FALSE(stale_copy.ok());
  EXPECT_EQ(error_text(stale_copy.error()), "Sign-in changed; this earlier operation was cancelled");
  // The failed lock attempt left the mutex free.
  EXPECT_EQ(state_locks_held_by_this_thread(), 0);
  EXPECT_FALSE(lock_client_state()->checkpoint.has_value());
}

// The first sign-in is past the lock and waits on its network request (a
// gate); a second sign-in starts meanwhile. The first fails at its next write,
// its end leaves the newer operation's busy flag, and the second writes.
TEST_F(ClientStateTest, AnEarlierSignInHeldAtAnAwaitFailsAtItsNextWrite) {
  auto [reached_tx, reached_rx] = daxo::async::oneshot<std::uint64_t>();
  auto [gate_tx, gate_rx] = daxo::async::oneshot<int>();
  std::promise<std::string> first_result;
  auto first = rt_->spawn([](auto reached, auto gate, std::promise<std::string>& out) -> Task<void> {
    auto guard = co_await native_auth_resume(true);
    if (!guard.ok()) {
      out.set_value("begin failed");
      co_return;
    }
    reached.send(guard->generation());
    co_await std::move(gate);
    auto write = lock_client_state_for(*guard);
    if (write.ok()) (*write)->session_token = "from the first";
    out.set_value(write.ok() ? "wrote" : error_text(write.error()));
  }(std::move(reached_tx), std::move(gate_rx), first_result));
  const std::uint64_t first_generation = receive(*rt_, std::move(reached_rx)).value_or(0);
  ASSERT_NE(first_generation, 0u);

  // The second sign-in advances the generation at once and waits for the lock.
  std::promise<std::uint64_t> second_waiting;
  set_auth_resume_wait_observer([&](std::uint64_t g) { second_waiting.set_value(g); });
  std::promise<std::string> second_result;
  auto second = rt_->spawn([](std::promise<std::string>& out) -> Task<void> {
    auto guard = co_await native_auth_resume(true);
    if (!guard.ok()) {
      out.set_value(error_text(guard.error()));
      co_return;
    }
    bool still_busy = lock_client_state()->auth_operation_busy;
    auto write = lock_client_state_for(*guard);
    if (write.ok()) (*write)->session_token = "from the second";
    out.set_value(std::string(write.ok() ? "wrote" : "failed") + (still_busy ? " busy" : " idle"));
  }(second_result));
  EXPECT_EQ(second_waiting.get_future().get(), first_generation + 1);
  set_auth_resume_wait_observer(nullptr);

  gate_tx.send(1);
  EXPECT_EQ(first_result.get_future().get(), "Sign-in changed; this earlier operation was cancelled");
  first.join_blocking();
  EXPECT_EQ(second_result.get_future().get(), "wrote busy");
  second.join_blocking();
  EXPECT_EQ(lock_client_state()->session_token, "from the second");
  EXPECT_FALSE(busy());
}

TEST_F(ClientStateTest, EndingASupersededOperationLeavesTheNewerBusyFlag) {
  auto guard = resume(true);
  ASSERT_TRUE(guard.ok());
  {
    // A newer operation has begun and set the flag (its own begin is
    // covered above); the generation moved on.
    ClientStateLock client = lock_client_state();
    client->sign_in_generation += 1;
    client->auth_operation_busy = true;
  }
  native_auth_ensure_current(*guard);
  EXPECT_TRUE(busy());
}

// The case where the generation changes while a resume waits for the lock:
// the session is forgotten while the operation is queued, so when it gets the
// lock it gives it back and fails.
TEST_F(ClientStateTest, AResumeWaitingForTheLockFailsWhenTheSessionIsForgottenMeanwhile) {
  auto holder = resume(false);
  ASSERT_TRUE(holder.ok());
  std::promise<std::uint64_t> waiting;
  set_auth_resume_wait_observer([&](std::uint64_t g) { waiting.set_value(g); });
  std::promise<std::string> result;
  auto waiter = rt_->spawn([](std::promise<std::string>& out) -> Task<void> {
    auto guard = co_await native_auth_resume(false);
    out.set_value(guard.ok() ? "began" : error_text(guard.error()));
  }(result));
  const std::uint64_t noted = waiting.get_future().get();
  set_auth_resume_wait_observer(nullptr);
  {
    ClientStateLock client = lock_client_state();
    zrcore_forget_session(client);
  }
  EXPECT_EQ(generation(), noted + 1);
  release_auth_operation(*holder);
  EXPECT_EQ(result.get_future().get(), "Sign-in changed; this earlier operation was cancelled");
  waiter.join_blocking();
  // It released the lock and set no busy flag.
  EXPECT_FALSE(busy());
  EXPECT_TRUE(auth_operation_lock().try_lock().has_value());
  // A resume without a new sign-in after the forget starts from the new
  // generation and succeeds.
  auto after = resume(false);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->generation(), noted + 1);
}

TEST_F(ClientStateTest, CancellingAnOperationReleasesTheLockWhetherItWaitedOrHeldIt) {
  // The holder is cancelled while it waits on its request.
  auto [reached_tx, reached_rx] = daxo::async::oneshot<int>();
  auto [gate_tx, gate_rx] = daxo::async::oneshot<int>();
  auto holder = rt_->spawn([](auto reached, auto gate) -> Task<void> {
    auto guard = co_await native_auth_resume(true);
    reached.send(guard.ok() ? 1 : 0);
    co_await std::move(gate);
  }(std::move(reached_tx), std::move(gate_rx)));
  ASSERT_EQ(receive(*rt_, std::move(reached_rx)), std::optional<int>(1));
  EXPECT_TRUE(busy());
  // A second operation queues behind it and is cancelled while queued.
  std::promise<std::uint64_t> waiting;
  set_auth_resume_wait_observer([&](std::uint64_t g) { waiting.set_value(g); });
  auto queued = rt_->spawn([]() -> Task<void> { (void)co_await native_auth_resume(false); }());
  waiting.get_future().get();
  set_auth_resume_wait_observer(nullptr);
  queued.abort();
  queued.join_blocking();
  holder.abort();
  holder.join_blocking();
  (void)gate_tx;
  EXPECT_FALSE(busy());
  auto next = resume(false);
  ASSERT_TRUE(next.ok());
}

TEST_F(ClientStateTest, LockedReadersCopyInOneCriticalSection) {
  {
    ClientStateLock client = lock_client_state();
    client->primary_login_identifier = "ann@example.com";
    client->session_token = "tok";
    client->user_uuid = "  ";
    client->status_message = "Email verified. Reconnect Calendar to continue.";
    client->checkpoint_unsaved = true;
    client->session_phase = zrcore::kSessionPhaseReady;
  }
  // A blank UUID is no session user; the snapshot is taken regardless.
  EXPECT_FALSE(session_user_uuid().has_value());
  lock_client_state()->user_uuid = "u1";
  EXPECT_EQ(session_user_uuid(), std::optional<std::string>("u1"));
  auto snapshot = read_session_snapshot();
  EXPECT_EQ(snapshot.status_message, "Email verified. Reconnect Calendar to continue.");
  EXPECT_TRUE(snapshot.checkpoint_unsaved);
  ASSERT_TRUE(ready_session_credentials().has_value());
  EXPECT_EQ(session_credentials_clone().session_token, "tok");
  EXPECT_EQ(state_locks_held_by_this_thread(), 0);
}

TEST_F(ClientStateTest, TheFixedOrderNestsAndGuardsUnlockWhenDropped) {
  {
    ClientStateLock client = lock_client_state();
    SessionStateLock session = lock_session_state();
    session->wanted = true;
    client->session_phase = zrcore::kSessionPhaseReady;
#ifndef NDEBUG
    EXPECT_EQ(state_locks_held_by_this_thread(), 2);
#endif
    session.unlock();
#ifndef NDEBUG
    EXPECT_EQ(state_locks_held_by_this_thread(), 1);
#endif
  }
  EXPECT_EQ(state_locks_held_by_this_thread(), 0);
  lock_session_state()->wanted = false;
}

#ifndef NDEBUG
using ClientStateDeathTest = ClientStateTest;

TEST_F(ClientStateDeathTest, TheCheckerStopsAWrongOrderARepeatedLockAndALockHeldAcrossAnAwait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SessionStateLock session = lock_session_state();
        ClientStateLock client = lock_client_state();
      },
      "taking \"client state\" while holding \"session state\"");
  EXPECT_DEATH(
      {
        ClientStateLock client = lock_client_state();
        ClientStateLock again = lock_client_state();
      },
      "taking \"client state\" while holding \"client state\"");
  EXPECT_DEATH(
      {
        ClientStateLock client = lock_client_state();
        assert_no_state_lock_held("a request");
      },
      "held across an await: a request");
  // An identity operation begun from a thread that holds the lock is caught
  // before it waits.
  EXPECT_DEATH(
      {
        SessionStateLock session = lock_session_state();
        (void)resume(false);
      },
      "lock order");
}
#endif

}  // namespace
}  // namespace daxo_app_shared
