#include "shell/dialogs/events/event_editor_frame.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "quorrel_controller/input.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/dialogs/events/editor_form_parts.hpp"
#include "shell/dialogs/events/reminder_definitions_load.hpp"

namespace daxo_app_shared::shell::events {

namespace {

constexpr float kPageGap = 10.0f;

std::mutex g_completion_mutex;
EventSaveCompletion g_completion;

EventSaveCompletion save_completion() {
  std::lock_guard lock(g_completion_mutex);
  return g_completion;
}

}  // namespace

void set_event_save_completion(EventSaveCompletion completion) {
  std::lock_guard lock(g_completion_mutex);
  g_completion = std::move(completion);
}

ovr::DialogBodyBuilder event_form_content_builder(EventEditorContext editor) {
  return [editor = std::move(editor)](ovr::DialogContext& ctx) -> ovr::DialogRefresher {
    auto frame = std::make_shared<EventEditorFrame>(EventEditorFrame{editor, {}});
    auto tabs = event_editor_tab_view();
    // The pages off the current tab lie beside it, outside the clipped view.
    tabs->pages_beside = true;
    const auto pages_cell = tabs->pages;
    qc::LayoutParams fill;
    fill.flex = 1.0f;
    fill.clip = true;
    frame->pages.tabs = qc::controller_add_child_widget(ctx.controller, ctx.body, qc::LayoutRect{}, fill, std::move(tabs));
    ctx.cells.borrow_mut()->content_root = frame->pages.tabs;
    // Each page is a clipped vertical scroll view around its column: a
    // window shorter than the form keeps the title, tabs and buttons and
    // scrolls the page.
    qc::WidgetId* ids[] = {&frame->pages.details, &frame->pages.time, &frame->pages.reminders};
    qc::LayoutParams clip;
    clip.clip = true;
    for (std::size_t i = 0; i < 3; ++i) {
      frame->pages.scrolls[i] = qc::controller_add_child_widget(ctx.controller, frame->pages.tabs, qc::LayoutRect{},
                                                                clip, std::make_unique<ovr::QuorrelScrollView>(true));
      ovr::FlexRecord record;
      record.padding = ovr::Edges{8, 8, 8, 8};
      record.spacing = kPageGap;
      record.cross_alignment = ovr::kCrossStretch;
      *ids[i] = qc::controller_add_child_widget(ctx.controller, frame->pages.scrolls[i], qc::LayoutRect{}, {},
                                                std::make_unique<ovr::QuorrelColumn>(record));
    }
    {
      auto pages = pages_cell.borrow_mut();
      pages->assign(frame->pages.scrolls, frame->pages.scrolls + 3);
    }
    build_event_form(ctx.controller, frame->pages, frame->editor);
    // Tab walks the strip and the shown page's fields in reading order; a
    // new event starts in its Title field.
    ctx.cells.borrow_mut()->focus_scope = [pages = frame->pages](qc::Controller& c) {
      return event_form_focus_order(c, pages);
    };
    const bool existing = frame->editor.draft.read([](const EventDraft& d) { return d.event_id.has_value(); });
    if (!existing) {
      if (const std::optional<qc::WidgetId> title = event_form_title_field(ctx.controller, frame->pages))
        qc::controller_focus_widget(ctx.controller, *title);
    }
    return [frame](qc::Controller& c, const ovr::DialogFrameContext& f) { build_event_editor_frame(*frame, c, f); };
  };
}

std::vector<qc::WidgetId> event_form_focus_order(qc::Controller& c, const EventFormPages& pages) {
  std::vector<qc::WidgetId> order;
  const auto* tabs = dynamic_cast<daxo::quorrel_widgets::quorrel_tab_view::QuorrelTabView*>(c.widget(pages.tabs));
  if (tabs == nullptr) return order;
  if (tabs->accepts_focus()) order.push_back(pages.tabs);
  const std::size_t tab = std::min<std::size_t>(tabs->state.borrow()->to, 2);
  for (qc::WidgetId id : ovr::controller_collect_focusable(c, pages.scrolls[tab])) order.push_back(id);
  return order;
}

std::optional<qc::WidgetId> event_form_title_field(qc::Controller& c, const EventFormPages& pages) {
  for (qc::WidgetId id : ovr::controller_collect_focusable(c, pages.details)) {
    const qc::QuorrelWidget* w = c.widget(id);
    if (w != nullptr && daxo::quorrel_widgets::quorrel_text_input::is_text_input(*w)) return id;
  }
  return std::nullopt;
}

std::optional<float> event_form_content_height(qc::Controller& c, const EventFormPages& pages, float width) {
  // The tab strip over the current page's column (the scroll views around
  // the columns give no height of their own).
  const auto* tabs = dynamic_cast<daxo::quorrel_widgets::quorrel_tab_view::QuorrelTabView*>(c.widget(pages.tabs));
  if (tabs == nullptr) return std::nullopt;
  const std::size_t tab = std::min<std::size_t>(tabs->state.borrow()->to, 2);
  const qc::WidgetId columns[] = {pages.details, pages.time, pages.reminders};
  qc::VisitingSet visiting;
  const std::optional<float> page = qc::measure_widget_content_height(c, columns[tab], visiting, width);
  if (!page) return std::nullopt;
  return tabs->bar_height + *page;
}

std::array<float, 3> event_form_column_heights(qc::Controller& c, const EventFormPages& pages, float width) {
  std::array<float, 3> heights{0.0f, 0.0f, 0.0f};
  const qc::WidgetId columns[] = {pages.details, pages.time, pages.reminders};
  for (std::size_t i = 0; i < 3; ++i) {
    qc::VisitingSet visiting;
    heights[i] = std::max(qc::measure_widget_content_height(c, columns[i], visiting, width).value_or(0.0f), 0.0f);
  }
  return heights;
}

void build_event_editor_frame(EventEditorFrame& frame, qc::Controller& c, const ovr::DialogFrameContext& f) {
  const EventEditorContext& editor = frame.editor;
  // 1. A finished reminder load (it marks the form).
  (void)apply_reminder_definitions(editor);
  // 2. A finished save goes to its completion in the next pass; the slot is
  // emptied there, so every frame posts one while it waits.
  if (editor.save_slot && editor.save_slot->has_outcome()) {
    if (EventSaveCompletion completion = save_completion()) {
      ovr::overlay_post_completion(editor.overlay_handles,
                                   [completion = std::move(completion), editor, id = f.id](const ovr::OverlayHandles& h) {
                                     completion(h, editor, id);
                                   });
    }
  }
  // 3. The rebuild, once however many handlers marked it.
  if (editor.form_dirty.get()) {
    build_event_form(c, frame.pages, editor);
    editor.form_dirty.set(false);
    ++frame.builds;
  }
  ovr::dialog_fill_body(c, frame.pages.tabs, f);
  // 4. The content's height at the body's width.
  const float width = std::max(f.body_size.w, 1.0f);
  const auto* tabs = dynamic_cast<daxo::quorrel_widgets::quorrel_tab_view::QuorrelTabView*>(c.widget(frame.pages.tabs));
  const std::size_t tab = tabs ? tabs->state.borrow()->to : 0;
  if (width != frame.measured_width || frame.builds != frame.measured_builds || tab != frame.measured_tab ||
      !frame.reported_height) {
    frame.measured_width = width;
    frame.measured_builds = frame.builds;
    frame.measured_tab = tab;
    frame.reported_height = event_form_content_height(c, frame.pages, width);
    frame.column_heights = event_form_column_heights(c, frame.pages, width);
  }
  // The columns: the body's width, their own height; the scroll views place
  // them under the strip and scroll them.
  const qc::WidgetId columns[] = {frame.pages.details, frame.pages.time, frame.pages.reminders};
  for (std::size_t i = 0; i < 3; ++i) {
    const qc::WidgetNode* n = c.node(columns[i]);
    if (n == nullptr) continue;
    const qc::LayoutRect column{{0, 0},
                                {qc::logical_to_ndc_x(width, c.metrics),
                                 qc::logical_to_ndc_y(frame.column_heights[i], c.metrics)}};
    if (!(n->assigned_frame == column)) qc::controller_set_widget_frame(c, columns[i], column);
  }
  const std::optional<float> height = frame.reported_height;
  if (height && *height > 0) {
    auto cells = f.cells.borrow_mut();
    // The dialog's height hint; cleared, the runtime's own fixed size no
    // longer holds it.
    cells->preferred_height = std::max(*height, 1.0f);
    cells->fixed_height = false;
  }
}

}  // namespace daxo_app_shared::shell::events
