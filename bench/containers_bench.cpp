// Speed ratios of the container widgets, each measured within one run:
//  - a tab view sliding between two pages of 500 widgets: one slide frame
//    (animation step, layout, compose, publish decision) vs the first full
//    layout and compose of the same tree;
//  - a grid: layout time per child at 10,000 children vs at 1,000, for the
//    grid's own placement pass and for the controller's whole layout flush of
//    the grid and its children; a scroll step vs a full grid layout;
//  - the drop-down list dialog's filter over 10,000 rows vs a bare substring
//    scan over the same prepared keys.
// Targets (`target_max` counters; measured at load 21 on four cores): the
// median slide frame at most 0.1 of the first full layout (the pages move, none
// is laid out or painted again; 0.049, the worst frame 0.13); the grid's time
// per child at 10,000 children at most 1.2 times at 1,000 (a linear pass; 0.85,
// its own placement 0.96); a grid scroll step at most 0.1 of a full grid layout
// (0.06); the list dialog's filter at most 1.5 times the bare substring scan
// over the same prepared keys (1.03).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "controller_fixtures.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/dropdown/list_dialog.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"

namespace daxo::quorrel_widgets {
namespace {

namespace qc = quorrel_controller;
using qc::Controller;
using qc::WidgetId;

constexpr qc::ViewportMetrics kMetrics{1920, 1080, 1};
constexpr std::array<float, 4> kClear{1, 1, 1, 1};

using bench_fixtures::Clock;
using bench_fixtures::Leaf;
using bench_fixtures::mark_everything;
using bench_fixtures::seconds_since;
using bench_fixtures::Stack;

// Layout and compose of the whole tree, published without a previous frame.
double full_layout_compose(Controller& c, qc::PublishedFrame& out) {
  mark_everything(c);
  const auto t = Clock::now();
  qc::controller_flush_layout(c);
  qc::publish_scene(out, nullptr, c, qc::monotonic_now(), kClear);
  benchmark::DoNotOptimize(out.batches);
  return seconds_since(t);
}

// A page of `n` widgets: a stack of groups, each a stack of nine leaves.
void mount_page(Controller& c, WidgetId page, int n) {
  int count = 1;
  while (count < n) {
    const WidgetId g = qc::controller_insert_widget(c, page, {{0, 0}, {1, 1}}, {}, std::make_unique<Stack>());
    ++count;
    for (int i = 0; i < 9 && count < n; ++i, ++count)
      qc::controller_insert_widget(c, g, {{0, 0}, {1, 1}}, {}, std::make_unique<Leaf>());
  }
}

void BM_TabViewSlideFrame(benchmark::State& state) {
  double first = 0, rebuild = 0, median_frame = 0, worst_frame = 0, median_layout = 0;
  std::uint64_t slide_paints = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    ManualClock clock;
    Controller c(kMetrics);
    const WidgetId root =
        qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<Stack>());
    auto tv = std::make_unique<quorrel_tab_view::QuorrelTabView>(clock.clock());
    tv->with_tab("Week").with_tab("Month");
    // Pages stand beside each other at the content area's size, clipped to
    // the tab view, as the application lays them out.
    tv->pages_beside = true;
    auto* view = tv.get();
    const LayoutRect frame{{0, 0}, {2, 2}};
    qc::LayoutParams clip;
    clip.clip = true;
    const WidgetId tab_view = qc::controller_insert_widget(c, root, frame, clip, std::move(tv));
    for (std::size_t i = 0; i < 2; ++i) {
      const WidgetId page =
          qc::controller_insert_widget(c, tab_view, {{0, 0}, {1, 1}}, {}, std::make_unique<Stack>());
      mount_page(c, page, 500);
      (*view->pages.borrow_mut())[i] = page;
    }
    qc::PublishedFrame prev;
    first = full_layout_compose(c, prev);
    rebuild = 1e9;
    for (int i = 0; i < 5; ++i) rebuild = std::min(rebuild, full_layout_compose(c, prev));
    // A tap on the second tab starts the slide.
    const qc::Vec2 tab{0.5f, 1.0f - 20.0f * 2 / 1080};
    if (!qc::controller_activate_widget_at(c, tab_view, tab)) state.SkipWithError("the tab tap was not taken");
    qc::controller_take_layout_requests(c);
    std::vector<double> times, layouts;
    const std::uint64_t paints_before = bench_fixtures::fixture_paints;
    while (view->is_animating() && times.size() < 200) {
      clock.advance_nanos(8'333'333);
      const auto t = Clock::now();
      qc::controller_advance_frame(c, clock.now());
      qc::controller_take_layout_requests(c);
      qc::controller_flush_layout(c);
      layouts.push_back(seconds_since(t));
      qc::PublishedFrame out;
      qc::publish_scene(out, &prev, c, clock.now(), kClear);
      times.push_back(seconds_since(t));
      prev = std::move(out);
    }
    slide_paints = bench_fixtures::fixture_paints - paints_before;
    frames = times.size();
    std::sort(times.begin(), times.end());
    std::sort(layouts.begin(), layouts.end());
    median_frame = times.empty() ? 0 : times[times.size() / 2];
    median_layout = layouts.empty() ? 0 : layouts[layouts.size() / 2];
    worst_frame = times.empty() ? 0 : times.back();
  }
  state.counters["layout_part_median_us"] = median_layout * 1e6;
  state.counters["slide_frames"] = static_cast<double>(frames);
  state.counters["page_widget_paints_while_sliding"] = static_cast<double>(slide_paints);
  state.counters["frame_median_us"] = median_frame * 1e6;
  state.counters["frame_worst_us"] = worst_frame * 1e6;
  state.counters["first_full_us"] = first * 1e6;
  state.counters["warm_full_us"] = rebuild * 1e6;
  state.counters["ratio_median"] = median_frame / first;
  state.counters["ratio_worst"] = worst_frame / first;
  state.counters["ratio_worst_vs_warm"] = worst_frame / rebuild;
  state.counters["target_max"] = 0.10;
}
BENCHMARK(BM_TabViewSlideFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

struct GridPage {
  Controller c{kMetrics};
  WidgetId grid = 0;
  explicit GridPage(int children) {
    const WidgetId root =
        qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<Stack>());
    auto g = std::make_unique<quorrel_grid::QuorrelGrid>(4);
    g->column_gap = 8;
    g->row_gap = 8;
    grid = qc::controller_insert_widget(c, root, {{0, 0}, {2, 2}}, {}, std::move(g));
    for (int i = 0; i < children; ++i)
      qc::controller_insert_widget(c, grid, {{0, 0}, {0.2f, 48.0f * 2 / 1080}}, {}, std::make_unique<Leaf>());
    qc::controller_flush_layout(c);
  }
  // The grid and every child laid out again.
  double full_layout() {
    for (qc::WidgetNode& n : c.nodes) n.layout_dirty = n.subtree_layout_dirty = true;
    c.needs_layout = true;
    const auto t = Clock::now();
    qc::controller_flush_layout(c);
    return seconds_since(t);
  }
  double scroll_step(float delta) {
    const auto t = Clock::now();
    qc::controller_scroll_by(c, grid, delta);
    qc::controller_flush_layout(c);
    return seconds_since(t);
  }
};

// The grid's own placement pass (columns, rows, alignment, scroll bounds and
// visible range) over `n` prepared layout items, best of several runs.
double grid_placement(int n) {
  quorrel_grid::QuorrelGrid g(4);
  g.column_gap = 8;
  g.row_gap = 8;
  g.visible_range_cell = std::make_shared<quorrel_grid::VisibleRangeCell>();
  std::vector<qc::LayoutItem> items(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].id = i + 1;
    items[i].visible = true;
    items[i].assigned_frame = {{0, 0}, {0.2f, 48.0f * 2 / 1080}};
  }
  const LayoutRect frame{{0, 0}, {2, 2}};
  double best = 1e9;
  for (int k = 0; k < 20; ++k) {
    const auto t = Clock::now();
    auto placed = g.layout_children(frame, items, kMetrics);
    best = std::min(best, seconds_since(t));
    benchmark::DoNotOptimize(placed);
  }
  return best;
}

void BM_GridLayoutAndScroll(benchmark::State& state) {
  double per_child_1k = 0, per_child_10k = 0, full_10k = 0, step_10k = 0, own_1k = 0, own_10k = 0;
  for (auto _ : state) {
    own_1k = grid_placement(1000) / 1000;
    own_10k = grid_placement(10000) / 10000;
    GridPage small(1000), large(10000);
    double s = 1e9, l = 1e9;
    for (int i = 0; i < 7; ++i) {
      s = std::min(s, small.full_layout());
      l = std::min(l, large.full_layout());
    }
    per_child_1k = s / 1000;
    per_child_10k = l / 10000;
    full_10k = l;
    // Scroll steps down and back so that the grid never reaches its end.
    double best = 1e9;
    for (int i = 0; i < 100; ++i) best = std::min(best, large.scroll_step(i % 2 == 0 ? 0.05f : -0.05f));
    step_10k = best;
  }
  state.counters["placement_per_child_1k_ns"] = own_1k * 1e9;
  state.counters["placement_per_child_10k_ns"] = own_10k * 1e9;
  state.counters["placement_scaling_ratio"] = own_10k / own_1k;
  state.counters["per_child_1k_ns"] = per_child_1k * 1e9;
  state.counters["per_child_10k_ns"] = per_child_10k * 1e9;
  state.counters["scaling_ratio"] = per_child_10k / per_child_1k;
  state.counters["scaling_target_max"] = 1.2;
  state.counters["full_10k_us"] = full_10k * 1e6;
  state.counters["scroll_step_10k_us"] = step_10k * 1e6;
  state.counters["scroll_ratio"] = step_10k / full_10k;
  state.counters["scroll_target_max"] = 0.10;
}
BENCHMARK(BM_GridLayoutAndScroll)->Iterations(1)->Unit(benchmark::kMillisecond);

std::vector<quorrel_dropdown::DropdownItem> city_items(int n) {
  static const char* const kWords[] = {"Berlin", "Übersee", "Hamburg", "München", "Köln", "Bern", "Straße",
                                       "Κέρκυρα", "Москва", "Lisboa"};
  std::vector<quorrel_dropdown::DropdownItem> items;
  for (int i = 0; i < n; ++i) {
    quorrel_dropdown::DropdownItem it;
    it.value = std::to_string(i);
    it.label = std::string(kWords[i % 10]) + " " + kWords[(i / 10) % 10] + " " + std::to_string(i);
    items.push_back(std::move(it));
  }
  return items;
}

void BM_ListDialogFilter(benchmark::State& state) {
  double filter = 0, bare = 0;
  std::size_t kept = 0;
  for (auto _ : state) {
    const auto model = quorrel_dropdown::list_dialog_model(city_items(10000), -1, "Search");
    const std::string prepared = "ber";
    double f = 1e9, b = 1e9;
    for (int i = 0; i < 50; ++i) {
      auto t = Clock::now();
      const auto rows = quorrel_dropdown::list_dialog_filter(*model, "  bEr  ");
      f = std::min(f, seconds_since(t));
      kept = rows.size();
      benchmark::DoNotOptimize(rows.data());
      t = Clock::now();
      std::vector<std::size_t> out;
      for (std::size_t r = 0; r < model->keys.size(); ++r)
        if (model->keys[r].find(prepared) != std::string::npos) out.push_back(r);
      b = std::min(b, seconds_since(t));
      benchmark::DoNotOptimize(out.data());
      if (out.size() != kept) state.SkipWithError("the filter and the bare scan disagree");
    }
    filter = f;
    bare = b;
  }
  state.counters["rows_kept"] = static_cast<double>(kept);
  state.counters["filter_us"] = filter * 1e6;
  state.counters["bare_scan_us"] = bare * 1e6;
  state.counters["ratio"] = filter / bare;
  state.counters["target_max"] = 1.5;
}
BENCHMARK(BM_ListDialogFilter)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace daxo::quorrel_widgets

BENCHMARK_MAIN();
