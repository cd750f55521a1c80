// The recovery state machine: delays, merging, the attempt limit.
#include <gtest/gtest.h>

#include "quorrel_app/runtime/render_dispatch/pacing.hpp"
#include "quorrel_app/runtime/render_dispatch/recovery.hpp"

namespace rd = daxo::quorrel_app::runtime::render_dispatch;
using namespace std::chrono_literals;
using Kind = rd::RecoveryRequest::Kind;

namespace {

// Times are offsets from one fixed instant, so the tests read no clock and can check a deadline to
// the millisecond.
rd::Instant at_ms(std::int64_t ms) { return rd::instant_add_checked({50, 0}, std::chrono::milliseconds(ms)); }

TEST(Recovery, ThreeFailingDeviceRecoveriesThenTheWindowFails) {
  rd::RecoveryState r;
  std::int64_t now = 0;
  // Each delay doubles the last and starts from the failure time: requests at 0, 100 and 300 ms
  // fall due at 100, 300 and 700 ms, and the fourth request, at 700 ms, fails.
  for (std::int64_t delay : {100, 200, 400}) {
    ASSERT_EQ(rd::recovery_request(r, true, std::nullopt, at_ms(now)).kind, Kind::Scheduled);
    EXPECT_EQ(r.deadline, at_ms(now + delay));
    // Not before the deadline.
    EXPECT_EQ(rd::recovery_take_due(r, at_ms(now + delay - 1)), rd::RecoveryPhase::None);
    EXPECT_EQ(rd::recovery_take_due(r, at_ms(now + delay)), rd::RecoveryPhase::Device);
    // Taking a due recovery must clear it, or the next request would be merged into it instead of
    // scheduled with a longer delay.
    EXPECT_FALSE(r.pending());
    now += delay;  // the barrier's rebuild failed at once
  }
  auto last = rd::recovery_request(r, true, std::nullopt, at_ms(now));
  EXPECT_EQ(last.kind, Kind::Fail);
  EXPECT_EQ(last.error, "GPU recovery exhausted three attempts without a successful frame");
}

TEST(Recovery, PendingRecoveriesOnlyGrowToDevice) {
  struct Case {
    bool first_device, second_device;
    rd::RecoveryPhase phase;
  };
  // A device request wins in either order; the phase stays Surface only when neither request asks
  // for the device.
  for (Case k : {Case{true, false, rd::RecoveryPhase::Device}, Case{false, true, rd::RecoveryPhase::Device},
                 Case{false, false, rd::RecoveryPhase::Surface}}) {
    rd::RecoveryState r;
    rd::recovery_request(r, k.first_device, std::nullopt, at_ms(0));
    EXPECT_EQ(rd::recovery_request(r, k.second_device, std::nullopt, at_ms(50)).kind, Kind::Merged);
    // Counting 100 ms from the second request would give 150 ms instead.
    EXPECT_EQ(r.deadline, at_ms(100)) << "the first deadline is kept";
    EXPECT_EQ(rd::recovery_take_due(r, at_ms(100)), k.phase);
  }
}

TEST(Recovery, RenderedFrameResetsTheAttemptsAndErrorsDecide) {
  rd::RecoveryState r;
  rd::recovery_request(r, true, std::nullopt, at_ms(0));
  rd::recovery_take_due(r, at_ms(100));
  rd::recovery_request(r, true, std::nullopt, at_ms(100));
  rd::recovery_note_rendered(r);  // pending: kept
  // One recovery has been taken and the second is still waiting, so the count stays at 1.
  EXPECT_EQ(r.attempts, 1u);
  // The second delay is 200 ms from the request at 100 ms; once it is taken nothing is pending,
  // and a rendered frame can reset the count.
  rd::recovery_take_due(r, at_ms(300));
  rd::recovery_note_rendered(r);
  EXPECT_EQ(r.attempts, 0u);
  rd::recovery_request(r, false, rd::SlotError{"GPU device lost (Unknown): x", true}, at_ms(1000));
  EXPECT_EQ(r.deadline, at_ms(1100)) << "a later failure starts at 100 ms again";
  // A non-recoverable report fails the window at once with its text.
  rd::RecoveryState fresh;
  // This state has used no attempts, so the failure comes from the report alone.
  auto fail = rd::recovery_request(fresh, true, rd::SlotError{"GPU error: broken", false}, at_ms(0));
  EXPECT_EQ(fail.kind, Kind::Fail);
  EXPECT_EQ(fail.error, "GPU error: broken");
  EXPECT_FALSE(fresh.pending());
}

TEST(Recovery, TheScheduleWaitsForTheRecoveryDeadline) {
  rd::FrameSchedule s(640, 480, 16'666'667ns, 0ns);
  s.set_recovery_deadline(at_ms(100));
  s.advance_viewport();
  EXPECT_FALSE(s.request_frame(at_ms(10)));
  EXPECT_EQ(s.next_request_at(at_ms(10)), at_ms(100));
  EXPECT_TRUE(s.request_frame(at_ms(100)));
  s.advance_surface();
  EXPECT_EQ(s.surface_generation(), 2u);
  // Both advances move the viewport generation, from 1 to 2 and then to 3, while only the second
  // moves the surface generation.
  EXPECT_EQ(s.viewport_generation(), 3u);
}

}  // namespace
