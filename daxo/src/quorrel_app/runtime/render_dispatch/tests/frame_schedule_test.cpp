// The frame coordinator and the pacing of one window, driven by hand with a
// manual clock.
#include <gtest/gtest.h>

#include <vector>

#include "quorrel_app/runtime/render_dispatch/coordinator.hpp"
#include "quorrel_app/runtime/render_dispatch/pacing.hpp"
#include "quorrel_app/runtime/window_shell/wayland_seat.hpp"
#include "quorrel_app/runtime/window_shell/window_shell.hpp"

namespace rd = daxo::quorrel_app::runtime::render_dispatch;
using namespace std::chrono_literals;

namespace {

rd::Instant at_ns(std::uint64_t ns) { return rd::instant_add_checked({100, 0}, std::chrono::nanoseconds(ns)); }

const rd::SurfaceReadiness kReady{true, true};

// A coordinator after its first synchronisation at generations 1/1.
rd::FrameCoordinator synced() {
  rd::FrameCoordinator c;
  rd::coordinator_sync(c, 1, 1, kReady);
  return c;
}

rd::FrameTicket issue_and_hand(rd::FrameCoordinator& c, std::uint64_t request_sequence) {
  auto t = rd::coordinator_issue_ticket(c, {c.surface_generation, request_sequence, at_ns(0)});
  EXPECT_TRUE(t.has_value());
  rd::coordinator_record_handed(c, *t);
  rd::coordinator_add_demand(c);
  return *t;
}

TEST(FrameCoordinator, FrameIdPrintsInRecordForm) {
  EXPECT_EQ((rd::FrameId{2, 5, 40}).to_string(), "FrameId { surface: 2, viewport: 5, sequence: 40 }");
}

TEST(FrameCoordinator, DemandFromSynchronisations) {
  rd::FrameCoordinator c;
  rd::coordinator_sync(c, 1, 1, {true, false});  // first sync: a change
  EXPECT_EQ(c.demand_requested, 1u);
  rd::coordinator_sync(c, 1, 1, {true, false});  // nothing changed
  EXPECT_EQ(c.demand_requested, 1u);
  rd::coordinator_sync(c, 1, 1, kReady);  // became ready: exactly one unit
  EXPECT_EQ(c.demand_requested, 2u);
  rd::coordinator_sync(c, 1, 1, kReady);
  EXPECT_EQ(c.demand_requested, 2u);
  rd::coordinator_sync(c, 1, 2, kReady);  // new viewport
  EXPECT_EQ(c.demand_requested, 3u);
}

TEST(FrameCoordinator, TicketsAndInFlight) {
  rd::FrameCoordinator c = synced();
  auto first = issue_and_hand(c, 1);
  EXPECT_EQ(first.id, (rd::FrameId{1, 1, 1}));  // first ticket carries sequence 1
  issue_and_hand(c, 2);
  // Two in flight: no ticket, whatever the demand.
  rd::coordinator_add_demand(c);
  EXPECT_FALSE(rd::coordinator_issue_ticket(c, {1, 3, at_ns(0)}).has_value());
  // An already consumed request issues nothing even after a retirement.
  rd::coordinator_retire(c, rd::FrameId{1, 1, 2});
  EXPECT_TRUE(c.in_flight.empty());
  EXPECT_FALSE(rd::coordinator_issue_ticket(c, {1, 3, at_ns(0)}).has_value());
  EXPECT_TRUE(rd::coordinator_issue_ticket(c, {1, 4, at_ns(0)}).has_value());
}

TEST(FrameCoordinator, RetireTable) {
  struct Case {
    const char* what;
    std::optional<rd::FrameId> worked;
    std::vector<std::uint64_t> left;
  };
  const std::vector<Case> cases = {
      {"retiring 7 of 5, 7, 8 leaves 8", rd::FrameId{1, 1, 7}, {8}},
      {"an older viewport changes nothing", rd::FrameId{1, 0, 8}, {5, 7, 8}},
      {"another surface changes nothing", rd::FrameId{2, 1, 8}, {5, 7, 8}},
      {"nothing worked", std::nullopt, {5, 7, 8}},
      {"the newest retires all", rd::FrameId{1, 1, 8}, {}},
  };
  for (const Case& k : cases) {
    rd::FrameCoordinator c = synced();
    c.in_flight = {5, 7, 8};
    rd::coordinator_retire(c, k.worked);
    EXPECT_EQ(std::vector<std::uint64_t>(c.in_flight.begin(), c.in_flight.end()), k.left) << k.what;
  }
  // A worked frame not newer than the last one changes nothing.
  rd::FrameCoordinator c = synced();
  c.in_flight = {5, 7, 8};
  rd::coordinator_retire(c, rd::FrameId{1, 1, 7});
  c.in_flight.push_front(6);
  rd::coordinator_retire(c, rd::FrameId{1, 1, 7});
  EXPECT_EQ(c.in_flight.size(), 2u);
}

TEST(FrameCoordinator, StaleTicketsAreNotRecorded) {
  rd::FrameCoordinator c = synced();
  auto t = rd::coordinator_issue_ticket(c, {1, 1, at_ns(0)});
  ASSERT_TRUE(t.has_value());
  rd::coordinator_sync(c, 1, 2, kReady);  // resized before the hand-off
  rd::coordinator_record_handed(c, *t);
  EXPECT_TRUE(c.in_flight.empty());
  EXPECT_TRUE(c.has_unserved_demand());
  // A request stamped before a surface change never becomes a frame.
  rd::coordinator_sync(c, 2, 3, kReady);
  EXPECT_FALSE(rd::coordinator_issue_ticket(c, {1, 9, at_ns(0)}).has_value());
  // Sequences keep counting up across generations.
  auto next = rd::coordinator_issue_ticket(c, {2, 1, at_ns(0)});
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->id, (rd::FrameId{2, 3, 2}));
}

TEST(FrameCoordinatorDeath, BrokenInvariantsStopTheProgram) {
  EXPECT_DEATH(
      {
        rd::FrameCoordinator c = synced();
        rd::coordinator_sync(c, 2, 5, kReady);
        rd::coordinator_sync(c, 1, 9, kReady);
      },
      "assertion failed: surface >= self.surface");
  EXPECT_DEATH(
      {
        rd::FrameCoordinator c = synced();
        rd::coordinator_sync(c, 1, 5, kReady);
        rd::coordinator_sync(c, 1, 4, kReady);
      },
      "viewport >= self.viewport");
  EXPECT_DEATH(
      {
        rd::FrameCoordinator c = synced();
        c.demand_requested = ~0ULL;
        rd::coordinator_add_demand(c);
      },
      "frame demand exhausted");
  EXPECT_DEATH(
      {
        rd::FrameCoordinator c = synced();
        c.last_issued_sequence = ~0ULL;
        (void)rd::coordinator_issue_ticket(c, {1, 1, at_ns(0)});
      },
      "frame sequence exhausted");
  EXPECT_DEATH((void)rd::instant_add_checked({~0ULL, 999'999'999}, 1ns), "overflow when adding duration to instant");
}

// ----- pacing --------------------------------------------------------------------------

TEST(Pacing, IntervalMultipleTable) {
  struct Case {
    std::chrono::nanoseconds display;
    double max_fps;  // 0: no cap
    std::uint32_t n;
  };
  const std::vector<Case> cases = {
      {16'666'667ns, 0, 1}, {16'666'667ns, 30, 2}, {16'666'667ns, 60, 1},     {16'666'667ns, 45, 2},
      {16'666'667ns, 240, 1}, {8'333'333ns, 30, 4}, {100'000ns, 1, 10'000},
  };
  for (const Case& k : cases) {
    auto cap = k.max_fps > 0 ? std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / k.max_fps)) : 0ns;
    EXPECT_EQ(rd::pacing_interval_multiple(rd::pacing_create(k.display, cap)), k.n)
        << k.display.count() << " ns at " << k.max_fps;
  }
}

TEST(Pacing, DisplayIntervalHysteresisAndFloor) {
  rd::PacingState p = rd::pacing_create(16'666'667ns, 0ns);
  rd::pacing_measure(p, 16'900'000ns);  // 1.4 %: kept
  EXPECT_EQ(p.display_interval, 16'666'667ns);
  EXPECT_EQ(p.measured_interval, 16'900'000ns);
  rd::pacing_measure(p, 8'333'333ns);
  EXPECT_EQ(p.display_interval, 8'333'333ns);
  rd::pacing_measure(p, 50'000ns);  // at most 100 µs counts as 100 µs
  EXPECT_EQ(p.display_interval, 100'000ns);
  EXPECT_EQ(rd::pacing_create(90'000ns, 0ns).display_interval, 100'000ns);
  EXPECT_EQ(rd::display_interval_from_millihertz(59'940), 16'683'350ns);
  EXPECT_EQ(rd::display_interval_from_millihertz(std::nullopt), rd::kDefaultDisplayInterval);
  EXPECT_EQ(rd::kDefaultDisplayInterval, 8'333'333ns);  // unknown: 120 Hz
  EXPECT_EQ(rd::display_interval_from_millihertz(0), rd::kDefaultDisplayInterval);
}

// The window's refresh rate from a video mode: 59.94 Hz stays 59.94 Hz.
TEST(Pacing, ModeRefreshRateTable) {
  namespace ws = daxo::quorrel_app::runtime::window_shell;
  struct Case {
    std::uint64_t clock;
    std::uint32_t htotal, vtotal;
    std::optional<std::uint32_t> mhz;
  };
  const std::vector<Case> cases = {
      {148'500'000, 2200, 1125, 60'000},   // 1080p60
      {148'351'648, 2200, 1125, 59'940},   // 1080p59.94
      {241'500'000, 2720, 1481, 59'951},   // 2560x1440 reduced blanking
      {0, 2200, 1125, std::nullopt},        // no dot clock (Xvfb)
      {148'500'000, 0, 1125, std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(ws::mode_refresh_millihertz(k.clock, k.htotal, k.vtotal), k.mhz) << k.clock;
}

// The Wayland output of a window: SDL's display mode (size, whole hertz)
// picks among the outputs' exact rates; a lone output is taken as it is.
TEST(Pacing, WaylandOutputRefreshTable) {
  namespace ws = daxo::quorrel_app::runtime::window_shell;
  using Modes = std::vector<ws::WaylandOutputMode>;
  struct Case {
    Modes outputs;
    std::uint32_t w, h;
    int hz;
    std::optional<std::uint32_t> mhz;
  };
  const std::vector<Case> cases = {
      {{{1920, 1080, 59'940}}, 1920, 1080, 60, 59'940},
      {{{1920, 1080, 59'940}}, 1280, 720, 0, 59'940},  // SDL's size is logical: the lone output
      {{{1920, 1080, 59'940}, {2560, 1440, 144'000}}, 2560, 1440, 144, 144'000},
      {{{1920, 1080, 59'940}, {1920, 1080, 75'000}}, 1920, 1080, 75, 75'000},
      {{{1920, 1080, 60'000}, {1920, 1080, 60'000}}, 1920, 1080, 60, 60'000},  // twins agree
      {{{1920, 1080, 59'940}, {1920, 1080, 60'010}}, 1920, 1080, 60, std::nullopt},  // ambiguous
      {{{1920, 1080, 0}}, 1920, 1080, 60, std::nullopt},
      {{}, 1920, 1080, 60, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    EXPECT_EQ(ws::wayland_refresh_millihertz(k.outputs, k.w, k.h, k.hz), k.mhz) << "case " << i;
  }
}

constexpr auto k60Hz = 16'666'667ns;

TEST(FrameSchedule, TwoRequestsInOneIntervalMakeOneRedrawAndPacedStarts) {
  rd::FrameSchedule s(800, 600, k60Hz, 0ns);
  EXPECT_TRUE(s.request_frame(at_ns(0)));   // first frame: no anchor, asked at once
  EXPECT_FALSE(s.request_frame(at_ns(1)));  // already asked for
  auto t1 = s.begin_frame(at_ns(2'000'000), k60Hz);
  ASSERT_TRUE(t1.has_value());
  EXPECT_EQ(t1->id.sequence, 1u);
  s.record_handed(*t1);
  // More demand within the interval: the request waits for the anchor +
  // one display interval (anchor = the request's instant).
  EXPECT_FALSE(s.request_frame(at_ns(5'000'000)));
  EXPECT_EQ(s.next_request_at(at_ns(5'000'000)), at_ns(16'666'667));
  EXPECT_TRUE(s.request_redraw(at_ns(16'666'667)));
  auto t2 = s.begin_frame(at_ns(17'000'000), k60Hz);
  ASSERT_TRUE(t2.has_value());
  s.record_handed(*t2);
  // Two in flight: nothing is requested and no deadline wakes the loop.
  EXPECT_FALSE(s.request_frame(at_ns(40'000'000)));
  EXPECT_FALSE(s.next_request_at(at_ns(40'000'000)).has_value());
  s.retire(t2->id);
  EXPECT_TRUE(s.request_redraw(at_ns(40'000'000)));
}

// An animation that wants a frame at every turn of a busy loop (a turn each
// 0.25 ms of a manual clock, each frame done at once) starts no more frames
// in a second than the display shows: 60 where the rate is unknown (Xvfb),
// 59 or 60 at 59.94 Hz, 144 at 144 Hz; a cap of 30 fps halves the 60.
TEST(FrameSchedule, ContinuousDemandNeverOutrunsTheDisplay) {
  struct Case {
    std::optional<std::uint32_t> millihertz;
    std::chrono::nanoseconds cap;
    int most;
  };
  const Case cases[] = {
      {std::nullopt, 0ns, 120}, {0, 0ns, 120}, {59'940, 0ns, 60}, {144'000, 0ns, 144}, {std::nullopt, 33'333'333ns, 30},
  };
  for (const Case& k : cases) {
    const auto interval = rd::display_interval_from_millihertz(k.millihertz);
    rd::FrameSchedule s(800, 600, interval, k.cap);
    int frames = 0;
    for (std::uint64_t now = 0; now < 1'000'000'000; now += 250'000) {
      if (!s.request_frame(at_ns(now)) && !s.request_redraw(at_ns(now))) continue;
      auto t = s.begin_frame(at_ns(now), interval);
      ASSERT_TRUE(t.has_value());
      s.record_handed(*t);
      s.retire(t->id);
      ++frames;
    }
    EXPECT_LE(frames, k.most) << k.millihertz.value_or(0) << " mHz";
    EXPECT_GE(frames, k.most - 2) << k.millihertz.value_or(0) << " mHz";  // and the animation keeps its rate
  }
}

// A hidden or minimised window starts no frame however much is asked of it
// (and sets no deadline that would wake the loop); shown again, it draws.
TEST(FrameSchedule, HiddenWindowDrawsNothing) {
  rd::FrameSchedule s(800, 600, k60Hz, 0ns);
  s.set_visible(false);
  int frames = 0;
  for (std::uint64_t now = 0; now < 1'000'000'000; now += 1'000'000) {
    if (s.request_frame(at_ns(now)) || s.request_redraw(at_ns(now))) ++frames;
    if (s.begin_frame(at_ns(now), k60Hz)) ++frames;  // an expose while hidden
    EXPECT_FALSE(s.next_request_at(at_ns(now)).has_value());
  }
  EXPECT_EQ(frames, 0);
  s.set_visible(true);
  ASSERT_TRUE(s.request_frame(at_ns(1'000'000'000)));
  EXPECT_TRUE(s.begin_frame(at_ns(1'000'000'000), k60Hz).has_value());
}

TEST(FrameSchedule, CapSpacesFramesByWholeIntervals) {
  rd::FrameSchedule s(800, 600, k60Hz, 33'333'333ns);  // 30 fps on 60 Hz
  ASSERT_TRUE(s.request_frame(at_ns(0)));
  auto t = s.begin_frame(at_ns(0), k60Hz);
  ASSERT_TRUE(t);
  s.record_handed(*t);
  s.retire(t->id);
  EXPECT_FALSE(s.request_frame(at_ns(20'000'000)));
  EXPECT_EQ(s.next_request_at(at_ns(20'000'000)), at_ns(33'333'334));
}

TEST(FrameSchedule, UnrequestedRedrawsAndBlockedWindows) {
  rd::FrameSchedule s(800, 600, k60Hz, 0ns);
  // An expose the pacing did not ask for: no frame, but demand stays for a
  // paced request.
  EXPECT_FALSE(s.begin_frame(at_ns(0), k60Hz).has_value());
  EXPECT_TRUE(s.has_unserved_demand());
  EXPECT_TRUE(s.request_redraw(at_ns(1)));

  // A 0 x 0 window is not ready: nothing is asked, a pending request dropped.
  s.note_surface_resize(0, 0);
  EXPECT_FALSE(s.request_frame(at_ns(2)));
  EXPECT_FALSE(s.begin_frame(at_ns(3), k60Hz).has_value());
  EXPECT_FALSE(s.next_request_at(at_ns(3)).has_value());  // no spinning
  // Sized again: the first frame starts as soon as the redraw arrives.
  s.note_surface_resize(640, 480);
  EXPECT_EQ(s.viewport_generation(), 3u);
  EXPECT_TRUE(s.request_frame(at_ns(4)));
  auto t = s.begin_frame(at_ns(5), k60Hz);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->id.viewport, 3u);
  EXPECT_EQ(s.viewport_cell()->load(), 3u);

  // A failure delay holds requests and is the next wake-up.
  s.record_handed(*t);
  s.retire(t->id);
  s.set_backoff(at_ns(50'000'000));
  s.add_demand();
  EXPECT_FALSE(s.request_frame(at_ns(6)));
  EXPECT_EQ(s.next_request_at(at_ns(6)), at_ns(50'000'000));
  EXPECT_TRUE(s.request_redraw(at_ns(50'000'000)));
}

TEST(FrameSchedule, SynchronisationsReachTheListener) {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> seen;
  rd::FrameSchedule s(800, 600, k60Hz, 0ns, [&](std::uint64_t a, std::uint64_t b, bool c) {
    seen.emplace_back(a, b, c);
  });
  s.set_visible(false);
  s.note_surface_resize(800, 600);  // same size: no change
  s.set_visible(true);
  s.set_terminal();
  using T = std::tuple<std::uint64_t, std::uint64_t, bool>;
  EXPECT_EQ(seen, (std::vector<T>{{1, 1, true}, {1, 2, false}, {1, 3, true}, {1, 3, false}}));
  EXPECT_FALSE(s.request_frame(at_ns(0)));  // terminal: never again
}

}  // namespace

// Resize settling: marks, the interactive resize holding it back, and the
// epoch advancing only strictly after 16,666,665 ns from the latest mark.
TEST(ResizeSettle, EpochAdvancesOnceTheResizeSettled) {
  using Step = rd::ResizeSettle::Step;
  rd::ResizeSettle s;
  struct Case {
    const char* name;
    std::optional<std::uint64_t> mark_at_ns;
    std::uint64_t step_at_ns;
    bool interactive;
    Step expected;
    std::uint64_t epoch;
  };
  const std::vector<Case> cases = {
      {"nothing marked", std::nullopt, 0, false, Step::Idle, 0},
      {"just marked", 1'000'000, 1'000'000, false, Step::Wait, 0},
      {"exactly the settle time", std::nullopt, 17'666'665, false, Step::Wait, 0},
      {"interactive resize holds it", std::nullopt, 40'000'000, true, Step::Idle, 0},
      {"a later mark restarts the wait", 30'000'000, 40'000'000, false, Step::Wait, 0},
      {"settled", std::nullopt, 46'666'666, false, Step::Advanced, 1},
      {"once only", std::nullopt, 90'000'000, false, Step::Idle, 1},
      {"a new resize settles again", 100'000'000, 200'000'000, false, Step::Advanced, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mark_at_ns) s.note(at_ns(*c.mark_at_ns));
    EXPECT_EQ(s.step(at_ns(c.step_at_ns), c.interactive), c.expected);
    EXPECT_EQ(s.release_epoch(), c.epoch);
  }
}

