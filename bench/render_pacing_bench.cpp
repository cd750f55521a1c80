// Frame pacing of the render dispatch on the real loop: a host that animates
// all the time (continuous frame demand) under DAXO_MAX_FPS=30, on the
// threaded and the inline executor. Reports the achieved frame rate over
// 2 s of wall time divided by 30 (target: 0.97 to 1.005). Needs a display
// (e.g. under xvfb-run). One loop per process: one iteration per run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <thread>

#include "quorrel_app/native_services/ui_jobs.hpp"
#include "quorrel_app/runtime/window_runtime/run.hpp"

namespace rt = daxo::quorrel_app::runtime;
namespace qc = daxo::quorrel_controller;

namespace {

// The empty view, animating without end.
class AnimatingHost final : public rt::Host {
 public:
  std::string window_title() override { return "tovra.cal pacing"; }
  std::optional<rt::window_shell::WindowIcon> window_icon() override { return std::nullopt; }
  std::optional<std::pair<double, double>> preferred_window_size() override { return std::make_pair(640.0, 480.0); }
  void install_native_services() override {}
  std::optional<rt::ThemeSnapshot> theme() override { return std::nullopt; }
  std::uint8_t dark() override { return 0; }
  void on_window_opened() override {}
  void on_close() override {}
  void on_resume() override {}
  void on_suspend() override {}
  bool wants_update() override { return false; }
  void build_view(qc::Controller&, const rt::WindowRuntimeHandles&, float) override {}
  rt::HostUpdate update(qc::Controller&, const rt::WindowRuntimeHandles&, const rt::FrameInfo&) override {
    return {};
  }
  bool is_animating() override { return true; }
  std::optional<rt::Instant> next_deadline() override { return std::nullopt; }
  // Reports a change on every call although nothing is mounted, so each frame counts as needed.
  bool frame(qc::Controller&, const rt::WindowRuntimeHandles&, const rt::FrameInfo&) override { return true; }
  rt::ScrollOutcome scroll(qc::Controller&, const rt::PointerInfo&, float) override {
    return rt::ScrollOutcome::none_taken();
  }
};

// Runs fn on the UI thread and waits for its result. Calling it from the UI thread would block
// forever, since the job could never start. The promise is shared so that it lives until the job
// has run, and fn must return a value.
template <class F>
auto on_ui(rt::HostDrivenApplication* app, F fn) {
  auto p = std::make_shared<std::promise<decltype(fn(*app))>>();
  auto f = p->get_future();
  daxo::quorrel_app::native_services::post_to_ui_thread([p, fn, app] { p->set_value(fn(*app)); });
  return f.get();
}

void BM_PacedContinuousDemand(benchmark::State& state) {
  // Set before the loop starts, so that the run sees the cap from its first frame.
  setenv("DAXO_MAX_FPS", "30", 1);
  for (auto _ : state) {
    double frames = 0, wall = 0;
    rt::HostDrivenApplication* app = nullptr;
    std::thread script;
    rt::RunOptions options;
    options.on_handler = [&](rt::HostDrivenApplication& a) {
      app = &a;
      // The script needs its own thread: it sleeps and waits for UI-thread jobs, which would stall
      // the loop if done inside the handler.
      script = std::thread([&] {
        while (!on_ui(app, [](auto& a) { return a.first_frame_shown; }))
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto f0 = on_ui(app, [](auto& a) { return a.frames_presented; });
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto f1 = on_ui(app, [](auto& a) { return a.frames_presented; });
        // Taken after the second count, so it includes any overrun of the sleep.
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        frames = static_cast<double>(f1 - f0);
        rt::native_window_request({0, 0, 0, 0});
      });
    };
    daxo::Status st = rt::run_host_application(std::make_unique<AnimatingHost>(), options);
    // The join comes before frames and wall are read, as the script writes both. It also has to
    // happen before the thread object is destroyed, which would otherwise end the process. If the
    // loop failed before calling the handler, there is no thread to join.
    if (script.joinable()) script.join();
    if (!st.ok()) state.SkipWithError(st.error().to_string().c_str());
    // Reports only the measured window as the iteration's time, leaving out start-up, the settling
    // pause and shutdown. This works together with UseManualTime in the registration.
    state.SetIterationTime(wall);
    state.counters["fps"] = frames / wall;
    // 59 frames in 2 s are 29.5 fps, which gives 0.983.
    state.counters["rate_over_cap"] = frames / wall / 30.0;
  }
}
BENCHMARK(BM_PacedContinuousDemand)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
