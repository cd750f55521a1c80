// The connected-calendar event editor: an idle frame (no rebuild, nothing
// changed) against a frame that rebuilds its three pages (the target: at most
// 3 %; the idle frame inserts and removes no widget, counted), and a
// keystroke in its title through the next frame's paint list against the
// same keystroke in a lone text input of that size in a plain dialog (the
// target: at most 1.5x).
#include <benchmark/benchmark.h>

#include "keystroke_frames.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/dialogs/events/editor_message.hpp"
#include "shell/dialogs/external_event/editor_dialog.hpp"

namespace {

namespace xe = daxo_app_shared::shell::external_event;
namespace ec = daxo_app_shared::external_calendars;
namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;

constexpr qc::ViewportMetrics kVm{1280, 900, 1};

// A weekly Google event with two pop-up reminders, open in the editor; the
// rebuild cell is kept so a case can ask for rebuilds.
struct OpenEditor {
  qc::Controller c{kVm};
  ov::OverlayHandles h = ov::app_runtime_new();
  std::shared_ptr<bool> rebuild;

  OpenEditor() {
    (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
    ec::ExternalEvent e;
    e.id = "external:event:x";
    e.calendar_id = "external:calendar:c";
    e.remote_id = "r1";
    e.title = "Team review";
    e.time = ec::TimedTime{{1714546800, 0}, {1714550400, 0}, "Europe/Berlin"};
    e.source_json = R"({"recurrence":["RRULE:FREQ=WEEKLY;INTERVAL=2"],"reminders":{"useDefault":false,)"
                    R"("overrides":[{"method":"popup","minutes":10},{"method":"popup","minutes":60}]}})";
    const daxo::quorrel_time::TimeZone* zone = daxo::quorrel_time::find_time_zone("Europe/Berlin");
    xe::ExternalEventEditorContext editor;
    editor.calendar = {e.calendar_id, ec::ExternalCalendarKind::Google, "me@example.com", "c@g", "Work", "#16a765", true};
    editor.calendar_choices = {editor.calendar};
    editor.state = std::make_shared<xe::SharedEditorState>();
    editor.state->value = xe::editor_state_from_event(e, ec::ExternalCalendarKind::Google, true, zone).state;
    editor.existing = true;
    editor.zone = zone;
    editor.anchor_date = *daxo::quorrel_time::days_from_civil(2024, 5, 1);
    rebuild = editor.rebuild_requested;
    ov::DialogOptions options;
    options.title = "Edit Event";
    options.size_mode = ov::kDialogSizeContentHeight;
    options.explicit_size = ov::Size2{436, 0};
    options.content = xe::external_event_editor_content(std::move(editor));
    ov::overlay_open(h, daxo_app_shared::shell::events::editor_dialog_spec(), std::move(options));
    for (int i = 0; i < 3; ++i) frame();
  }
  void frame() {
    ov::overlay_runtime_frame_pass(h, c);
    qc::controller_flush_layout(c);
  }
};

void editor_frames(benchmark::State& state, bool rebuild) {
  OpenEditor open;
  const qc::WidgetId first_id = open.c.next_widget_id;
  const std::size_t nodes = open.c.nodes.size();
  std::size_t dirty_frames = 0;
  for (auto _ : state) {
    if (rebuild) *open.rebuild = true;
    ov::overlay_runtime_frame_pass(open.h, open.c);
    for (qc::WidgetId root : open.c.roots)
      if (const qc::WidgetNode* n = open.c.node(root); n && (n->layout_dirty || n->subtree_layout_dirty)) {
        ++dirty_frames;
        break;
      }
    qc::controller_flush_layout(open.c);
  }
  state.counters["layout_dirty_frames"] = static_cast<double>(dirty_frames);
  state.counters["inserted"] = static_cast<double>(open.c.next_widget_id - first_id);
  state.counters["node_change"] = static_cast<double>(open.c.nodes.size()) - static_cast<double>(nodes);
}
void BM_IdleEditorFrame(benchmark::State& state) { editor_frames(state, false); }
// The floor of an idle frame: the same pass over a plain message dialog.
void BM_IdlePlainDialogFrame(benchmark::State& state) {
  qc::Controller c{kVm};
  const ov::OverlayHandles h = ov::app_runtime_new();
  ov::DialogOptions options;
  options.title = "Event";
  options.content = std::string("A message");
  ov::overlay_open(h, daxo_app_shared::shell::events::editor_dialog_spec(), std::move(options));
  for (int i = 0; i < 3; ++i) {
    ov::overlay_runtime_frame_pass(h, c);
    qc::controller_flush_layout(c);
  }
  for (auto _ : state) {
    ov::overlay_runtime_frame_pass(h, c);
    qc::controller_flush_layout(c);
  }
}
void BM_EditorFrameRebuildingThePages(benchmark::State& state) { editor_frames(state, true); }

template <class W>
std::pair<qc::WidgetId, W*> find_title(qc::Controller& c) {
  std::vector<qc::WidgetId> all;
  for (qc::WidgetId root : c.roots) qc::controller_collect_subtree_ids(c, root, all);
  for (qc::WidgetId w : all)
    if (auto* x = dynamic_cast<W*>(c.widget(w)); x && x->placeholder == "Event title") return {w, x};
  return {0, nullptr};
}

void BM_KeystrokeInTheEditorTitle(benchmark::State& state) {
  OpenEditor open;
  auto [id, input] = find_title<qti::QuorrelTextInput>(open.c);
  if (input == nullptr) {
    state.SkipWithError("no title input");
    return;
  }
  (void)qc::controller_set_focused(open.c, id, true);
  state.counters["title_width_ndc"] = qc::controller_widget_frame(open.c, id)->size.x;
  state.counters["title_height_ndc"] = qc::controller_widget_frame(open.c, id)->size.y;
  bench_support::type_and_paint(state, open.c, id, [&] { open.frame(); });
}

// The floor of a keystroke: a lone text input of the title's width and
// height as the whole body of a plain dialog of the editor's width, typed into
// through the same frames (the overlay's pass, layout, the published paint
// list). A text input measures no height of its own, so it is given the
// control height the editor gives its title; without it the input is laid
// out with no height and draws neither its text nor its caret.
void BM_KeystrokeInALoneTextInput(benchmark::State& state) {
  qc::Controller c{kVm};
  const ov::OverlayHandles h = ov::app_runtime_new();
  qc::WidgetId id = 0;
  ov::DialogOptions options;
  options.title = "Edit Event";
  options.size_mode = ov::kDialogSizeContentHeight;
  options.explicit_size = ov::Size2{436, 0};
  options.content = ov::DialogBodyBuilder([&id](ov::DialogContext& ctx) -> ov::DialogRefresher {
    ov::FlexRecord column;
    column.cross_alignment = ov::kCrossStretch;
    const qc::WidgetId body = qc::controller_insert_widget(ctx.controller, ctx.body, qc::LayoutRect{}, {},
                                                           std::make_unique<ov::QuorrelColumn>(column));
    ctx.cells.borrow_mut()->content_root = body;
    qc::LayoutParams input_params;
    input_params.min_height = input_params.max_height =
        std::max(daxo_app_shared::appthemes::current_theme().control_height, 1.0f);
    id = qc::controller_insert_widget(
        ctx.controller, body, qc::LayoutRect{}, input_params,
        std::make_unique<qti::QuorrelTextInput>(qti::QuorrelTextInput().with_text("Team review").with_placeholder("Event title")));
    ov::dialog_push_focus(ctx, id);
    // The column fills the body, and the dialog is as tall as it measures.
    return [body, fit = std::make_shared<ov::DialogContentFit>()](qc::Controller& c, const ov::DialogFrameContext& f) {
      ov::dialog_fit_content_height(c, body, f, *fit);
    };
  });
  ov::overlay_open(h, daxo_app_shared::shell::events::editor_dialog_spec(), std::move(options));
  auto frame = [&] {
    ov::overlay_runtime_frame_pass(h, c);
    qc::controller_flush_layout(c);
  };
  for (int i = 0; i < 3; ++i) frame();
  if (id == 0 || c.widget(id) == nullptr) {
    state.SkipWithError("no text input");
    return;
  }
  if (qc::controller_widget_frame(c, id)->size.y <= 0.0f) {
    state.SkipWithError("the text input has no height");
    return;
  }
  (void)qc::controller_set_focused(c, id, true);
  state.counters["input_width_ndc"] = qc::controller_widget_frame(c, id)->size.x;
  state.counters["input_height_ndc"] = qc::controller_widget_frame(c, id)->size.y;
  bench_support::type_and_paint(state, c, id, frame);
}

BENCHMARK(BM_IdleEditorFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdlePlainDialogFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EditorFrameRebuildingThePages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeInTheEditorTitle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeInALoneTextInput)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
