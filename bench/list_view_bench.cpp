// One scroll frame of a virtualised list view: `controller_scroll_by` by one
// row, the list's mount job, the publish decision and the scene compose (no
// GPU), in a 100,000-row list against a 100-row list at the same relative
// position (the middle), with uniform and with variable heights. The target
// is at most 1.5 times the 100-row time.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_controller/input.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"

namespace {

namespace qc = daxo::quorrel_controller;
namespace qw = daxo::quorrel_widgets;
namespace lv = daxo::quorrel_widgets::quorrel_list_view;

constexpr qc::ViewportMetrics kVm{480, 800, 1};

struct ListScene {
  qc::Controller c{kVm};
  qc::WidgetId list = 0;
  std::optional<lv::VirtualListRef> model;
  float row = 48.0f;

  ListScene(std::uint64_t rows, bool variable) {
    model = lv::virtual_list_new(rows, 40.0f, [](std::uint64_t i) {
      lv::VirtualListItem item;
      item.tile = qw::quorrel_list_tile::QuorrelListTile::make("Row " + std::to_string(i));
      item.key = i;
      return item;
    });
    auto w = std::make_unique<lv::QuorrelListView>();
    w->virtual_list = *model;
    w->handle = lv::list_view_handle_new();
    w->item_gap = 8;
    model->borrow_mut()->handle = *w->handle;
    if (variable) {
      std::vector<float> h(rows);
      for (std::uint64_t i = 0; i < rows; ++i) h[i] = 30.0f + static_cast<float>(i % 5) * 5.0f;
      lv::virtual_list_set_item_heights(*model, h);
      row = 48.0f;
    }
    list = qc::controller_insert_widget(c, std::nullopt, qc::LayoutRect{{0, 0}, {2, 2}}, qc::LayoutParams{},
                                        std::move(w));
    qc::controller_scene_compose(c);
    // The middle of the list.
    const float max = lv::find_list_view(c, list)->scroll_axis.maximum;
    qc::controller_scroll_by(c, list, qw::units_y(max / 2, kVm));
    qc::controller_scene_compose(c);
  }
};

void BM_ScrollFrame(benchmark::State& state) {
  const std::uint64_t rows = static_cast<std::uint64_t>(state.range(0));
  const bool variable = state.range(1) != 0;
  ListScene s(rows, variable);
  int step = 0;
  for (auto _ : state) {
    // Forty rows down, forty rows up: the same stretch of the list each time.
    const float dir = (step++ / 40) % 2 == 0 ? 1.0f : -1.0f;
    qc::controller_scroll_by(s.c, s.list, qw::units_y(dir * s.row, kVm));
    benchmark::DoNotOptimize(qc::controller_scene_compose(s.c).batches.size());
  }
  state.SetLabel(std::string(variable ? "variable" : "uniform") + " heights, " + std::to_string(rows) + " rows");
}

BENCHMARK(BM_ScrollFrame)->Args({100, 0})->Args({100000, 0})->Args({100, 1})->Args({100000, 1});

}  // namespace

BENCHMARK_MAIN();
