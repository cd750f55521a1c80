// The window runtime once it has settled: over 2 s of wall time, the
// process's processor time (target: at most 0.5 %) and the loop turns
// (target: zero). Runs the real loop with the empty-view host, so it needs a
// display (e.g. under xvfb-run). One loop per process: one iteration.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <future>
#include <thread>

#include "loop_bench_support.hpp"
#include "quorrel_app/native_services/ui_jobs.hpp"
#include "quorrel_app/runtime/window_runtime/run.hpp"
#include "quorrel_app/runtime/window_shell/event_loop.hpp"

namespace rt = daxo::quorrel_app::runtime;

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

using daxo::bench::on_ui;

void BM_IdleAfterSettle(benchmark::State& state) {
  for (auto _ : state) {
    double cpu = 0, turns = 0, wall = 0;
    daxo::Status st =
        daxo::bench::run_with_script(rt::make_empty_view_host(), [&](rt::HostDrivenApplication* app) {
          while (!on_ui(app, [](auto& a) { return a.first_frame_shown && !a.scene_changed; }))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          // Let the wake that the probe itself caused pass.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          const double cpu0 = cpu_seconds();
          const auto turns0 = rt::window_shell::event_loop_turns();
          const auto t0 = std::chrono::steady_clock::now();
          std::this_thread::sleep_for(std::chrono::seconds(2));
          wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          turns = static_cast<double>(rt::window_shell::event_loop_turns() - turns0);
          cpu = cpu_seconds() - cpu0;
          rt::native_window_request({0, 0, 0, 0});
        });
    if (!st.ok()) state.SkipWithError(st.error().to_string().c_str());
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
    state.counters["loop_turns"] = turns;
  }
}
BENCHMARK(BM_IdleAfterSettle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
