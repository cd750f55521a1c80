// The drawers' building blocks: one one-row scroll step of a row viewport
// (range, extents, reuse) at 50 and at 5,000 rows, which should cost about
// the same (target: at 5,000 at most 1.5 times the step at 50); and one
// dimming-fade frame (opacity, compose, publish) on a page of 5,000 nodes
// against a frame that rebuilds the same scene (target: at most 5 %).
#include <benchmark/benchmark.h>

#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "shell/drawers/row_viewport.hpp"
#include "shell/placement.hpp"

namespace {

using namespace daxo_app_shared::shell;
namespace qc = daxo::quorrel_controller;
namespace lv = daxo::quorrel_widgets::quorrel_list_view;

void BM_ViewportScrollStep(benchmark::State& state) {
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
  qc::Controller c{qc::ViewportMetrics{400, 800, 1}};
  qc::LayoutParams clip;
  clip.clip = true;
  const qc::WidgetId list =
      qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, clip, std::make_unique<lv::QuorrelListView>());
  ViewportState v = viewport_state_new(n);
  v.overscan = 1;
  std::vector<float> heights(n);
  for (std::uint64_t i = 0; i < n; ++i) heights[i] = i % 7 == 0 ? 56.0f : (i % 11 == 0 ? 92.0f : 44.0f);
  (void)viewport_set_row_heights(v, heights);
  const ViewportRowBuilder build = [](std::uint64_t) {
    return ViewportRow{std::make_unique<qc::testing::TestWidget>("row"), {}, {}};
  };
  viewport_mount(v, c, list, build, 0);
  qc::controller_flush_layout(c);
  viewport_mount(v, c, list, build, 0);
  // Scroll about the middle of the list, one row each step, back and forth.
  const float middle = viewport_rows_extent(v, 0, n / 2, 0);
  int k = 0;
  for (auto _ : state) {
    lv::QuorrelListView* view = lv::find_list_view(c, list);
    view->scroll_axis.offset = middle + static_cast<float>(k % 8) * 44.0f;
    ++k;
    viewport_mount(v, c, list, build, 0);
    benchmark::DoNotOptimize(v.mounted);
  }
}
BENCHMARK(BM_ViewportScrollStep)->Arg(50)->Arg(5000);

// A page of 5,000 painted leaves in 50 columns, under a dimming layer whose
// subtree holds them.
struct FadePage {
  qc::Controller c{qc::ViewportMetrics{1280, 800, 1}};
  qc::WidgetId dim = 0;
  qc::PublishedFrame frame;
  FadePage() {
    const qc::WidgetId root = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {},
                                                           std::make_unique<qc::testing::TestWidget>("root"));
    dim = qc::controller_add_child_widget(c, root, {{0, 0}, {2, 2}}, {}, std::make_unique<qc::testing::TestWidget>("dim"));
    for (int col = 0; col < 50; ++col) {
      const qc::WidgetId column = qc::controller_add_child_widget(
          c, dim, {{-0.98f + 0.04f * static_cast<float>(col), 0}, {0.035f, 2}}, {},
          std::make_unique<qc::testing::TestWidget>("col"));
      for (int r = 0; r < 99; ++r) {
        qc::controller_add_child_widget(c, column, {{0, 0.98f - 0.02f * static_cast<float>(r)}, {0.03f, 0.015f}}, {},
                                        std::make_unique<qc::testing::TestWidget>("leaf"));
      }
    }
    qc::controller_flush_layout(c);
    qc::publish_scene(frame, nullptr, c, qc::Instant{1, 0}, {0, 0, 0, 1});
  }
  void publish() {
    qc::PublishedFrame next;
    qc::publish_scene(next, &frame, c, qc::Instant{1, 0}, {0, 0, 0, 1});
    frame = std::move(next);
  }
};

void BM_FadeFrame(benchmark::State& state) {
  FadePage page;
  int k = 0;
  for (auto _ : state) {
    set_widget_opacity(page.c, page.dim, k++ % 2 ? 0.6f : 0.7f);
    page.publish();
  }
}
BENCHMARK(BM_FadeFrame);

// The parts of the fade frame: the rescale alone, then with composition.
void BM_FadeRescaleOnly(benchmark::State& state) {
  FadePage page;
  int k = 0;
  for (auto _ : state) {
    set_widget_opacity(page.c, page.dim, k++ % 2 ? 0.6f : 0.7f);
    page.c.needs_compose = false;
  }
}
BENCHMARK(BM_FadeRescaleOnly);

void BM_FadeCompose(benchmark::State& state) {
  FadePage page;
  int k = 0;
  for (auto _ : state) {
    set_widget_opacity(page.c, page.dim, k++ % 2 ? 0.6f : 0.7f);
    benchmark::DoNotOptimize(qc::controller_scene_compose(page.c).batches.size());
  }
}
BENCHMARK(BM_FadeCompose);

void BM_RebuildFrame(benchmark::State& state) {
  FadePage page;
  for (auto _ : state) {
    qc::controller_invalidate_subtree_scene(page.c, page.dim);
    page.publish();
  }
}
BENCHMARK(BM_RebuildFrame);

}  // namespace

BENCHMARK_MAIN();
