// The settings pages' per-frame work: the linked devices page with 50
// devices (a cold build, a quiet frame, one changed device; counters give
// the quiet frame's rebuilds and text measurements, which must stay 0), and
// the host's idle probe `calendar_settings_reload_needed` (allocations per
// call, counted by a replaced operator new in this program, and time against
// the same number of uncontended mutex lock+unlock pairs: three).
// Targets (measured at load 23 on four cores): the quiet frame at most 2 % of
// the cold build with no rebuild and no text measured (2.9 against 315 us, 0.9
// %); one changed device at most 0.15 of the cold build (its row alone; 28 us,
// 0.09); the reload probe allocates nothing and takes at most twice the three
// bare lock pairs (12.2 against 9.9 ns, 1.23).
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>

#include "pages/settings_page.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/containers.hpp"

#include "alloc_counter.hpp"

namespace {

using namespace daxo_app_shared;
namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;

pages::SettingsPageContext context_with_devices(std::size_t n) {
  (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
  pages::SettingsPageContext ctx;
  host::AccountSnapshot s;
  for (std::size_t i = 0; i < n; ++i) {
    zrcore::AccountDevice d;
    d.device_id = "device-" + std::to_string(i);
    d.device_label = "Device number " + std::to_string(i);
    d.device_type = i % 2 ? "Phone" : "Desktop";
    d.device_os = i % 3 ? "Android 14" : "Ubuntu 24.04";
    d.device_state = i % 5 ? "active" : "blocked";
    d.app_version = "1.4.2";
    d.last_seen_at_ms = 1'700'000'000'000 + static_cast<std::int64_t>(i) * 60'000;
    d.active_session_count = 1;
    s.devices.push_back(std::move(d));
  }
  ctx.pages.account->set(host::AccountSettingsState{"ann@example.com", s, true, false, false});
  return ctx;
}

struct Page {
  qc::Controller c{qc::ViewportMetrics{800, 4000, 1}};
  qc::WidgetId list = 0;
  Page() {
    ov::FlexRecord r;
    r.vertical = true;
    r.spacing = 8;
    list = qc::controller_insert_widget(c, std::nullopt, qc::LayoutRect{{400, 2000}, {800, 4000}}, {},
                                        std::make_unique<ov::QuorrelColumn>(r));
  }
};

void BM_LinkedDevicesColdBuild(benchmark::State& state) {
  pages::SettingsPageContext ctx = context_with_devices(50);
  for (auto _ : state) {
    state.PauseTiming();
    auto page = std::make_unique<Page>();
    state.ResumeTiming();
    pages::build_linked_devices_page(ctx, page->c, page->list, 560);
    state.PauseTiming();
    page.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LinkedDevicesColdBuild)->Unit(benchmark::kMicrosecond);

void BM_LinkedDevicesQuietFrame(benchmark::State& state) {
  pages::SettingsPageContext ctx = context_with_devices(50);
  Page page;
  pages::build_linked_devices_page(ctx, page.c, page.list, 560);
  const auto before = ctx.devices_page->get();
  for (auto _ : state) pages::build_linked_devices_page(ctx, page.c, page.list, 560);
  const auto after = ctx.devices_page->get();
  state.counters["rebuilds"] = static_cast<double>(after.rebuilds - before.rebuilds);
  state.counters["measurements"] = static_cast<double>(after.measurements - before.measurements);
}
BENCHMARK(BM_LinkedDevicesQuietFrame)->Unit(benchmark::kMicrosecond);

void BM_LinkedDevicesOneChanged(benchmark::State& state) {
  pages::SettingsPageContext ctx = context_with_devices(50);
  Page page;
  pages::build_linked_devices_page(ctx, page.c, page.list, 560);
  std::int64_t seen = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::lock_guard guard(ctx.pages.account->lock);
      ctx.pages.account->value.snapshot->devices[25].last_seen_at_ms = ++seen * 60'000;
    }
    state.ResumeTiming();
    pages::build_linked_devices_page(ctx, page.c, page.list, 560);
  }
}
BENCHMARK(BM_LinkedDevicesOneChanged)->Unit(benchmark::kMicrosecond);

void BM_ReloadNeededProbe(benchmark::State& state) {
  pages::SettingsPageContext ctx;
  const std::uint64_t allocations = daxo::bench::thread_allocations_so_far();
  std::uint64_t calls = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pages::calendar_settings_reload_needed(ctx));
    ++calls;
  }
  state.counters["allocations_per_call"] =
      static_cast<double>(daxo::bench::thread_allocations_so_far() - allocations) / static_cast<double>(calls);
}
BENCHMARK(BM_ReloadNeededProbe);

void BM_ThreeMutexPairs(benchmark::State& state) {
  std::mutex a, b, c;
  for (auto _ : state) {
    a.lock();
    a.unlock();
    b.lock();
    b.unlock();
    c.lock();
    c.unlock();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ThreeMutexPairs);

}  // namespace

BENCHMARK_MAIN();
