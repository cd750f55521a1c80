#include "shell/placement.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "quorrel_theme/theme_store.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo_app_shared::shell {

LogicalWindow logical_window_of(const qc::Controller& c) {
  const float scale = c.metrics.scale > 0 ? c.metrics.scale : 1.0f;
  return {c.metrics.width_px / scale, c.metrics.height_px / scale};
}

qc::LayoutRect to_layout_rect(const PixelRect& r, LogicalWindow win) {
  const float W = std::max(win.w, 1.0f);
  const float H = std::max(win.h, 1.0f);
  return {{2 * r.cx / W, -2 * r.cy / H}, {2 * r.w / W, 2 * r.h / H}};
}

void place_widget_in_rect(qc::Controller& c, qc::WidgetId widget, const qc::LayoutRect& rect, qc::SourceLoc reason) {
  // The controller's frame setter holds the one tolerance and pure-move rule
  // (it ignores unknown ids and treats a NaN difference as a change).
  if (c.node_index.size() == 0) return;
  const bool finite = std::isfinite(rect.center.x) && std::isfinite(rect.center.y) && std::isfinite(rect.size.x) &&
                      std::isfinite(rect.size.y);
  if (!finite) {
    // A NaN or infinite value is a change, but never an offset to move the
    // retained drawing by: store it and let layout deal with it.
    qc::WidgetNode* n = c.node(widget);
    if (!n) return;
    n->assigned_frame = rect;
    qc::controller_mark_layout_dirty(c, widget, reason);
    return;
  }
  qc::controller_set_widget_frame(c, widget, rect, reason);
}

void place_widget_px(qc::Controller& c, qc::WidgetId widget, const PixelRect& rect, LogicalWindow win,
                     qc::SourceLoc reason) {
  place_widget_in_rect(c, widget, to_layout_rect(rect, win), reason);
}

void set_widget_opacity(qc::Controller& c, qc::WidgetId widget, float opacity) {
  constexpr float kEps = 1.1920929e-7f;
  qc::WidgetNode* n = c.node(widget);
  if (!n) return;
  const float v = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
  const float old = n->opacity;
  if (std::fabs(old - v) <= kEps) return;
  n->opacity = v;
  if (std::fabs(old) > kEps) {
    const float ratio = std::clamp(v / old, 0.0f, 8388608.0f);
    if (std::fabs(ratio - 1.0f) <= kEps) return;
    // The retained alphas of the subtree are scaled where they are, in the
    // node's scene and every ancestor's: nothing is painted or merged again.
    if (qc::controller_scale_retained_opacity(c, widget, ratio)) return;
  }
  // From 0 (the alphas carry nothing to scale) or without retained drawing:
  // the node's subtree scene is merged again with the new factor.
  if ((n = c.node(widget))) n->subtree_scene_dirty = true;
  qc::controller_mark_scene_dirty(c, widget);
}

void set_widget_visible(qc::Controller& c, qc::WidgetId widget, bool visible) {
  qc::controller_set_visible(c, widget, visible);
}

void set_widget_layout(qc::Controller& c, qc::WidgetId widget, const qc::LayoutParams& params) {
  const qc::WidgetNode* n = c.node(widget);
  if (!n || qc::layout_params_equal(n->params, params)) return;
  qc::controller_set_layout(c, widget, params);
}

std::unique_ptr<daxo::quorrel_widgets::quorrel_text::QuorrelText> make_theme_text(std::string text, float font_size, float line_height) {
  auto t = std::make_unique<daxo::quorrel_widgets::quorrel_text::QuorrelText>(std::move(text));
  t->font_size = font_size;
  t->line_height = line_height;
  t->colour = appthemes::current_theme().text.word;
  return t;
}

bool replace_string_if_changed(std::string& stored, std::string_view next) {
  if (stored == next) return false;
  stored.assign(next);
  return true;
}

void put_input_text(qc::Controller& c, qc::WidgetId id, std::string_view text) {
  auto* input = widget_as<daxo::quorrel_widgets::quorrel_text_input::QuorrelTextInput>(c, id);
  if (!input || input->value() == text) return;
  input->set_text_value(std::string(text));
  qc::controller_invalidate_widget(c, id);
}

bool put_label_text(qc::Controller& c, qc::WidgetId id, std::string_view text) {
  auto* label = widget_as<daxo::quorrel_widgets::quorrel_text::QuorrelText>(c, id);
  if (!label || !replace_string_if_changed(label->text, text)) return false;
  qc::controller_invalidate_widget(c, id);
  return true;
}

std::vector<std::vector<std::string>> event_search_rows_copy(const EventSearchCell& cell) {
  std::lock_guard g(cell.lock);
  return cell.state.result_rows;
}

bool event_search_results_changed(const EventSearchCell& cell) {
  std::lock_guard g(cell.lock);
  return cell.state.results_changed;
}

bool widget_shown(const qc::Controller& c, qc::WidgetId widget) { return qc::controller_widget_shown(c, widget); }

bool visible_widget_needs_frame(qc::Controller& c) {
  if (c.needs_layout) qc::controller_flush_layout(c);
  return qc::controller_shown_widget_animating(c);
}

std::optional<float> widget_tree_preferred_width(qc::Controller& c, qc::WidgetId widget) {
  qc::WidgetNode* n = c.node(widget);
  if (!n) return std::nullopt;
  if (std::optional<float> own = n->widget->preferred_width(c.metrics)) return own;
  std::optional<float> sum;
  for (qc::WidgetId child : std::vector<qc::WidgetId>(n->children)) {
    if (std::optional<float> w = widget_tree_preferred_width(c, child)) sum = sum.value_or(0) + *w;
  }
  return sum;
}

}  // namespace daxo_app_shared::shell
