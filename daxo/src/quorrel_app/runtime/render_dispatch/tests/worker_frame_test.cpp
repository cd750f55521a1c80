// The worker's frame on the recording fake GPU: which frames reach the
// renderer at all.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "quorrel_app/runtime/render_dispatch/dispatch_log.hpp"
#include "quorrel_app/runtime/render_dispatch/worker_frame.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_renderer/frame/frame_test_support.hpp"

namespace rd = daxo::quorrel_app::runtime::render_dispatch;
using daxo::frame::testing::batch;
using daxo::frame::testing::FakeFrameRig;
using daxo::frame::testing::fill;
using daxo::frame::testing::frame_of;
using daxo::frame::testing::set_rects;

namespace {

// A frame without an area (a minimised window, a zero-sized configure), one
// whose viewport was superseded, and one published before the surface
// binding was released are skipped before the renderer sees them: nothing
// is configured, acquired or presented, the renderer keeps its size and no
// resize is even attempted (no zero-size warning). A frame of a real size
// is drawn at that size. With the resize trace on, the worker traces each
// frame with its eligibility and outcome.
TEST(WorkerFrame, FramesWithoutAreaSupersededOrUnboundAreSkippedBeforeTheRenderer) {
  struct Case {
    const char* what;
    std::uint32_t width, height;
    bool superseded;
    bool unbound;
    bool drawn;
  };
  const Case cases[] = {
      {"drawn at a new size", 640, 480, false, false, true},
      {"zero width", 0, 480, false, false, false},
      {"zero height", 640, 0, false, false, false},
      {"minimised to 0 x 0", 0, 0, false, false, false},
      {"viewport superseded", 640, 480, true, false, false},
      {"surface binding released", 640, 480, false, true, false},
  };
  daxo::log::Capture log("warn,daxo::quorrel_app::runtime::render_dispatch::gpu_backend=info");
  rd::set_resize_trace_for_testing(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFrameRig rig(800, 600);
    ASSERT_TRUE(rig.renderer);
    if (c.unbound) daxo::frame::frame_renderer_release_surface(rig.r());
    (void)rig.new_calls();
    const std::size_t configures = rig.world->recording.configurations.size();
    log.clear();

    rd::WorkerFrameState s;
    s.renderer = std::move(rig.renderer);
    s.viewport = std::make_shared<std::atomic<std::uint64_t>>(c.superseded ? 4 : 3);
    rd::FrameJob job;
    job.id = {1, 3, 1};
    daxo::quorrel_controller::SceneBatch b = batch(1);
    set_rects(b, {fill(0, 0, 1, 1)});
    job.frame = frame_of({b});
    job.width = c.width;
    job.height = c.height;
    rd::FrameDone done;
    const bool holds = rd::worker_frame(s, job, done);
    rig.renderer = std::move(s.renderer);

    EXPECT_FALSE(holds);
    EXPECT_EQ(done.worked.viewport, 3u);
    EXPECT_EQ(done.presented, c.drawn);
    EXPECT_EQ(done.skipped, !c.drawn);
    const auto calls = rig.new_calls();
    EXPECT_EQ(FakeFrameRig::count_of(calls, "acquire"), c.drawn ? 1u : 0u);
    EXPECT_EQ(rig.world->recording.configurations.size(), configures + (c.drawn ? 1 : 0));
    EXPECT_EQ(rig.r().gpu->width, c.drawn ? c.width : 800u);
    EXPECT_EQ(rig.r().gpu->height, c.drawn ? c.height : 600u);
    EXPECT_TRUE(log.containing("zero-sized").empty());
    const auto traced = log.containing("event=worker_complete");
    ASSERT_EQ(traced.size(), 1u);
    const std::string expected =
        "event=worker_complete frame=FrameId { surface: 1, viewport: 3, sequence: 1 } size=[" +
        std::to_string(c.width) + ", " + std::to_string(c.height) + "] scale=1 eligible=" +
        (c.drawn ? "true" : c.superseded || c.unbound || c.width == 0 || c.height == 0 ? "false" : "true") +
        " deferred=false outcome=" + (c.drawn ? "Rendered" : "Skip") + " age_at_worker_ms=";
    EXPECT_NE(traced[0].find("INFO daxo::quorrel_app::runtime::render_dispatch::gpu_backend thread="),
              std::string::npos)
        << traced[0];
    EXPECT_NE(traced[0].find(expected), std::string::npos) << traced[0];
    EXPECT_NE(traced[0].find(" batches=1 thread="), std::string::npos) << traced[0];
  }
  rd::set_resize_trace_for_testing(false);
}

// The warning about frames skipped while the surface is unavailable goes
// out at most once a second across all windows; a clock that went back
// lets none through.
TEST(DispatchLog, SkippedFrameWarningAtMostOnceASecond) {
  daxo::log::Capture log("daxo::quorrel_app::runtime=warn");
  // Far ahead of any earlier warning of this process.
  const rd::Instant base = daxo::quorrel_controller::instant_add_nanos(daxo::quorrel_controller::monotonic_now(),
                                                                       3'600'000'000'000ULL);
  auto at = [&](std::int64_t ms) {
    return ms >= 0 ? daxo::quorrel_controller::instant_add_nanos(base, static_cast<std::uint64_t>(ms) * 1'000'000)
                   : rd::Instant{base.secs - 1, base.nanos};
  };
  const struct {
    std::int64_t ms;
    bool logged;
  } steps[] = {{0, true}, {500, false}, {999, false}, {1000, true}, {-1, false}, {1500, false}, {2100, true}};
  std::size_t expected = 0;
  for (const auto& step : steps) {
    rd::warn_skipped_frame(at(step.ms));
    if (step.logged) ++expected;
    EXPECT_EQ(log.lines().size(), expected) << step.ms;
  }
  for (const std::string& line : log.lines())
    EXPECT_EQ(line.substr(line.find(' ', line.find("thread=")) + 1),
              "skipping a frame because the surface is temporarily unavailable");
  EXPECT_EQ(log.lines()[0].rfind("WARN daxo::quorrel_app::runtime thread=", 0), 0u);
}

// The inline frame's budget line: only for a frame of 8.333333 ms or more,
// the first always, then at most one a second.
TEST(DispatchLog, FrameBudgetLineForSlowFramesOnceASecond) {
  using std::chrono::microseconds;
  rd::WarningLimiter limiter;
  const rd::Instant t0{100, 0};
  const struct {
    const char* what;
    rd::Instant now;
    microseconds publication, render;
    std::optional<std::string> line;
  } cases[] = {
      {"fast frame", t0, microseconds(3000), microseconds(5000), std::nullopt},
      {"9 ms frame", t0, microseconds(4000), microseconds(5000),
       "perf main-window: target=8.333333ms total=9ms over=0.66666"},
      {"slow again within the second", {100, 900'000'000}, microseconds(9000), microseconds(9000), std::nullopt},
      {"slow after a second", {101, 0}, microseconds(8333), microseconds(1), "perf main-window: target=8.333333ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto line = rd::frame_budget_line(limiter, c.now, "main-window", c.publication, c.render, 12, true);
    ASSERT_EQ(line.has_value(), c.line.has_value());
    if (line) {
      EXPECT_EQ(line->rfind(*c.line, 0), 0u) << *line;
      const std::string end = "ms batches=12 scene_changed=true";
      EXPECT_EQ(line->substr(line->size() - end.size()), end);
    }
  }
  const auto nine = rd::frame_budget_line(limiter, {200, 0}, "startup", std::chrono::microseconds(4000),
                                          std::chrono::microseconds(5000), 3, false);
  ASSERT_TRUE(nine);
  EXPECT_NE(nine->find("ms sync=4ms render=5ms batches=3 scene_changed=false"), std::string::npos) << *nine;
}

}  // namespace
