// The window runtime once it has settled: over 2 s of wall time, the
// process's processor time (target: at most 0.5 %) and the loop turns
// (target: zero). Runs the real loop, so it needs a display (e.g. under
// xvfb-run). Argument 0: the empty-view host; 1: a focused text field with
// the input method on (run it under the window runtime's tests/with_ibus.sh
// for IBus). One loop per process: run one of them per process, e.g.
// --benchmark_filter=BM_IdleAfterSettle/1.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <future>
#include <thread>

#include "loop_bench_support.hpp"
#include "quorrel_app/native_services/ui_jobs.hpp"
#include "quorrel_app/runtime/window_runtime/run.hpp"
#include "quorrel_app/runtime/window_runtime/tests/runtime_fakes.hpp"
#include "quorrel_app/runtime/window_shell/event_loop.hpp"
#include "quorrel_controller/input.hpp"

namespace rt = daxo::quorrel_app::runtime;
namespace qc = daxo::quorrel_controller;

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

using daxo::bench::on_ui;

// A text field filling the window.
class Field final : public qc::QuorrelWidget {
 public:
  qc::TypeId128 type_id() const override { return qc::widget_type_id<Field>(); }
  std::string_view type_name() const override { return "bench::Field"; }
  bool accepts_focus() const override { return true; }
  bool accepts_text_input() const override { return true; }
  std::optional<qc::LayoutRect> ime_cursor_area(const qc::LayoutRect&, const qc::ViewportMetrics&) override {
    return qc::LayoutRect{{0, 0}, {0.01f, 0.1f}};
  }
};

std::unique_ptr<rt::Host> text_field_host() {
  auto host = std::make_unique<rt::testing::ScriptHost>(std::make_shared<rt::testing::HostLog>());
  host->build = [](qc::Controller& c) {
    qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<Field>());
  };
  return host;
}

bool g_loop_ran = false;

void BM_IdleAfterSettle(benchmark::State& state) {
  const bool text_field = state.range(0) == 1;
  for (auto _ : state) {
    if (g_loop_ran) {
      state.SkipWithError("one loop per process: select one case with --benchmark_filter");
      break;
    }
    g_loop_ran = true;
    double cpu = 0, turns = 0, wall = 0;
    bool ime_missing = false;
    daxo::Status st = daxo::bench::run_with_script(
        text_field ? text_field_host() : rt::make_empty_view_host(), [&](rt::HostDrivenApplication* app) {
          while (!on_ui(app, [](auto& a) { return a.first_frame_shown && !a.scene_changed; }))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          if (text_field) {
            // Focus the field: the input method is on with its cursor area.
            on_ui(app, [](auto& a) {
              qc::controller_focus_widget(*a.controller, a.controller->roots.front());
              a.update_input_method();
              return 0;
            });
            if (!on_ui(app, [](auto& a) { return a.ime_enabled && a.ime_area.has_value(); })) {
              ime_missing = true;
              rt::native_window_request({0, 0, 0, 0});
              return;
            }
            while (!on_ui(app, [](auto& a) { return !a.scene_changed; }))
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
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
    if (ime_missing) state.SkipWithError("the focused field did not turn the input method on");
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
    state.counters["loop_turns"] = turns;
  }
}
BENCHMARK(BM_IdleAfterSettle)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
