#include "quorrel_overlay/runtime/dialog.hpp"

#include <algorithm>

#include "quorrel_controller/input.hpp"
#include "quorrel_overlay/runtime/focus.hpp"
#include "quorrel_overlay/runtime/surfaces.hpp"

namespace daxo::quorrel_overlay::runtime {

namespace {
const LayoutRect kPlaceholder{{0, 0}, {0.1f, 0.1f}};
}

WidgetId dialog_add_child(DialogContext& ctx, qc::Controller& c, WidgetId parent,
                          std::unique_ptr<qc::QuorrelWidget> widget) {
  const std::optional<float> hint = widget->dialog_row_height();
  const float h = hint ? std::max(*hint, 0.0f) : 0.0f;
  qc::LayoutParams lp;
  if (hint) lp.min_height = lp.max_height = h;
  const WidgetId id = qc::controller_add_child_widget(c, parent, kPlaceholder, lp, std::move(widget));
  if (parent != ctx.body) return id;
  DialogCells& cells = *ctx.cells;
  if (!cells.rows || !hint) return id;
  cells.rows->push_back({id, h});
  float total = 0.0f;
  for (const DialogRow& r : *cells.rows) total += r.height;
  total += static_cast<float>(cells.rows->size() > 1 ? cells.rows->size() - 1 : 0) * cells.row_gap;
  cells.content_height = total;
  cells.preferred_height = std::max(total, 1.0f);
  cells.fixed_height = false;
  return id;
}

WidgetId dialog_clear_content(DialogContext& ctx, qc::Controller& c, float row_gap) {
  qc::controller_replace_widget(c, ctx.body, std::make_unique<OverlayContainer>());
  DialogCells& cells = *ctx.cells;
  cells.rows.emplace();
  cells.row_gap = std::max(row_gap, 0.0f);
  cells.content_height = 0.0f;
  cells.preferred_height = 0.0f;
  cells.fixed_height = false;
  return ctx.body;
}

void dialog_set_column_body(DialogContext& ctx, qc::Controller& c, Edges padding, float spacing) {
  FlexRecord f;
  f.padding = padding;
  f.spacing = spacing;
  f.main_alignment = kMainSpaceBetween;
  f.cross_alignment = kCrossCentre;
  qc::controller_replace_widget(c, ctx.body, std::make_unique<QuorrelColumn>(f));
}

void dialog_push_focus(DialogContext& ctx, WidgetId id) { ctx.cells->focus_order.push_back(id); }

std::vector<WidgetId> controller_collect_focusable(qc::Controller& c, WidgetId root) {
  if (c.needs_layout) qc::controller_flush_layout(c);
  std::vector<WidgetId> out;
  std::vector<WidgetId> todo{root};
  while (!todo.empty()) {
    const WidgetId id = todo.back();
    todo.pop_back();
    const qc::WidgetNode* n = c.node(id);
    if (!n || !n->visible || !n->layout_visible) continue;
    if (id != root && n->widget->accepts_focus()) out.push_back(id);
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) todo.push_back(*it);
  }
  return out;
}

void dialog_set_focus_root(DialogContext& ctx, WidgetId root) {
  ctx.cells->focus_scope = [root](qc::Controller& c) { return controller_collect_focusable(c, root); };
}

OverlayKeyHandler dialog_key_handler(std::shared_ptr<DialogCells> cells) {
  return [cells](qc::Controller& c, std::uint8_t code) {
    OverlayFocusState st;
    st.focusables = cells->focus_scope ? cells->focus_scope(c) : cells->focus_order;
    if (c.focused) {
      const auto it = std::find(st.focusables.begin(), st.focusables.end(), *c.focused);
      if (it != st.focusables.end()) st.current = static_cast<std::size_t>(it - st.focusables.begin());
    }
    return overlay_focus_handler(std::move(st), false)(c, code);
  };
}

}  // namespace daxo::quorrel_overlay::runtime
