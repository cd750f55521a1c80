// The render dispatch on the real loop (needs a display, e.g. xvfb-run).
// Each measurement runs one loop in a child process (one loop per process)
// with a host that animates all the time (continuous frame demand):
// - pacing: DAXO_MAX_FPS=30, threaded executor: achieved frame rate ÷ 30
//   (target 0.97 to 1.005);
// - UI-thread time of the frame run (the executor's run_frame: publication
//   and hand-off, or publication and rendering) on an unchanged page of 300
//   batches: threaded ÷ inline (target at most 3 %); the whole UI thread's
//   time per frame is reported beside it, and the UI thread's allocations
//   per frame run (target for the threaded reuse path: none);
// - throughput on a page scrolled every frame, threaded executor paced by a
//   display interval at its 100 µs floor: frames per second threaded ÷
//   inline (target at least 0.95).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "alloc_counter.hpp"
#include "loop_bench_support.hpp"
#include "quorrel_app/runtime/render_dispatch/threaded_executor.hpp"
#include "quorrel_app/runtime/window_runtime/inline_executor.hpp"
#include "quorrel_app/runtime/window_runtime/run.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"

namespace rt = daxo::quorrel_app::runtime;
namespace qc = daxo::quorrel_controller;

namespace {

// A page of `widgets` painted boxes (one batch each), animating without end;
// `scroll`: the page moves up and down a little every frame.
class AnimatingHost final : public rt::EmptyViewHost {
 public:
  // With 0 widgets build_view mounts nothing and page_ stays 0, so scroll has no effect. The loop
  // is then driven by is_animating alone.
  AnimatingHost(int widgets, bool scroll) : widgets_(widgets), scroll_(scroll) {}
  std::optional<std::pair<double, double>> preferred_window_size() override {
    return std::make_pair(800.0, 600.0);
  }
  void build_view(qc::Controller& c, const rt::WindowRuntimeHandles&, float) override {
    if (widgets_ == 0) return;
    auto root = qc::testing::mount(c, std::nullopt, qc::testing::rect(0, 0, 2, 2),
                                   std::make_unique<qc::testing::TestWidget>("page"));
    // The boxes fill a grid of 20 columns, row by row, with steps (0.095 across, 0.125 down)
    // larger than a box (0.08 by 0.1), so neighbours never overlap. Box 45 lands in column 5 of
    // row 2, at x = -0.475 and y = 0.7. 300 boxes take 15 rows, the last at y = -0.8.
    const int side = 20;
    for (int i = 0; i < widgets_; ++i) {
      const float x = -0.95f + 0.095f * static_cast<float>(i % side);
      const float y = 0.95f - 0.125f * static_cast<float>(i / side);
      auto w = std::make_unique<qc::testing::TestWidget>("box");
      // Red grows with the index, so each box has its own colour: 0.1 for the first, about 0.7 for
      // box 299.
      w->colour = {0.1f + 0.002f * static_cast<float>(i), 0.4f, 0.6f, 1.0f};
      qc::testing::mount(c, root.first, qc::testing::rect(x, y, 0.08f, 0.1f), std::move(w));
    }
    // Kept only once the page is mounted, since frame() moves this widget and its boxes with it.
    page_ = root.first;
  }
  // Stays true even when frame() reports no change, which keeps frames coming on the unchanged
  // page.
  bool is_animating() override { return true; }
  bool frame(qc::Controller& c, const rt::WindowRuntimeHandles&, const rt::FrameInfo&) override {
    if (!scroll_ || page_ == 0) return false;
    // The step runs through 0 to 39 and wraps. 20 of the 40 steps move by 0.005 and 20 by -0.005,
    // so the page is back where it began after each cycle and never drifts out of the window,
    // however long the run.
    step_ = (step_ + 1) % 40;
    qc::controller_translate_subtree(c, page_, {0.0f, step_ < 20 ? 0.005f : -0.005f});
    return true;
  }

 private:
  int widgets_ = 0;
  bool scroll_ = false;
  qc::WidgetId page_ = 0;
  int step_ = 0;
};

using daxo::bench::on_ui;

// CPU time of the calling thread only: time asleep and work done by other threads are left out. It
// must therefore be called on the thread being measured, and two readings can be subtracted only
// if both come from that same thread.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The UI thread's CPU time inside the executor's frame runs.
struct RunFrameClock {
  // Atomic because run_frame adds to it on the UI thread while the measuring script reads it from
  // its own thread.
  std::atomic<double> seconds{0};
  std::atomic<std::uint64_t> allocations{0};
};
// Totals grow for the whole life of the process and are never reset, so a reader takes one value
// before and one after its window and subtracts.
RunFrameClock g_run_frame_clock;

// Forwards to the real executor and times its frame runs.
class TimedExecutor final : public rt::RenderExecutor {
 public:
  // Takes ownership of the real executor. Every call is passed on unchanged and only run_frame is
  // measured, so a new virtual in RenderExecutor needs a forwarder here too.
  explicit TimedExecutor(std::unique_ptr<rt::RenderExecutor> inner) : in_(std::move(inner)) {}
  std::uint64_t executor_id() const override { return in_->executor_id(); }
  std::uint64_t context_id() const override { return in_->context_id(); }
  bool ready() const override { return in_->ready(); }
  bool bound_to_window() const override { return in_->bound_to_window(); }
  bool visible() const override { return in_->visible(); }
  void set_visible(bool v) override { in_->set_visible(v); }
  void note_surface_resize(std::uint32_t w, std::uint32_t h) override { in_->note_surface_resize(w, h); }
  bool request_frame() override { return in_->request_frame(); }
  std::optional<rt::Instant> begin_frame(rt::Instant now) override { return in_->begin_frame(now); }
  std::uint8_t run_frame(qc::Controller& c, std::uint64_t& last, bool drag, rt::Instant now) override {
    // The allocation count is read outside the two clock readings, so reading it adds nothing to
    // the measured time.
    const std::uint64_t allocs = daxo::bench::thread_allocations_so_far();
    const double start = thread_cpu_seconds();
    const std::uint8_t out = in_->run_frame(c, last, drag, now);
    // A separate load and store is enough here because the UI thread is the only writer. With a
    // second writer, additions could be lost.
    g_run_frame_clock.seconds = g_run_frame_clock.seconds.load() + (thread_cpu_seconds() - start);
    g_run_frame_clock.allocations += daxo::bench::thread_allocations_so_far() - allocs;
    return out;
  }
  bool start_window(qc::Controller& c, std::uint64_t& last, rt::Instant now) override {
    return in_->start_window(c, last, now);
  }
  std::uint8_t drain_completions() override { return in_->drain_completions(); }
  bool context_needs_frame() override { return in_->context_needs_frame(); }
  bool pacing_deadline_after(rt::Instant now) const override { return in_->pacing_deadline_after(now); }
  bool settled_and_published(std::uint64_t s, std::uint64_t st) const override {
    return in_->settled_and_published(s, st);
  }
  std::optional<rt::Instant> next_wake(rt::Instant now) const override { return in_->next_wake(now); }
  void idle_step(rt::Instant now) override { in_->idle_step(now); }
  std::optional<rt::Instant> idle_deadline() const override { return in_->idle_deadline(); }
  void add_settle() override { in_->add_settle(); }
  void add_rebuild() override { in_->add_rebuild(); }
  void set_animation_active(bool a) override { in_->set_animation_active(a); }
  std::optional<daxo::Error> terminal_error() const override { return in_->terminal_error(); }

 private:
  std::unique_ptr<rt::RenderExecutor> in_;
};

// Sent from the child to the parent as raw bytes through a pipe, so it must hold plain values
// only: a string or pointer would mean nothing in the other process. The defaults, with ok false,
// stand for a failed run.
struct Measured {
  double fps = 0;
  double ui_ms_per_frame = 0;
  double run_frame_ms = 0;  // UI-thread time per frame inside the frame run
  double run_frame_allocs = 0;  // UI-thread allocations per frame run
  bool ok = false;
};

// The benchmarks fill this by position, so the order of the fields matters. A null max_fps removes
// DAXO_MAX_FPS from the child's environment, so a value set in the shell can't cap the run.
struct Setup {
  const char* mode = "threaded";
  const char* max_fps = nullptr;
  int widgets = 0;
  bool scroll = false;
  bool floor_interval = false;  // display interval at its 100 µs floor
};

// Runs the loop for 2 s of continuous demand in a child process.
Measured measure(const Setup& setup) {
  const char* mode = setup.mode;
  const char* max_fps = setup.max_fps;
  int fds[2];
  if (pipe(fds) != 0) return {};
  // The environment and the display interval are changed after the fork, in the child alone, so
  // one measurement leaves nothing behind for the next.
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    setenv("DAXO_RENDER_EXECUTOR", mode, 1);
    if (max_fps)
      setenv("DAXO_MAX_FPS", max_fps, 1);
    else
      unsetenv("DAXO_MAX_FPS");
    if (setup.floor_interval) daxo::quorrel_app::runtime::render_dispatch::set_display_interval_for_testing(
        std::chrono::microseconds(100));
    Measured m;
    rt::RunOptions options;
    options.create_executor = [](const std::shared_ptr<rt::RuntimeWindow>& window,
                                 qc::Controller& c) -> daxo::Result<std::unique_ptr<rt::RenderExecutor>> {
      // Builds the executor the runtime would normally use and wraps it. An error goes back to the
      // runtime as it is.
      auto made = rt::create_render_executor(window, c);
      if (!made.ok()) return std::move(made).error();
      return std::unique_ptr<rt::RenderExecutor>(std::make_unique<TimedExecutor>(std::move(made).value()));
    };
    daxo::Status st = daxo::bench::run_with_script(
        std::make_unique<AnimatingHost>(setup.widgets, setup.scroll), options, [&](rt::HostDrivenApplication* app) {
          while (!on_ui(app, [](auto& a) { return a.first_frame_shown; }))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          // Half a second after the first frame lets the start-up work pass before the window
          // opens.
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          // The frame count and the CPU time are read in one job on the UI thread, so they belong
          // to the same moment and the clock is that thread's own.
          auto [f0, c0] =
              on_ui(app, [](auto& a) { return std::make_pair(a.frames_presented, thread_cpu_seconds()); });
          const double r0 = g_run_frame_clock.seconds.load();
          const std::uint64_t a0 = g_run_frame_clock.allocations.load();
          const auto t0 = std::chrono::steady_clock::now();
          std::this_thread::sleep_for(std::chrono::seconds(2));
          auto [f1, c1] =
              on_ui(app, [](auto& a) { return std::make_pair(a.frames_presented, thread_cpu_seconds()); });
          const double r1 = g_run_frame_clock.seconds.load();
          const std::uint64_t a1 = g_run_frame_clock.allocations.load();
          // The elapsed time is measured and not taken as 2 s, because the sleep and the wait for
          // the UI thread can overrun.
          const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          const double frames = static_cast<double>(f1 - f0);
          m.fps = frames / wall;
          // Seconds become milliseconds per frame: 0.12 s of CPU time over 60 frames gives 2 ms.
          // Without frames the result is 0, which avoids a division by zero.
          m.ui_ms_per_frame = frames > 0 ? (c1 - c0) * 1000.0 / frames : 0;
          m.run_frame_ms = frames > 0 ? (r1 - r0) * 1000.0 / frames : 0;
          m.run_frame_allocs = frames > 0 ? static_cast<double>(a1 - a0) / frames : 0;
          rt::native_window_request({0, 0, 0, 0});
        });
    m.ok = st.ok();
    (void)!write(fds[1], &m, sizeof m);
    // _exit does not flush stdio, so buffered output has to be written out first.
    std::fflush(nullptr);
    // Leaves without running exit handlers or static destructors, and keeps the child from
    // returning into the benchmark loop it inherited.
    _exit(0);
  }
  // The parent must drop its own write end. Otherwise read() would wait forever when the child
  // dies without writing, as the pipe would never reach its end.
  close(fds[1]);
  Measured m;
  // A short or empty read means the child gave no full result, and the defaults then report
  // failure through ok.
  if (read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m = {};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return m;
}

// Uses an empty page, so drawing costs next to nothing and the cap decides the rate. 59 frames in
// 2 s give 29.5 fps, a ratio of 0.983.
void BM_PacingUnderCap30(benchmark::State& state) {
  for (auto _ : state) {
    Measured m = measure({"threaded", "30", 0, false, false});
    if (!m.ok) state.SkipWithError("the run failed");
    state.counters["fps"] = m.fps;
    state.counters["rate_over_cap"] = m.fps / 30.0;
  }
}
BENCHMARK(BM_PacingUnderCap30)->Iterations(1)->Unit(benchmark::kSecond);

void BM_UiThreadPerFrame300Batches(benchmark::State& state) {
  for (auto _ : state) {
    Measured threaded = measure({"threaded", nullptr, 300, false, false});
    Measured inline_run = measure({"inline", nullptr, 300, false, false});
    if (!threaded.ok || !inline_run.ok) state.SkipWithError("a run failed");
    state.counters["threaded_run_frame_ms"] = threaded.run_frame_ms;
    state.counters["inline_run_frame_ms"] = inline_run.run_frame_ms;
    // 0.06 ms threaded against 3 ms inline gives 0.02. A ratio of 0 can also mean that the inline
    // run measured no time.
    state.counters["ratio"] = inline_run.run_frame_ms > 0 ? threaded.run_frame_ms / inline_run.run_frame_ms : 0;
    state.counters["threaded_run_frame_allocs"] = threaded.run_frame_allocs;
    state.counters["threaded_ui_ms"] = threaded.ui_ms_per_frame;
    state.counters["inline_ui_ms"] = inline_run.ui_ms_per_frame;
    state.counters["whole_ui_ratio"] =
        inline_run.ui_ms_per_frame > 0 ? threaded.ui_ms_per_frame / inline_run.ui_ms_per_frame : 0;
    state.counters["threaded_fps"] = threaded.fps;
    state.counters["inline_fps"] = inline_run.fps;
  }
}
BENCHMARK(BM_UiThreadPerFrame300Batches)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ThroughputScrolledPage(benchmark::State& state) {
  for (auto _ : state) {
    // Both runs scroll the same 300 boxes with the same display interval, so the executor is the
    // only difference. 475 against 500 fps gives 0.95.
    Measured threaded = measure({"threaded", nullptr, 300, true, true});
    Measured inline_run = measure({"inline", nullptr, 300, true, true});
    if (!threaded.ok || !inline_run.ok) state.SkipWithError("a run failed");
    state.counters["threaded_fps"] = threaded.fps;
    state.counters["inline_fps"] = inline_run.fps;
    state.counters["ratio"] = inline_run.fps > 0 ? threaded.fps / inline_run.fps : 0;
  }
}
BENCHMARK(BM_ThroughputScrolledPage)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
