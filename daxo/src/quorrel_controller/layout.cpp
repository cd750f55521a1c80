// The layout pass and its two measuring services. Frames are in window units;
// size limits come in logical pixels and are converted with the metrics.
#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "quorrel_base/log.hpp"
#include "quorrel_controller/controller.hpp"

namespace daxo::quorrel_controller {

namespace {

constexpr const char* kLogTarget = "daxo::quorrel_controller";

// Raise to the minimum, then lower to the maximum; a NaN result keeps the value.
float apply_limits(float v, const std::optional<float>& lo, const std::optional<float>& hi,
                   float unit_per_logical) {
  v = std::max(v, 0.0f);
  if (lo) {
    const float limit = *lo * unit_per_logical;
    const float r = std::max(v, limit);
    if (!std::isnan(r) && !std::isnan(limit)) v = r;
  }
  if (hi) {
    const float limit = *hi * unit_per_logical;
    const float r = std::min(v, limit);
    if (!std::isnan(r) && !std::isnan(limit)) v = r;
  }
  return v;
}

// Holds `id` in the set of widgets being measured for its lifetime. A widget
// already in the set is a cycle: nothing is entered and `entered()` is false.
class VisitGuard {
 public:
  VisitGuard(VisitingSet& s, WidgetId id, const char* measure) : s_(s), id_(id) {
    if (s.contains(id)) {
      DAXO_LOG(Warn, kLogTarget, std::string(measure) + ": detected widget cycle at id=" + std::to_string(id));
      return;
    }
    s.push(id);
    entered_ = true;
  }
  ~VisitGuard() {
    if (entered_) s_.remove(id_);
  }
  VisitGuard(const VisitGuard&) = delete;
  VisitGuard& operator=(const VisitGuard&) = delete;
  bool entered() const { return entered_; }

 private:
  VisitingSet& s_;
  WidgetId id_;
  bool entered_ = false;
};

// The node's measurements of the pass under way; null outside a pass.
WidgetNode* measured_in_pass(Controller& c, WidgetId id) {
  if (c.measure_pass == 0) return nullptr;
  WidgetNode* n = c.node(id);
  if (n && n->measured_pass != c.measure_pass) {
    n->measured_pass = c.measure_pass;
    n->intrinsic_known = n->content_height_known = false;
  }
  return n;
}

}  // namespace

void controller_flush_layout(Controller& c) {
  if (controller_metrics_enabled()) ++c.activity.layout_rebuilds;
  // Widgets measure, place and are placed during a pass, but nothing mounts,
  // removes or reconfigures anything until the jobs run after it.
  auto layout_roots = [&] {
    const std::vector<WidgetId> roots = c.roots;
    c.measure_passes = sat_add(c.measure_passes, 1);
    c.measure_pass = c.measure_passes;
    for (WidgetId r : roots) {
      const WidgetNode* n = c.node(r);
      if (!n || !n->subtree_layout_dirty) continue;
      // A hidden root whose own layout stands waits with what is pending
      // inside it until it is shown or placed (either marks it for layout).
      if (!n->visible && !n->layout_dirty) continue;
      controller_layout_subtree(c, r, {0, 0}, std::nullopt);
    }
    c.measure_pass = 0;
  };
  auto run_jobs = [&]() -> bool {
    // Every widget is asked in store order. A job may mount or remove
    // widgets, so from the first job on the ids left to ask are those the
    // store held when the poll began.
    const std::vector<WidgetId>& store_ids = c.nodes.ids();
    std::size_t i = 0;
    for (; i < c.nodes.size(); ++i) {
      prefetch_children_ahead(c, store_ids, i);
      QuorrelWidget* w = c.nodes[i].widget.get();
      if (!w) continue;
      std::optional<ControllerJob> job = w->take_controller_job();
      if (!job || !*job) continue;
      const WidgetId id = store_ids[i];
      const std::vector<WidgetId> ids(store_ids.begin() + static_cast<std::ptrdiff_t>(i) + 1, store_ids.end());
      (*job)(c, id);
      for (std::size_t k = 0; k < ids.size(); ++k) {
        prefetch_children_ahead(c, ids, k);
        QuorrelWidget* w = c.widget(ids[k]);
        if (!w) continue;
        std::optional<ControllerJob> later = w->take_controller_job();
        if (later && *later) (*later)(c, ids[k]);
      }
      return true;
    }
    return false;
  };
  layout_roots();
  if (!run_jobs()) {
    c.needs_layout = false;
  } else {
    layout_roots();
    if (!run_jobs()) c.needs_layout = false;
  }
  c.needs_compose = true;
}

std::vector<LayoutItem> controller_collect_layout_items(Controller& c, WidgetId id) {
  const WidgetNode* n = c.node(id);
  if (!n) return {};
  const std::vector<WidgetId> children = n->children;
  return controller_child_layout_items(c, children);
}

void controller_layout_subtree(Controller& c, WidgetId id, Vec2 origin, std::optional<LayoutRect> given) {
  if (c.nodes.empty()) return;
  WidgetNode* n = c.node(id);
  if (!n) return;
  const ViewportMetrics m = c.metrics;
  const LayoutRect base = given ? *given : n->assigned_frame;
  const float ux = 2.0f * m.scale / max1(m.width_px), uy = 2.0f * m.scale / max1(m.height_px);
  const float w = apply_limits(base.size.x, n->params.min_width, n->params.max_width, ux);
  const float h = apply_limits(base.size.y, n->params.min_height, n->params.max_height, uy);

  std::vector<LayoutItem> items = controller_collect_layout_items(c, id);
  QuorrelWidget* widget = c.widget(id);
  if (!widget) return;
  const float available = std::max(std::fabs(w) * m.width_px / (2.0f * m.scale), 0.0f);
  if (auto widths = widget->child_measure_widths(items, m, available);
      widths && widths->size() == items.size()) {
    VisitingSet visiting;  // left empty by every measurement
    for (std::size_t i = 0; i < items.size(); ++i) {
      prefetch_children_ahead(c, items, i);
      if (!items[i].visible || !(*widths)[i]) continue;
      const auto r = measure_widget_content_height(c, items[i].id, visiting, std::max(*(*widths)[i], 0.0f));
      if (r) items[i].measured_height = 2.0f * *r * m.scale / max1(m.height_px);
    }
  }

  const std::optional<LayoutRect> previous = controller_widget_frame(c, id);
  const LayoutRect frame{{base.center.x + origin.x, base.center.y + origin.y}, {w, h}};
  n = c.node(id);
  if (!n) return;
  if (!previous || !(*previous == frame)) n->scene_dirty = n->subtree_scene_dirty = true;
  n->frame = frame;
  n->translation = {0, 0};
  n->child_translation = {0, 0};
  widget->on_placed(frame, m);

  const LayoutRect local{{0, 0}, {w, h}};
  std::optional<std::vector<ChildPlacement>> placements = widget->layout_children(local, items, m);
  if (placements && placements->size() != items.size()) placements.reset();

  const float tol_x = 0.5f / std::max(m.width_px, 1.0f), tol_y = 0.5f / std::max(m.height_px, 1.0f);
  bool visibility_changed = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    prefetch_children_ahead(c, items, i);
    const WidgetId child = items[i].id;
    ChildPlacement p;
    if (placements) {
      p = (*placements)[i];
    } else {
      p = {items[i].assigned_frame.center.x, items[i].assigned_frame.center.y, items[i].assigned_frame.size.x,
           items[i].assigned_frame.size.y, 1};
    }
    WidgetNode* cn = c.node(child);
    if (!cn) continue;
    const bool visible = p.visible != 0;
    if (cn->layout_visible != visible) {
      cn->layout_dirty = cn->subtree_layout_dirty = cn->scene_dirty = cn->subtree_scene_dirty = true;
      visibility_changed = true;
    }
    cn->layout_visible = visible;
    if (!visible) continue;
    const Vec2 target{frame.center.x + p.center_x, frame.center.y + p.center_y};
    const std::optional<LayoutRect> current = controller_widget_frame(c, child);
    cn = c.node(child);
    if (!cn) continue;
    if (!cn->layout_dirty && !cn->subtree_layout_dirty && !cn->scene_dirty && current &&
        std::fabs(current->size.x - p.width) <= tol_x && std::fabs(current->size.y - p.height) <= tol_y) {
      controller_translate_subtree(c, child, {target.x - current->center.x, target.y - current->center.y});
      continue;
    }
    if (!cn->layout_dirty && !cn->subtree_layout_dirty && current && current->center == target &&
        current->size.x == p.width && current->size.y == p.height) {
      continue;
    }
    controller_layout_subtree(c, child, frame.center,
                              LayoutRect{{p.center_x, p.center_y}, {p.width, p.height}});
  }

  if (visibility_changed) {
    if (WidgetNode* nn = c.node(id)) nn->scene_dirty = nn->subtree_scene_dirty = true;
    controller_mark_scene_dirty(c, id);
  }
  if (WidgetNode* nn = c.node(id)) nn->layout_dirty = nn->subtree_layout_dirty = false;
}

namespace {

// A content height measured afresh (the steps `measure_widget_content_height`
// takes when it has no measurement of the pass).
std::optional<float> content_height(Controller& c, WidgetId id, VisitingSet& visiting, float width) {
  QuorrelWidget* w = c.widget(id);
  if (!w) return std::nullopt;
  const ViewportMetrics m = c.metrics;
  if (auto r = w->content_height_for_width(m, width)) return std::max(*r, 0.0f);
  std::vector<LayoutItem> items = controller_collect_layout_items(c, id);
  w = c.widget(id);
  if (!w) return std::nullopt;
  auto widths = w->child_measure_widths(items, m, width);
  if (!widths) return std::nullopt;
  if (widths->size() != items.size()) {
    DAXO_LOG(Warn, kLogTarget,
             std::string(w->type_name()) + " returned " + std::to_string(widths->size()) +
                 " child measurement widths for " + std::to_string(items.size()) + " children");
    return std::nullopt;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].visible || !(*widths)[i]) continue;
    const auto r = measure_widget_content_height(c, items[i].id, visiting, std::max(*(*widths)[i], 0.0f));
    if (r) items[i].measured_height = 2.0f * *r * m.scale / max1(m.height_px);
  }
  w = c.widget(id);
  if (!w) return std::nullopt;
  const auto e = w->main_axis_hint(items, m);
  if (!e) return std::nullopt;
  return std::max(*e, 0.0f) * 0.5f * m.height_px / m.scale;
}

}  // namespace

std::optional<float> measure_widget_content_height(Controller& c, WidgetId id, VisitingSet& visiting,
                                                   float width) {
  const VisitGuard guard(visiting, id, "measure_widget_content_height");
  if (!guard.entered()) return std::nullopt;

  const std::uint32_t width_bits = std::bit_cast<std::uint32_t>(width);
  if (WidgetNode* memo = measured_in_pass(c, id);
      memo && memo->content_height_known && memo->content_width_bits == width_bits) {
    return memo->content_height;
  }
  const std::optional<float> measured = content_height(c, id, visiting, width);
  if (WidgetNode* memo = measured_in_pass(c, id)) {
    memo->content_height_known = true;
    memo->content_width_bits = width_bits;
    memo->content_height = measured;
  }
  return measured;
}

std::optional<float> measure_intrinsic_main_axis(Controller& c, WidgetId id, VisitingSet& visiting) {
  const VisitGuard guard(visiting, id, "measure_intrinsic_main_axis");
  if (!guard.entered()) return std::nullopt;

  if (const WidgetNode* memo = measured_in_pass(c, id); memo && memo->intrinsic_known) return memo->intrinsic_main;
  const WidgetNode* n = c.node(id);
  if (!n) return std::nullopt;
  const std::vector<WidgetId> children = n->children;
  std::vector<LayoutItem> items;
  items.reserve(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) {
    prefetch_children_ahead(c, children, i);
    if (auto item = controller_layout_item(c, children[i], visiting)) items.push_back(*item);
  }
  QuorrelWidget* w = c.widget(id);
  if (!w) return std::nullopt;
  const std::optional<float> measured = w->main_axis_hint(items, c.metrics);
  if (WidgetNode* memo = measured_in_pass(c, id)) {
    memo->intrinsic_known = true;
    memo->intrinsic_main = measured;
  }
  return measured;
}

}  // namespace daxo::quorrel_controller
