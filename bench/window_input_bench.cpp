// 10,000 pointer moves through the window runtime's dispatch (cursor, hover
// dispatch, routing) on a 5,000-node tree, against the bare calls it makes:
// the hit test with the widget's cursor_at and controller_dispatch_pointer_move.
// The dispatch should stay within 1.3x the bare calls. The same for 10,000
// moves of one finger (the touch pass: drag decision, the same move pass,
// long-tap poll) against the same bare calls.
#include <benchmark/benchmark.h>

#include "quorrel_app/runtime/window_runtime/handler.hpp"
#include "quorrel_app/runtime/window_runtime/tests/runtime_fakes.hpp"
#include "quorrel_controller/input.hpp"

namespace rt = daxo::quorrel_app::runtime;
namespace qc = daxo::quorrel_controller;

namespace {

class Cell final : public qc::QuorrelWidget {
 public:
  qc::TypeId128 type_id() const override { return qc::widget_type_id<Cell>(); }
  std::string_view type_name() const override { return "bench::Cell"; }
  std::uint8_t cursor_at(qc::Vec2, const qc::LayoutRect&, const qc::ViewportMetrics&) override { return 1; }
  bool on_hover_move(qc::Vec2, const qc::LayoutRect&, const qc::ViewportMetrics&) override { return false; }
};

// 50 rows of 100 cells under one root (5,001 nodes).
void build(qc::Controller& c) {
  auto root = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<Cell>());
  for (int row = 0; row < 50; ++row) {
    for (int col = 0; col < 100; ++col) {
      qc::LayoutRect r{{-1.0f + 0.01f + col * 0.02f, 1.0f - 0.02f - row * 0.04f}, {0.02f, 0.04f}};
      qc::controller_add_child_widget(c, root, r, {}, std::make_unique<Cell>());
    }
  }
  qc::controller_flush_layout(c);
}

constexpr int kMoves = 10'000;

double px(int i) { return 3.0 + (i * 37) % 1594; }
double py(int i) { return 3.0 + (i * 53) % 994; }

// A handler on a 1600 x 1000 fake window over the 5,001-node tree.
struct BenchApp {
  rt::testing::TestClock clock;
  rt::testing::FakeLoop loop;
  std::shared_ptr<rt::testing::WindowLog> window_log = std::make_shared<rt::testing::WindowLog>();
  std::unique_ptr<rt::HostDrivenApplication> app;

  BenchApp() {
    auto host = std::make_unique<rt::testing::ScriptHost>(std::make_shared<rt::testing::HostLog>());
    host->build = build;
    rt::RuntimeDeps deps;
    deps.now = clock.fn();
    deps.create_window = [this](const auto&) -> daxo::Result<std::shared_ptr<rt::RuntimeWindow>> {
      auto w = std::make_shared<rt::testing::FakeWindow>(window_log, 1);
      w->width = 1600;
      w->height = 1000;
      return std::shared_ptr<rt::RuntimeWindow>(w);
    };
    deps.create_executor = [](const auto&, qc::Controller&) -> daxo::Result<std::unique_ptr<rt::RenderExecutor>> {
      return std::unique_ptr<rt::RenderExecutor>(
          std::make_unique<rt::testing::FakeExecutor>(std::make_shared<rt::testing::ExecutorLog>()));
    };
    auto controller = std::make_unique<qc::Controller>(qc::ViewportMetrics{2, 2, 1});
    app = std::make_unique<rt::HostDrivenApplication>(std::move(host), std::move(controller),
                                                      rt::WindowRuntimeHandles{}, std::move(deps));
    app->on_resumed(loop);
  }
};

void BM_DispatchPointerMoves(benchmark::State& state) {
  BenchApp b;
  rt::WindowEvent ev;
  ev.kind = rt::WindowEventKind::CursorMoved;
  for (auto _ : state) {
    for (int i = 0; i < kMoves; ++i) {
      ev.x = px(i);
      ev.y = py(i);
      b.app->dispatch_window_event(b.loop, 1, ev);
    }
  }
  benchmark::DoNotOptimize(b.window_log->cursors.size());
}
BENCHMARK(BM_DispatchPointerMoves)->Unit(benchmark::kMillisecond);

// The bare calls of one move: the hit test with the widget's cursor, then
// the controller's move dispatch.
std::uint64_t bare_move(qc::Controller& c, double x, double y) {
  qc::Vec2 p{static_cast<float>(2.0 * x / 1600 - 1.0), static_cast<float>(1.0 - 2.0 * y / 1000)};
  std::uint64_t cursor = 0;
  if (auto hit = qc::controller_hit_test(c, c.roots.front(), p)) {
    const qc::WidgetNode* n = c.node(*hit);
    cursor = n->widget->cursor_at({p.x - n->frame.center.x, p.y - n->frame.center.y}, {{0, 0}, n->frame.size},
                                  c.metrics);
  }
  benchmark::DoNotOptimize(qc::controller_dispatch_pointer_move(c, p));
  return cursor;
}

void BM_BarePointerMoves(benchmark::State& state) {
  qc::Controller c(qc::ViewportMetrics{1600, 1000, 1});
  build(c);
  std::uint64_t cursors = 0;
  for (auto _ : state) {
    for (int i = 0; i < kMoves; ++i) cursors += bare_move(c, px(i), py(i));
  }
  benchmark::DoNotOptimize(cursors);
}
BENCHMARK(BM_BarePointerMoves)->Unit(benchmark::kMillisecond);

// One finger down, moved sideways (within 9 px vertically, so it stays a
// press and never scrolls), then lifted: the moves go through the touch pass.
void BM_DispatchTouchMoves(benchmark::State& state) {
  BenchApp b;
  rt::WindowEvent ev;
  ev.kind = rt::WindowEventKind::Touch;
  for (auto _ : state) {
    ev.touch_phase = rt::TouchPhase::Started;
    ev.x = px(0);
    ev.y = 500;
    b.app->dispatch_window_event(b.loop, 1, ev);
    ev.touch_phase = rt::TouchPhase::Moved;
    for (int i = 0; i < kMoves; ++i) {
      ev.x = px(i);
      ev.y = 500 + i % 9;
      b.app->dispatch_window_event(b.loop, 1, ev);
    }
    ev.touch_phase = rt::TouchPhase::Cancelled;
    b.app->dispatch_window_event(b.loop, 1, ev);
  }
  benchmark::DoNotOptimize(b.window_log->cursors.size());
}
BENCHMARK(BM_DispatchTouchMoves)->Unit(benchmark::kMillisecond);

// The bare calls of the touch moves above.
void BM_BareTouchMoves(benchmark::State& state) {
  qc::Controller c(qc::ViewportMetrics{1600, 1000, 1});
  build(c);
  std::uint64_t cursors = 0;
  for (auto _ : state) {
    for (int i = 0; i < kMoves; ++i) cursors += bare_move(c, px(i), 500 + i % 9);
  }
  benchmark::DoNotOptimize(cursors);
}
BENCHMARK(BM_BareTouchMoves)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
