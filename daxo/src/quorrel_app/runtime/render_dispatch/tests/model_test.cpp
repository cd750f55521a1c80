// Model test of one window's frame scheduling and recovery: random event
// sequences (fixed seeds) against the frame schedule, the recovery state
// machine and a fake renderer that holds the handed frames until a step
// completes them. After every step the invariants are checked; after the
// events stop the window must settle on the last scene at its current size.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "quorrel_app/runtime/render_dispatch/pacing.hpp"
#include "quorrel_app/runtime/render_dispatch/recovery.hpp"

namespace rd = daxo::quorrel_app::runtime::render_dispatch;
using namespace std::chrono_literals;

namespace {

struct Job {
  rd::FrameId id;
  std::uint32_t width, height;
  std::uint64_t scene;
};

enum class Outcome { Presented, Outdated, Lost, Occluded };

struct Model {
  explicit Model(std::uint32_t seed) : rng(seed) {}

  std::mt19937 rng;
  std::uint64_t now_ns = 0;
  std::uint32_t width = 800, height = 600;
  rd::FrameSchedule schedule{width, height, 16'666'667ns, 0ns};
  rd::RecoveryState recovery;
  std::deque<Job> renderer;  // handed, not yet worked on
  std::optional<std::string> slot;  // a recoverable render error reported
  bool terminal = false;
  bool rebuild_fails = false;
  std::uint64_t scene = 0;  // the newest scene content
  std::optional<Job> shown;
  int barriers_without_frame = 0;
  std::uint64_t last_surface = 1, last_viewport = 1;

  rd::Instant now() const { return rd::instant_add_checked({1, 0}, std::chrono::nanoseconds(now_ns)); }
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; }

  void request_recovery(bool device) {
    std::optional<rd::SlotError> e;
    if (slot) e = rd::SlotError{*slot, true};
    auto r = rd::recovery_request(recovery, device, e, now());
    if (r.kind == rd::RecoveryRequest::Kind::Fail) {
      terminal = true;
      schedule.set_terminal();
      return;
    }
    if (r.kind == rd::RecoveryRequest::Kind::Scheduled) {
      schedule.set_recovery_deadline(recovery.deadline);
      schedule.advance_viewport();
    }
    schedule.add_demand();
  }

  void redraw() {
    if (terminal) return;
    if (slot) request_recovery(true);
    if (terminal) return;
    rd::RecoveryPhase phase = rd::recovery_take_due(recovery, now());
    if (phase != rd::RecoveryPhase::None) {
      schedule.set_recovery_deadline(std::nullopt);
      ++barriers_without_frame;
      ASSERT_LE(barriers_without_frame, 3) << "more than three barrier runs without a rendered frame";
      if (rebuild_fails) {
        request_recovery(true);
        return;
      }
      renderer.clear();  // the old worker's frames die with it
      if (phase == rd::RecoveryPhase::Device) slot.reset();
      schedule.advance_surface();
    }
    auto ticket = schedule.begin_frame(now(), 16'666'667ns);
    if (!ticket) return;
    // The frame is published at the window's current generations and size.
    ASSERT_EQ(ticket->id.surface, schedule.surface_generation());
    ASSERT_EQ(ticket->id.viewport, schedule.viewport_generation());
    renderer.push_back({ticket->id, width, height, scene});
    schedule.record_handed(*ticket);
    ASSERT_LE(schedule.in_flight(), 2u);
  }

  void complete(Outcome outcome) {
    if (renderer.empty()) return;
    Job job = renderer.front();
    renderer.pop_front();
    schedule.retire(job.id);
    const bool current = job.id.surface == schedule.surface_generation() &&
                         job.id.viewport == schedule.viewport_generation();
    if (schedule.viewport_cell()->load() != job.id.viewport) return;  // abandoned by the worker
    if (outcome == Outcome::Presented) {
      // Nothing stale or of another size is ever shown.
      ASSERT_TRUE(current);
      ASSERT_EQ(job.width, width);
      ASSERT_EQ(job.height, height);
      shown = job;
      barriers_without_frame = 0;
      schedule.set_backoff(std::nullopt);
      rd::recovery_note_rendered(recovery);
    } else if (outcome == Outcome::Lost && current) {
      request_recovery(false);
    } else {
      schedule.set_backoff(rd::instant_add_checked(now(), 8ms));
      schedule.add_demand();
    }
  }

  void check_generations() {
    ASSERT_GE(schedule.surface_generation(), last_surface);
    if (schedule.surface_generation() == last_surface) {
      ASSERT_GE(schedule.viewport_generation(), last_viewport);
    }
    last_surface = schedule.surface_generation();
    last_viewport = schedule.viewport_generation();
  }

  void step() {
    int what = std::uniform_int_distribution<int>(0, 13)(rng);
    switch (what) {
      case 0: {
        static const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{800, 600}, {0, 0}, {1, 1}, {640, 480}, {0, 300}};
        auto [w, h] = sizes[std::uniform_int_distribution<int>(0, 4)(rng)];
        width = w;
        height = h;
        schedule.note_surface_resize(w, h);
        break;
      }
      case 1: schedule.set_visible(!schedule.visible()); break;
      case 2:
        ++scene;
        (void)schedule.request_frame(now());
        break;
      case 3: (void)schedule.request_frame(now()); break;
      case 4:
      case 5: redraw(); break;
      case 6: complete(Outcome::Presented); break;
      case 7: complete(chance(50) ? Outcome::Outdated : Outcome::Occluded); break;
      case 8: complete(Outcome::Lost); break;
      case 9: if (chance(10)) slot = "GPU device lost (Unknown): model"; break;
      case 10:
        // A validation report is logged and counted; it never reaches the
        // slot, so it cannot end rendering.
        break;
      case 11: now_ns += std::uniform_int_distribution<std::uint64_t>(0, 500'000'000)(rng); break;
      case 12: rebuild_fails = chance(15); break;
      default: now_ns += 1'000'000; break;
    }
  }

  // Events stopped: the loop wakes at the schedule's deadlines, asks for
  // redraws and the renderer works until nothing is owed.
  void settle() {
    rebuild_fails = false;
    slot.reset();
    for (int turn = 0; turn < 10'000; ++turn) {
      if (terminal) return;
      if (!renderer.empty()) {
        complete(Outcome::Presented);
        continue;
      }
      if (!schedule.ready()) return;
      if (schedule.request_redraw(now()) || schedule.pacing().redraw_requested) {
        redraw();
        continue;
      }
      if (!schedule.has_unserved_demand()) return;
      auto at = schedule.next_request_at(now());
      ASSERT_TRUE(at.has_value()) << "demand is owed but nothing will wake the loop";
      now_ns += 1'000'000;  // the wake-up (deadlines are at most 400 ms away)
    }
    FAIL() << "the window never settled (watchdog)";
  }
};

TEST(FrameModel, RandomSequencesKeepTheInvariantsAndSettle) {
  int settled_shown = 0, failed_for_good = 0;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    Model m(seed);
    for (int i = 0; i < 400; ++i) {
      m.step();
      if (::testing::Test::HasFatalFailure()) return;
      m.check_generations();
      ASSERT_LE(m.schedule.in_flight(), 2u) << "seed " << seed;
    }
    // The last events: the window is shown at some size and a new scene
    // content is wanted.
    m.schedule.set_visible(true);
    if (m.width == 0 || m.height == 0) {
      m.width = 720;
      m.height = 400;
      m.schedule.note_surface_resize(m.width, m.height);
    }
    if (!m.terminal) {
      ++m.scene;
      (void)m.schedule.request_frame(m.now());
    }
    m.settle();
    if (::testing::Test::HasFatalFailure()) return;
    if (m.terminal) {
      ++failed_for_good;
      continue;
    }
    ASSERT_TRUE(m.shown.has_value()) << "seed " << seed;
    EXPECT_EQ(m.shown->scene, m.scene) << "seed " << seed;
    EXPECT_EQ(m.shown->width, m.width) << "seed " << seed;
    EXPECT_EQ(m.shown->id.viewport, m.schedule.viewport_generation()) << "seed " << seed;
    ++settled_shown;
  }
  // Both ends are reached: most sequences recover, some exhaust recovery.
  EXPECT_GT(settled_shown, 100);
  EXPECT_GT(failed_for_good, 0);
}

}  // namespace
