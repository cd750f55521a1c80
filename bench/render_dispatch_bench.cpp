// The render dispatch on the real loop (needs a display, e.g. xvfb-run).
// Each measurement runs one loop in a child process (one loop per process)
// with a host that animates all the time (continuous frame demand):
// - pacing: DAXO_MAX_FPS=30, threaded executor: achieved frame rate ÷ 30
//   (target 0.97 to 1.005);
// - UI-thread time per frame on an unchanged page of 300 batches: threaded
//   ÷ inline (target at most 3 %).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "loop_bench_support.hpp"
#include "quorrel_app/runtime/window_runtime/run.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"

namespace rt = daxo::quorrel_app::runtime;
namespace qc = daxo::quorrel_controller;

namespace {

// A page of `widgets` painted boxes (one batch each), animating without end.
class AnimatingHost final : public rt::EmptyViewHost {
 public:
  explicit AnimatingHost(int widgets) : widgets_(widgets) {}
  std::optional<std::pair<double, double>> preferred_window_size() override {
    return std::make_pair(800.0, 600.0);
  }
  void build_view(qc::Controller& c, const rt::WindowRuntimeHandles&, float) override {
    if (widgets_ == 0) return;
    auto root = qc::testing::mount(c, std::nullopt, qc::testing::rect(0, 0, 2, 2),
                                   std::make_unique<qc::testing::TestWidget>("page"));
    const int side = 20;
    for (int i = 0; i < widgets_; ++i) {
      const float x = -0.95f + 0.095f * static_cast<float>(i % side);
      const float y = 0.95f - 0.125f * static_cast<float>(i / side);
      auto w = std::make_unique<qc::testing::TestWidget>("box");
      w->colour = {0.1f + 0.002f * static_cast<float>(i), 0.4f, 0.6f, 1.0f};
      qc::testing::mount(c, root.first, qc::testing::rect(x, y, 0.08f, 0.1f), std::move(w));
    }
  }
  bool is_animating() override { return true; }

 private:
  int widgets_ = 0;
};

using daxo::bench::on_ui;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Measured {
  double fps = 0;
  double ui_ms_per_frame = 0;
  bool ok = false;
};

// Runs the loop for 2 s of continuous demand in a child process.
Measured measure(const char* mode, const char* max_fps, int widgets) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    setenv("DAXO_RENDER_EXECUTOR", mode, 1);
    if (max_fps)
      setenv("DAXO_MAX_FPS", max_fps, 1);
    else
      unsetenv("DAXO_MAX_FPS");
    Measured m;
    daxo::Status st = daxo::bench::run_with_script(
        std::make_unique<AnimatingHost>(widgets), [&](rt::HostDrivenApplication* app) {
          while (!on_ui(app, [](auto& a) { return a.first_frame_shown; }))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          auto [f0, c0] =
              on_ui(app, [](auto& a) { return std::make_pair(a.frames_presented, thread_cpu_seconds()); });
          const auto t0 = std::chrono::steady_clock::now();
          std::this_thread::sleep_for(std::chrono::seconds(2));
          auto [f1, c1] =
              on_ui(app, [](auto& a) { return std::make_pair(a.frames_presented, thread_cpu_seconds()); });
          const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          const double frames = static_cast<double>(f1 - f0);
          m.fps = frames / wall;
          m.ui_ms_per_frame = frames > 0 ? (c1 - c0) * 1000.0 / frames : 0;
          rt::native_window_request({0, 0, 0, 0});
        });
    m.ok = st.ok();
    (void)!write(fds[1], &m, sizeof m);
    std::fflush(nullptr);
    _exit(0);
  }
  close(fds[1]);
  Measured m;
  if (read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m = {};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return m;
}

void BM_PacingUnderCap30(benchmark::State& state) {
  for (auto _ : state) {
    Measured m = measure("threaded", "30", 0);
    if (!m.ok) state.SkipWithError("the run failed");
    state.counters["fps"] = m.fps;
    state.counters["rate_over_cap"] = m.fps / 30.0;
  }
}
BENCHMARK(BM_PacingUnderCap30)->Iterations(1)->Unit(benchmark::kSecond);

void BM_UiThreadPerFrame300Batches(benchmark::State& state) {
  for (auto _ : state) {
    Measured threaded = measure("threaded", nullptr, 300);
    Measured inline_run = measure("inline", nullptr, 300);
    if (!threaded.ok || !inline_run.ok) state.SkipWithError("a run failed");
    state.counters["threaded_ui_ms"] = threaded.ui_ms_per_frame;
    state.counters["inline_ui_ms"] = inline_run.ui_ms_per_frame;
    state.counters["ratio"] =
        inline_run.ui_ms_per_frame > 0 ? threaded.ui_ms_per_frame / inline_run.ui_ms_per_frame : 0;
    state.counters["threaded_fps"] = threaded.fps;
    state.counters["inline_fps"] = inline_run.fps;
  }
}
BENCHMARK(BM_UiThreadPerFrame300Batches)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
