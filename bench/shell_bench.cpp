// The shell frame: a full view build (mount, first route, layout and
// compose) against a quiet routed frame on the month page, a mid-slide frame
// (panel step, placement, compose) against a full layout and compose, and a
// routed frame after a 1-pixel resize against the view build.
#include <benchmark/benchmark.h>

#include "quorrel_controller/input.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "shell/shell.hpp"

namespace {

using namespace daxo_app_shared;
using namespace daxo_app_shared::shell;
namespace qc = daxo::quorrel_controller;

struct Rig {
  std::shared_ptr<ShellView> view;
  ShellHandle shell = shell_state_new();
  std::unique_ptr<qc::Controller> c;
  Rig() {
    (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
    ShellPorts ports;
    ports.clock = [] { return Instant{100, 0}; };
    ports.language = [] { return AppLanguage::En; };
    ports.signed_in = [] { return false; };
    ports.account_has_no_calendars = [] { return false; };
    ports.ready_user_key = [] { return std::optional<std::string>(); };
    ports.secure_read = [] { return SecureRead(); };
    view = std::make_shared<ShellView>(ports, host::page_states_new(qcal::CalendarStore{}));
    std::lock_guard g(shell->lock);
    shell->state.page = ShellPage::CalendarMonth;
  }
  void build() {
    c = std::make_unique<qc::Controller>(qc::ViewportMetrics{1280, 800, 1});
    view->drop_shell_view_state();
    view->build_shell_view(*c, shell, {}, 0, 1);
    frame(true);
  }
  void frame(bool changed = false) {
    view->route_shell_frame(*c, shell, {c->metrics.width_px, c->metrics.height_px, 1}, changed);
    // As the window loop does: layout only when asked, compose only what changed.
    if (c->needs_layout) qc::controller_flush_layout(*c);
    benchmark::DoNotOptimize(qc::controller_scene_compose(*c));
  }
};

void BM_ShellViewBuild(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) rig.build();
}
BENCHMARK(BM_ShellViewBuild)->Unit(benchmark::kMicrosecond);

void BM_QuietRoutedFrame(benchmark::State& state) {
  Rig rig;
  rig.build();
  for (int i = 0; i < 3; ++i) rig.frame();
  for (auto _ : state) rig.frame();
}
BENCHMARK(BM_QuietRoutedFrame)->Unit(benchmark::kMicrosecond);

// A settled frame that may carry changes: the month page's checks (store
// generation, theme, taps, commands) run and find nothing to do.
void BM_QuietRoutedFrameWithChecks(benchmark::State& state) {
  Rig rig;
  rig.build();
  for (int i = 0; i < 3; ++i) rig.frame(true);
  for (auto _ : state) rig.frame(true);
}
BENCHMARK(BM_QuietRoutedFrameWithChecks)->Unit(benchmark::kMicrosecond);

void BM_MidSlideFrame(benchmark::State& state) {
  Rig rig;
  {
    std::lock_guard g(rig.shell->lock);
    shell_drawer_open(rig.shell->state, DrawerEdge::Left, DrawerContent::AppMenu, false, Instant{100, 0});
  }
  rig.build();
  for (int i = 0; i < 3; ++i) rig.frame();
  float p = 0;
  for (auto _ : state) {
    p = p >= 0.95f ? 0.05f : p + 0.05f;
    ShellState copy = shell_state_copy(*rig.shell);
    copy.drawer_progress = p;
    rig.view->sync_shell_widgets(*rig.c, copy, {1280, 800, 1});
    if (rig.c->needs_layout) qc::controller_flush_layout(*rig.c);
    benchmark::DoNotOptimize(qc::controller_scene_compose(*rig.c));
  }
}
BENCHMARK(BM_MidSlideFrame)->Unit(benchmark::kMicrosecond);

void BM_FullLayoutAndCompose(benchmark::State& state) {
  Rig rig;
  {
    std::lock_guard g(rig.shell->lock);
    shell_drawer_open(rig.shell->state, DrawerEdge::Left, DrawerContent::AppMenu, false, Instant{100, 0});
  }
  rig.build();
  for (auto _ : state) {
    qc::controller_invalidate_all(*rig.c, 4);
    qc::controller_flush_layout(*rig.c);
    benchmark::DoNotOptimize(qc::controller_scene_compose(*rig.c));
  }
}
BENCHMARK(BM_FullLayoutAndCompose)->Unit(benchmark::kMicrosecond);

void BM_RoutedFrameAfterResize(benchmark::State& state) {
  Rig rig;
  rig.build();
  bool wide = false;
  for (auto _ : state) {
    wide = !wide;
    qc::controller_set_display_scale(*rig.c, qc::ViewportMetrics{wide ? 1281.0f : 1280.0f, 800, 1});
    rig.frame();
  }
}
BENCHMARK(BM_RoutedFrameAfterResize)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
