// Speed ratios of the widget controller, each measured within one run:
//  - layout + compose per node at 10,000 nodes vs at 1,000 (wide and deep trees);
//  - a virtualised list frame (scroll, row job, publish, compose) vs a full rebuild;
//  - a translation-only frame vs a full rebuild, and a frame with nothing dirty;
//  - 1,000 single-row removals vs one full rebuild.
// Targets (`target_max` counters; measured at load 21 on four cores): layout
// and compose per node at 10,000 nodes at most twice the time at 1,000 (linear
// work; 0.93); the virtualised list frame at most 0.1 of a full rebuild (it
// lays out and composes the few rows that moved; 0.043 and 0.046); the
// translation-only frame at most 0.05 and the frame with nothing dirty at most
// 0.01 of a full rebuild (5.5e-5 and 7.1e-5); 1,000 single-row removals at most
// one full rebuild of the same 10,000-node tree (each removal detaches five
// nodes, closes the store's gap and marks one parent, far less than laying out
// and composing every node; 0.57).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "controller_fixtures.hpp"

namespace daxo::quorrel_controller {
namespace {

constexpr ViewportMetrics kMetrics{1920, 1080, 1};
constexpr std::array<float, 4> kClear{1, 1, 1, 1};

using bench_fixtures::Clock;
using bench_fixtures::Leaf;
using bench_fixtures::mark_everything;
using bench_fixtures::seconds_since;
using bench_fixtures::Stack;

// A list that keeps about 60 rows mounted: every scroll it removes k rows at
// the top and mounts k new rows at the bottom through its controller job.
struct VirtualList : Stack {
  std::string_view type_name() const override { return "bench::VirtualList"; }
  bool is_scroll_container() const override { return true; }
  bool apply_scroll(const ViewportMetrics&, float d) override {
    request = ScrollRequest{std::nullopt, {0, d}};
    if (churn > 0) {
      const int k = churn;
      job = [k](Controller& c, WidgetId self) {
        const std::vector<WidgetId> rows = controller_copy_child_ids(c, self);
        for (int i = 0; i < k && i < static_cast<int>(rows.size()); ++i) controller_remove_widget(c, rows[i]);
        for (int i = 0; i < k; ++i) {
          controller_insert_widget(c, self, {{0, 0}, {0.5f, 0.02f}}, {}, std::make_unique<Leaf>());
        }
      };
    }
    return true;
  }
  std::optional<ScrollRequest> take_scroll_request() override { return std::exchange(request, std::nullopt); }
  std::optional<ControllerJob> take_controller_job() override {
    auto j = std::move(job);
    job.reset();
    return j;
  }
  int churn = 0;
  std::optional<ScrollRequest> request;
  std::optional<ControllerJob> job;
};

double full_rebuild(Controller& c) {
  mark_everything(c);
  const auto t = Clock::now();
  PublishedFrame out;
  publish_scene(out, nullptr, c, monotonic_now(), kClear);
  benchmark::DoNotOptimize(out.batches);
  return seconds_since(t);
}

// A tree at least 30 levels deep whose levels fan out until `n` nodes exist.
WidgetId build_tree(Controller& c, int n) {
  const WidgetId root =
      controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<Stack>());
  int count = 1;
  std::vector<WidgetId> level{root};
  for (int depth = 0; count < n; ++depth) {
    std::vector<WidgetId> next;
    const int fan = depth < 30 ? 1 : 4;
    for (WidgetId p : level) {
      for (int i = 0; i < fan && count < n; ++i, ++count) {
        next.push_back(controller_insert_widget(c, p, {{0, 0}, {1, 1}}, {}, std::make_unique<Stack>()));
      }
      if (depth < 30) {  // a wide side branch at every deep level
        for (int i = 0; i < 3 && count < n; ++i, ++count) {
          controller_insert_widget(c, p, {{0, 0}, {1, 1}}, {}, std::make_unique<Leaf>());
        }
      }
    }
    level = std::move(next);
    if (level.empty()) break;
  }
  return root;
}

void BM_LayoutComposeScaling(benchmark::State& state) {
  double small = 0, large = 0;
  for (auto _ : state) {
    Controller c1(kMetrics), c2(kMetrics);
    build_tree(c1, 1000);
    build_tree(c2, 10000);
    full_rebuild(c1);
    full_rebuild(c2);
    double s1 = 1e9, s2 = 1e9;
    for (int i = 0; i < 5; ++i) {
      s1 = std::min(s1, full_rebuild(c1));
      s2 = std::min(s2, full_rebuild(c2));
    }
    small = s1 / static_cast<double>(c1.nodes.size());
    large = s2 / static_cast<double>(c2.nodes.size());
  }
  state.counters["ns_per_node_1k"] = small * 1e9;
  state.counters["ns_per_node_10k"] = large * 1e9;
  state.counters["ratio"] = large / small;
  state.counters["target_max"] = 2.0;
}
BENCHMARK(BM_LayoutComposeScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

struct Page {
  Controller c{kMetrics};
  WidgetId root = 0, list = 0;
  VirtualList* list_widget = nullptr;
  explicit Page(int total) {
    root = controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<Stack>());
    auto lw = std::make_unique<VirtualList>();
    list_widget = lw.get();
    const WidgetId column =
        controller_insert_widget(c, root, {{0, 0}, {1, 1}}, {}, std::make_unique<Stack>());
    list = controller_insert_widget(c, root, {{0, 0}, {1, 1}}, {}, std::move(lw));
    for (int i = 0; i < 60; ++i)
      controller_insert_widget(c, list, {{0, 0}, {0.5f, 0.02f}}, {}, std::make_unique<Leaf>());
    int count = static_cast<int>(c.nodes.size());
    std::vector<WidgetId> groups;
    while (count < total) {
      const WidgetId g = controller_insert_widget(c, column, {{0, 0}, {1, 1}}, {}, std::make_unique<Stack>());
      ++count;
      for (int i = 0; i < 9 && count < total; ++i, ++count) {
        controller_insert_widget(c, g, {{0, 0}, {1, 1}}, {}, std::make_unique<Leaf>());
      }
    }
    PublishedFrame out;
    publish_scene(out, nullptr, c, monotonic_now(), kClear);
    prev = out;
  }
  double frame(float delta) {
    const auto t = Clock::now();
    controller_scroll_by(c, list, delta);
    const double scrolled = seconds_since(t);
    PublishedFrame out;
    publish_scene(out, &prev, c, monotonic_now(), kClear);
    prev = out;
    const double total = seconds_since(t);
    if (total < best_total) {
      best_total = total;
      best_scroll = scrolled;
    }
    return total;
  }
  PublishedFrame prev;
  double best_total = 1e9, best_scroll = 0;
};

void BM_VirtualListFrame(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  double frame = 0, rebuild = 0, scroll_part = 0;
  for (auto _ : state) {
    Page page(5000);
    page.list_widget->churn = k;
    double best = 1e9;
    for (int i = 0; i < 50; ++i) best = std::min(best, page.frame(1.0f / 512));
    double full = 1e9;
    for (int i = 0; i < 5; ++i) full = std::min(full, full_rebuild(page.c));
    frame = best;
    scroll_part = page.best_scroll;
    rebuild = full;
  }
  state.counters["frame_us"] = frame * 1e6;
  state.counters["scroll_part_us"] = scroll_part * 1e6;
  state.counters["rebuild_us"] = rebuild * 1e6;
  state.counters["ratio"] = frame / rebuild;
  state.counters["target_max"] = 0.10;
}
BENCHMARK(BM_VirtualListFrame)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TranslationOnlyFrame(benchmark::State& state) {
  double frame = 0, idle = 0, rebuild = 0;
  for (auto _ : state) {
    Page page(5000);
    double best = 1e9, best_idle = 1e9;
    for (int i = 0; i < 100; ++i) best = std::min(best, page.frame(1.0f / 512));
    for (int i = 0; i < 100; ++i) {
      const auto t = Clock::now();
      PublishedFrame out;
      publish_scene(out, &page.prev, page.c, monotonic_now(), kClear);
      page.prev = out;
      best_idle = std::min(best_idle, seconds_since(t));
    }
    double full = 1e9;
    for (int i = 0; i < 5; ++i) full = std::min(full, full_rebuild(page.c));
    frame = best;
    idle = best_idle;
    rebuild = full;
  }
  state.counters["translate_ratio"] = frame / rebuild;
  state.counters["translate_target_max"] = 0.05;
  state.counters["idle_ratio"] = idle / rebuild;
  state.counters["idle_target_max"] = 0.01;
}
BENCHMARK(BM_TranslationOnlyFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RowRemovals(benchmark::State& state) {
  double removals = 0, rebuild = 0;
  for (auto _ : state) {
    Controller c(kMetrics);
    const WidgetId root =
        controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<Stack>());
    std::vector<WidgetId> rows;
    while (c.nodes.size() < 10000) {
      const WidgetId row = controller_insert_widget(c, root, {{0, 0}, {1, 1}}, {}, std::make_unique<Stack>());
      rows.push_back(row);
      for (int i = 0; i < 4; ++i)
        controller_insert_widget(c, row, {{0, 0}, {1, 1}}, {}, std::make_unique<Leaf>());
    }
    double full = 1e9;
    for (int i = 0; i < 3; ++i) full = std::min(full, full_rebuild(c));
    const auto t = Clock::now();
    for (int i = 0; i < 1000; ++i) controller_remove_widget(c, rows[static_cast<std::size_t>(i) * 2]);
    removals = seconds_since(t);
    rebuild = full;
  }
  state.counters["removals_ms"] = removals * 1e3;
  state.counters["rebuild_ms"] = rebuild * 1e3;
  state.counters["ratio"] = removals / rebuild;
  state.counters["target_max"] = 1.0;
}
BENCHMARK(BM_RowRemovals)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace daxo::quorrel_controller

BENCHMARK_MAIN();
