// Client tasks against the real task runtimes: outcome delivery, refusal of a
// second start, generations after a reset, saturation and failures.
#include "client_task/client_task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>

#include "async_runtime/client_runtime.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared {
namespace {

using daxo::async::Task;

Task<daxo::Result<int>> value_job(int v) { co_return v; }

// A job that waits for the test to send its value.
Task<daxo::Result<int>> gated_job(daxo::async::OneshotReceiver<int> rx,
                                  std::shared_ptr<std::atomic<bool>> ran) {
  ran->store(true);
  std::optional<int> v = co_await std::move(rx);
  if (!v) co_return daxo::make_error_static("gate dropped");
  co_return *v;
}

Task<daxo::Result<int>> failing_job() {
  co_return daxo::make_error_with_context("load failed", daxo::make_error_static("timeout"));
}

// Runs first in this program: with native services installed before the first
// task, the client async runtime is never built.
TEST(ClientTask, NativeServicesServeTasksAndTheClientRuntimeIsNotBuilt) {
  daxo::standin::TestNativeServices test;
  install_native_services(test.services);
  auto slot = make_client_task_slot<int>();
  ASSERT_TRUE(spawn_client_task<int>(slot, "Loading...", value_job(7)).ok());
  // One wake-up for the start, one for the stored outcome.
  ASSERT_TRUE(test.waker->wait_for_wakes(2));
  auto outcome = slot->take_outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(std::get<0>(*outcome), 7);
  EXPECT_FALSE(slot->busy());
  EXPECT_EQ(shared_status_snapshot(*slot).status, "Loading...");
  EXPECT_FALSE(client_runtime_built());
  clear_native_services();
}

TEST(ClientTask, WithoutNativeServicesTheClientRuntimeServesAndWakesThroughTheRuntime) {
  clear_native_services();
  // Observe the runtime's own wake-up through an installed event channel.
  // The worker may still be inside a wake-up when the test ends, so the
  // signal's state is shared with the callback rather than on this stack.
  struct Signal {
    std::mutex lock;
    std::condition_variable cv;
  };
  const auto signal = std::make_shared<Signal>();
  auto [sender, receiver] = daxo::quorrel_app::runtime::make_runtime_event_channel([signal] {
    std::lock_guard g(signal->lock);
    signal->cv.notify_all();
  });
  daxo::quorrel_app::runtime::runtime_event_proxy_init_once();
  daxo::quorrel_app::runtime::runtime_event_proxy_install(sender);
  const auto wakes_before = daxo::quorrel_app::runtime::wake_request_counter();

  auto slot = make_client_task_slot<int>();
  ASSERT_TRUE(spawn_client_task<int>(slot, "Working", value_job(3)).ok());
  {
    std::unique_lock g(signal->lock);
    ASSERT_TRUE(signal->cv.wait_for(g, std::chrono::seconds(10), [&] {
      // Each wake is coalesced until the loop clears it; clear as the loop would.
      while (receiver.try_recv()) daxo::quorrel_app::runtime::clear_wake_pending();
      return slot->has_outcome();
    }) || slot->has_outcome());
  }
  auto outcome = slot->take_outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(std::get<0>(*outcome), 3);
  EXPECT_TRUE(client_runtime_built());
  EXPECT_GE(daxo::quorrel_app::runtime::wake_request_counter(), wakes_before + 1);
  daxo::quorrel_app::runtime::runtime_event_proxy_install(std::nullopt);
}

class ClientTaskWithServices : public ::testing::Test {
 protected:
  void SetUp() override { install_native_services(test.services); }
  void TearDown() override { clear_native_services(); }
  daxo::standin::TestNativeServices test;
};

TEST_F(ClientTaskWithServices, SecondStartIsRefusedAndItsJobNeverRuns) {
  auto slot = make_client_task_slot<int>();
  auto [tx, rx] = daxo::async::oneshot<int>();
  auto first_ran = std::make_shared<std::atomic<bool>>(false);
  auto second_ran = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(spawn_client_task<int>(slot, "first", gated_job(std::move(rx), first_ran)).ok());
  auto [tx2, rx2] = daxo::async::oneshot<int>();
  daxo::Status refused = spawn_client_task<int>(slot, "second", gated_job(std::move(rx2), second_ran));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), ui_text(kTaskAlreadyInProgress));
  EXPECT_EQ(shared_status_snapshot(*slot).status, "first");
  EXPECT_EQ(slot->current_generation(), 1u);

  const std::size_t wakes = test.waker->wakes();
  tx.send(11);
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 1));
  auto outcome = slot->take_outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(std::get<0>(*outcome), 11);
  EXPECT_TRUE(first_ran->load());
  EXPECT_FALSE(second_ran->load());
}

TEST_F(ClientTaskWithServices, ResetDropsTheAbandonedOutcomeAndOnlyTheNewTaskClearsInFlight) {
  auto slot = make_client_task_slot<int>();
  auto [tx1, rx1] = daxo::async::oneshot<int>();
  auto [tx2, rx2] = daxo::async::oneshot<int>();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(spawn_client_task<int>(slot, "one", gated_job(std::move(rx1), ran)).ok());
  client_task_slot_reset(*slot);
  EXPECT_FALSE(shared_status_snapshot(*slot).in_flight);
  ASSERT_TRUE(spawn_client_task<int>(slot, "two", gated_job(std::move(rx2), ran)).ok());
  EXPECT_EQ(slot->current_generation(), 3u);

  // The abandoned task finishes first: its outcome is dropped and the second
  // task stays in flight (it still wakes the UI).
  std::size_t wakes = test.waker->wakes();
  tx1.send(1);
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 1));
  EXPECT_FALSE(slot->has_outcome());
  EXPECT_TRUE(shared_status_snapshot(*slot).in_flight);

  wakes = test.waker->wakes();
  tx2.send(2);
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 1));
  auto outcome = slot->take_outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(std::get<0>(*outcome), 2);
  EXPECT_FALSE(shared_status_snapshot(*slot).in_flight);
}

// What a dropped outcome holds is released with the slot's lock free (it may
// take locks of its own), and a stale one before the task's wake-up.
struct LockProbe {
  ClientTaskSlot<std::shared_ptr<LockProbe>>* slot = nullptr;
  std::atomic<int>* released_unlocked = nullptr;
  ~LockProbe() {
    if (slot && slot->lock.try_lock()) {
      slot->lock.unlock();
      released_unlocked->fetch_add(1);
    }
  }
};
using Probe = std::shared_ptr<LockProbe>;

Task<daxo::Result<Probe>> probe_job(daxo::async::OneshotReceiver<int> rx, Probe probe) {
  (void)co_await std::move(rx);
  co_return probe;
}

TEST_F(ClientTaskWithServices, DroppedOutcomesAreReleasedOutsideTheLockAndBeforeTheWake) {
  auto slot = make_client_task_slot<Probe>();
  std::atomic<int> released{0};
  auto probe = [&] {
    auto made = std::make_shared<LockProbe>();
    made->slot = slot.get();
    made->released_unlocked = &released;
    return made;
  };
  auto finish = [&](const char* status) {
    auto [tx, rx] = daxo::async::oneshot<int>();
    ASSERT_TRUE(spawn_client_task<Probe>(slot, status, probe_job(std::move(rx), probe())).ok());
    const std::size_t wakes = test.waker->wakes();
    tx.send(0);
    ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 1));
    ASSERT_TRUE(slot->has_outcome());
  };
  // An untaken outcome replaced by the next start, then dropped by a reset.
  finish("one");
  finish("two");
  EXPECT_EQ(released.load(), 1);
  client_task_slot_reset(*slot);
  EXPECT_EQ(released.load(), 2);
  // A stale outcome: gone when the task's wake-up arrives.
  auto [tx, rx] = daxo::async::oneshot<int>();
  ASSERT_TRUE(spawn_client_task<Probe>(slot, "three", probe_job(std::move(rx), probe())).ok());
  client_task_slot_reset(*slot);
  const std::size_t wakes = test.waker->wakes();
  tx.send(0);
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 1));
  EXPECT_EQ(released.load(), 3);
  EXPECT_FALSE(slot->has_outcome());
}

TEST_F(ClientTaskWithServices, GenerationMarkFollowsBeginsAndResets) {
  auto slot = make_client_task_slot<int>();
  ClientTaskGenerationMark mark;
  EXPECT_FALSE(client_task_slot_generation_differs(*slot, mark));
  auto [tx, rx] = daxo::async::oneshot<int>();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(spawn_client_task<int>(slot, "one", gated_job(std::move(rx), ran)).ok());
  EXPECT_TRUE(client_task_slot_generation_differs(*slot, mark));
  {
    std::lock_guard g(mark.lock);
    mark.value = slot->current_generation();
  }
  EXPECT_FALSE(client_task_slot_generation_differs(*slot, mark));
  client_task_slot_reset(*slot);  // a reset moves the slot past the mark again
  EXPECT_TRUE(client_task_slot_generation_differs(*slot, mark));
  const std::size_t wakes = test.waker->wakes();
  tx.send(1);
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 1));
}

TEST_F(ClientTaskWithServices, ResetOfAnIdleSlotDoesNothingAndGenerationSaturates) {
  auto slot = make_client_task_slot<int>();
  const std::size_t wakes = test.waker->wakes();
  client_task_slot_reset(*slot);
  EXPECT_EQ(slot->current_generation(), 0u);
  EXPECT_EQ(test.waker->wakes(), wakes);

  {
    std::lock_guard g(slot->lock);
    slot->generation = std::numeric_limits<std::uint64_t>::max() - 1;
  }
  ASSERT_TRUE(spawn_client_task<int>(slot, "a", value_job(1)).ok());
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 2));
  EXPECT_EQ(slot->current_generation(), std::numeric_limits<std::uint64_t>::max());
  (void)slot->take_outcome();
  ASSERT_TRUE(spawn_client_task<int>(slot, "b", value_job(2)).ok());
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 4));
  EXPECT_EQ(slot->current_generation(), std::numeric_limits<std::uint64_t>::max());
  // At the saturated generation the outcome still belongs to the latest task.
  auto outcome = slot->take_outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(std::get<0>(*outcome), 2);
}

TEST_F(ClientTaskWithServices, FailedJobLeavesItsErrorTextAndClearsInFlight) {
  auto slot = make_client_task_slot<int>();
  const std::size_t wakes = test.waker->wakes();
  ASSERT_TRUE(spawn_client_task<int>(slot, "x", failing_job()).ok());
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 2));
  EXPECT_FALSE(shared_status_snapshot(*slot).in_flight);
  auto outcome = slot->take_outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(std::get<1>(*outcome).text, "load failed: timeout");
  EXPECT_EQ(std::get<1>(*outcome).kind, nullptr);
}

const daxo::ErrorKind kTestRefusal{"TestRefusal"};

TEST(ClientTask, ErrorKeepsTheTypeOfItsChainBesideTheText) {
  const ClientTaskError plain = client_task_error(daxo::make_error_static("refused"));
  EXPECT_EQ(plain.text, "refused");
  EXPECT_FALSE(plain.is(kTestRefusal));
  // The type is found under the context a caller wrapped around it.
  const ClientTaskError typed =
      client_task_error(daxo::make_error_with_context("sign-in", daxo::Error(kTestRefusal, "abgebrochen")));
  EXPECT_EQ(typed.text, "sign-in: abgebrochen");
  EXPECT_TRUE(typed.is(kTestRefusal));
}

}  // namespace
}  // namespace daxo_app_shared
