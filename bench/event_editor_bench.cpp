// The event editor's form: a keystroke in the title of an open editor (a
// weekly series with its reminder loaded) through the next frame's paint
// list, against the same keystroke in a lone text input of that width (the
// target: at most 1.5x); and a rebuild of the form for a weekly timed series,
// which shows the zone list, against the same event as a weekly special day
// without it (the target: at most 1.3x).
#include <benchmark/benchmark.h>

#include "keystroke_frames.hpp"

#include <memory>
#include <string>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/dialogs/events/editor_message.hpp"
#include "shell/dialogs/events/event_editor_open.hpp"
#include "shell/dialogs/events/sample_editor.hpp"

namespace {

namespace ev = daxo_app_shared::shell::events;
namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;

constexpr qc::ViewportMetrics kVm{1280, 900, 1};

void register_icons() {
  (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
}


void settle(const ov::OverlayHandles& h, qc::Controller& c) {
  for (int i = 0; i < 3; ++i) {
    ov::overlay_runtime_frame_pass(h, c);
    qc::controller_flush_layout(c);
  }
}

template <class W>
std::pair<qc::WidgetId, W*> find_widget(qc::Controller& c) {
  std::vector<qc::WidgetId> all;
  for (qc::WidgetId root : c.roots) qc::controller_collect_subtree_ids(c, root, all);
  for (qc::WidgetId w : all)
    if (auto* x = dynamic_cast<W*>(c.widget(w))) return {w, x};
  return {0, nullptr};
}

void BM_KeystrokeInTheEditorTitle(benchmark::State& state) {
  register_icons();
  qc::Controller c(kVm);
  const ov::OverlayHandles h = ov::app_runtime_new();
  ov::overlay_open(h, ev::editor_dialog_spec(), ev::event_editor_dialog_options(ev::sample_weekly_editor(h, false)));
  settle(h, c);
  auto [id, input] = find_widget<qti::QuorrelTextInput>(c);
  if (input == nullptr) {
    state.SkipWithError("no title input");
    return;
  }
  (void)qc::controller_set_focused(c, id, true);
  const float width = qc::controller_widget_frame(c, id)->size.x;
  state.counters["title_width_ndc"] = width;
  bench_support::type_and_paint(state, c, id, [&] {
    ov::overlay_runtime_frame_pass(h, c);
    qc::controller_flush_layout(c);
  });
}

void BM_KeystrokeInALoneTextInput(benchmark::State& state) {
  qc::Controller c(kVm);
  // The width of the editor's title field (measured by the editor's case).
  const float width = 2.0f * 392.0f / kVm.width_px;
  qc::LayoutParams params;
  const qc::WidgetId id = qc::controller_insert_widget(
      c, std::nullopt, qc::LayoutRect{{0, 0}, {width, 2.0f * 44.0f / kVm.height_px}}, params,
      std::make_unique<qti::QuorrelTextInput>(qti::QuorrelTextInput().with_text("Team review").with_placeholder("Event title")));
  qc::controller_flush_layout(c);
  (void)qc::controller_set_focused(c, id, true);
  bench_support::type_and_paint(state, c, id, [&] { qc::controller_flush_layout(c); });
}

void form_rebuild(benchmark::State& state, bool special_day) {
  register_icons();
  qc::Controller c(kVm);
  const ov::OverlayHandles h = ov::app_runtime_new();
  const ev::EventEditorContext editor = ev::sample_weekly_editor(h, special_day);
  ov::overlay_open(h, ev::editor_dialog_spec(), ev::event_editor_dialog_options(editor));
  settle(h, c);
  for (auto _ : state) {
    editor.form_dirty.set(true);
    ov::overlay_runtime_frame_pass(h, c);
    qc::controller_flush_layout(c);
  }
}

void BM_FormRebuildWeeklyTimedSeries(benchmark::State& state) { form_rebuild(state, false); }
void BM_FormRebuildWeeklySpecialDay(benchmark::State& state) { form_rebuild(state, true); }

BENCHMARK(BM_KeystrokeInTheEditorTitle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeInALoneTextInput)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FormRebuildWeeklyTimedSeries)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FormRebuildWeeklySpecialDay)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
