// Overlay runtime benchmarks; compare the pairs within one run:
//  - BM_IdlePass (no overlays, empty queues) against BM_MutexPairs, the same
//    number of uncontended lock/unlock pairs as the idle pass takes (3:
//    selection claim, runtime, completion queue):
//    target at most 2x.
//  - BM_SteadyPass/5 and /50: time per open overlay (counter "per_overlay")
//    with dialogs, eight-row menus and popups open: 50 at most 1.5x of 5.
//  - BM_CloseFromThreads (8 threads x 10,000 overlay_close while the main
//    thread runs passes) against BM_DequeFromThreads (8 threads pushing equal
//    payloads into a mutex-guarded vector that the main thread drains):
//    target at most 1.5x.
#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_overlay/runtime/surfaces.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

using namespace daxo::quorrel_overlay::runtime;
namespace qc = daxo::quorrel_controller;
namespace loop = daxo::quorrel_app::runtime;

namespace {

constexpr ViewportMetrics kVm{1280, 800, 1};

void BM_IdlePass(benchmark::State& state) {
  OverlayHandles h = app_runtime_new();
  qc::Controller c(kVm);
  for (auto _ : state) overlay_runtime_frame_pass(h, c);
}
BENCHMARK(BM_IdlePass);

void BM_MutexPairs(benchmark::State& state) {
  std::mutex m[3];
  for (auto _ : state) {
    for (auto& mu : m) {
      mu.lock();
      mu.unlock();
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MutexPairs);

OverlaySpec spec_at(float x, float y, std::uint8_t kind) {
  OverlaySpec s;
  s.placement = Placement::rect({x, y}, {200, 160});
  s.surface_kind = kind;
  s.surface_style.fill = {1, 1, 1, 1};
  s.content_insets = {8, 8, 8, 8};
  return s;
}

void BM_SteadyPass(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  OverlayHandles h = app_runtime_new();
  qc::Controller c(kVm);
  for (int i = 0; i < n; ++i) {
    const float x = static_cast<float>(i % 10) * 40 - 200, y = static_cast<float>(i / 10) * 30 - 150;
    switch (i % 3) {
      case 0: {  // a dialog: title, message and two buttons as rows of a body
        DialogOptions o;
        o.content = DialogBodyBuilder([](DialogContext& ctx) -> DialogRefresher {
          for (const char* t : {"Title", "A message", "Cancel", "OK"}) {
            const WidgetId id = qc::controller_insert_widget(
                ctx.controller, ctx.body, {{0, 0}, {0.1f, 0.05f}}, {},
                std::make_unique<daxo::quorrel_widgets::quorrel_text::QuorrelText>(t));
            dialog_push_focus(ctx, id);
          }
          return nullptr;
        });
        overlay_open(h, spec_at(x, y, kSurfaceDialog), std::move(o));
        break;
      }
      case 1: {  // an eight-row menu
        MenuSpec m;
        for (int r = 0; r < 8; ++r) {
          MenuActionRow row;
          row.label = "Row " + std::to_string(r);
          m.items.emplace_back(row);
        }
        overlay_open_menu(h, spec_at(x, y, kSurfaceContextMenu), std::move(m));
        break;
      }
      default:
        overlay_open_popup(h, spec_at(x, y, kSurfaceStyled), [](PopupBuildContext& ctx) -> OverlayFrameHook {
          qc::controller_insert_widget(ctx.controller, ctx.content, {{0, 0}, ctx.content_frame.size}, {},
                                       std::make_unique<QuorrelContainer>());
          return nullptr;
        });
        break;
    }
  }
  overlay_runtime_frame_pass(h, c);
  qc::controller_flush_layout(c);
  for (auto _ : state) overlay_runtime_frame_pass(h, c);
  state.counters["per_overlay"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate |
                                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_SteadyPass)->Arg(5)->Arg(50);

constexpr int kThreads = 8, kPerThread = 10'000;

// The UI loop's wake channel, as the window shell installs it; the main
// thread plays the loop: it takes the wake events and clears the pending flag
// before each pass.
struct WakeLoop {
  WakeLoop() {
    loop::runtime_event_proxy_init_once();
    auto [sender, receiver] = loop::make_runtime_event_channel([] {});
    rx.emplace(std::move(receiver));
    loop::runtime_event_proxy_install(sender);
  }
  ~WakeLoop() { loop::runtime_event_proxy_install(std::nullopt); }
  void take() {
    while (rx->try_recv()) {
    }
    loop::clear_wake_pending();
  }
  std::optional<loop::RuntimeEventReceiver> rx;
};

void BM_CloseFromThreads(benchmark::State& state) {
  WakeLoop wake;
  for (auto _ : state) {
    OverlayHandles h = app_runtime_new();
    qc::Controller c(kVm);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int k = 0; k < kPerThread; ++k) overlay_close(h, static_cast<OverlayId>(k + 1));
        done.fetch_add(1);
      });
    }
    while (done.load() < kThreads) {
      wake.take();
      overlay_runtime_frame_pass(h, c);
    }
    for (auto& th : threads) th.join();
    wake.take();
    overlay_runtime_frame_pass(h, c);
  }
}
BENCHMARK(BM_CloseFromThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DequeFromThreads(benchmark::State& state) {
  // A payload of a queued command's size.
  struct Payload {
    std::uint64_t id;
    unsigned char rest[sizeof(OverlayCommand) - sizeof(std::uint64_t)];
  };
  for (auto _ : state) {
    std::mutex m;
    std::vector<Payload> q;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int k = 0; k < kPerThread; ++k) {
          std::lock_guard g(m);
          q.push_back({static_cast<std::uint64_t>(k + 1), {}});
        }
        done.fetch_add(1);
      });
    }
    auto drain = [&] {
      std::vector<Payload> taken;
      {
        std::lock_guard g(m);
        taken.swap(q);
      }
      benchmark::DoNotOptimize(taken.size());
    };
    while (done.load() < kThreads) drain();
    for (auto& th : threads) th.join();
    drain();
  }
}
BENCHMARK(BM_DequeFromThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
