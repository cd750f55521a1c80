#include "overlay_slot/overlay_slot.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/native_services_slot.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared {
namespace {

class FakeOverlayRuntime final : public OverlayRuntimeApi {
 public:
  void overlay_close(OverlayId id) override {
    std::lock_guard g(lock);
    closed.push_back(id);
  }
  std::mutex lock;
  std::vector<OverlayId> closed;
};

class OverlaySlotTest : public ::testing::Test {
 protected:
  void SetUp() override { install_native_services(test.services); }
  void TearDown() override { clear_native_services(); }
  daxo::standin::TestNativeServices test;
  FakeOverlayRuntime runtime;
};

TEST_F(OverlaySlotTest, EmptySlotClosesNothingAndDoesNotWake) {
  OverlaySlot slot;
  close_overlay_in_slot(runtime, slot);
  EXPECT_TRUE(runtime.closed.empty());
  EXPECT_EQ(test.waker->wakes(), 0u);
}

TEST_F(OverlaySlotTest, HeldIdIsClosedOnceWithOneWake) {
  OverlaySlot slot;
  slot.id = 42;
  close_overlay_in_slot(runtime, slot);
  EXPECT_FALSE(slot.id.has_value());
  EXPECT_EQ(runtime.closed, std::vector<OverlayId>{42});
  EXPECT_EQ(test.waker->wakes(), 1u);
  close_overlay_in_slot(runtime, slot);
  EXPECT_EQ(runtime.closed.size(), 1u);
  EXPECT_EQ(test.waker->wakes(), 1u);
}

TEST_F(OverlaySlotTest, RacingCallersCloseOnce) {
  OverlaySlot slot;
  slot.id = 7;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { close_overlay_in_slot(runtime, slot); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runtime.closed, std::vector<OverlayId>{7});
  EXPECT_EQ(test.waker->wakes(), 1u);
}

}  // namespace
}  // namespace daxo_app_shared
