/*
 * Checks that close_overlay_in_slot closes the overlay held by a slot once, with one wake, even
 * when callers race. SetUp opens a popup and drains the wakes this causes, so the counts in the
 * tests start from zero. The event sender is installed outside the fixture object, which is why
 * TearDown takes it out again.
 */
#include "overlay_slot/overlay_slot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"

namespace daxo_app_shared {
namespace {

namespace rt = daxo::quorrel_overlay::runtime;
namespace loop = daxo::quorrel_app::runtime;

// A real overlay runtime with one open overlay, and a UI loop channel that
// counts the wake-ups it receives.
class OverlaySlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop::runtime_event_proxy_init_once();
    auto [sender, receiver] = loop::make_runtime_event_channel([] {});
    receiver_.emplace(std::move(receiver));
    loop::runtime_event_proxy_install(sender);
    rt::OverlaySpec spec;
    spec.placement = rt::Placement::rect({0, 0}, {100, 100});
    id_ = rt::overlay_open_popup(overlays_, spec, nullptr);
    // Opening only queues a command; without this pass the tests would start with that command
    // still pending.
    rt::overlay_runtime_frame_pass(overlays_, controller_);
    drain_wakes();
  }
  void TearDown() override {
    loop::runtime_event_proxy_install(std::nullopt);
    loop::clear_wake_pending();
  }
  // Takes the wake events the loop received, as the loop does.
  int drain_wakes() {
    int n = 0;
    while (auto ev = receiver_->try_recv()) n += ev->kind == loop::RuntimeUserEventKind::Wake;
    loop::clear_wake_pending();
    return n;
  }

  rt::OverlayHandles overlays_ = rt::app_runtime_new();
  daxo::quorrel_controller::Controller controller_{daxo::quorrel_controller::testing::kMetrics};
  std::optional<loop::RuntimeEventReceiver> receiver_;
  OverlayId id_ = 0;
};

TEST_F(OverlaySlotTest, EmptySlotClosesNothingAndDoesNotWake) {
  OverlaySlot slot;
  close_overlay_in_slot(overlays_, slot);
  EXPECT_FALSE(rt::has_pending_overlay_commands(overlays_));
  EXPECT_EQ(drain_wakes(), 0);
  EXPECT_TRUE(rt::overlay_is_open(overlays_, id_));
}

TEST_F(OverlaySlotTest, HeldIdIsClosedOnceWithOneWake) {
  OverlaySlot slot;
  slot.id = id_;
  close_overlay_in_slot(overlays_, slot);
  EXPECT_FALSE(slot.id.has_value());
  EXPECT_TRUE(rt::has_pending_overlay_commands(overlays_));
  // The overlay counts as closed as soon as its close is queued, although it leaves the stack only
  // in the pass further down.
  EXPECT_FALSE(rt::overlay_is_open(overlays_, id_));
  EXPECT_EQ(drain_wakes(), 1);
  // The first call emptied the slot, so this one finds no id and wakes nobody.
  close_overlay_in_slot(overlays_, slot);
  EXPECT_EQ(drain_wakes(), 0);
  rt::overlay_runtime_frame_pass(overlays_, controller_);
  EXPECT_FALSE(rt::has_pending_overlay_commands(overlays_));
  EXPECT_EQ(rt::overlay_stack_len(overlays_), 0u);
  EXPECT_FALSE(rt::overlay_is_open(overlays_, id_));
}

TEST_F(OverlaySlotTest, RacingCallersCloseOnce) {
  OverlaySlot slot;
  slot.id = id_;
  std::atomic<int> dismissed{0};
  // Counts dismissals, so that a close which took effect twice would show up as 2.
  rt::overlay_on_dismiss(overlays_, id_, [&] { dismissed.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { close_overlay_in_slot(overlays_, slot); });
  for (auto& t : threads) t.join();
  // Eight threads compete for one id; the seven that lose must leave no command behind, and this
  // is read before a pass can empty the queue.
  EXPECT_EQ(overlays_.runtime->rt.commands.size(), 1u);
  EXPECT_EQ(drain_wakes(), 1);
  rt::overlay_runtime_frame_pass(overlays_, controller_);
  EXPECT_FALSE(rt::overlay_is_open(overlays_, id_));
  EXPECT_EQ(dismissed.load(), 1);
}

}  // namespace
}  // namespace daxo_app_shared
