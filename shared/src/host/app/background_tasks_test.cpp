// The host's background tasks: a delayed wake-up wakes only while it is the
// latest one scheduled, and replaced lists are freed whether the release
// task runs or is dropped unrun.
#include "host/app/background_tasks.hpp"

#include <gtest/gtest.h>

#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::host {
namespace {

using namespace std::chrono_literals;

TEST(HostBackgroundTasks, OnlyTheLatestDelayedWakeWakes) {
  daxo::standin::TestNativeServices test;
  install_native_services(test.services);
  auto runtime = daxo::async::Runtime::create({});
  WakeToken token = std::make_shared<std::atomic<std::uint64_t>>(2);  // two scheduled
  const auto before = test.waker->wakes();
  daxo::async::block_on(*runtime, delayed_wake_task(0ns, token, 1));
  EXPECT_EQ(test.waker->wakes(), before);
  daxo::async::block_on(*runtime, delayed_wake_task(1ms, token, 2));
  EXPECT_EQ(test.waker->wakes(), before + 1);

  // Scheduled for real: the counter moves once per schedule, and the later
  // wake-up arrives.
  schedule_delayed_wake(1ms, token);
  schedule_delayed_wake(1ms, token);
  EXPECT_EQ(token->load(), 4u);
  EXPECT_TRUE(test.waker->wait_for_wakes(before + 2));
  runtime->shutdown();
  clear_native_services();
}

TEST(HostBackgroundTasks, ReleaseFreesTheListsRunOrDropped) {
  auto runtime = daxo::async::Runtime::create({});
  auto a = std::make_shared<std::vector<int>>(1000);
  auto b = std::make_shared<std::vector<int>>(1000);
  std::weak_ptr<std::vector<int>> wa = a, wb = b;
  {
    auto task = release_task(std::move(a), std::move(b));
    EXPECT_FALSE(wa.expired());
  }  // dropped before it ran
  EXPECT_TRUE(wa.expired());
  EXPECT_TRUE(wb.expired());

  auto c = std::make_shared<std::vector<int>>(1000);
  std::weak_ptr<std::vector<int>> wc = c;
  daxo::async::block_on(*runtime, release_task(std::move(c), nullptr));
  EXPECT_TRUE(wc.expired());
  runtime->shutdown();
}

}  // namespace
}  // namespace daxo_app_shared::host
