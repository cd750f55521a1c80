/*
 * Builds and sizes the body of a dialog, lays out its buttons and answers its keys. The builder
 * helpers mount widgets and record focus ids and heights in the shared dialog cells; refresher
 * helpers fill the body in later passes, and can measure it and write a new preferred size back to
 * the same cells. The key handler reads the focus part of the cells at each key press. Row heights
 * are summed only after dialog_clear_content has started the row list, so it comes before the
 * dialog_add_child calls that should count.
 */
#include "quorrel_overlay/runtime/dialog.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_controller/input.hpp"
#include "quorrel_overlay/runtime/focus.hpp"
#include "quorrel_overlay/runtime/placement.hpp"
#include "quorrel_overlay/runtime/surfaces.hpp"

namespace daxo::quorrel_overlay::runtime {

namespace {
const LayoutRect kPlaceholder{{0, 0}, {0.1f, 0.1f}};
}

// An explicit row_height wins over the widget's own hint, and a negative one becomes 0. With
// either, the child's height is pinned by equal minimum and maximum; with neither, the child is
// mounted but adds nothing to the dialog's height.
WidgetId dialog_add_child(DialogContext& ctx, qc::Controller& c, WidgetId parent,
                          std::unique_ptr<qc::QuorrelWidget> widget, std::optional<float> row_height) {
  const std::optional<float> hint = row_height ? row_height : widget->dialog_row_height();
  const float h = hint ? std::max(*hint, 0.0f) : 0.0f;
  qc::LayoutParams lp;
  if (hint) lp.min_height = lp.max_height = h;
  const WidgetId id = qc::controller_add_child_widget(c, parent, kPlaceholder, lp, std::move(widget));
  if (parent != ctx.body) return id;
  // Borrowed only after the controller call, so code run by mounting the widget finds the cells
  // free.
  const auto cells = ctx.cells.borrow_mut();
  if (!cells->rows || !hint) return id;
  cells->rows->push_back({id, h});
  float total = 0.0f;
  for (const DialogRow& r : *cells->rows) total += r.height;
  // Gaps lie between rows only: heights 30, 40 and 20 with a gap of 8 give 90 + 2 * 8 = 106.
  total += static_cast<float>(cells->rows->size() > 1 ? cells->rows->size() - 1 : 0) * cells->row_gap;
  cells->content_height = total;
  cells->preferred_height = std::max(total, 1.0f);
  cells->fixed_height = false;
  return id;
}

WidgetId dialog_clear_content(DialogContext& ctx, qc::Controller& c, float row_gap) {
  qc::controller_replace_widget(c, ctx.body, std::make_unique<QuorrelContainer>());
  const auto cells = ctx.cells.borrow_mut();
  // Going from absent to an empty list is what turns on the height sum in dialog_add_child; a
  // second call starts the sum again from zero.
  cells->rows.emplace();
  cells->row_gap = std::max(row_gap, 0.0f);
  cells->content_height = 0.0f;
  cells->preferred_height = 0.0f;
  cells->fixed_height = false;
  return ctx.body;
}

// Changes only the body's widget. The cells are not told of the padding or spacing, so neither
// enters content_height.
void dialog_set_column_body(DialogContext& ctx, qc::Controller& c, Edges padding, float spacing) {
  FlexRecord f;
  f.padding = padding;
  f.spacing = spacing;
  f.main_alignment = kMainSpaceBetween;
  f.cross_alignment = kCrossCentre;
  qc::controller_replace_widget(c, ctx.body, std::make_unique<QuorrelColumn>(f));
}

// Order of calls is navigation order. The list is ignored once dialog_set_focus_root has set a
// scope.
void dialog_push_focus(DialogContext& ctx, WidgetId id) { ctx.cells.borrow_mut()->focus_order.push_back(id); }

// Walks the subtree depth first, parents before children, and leaves the root itself out. A hidden
// node drops its whole subtree, and a missing root gives an empty list. Pending layout is flushed
// first because layout_visible is read below.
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
    // Pushed in reverse so that the first child is popped first, which keeps the result in child
    // order.
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) todo.push_back(*it);
  }
  return out;
}

void dialog_set_focus_root(DialogContext& ctx, WidgetId root) {
  // Captures the id and not the widgets, so each call collects what the subtree holds at that
  // moment.
  ctx.cells.borrow_mut()->focus_scope = [root](qc::Controller& c) { return controller_collect_focusable(c, root); };
}

// In logical pixels: the widget's own preference, or else the widest visible child, found
// recursively. A child without a preference counts with its pinned width, or failing that its
// current frame. Nothing is returned when no width is above zero.
std::optional<float> widget_preferred_width(qc::Controller& c, WidgetId id) {
  qc::WidgetNode* n = c.node(id);
  if (!n) return std::nullopt;
  if (std::optional<float> own = n->widget->preferred_width(c.metrics)) return own;
  const float ux = qc::logical_to_ndc_x(1.0f, c.metrics);
  float best = 0.0f;
  const std::vector<WidgetId> children = n->children;
  for (WidgetId child : children) {
    const qc::WidgetNode* cn = c.node(child);
    if (!cn || !cn->visible || !cn->layout_visible) continue;
    float w;
    if (std::optional<float> r = widget_preferred_width(c, child)) {
      w = *r;
    } else if (cn->params.min_width && cn->params.max_width && *cn->params.min_width == *cn->params.max_width) {
      w = *cn->params.max_width;
    } else {
      w = cn->frame.size.x / ux;
    }
    best = std::fmax(best, w);
  }
  if (best > 0.0f) return best;
  return std::nullopt;
}

// Fills rows greedily, then shares each row's spare width equally. With width 300, gap 12 and
// preferences 80, 100 and 120, the first becomes 86; the first two use 198, and the third would
// need 330, so it wraps. The rows end as 137 and 151, then 300.
std::vector<std::vector<std::pair<WidgetId, float>>> dialog_button_rows(qc::Controller& c,
                                                                        const std::vector<WidgetId>& buttons,
                                                                        float width, float gap) {
  std::vector<std::vector<std::pair<WidgetId, float>>> rows;
  float row_width = 0.0f;
  for (WidgetId b : buttons) {
    const std::optional<float> pref = widget_preferred_width(c, b);
    // The cap is applied after the 86 minimum, so in a width of 60 a button gets 60 and does not
    // overflow.
    const float w = std::fmin(width, pref ? std::fmax(*pref, 86.0f) : 86.0f);
    if (rows.empty() || (!rows.back().empty() && w + gap + row_width > width)) {
      rows.emplace_back();
      row_width = 0.0f;
    }
    row_width += (rows.back().empty() ? 0.0f : gap) + w;
    rows.back().emplace_back(b, w);
  }
  for (auto& row : rows) {
    float used = static_cast<float>(row.size() - 1) * gap;
    for (const auto& [id, w] : row) used += w;
    const float extra = std::fmax((width - used) / static_cast<float>(row.size()), 0.0f);
    for (auto& [id, w] : row) w += extra;
  }
  return rows;
}

// One common width for n buttons with gaps of 12. Three in 300 get 92 each; two in 600 are held to
// 140; three in 200 cannot keep the minimum of 86 (282 in total), so they fall back to the plain
// share of about 58.7.
float dialog_button_share(std::size_t n, float inner_width) {
  if (n == 0) return 0.0f;
  const float nf = static_cast<float>(n);
  const float share = std::fmax(inner_width - 12.0f * (nf - 1), 1.0f) / nf;
  const float clamped = std::clamp(share, 86.0f, 140.0f);
  return clamped * nf + 12.0f * (nf - 1) <= inner_width ? clamped : share;
}

std::function<void()> dialog_button_action(OverlayHandles handles, OverlayId dialog, SharedFlagHandle enabled,
                                           bool closes_dialog, std::shared_ptr<WidgetId> own_id,
                                           std::function<void(const OverlayHandles&, OverlayId, WidgetId)> action) {
  return [handles = std::move(handles), dialog, enabled = std::move(enabled), closes_dialog, own_id = std::move(own_id),
          action = std::move(action)] {
    // The gate is read at each press. The id comes through a shared cell so that it can be filled
    // in after this closure is made; until then a press does nothing.
    if (!gate_open(enabled) || !own_id || *own_id == 0) return;
    if (action) detail::guarded_call("a dialog button action", [&] { action(handles, dialog, *own_id); });
    // Queued after the action has run, so commands the action queues on this thread are carried
    // out before the close.
    if (closes_dialog) overlay_close(handles, dialog);
  };
}

void overlay_lift_above_inset(qc::Controller& c, WidgetId surface, bool enabled) {
  const qc::WidgetNode* s = c.node(surface);
  if (!s) return;
  LayoutRect f = s->assigned_frame;
  const float lift = overlay_inset_lift(c, surface, enabled, f);
  // Written as a negated test so that NaN also leaves the frame alone.
  if (!(lift > 0.0f)) return;
  f.center.y += lift;
  qc::controller_set_widget_frame(c, surface, f);
}

// The focus state is rebuilt at each key press, so later changes to the cells count. Buttons come
// after the body's widgets.
OverlayKeyHandler dialog_key_handler(DialogCellsRef cells, std::vector<WidgetId> buttons,
                                     std::optional<WidgetId> default_button, std::optional<WidgetId> content) {
  return [cells, buttons = std::move(buttons), default_button, content](qc::Controller& c, std::uint8_t code) {
    OverlayFocusState st;
    // The collector is called with no borrow of the cells held.
    std::function<std::vector<WidgetId>(qc::Controller&)> scope;
    {
      const auto held = cells.borrow();
      scope = held->focus_scope;
      if (!scope) st.focusables = held->focus_order;
    }
    // Nothing registered: the fields of the content, in reading order.
    if (!scope && st.focusables.empty() && content) {
      scope = [root = *content](qc::Controller& k) { return controller_collect_focusable(k, root); };
    }
    if (scope) st.focusables = scope(c);
    for (WidgetId b : buttons) {
      // With a scope, buttons are filtered like the content, inner widgets before the button
      // itself; a registered order takes the button ids unchecked.
      if (scope) {
        for (WidgetId f : controller_collect_focusable(c, b)) st.focusables.push_back(f);
        if (const qc::WidgetNode* n = c.node(b); n && n->widget->accepts_focus()) st.focusables.push_back(b);
      } else {
        st.focusables.push_back(b);
      }
    }
    if (default_button) {
      st.enter_activates_default = true;
      st.default_widget = *default_button;
    }
    if (c.focused) {
      const auto it = std::find(st.focusables.begin(), st.focusables.end(), *c.focused);
      if (it != st.focusables.end()) st.current = static_cast<std::size_t>(it - st.focusables.begin());
    }
    return overlay_focus_handler(std::move(st), false)(c, code);
  };
}

void dialog_fill_body(qc::Controller& c, WidgetId content, const DialogFrameContext& f) {
  const qc::WidgetNode* n = c.node(content);
  if (n == nullptr) return;
  const qc::LayoutRect fill{{0, 0},
                            {std::max(f.body_size.w, 0.0f) * qc::logical_to_ndc_x(1.0f, c.metrics),
                             std::max(f.body_size.h, 0.0f) * qc::logical_to_ndc_y(1.0f, c.metrics)}};
  if (!(n->assigned_frame == fill)) qc::controller_set_widget_frame(c, content, fill);
}

// Nothing means either that generation and width are unchanged or that no positive height came
// back. The key is stored before measuring, so a failed measurement is not repeated until one of
// the two changes.
std::optional<float> dialog_measure_content_if_changed(qc::Controller& c, WidgetId content,
                                                       const DialogFrameContext& f, DialogContentFit& fit) {
  const float width = std::max(f.body_size.w, 0.0f);
  const std::pair<std::uint64_t, float> key{c.measure_generation, width};
  if (fit.measured_at == key) return std::nullopt;
  fit.measured_at = key;
  qc::VisitingSet visiting;
  const std::optional<float> height = qc::measure_widget_content_height(c, content, visiting, width);
  if (!height || !(*height > 0.0f)) return std::nullopt;
  return std::max(*height, 1.0f);
}

void dialog_fit_content_height(qc::Controller& c, WidgetId content, const DialogFrameContext& f,
                               DialogContentFit& fit, std::optional<float> width,
                               std::optional<DialogHeightBounds> bounds) {
  dialog_fill_body(c, content, f);
  std::optional<float> measured = dialog_measure_content_if_changed(c, content, f, fit);
  if (!measured) return;
  // The minimum wins over a smaller maximum: bounds of 200 and 150 always give 200.
  const float h = bounds ? std::clamp(*measured, bounds->min, std::max(bounds->min, bounds->max)) : *measured;
  // An unchanged height leaves the cells alone, so a new width by itself is not written.
  if (fit.reported == h) return;
  fit.reported = h;
  auto cells = f.cells.borrow_mut();
  if (width) cells->preferred_width = *width;
  cells->preferred_height = h;
  cells->fixed_height = bounds.has_value();
}

DialogRefresher dialog_fill_body_refresher(WidgetId content, float min_height) {
  return [content, min_height](qc::Controller& c, const DialogFrameContext& f) {
    // The inner scope releases the cells before dialog_fill_body calls the controller. A
    // min_height of zero or less leaves the height cells untouched.
    if (min_height > 0) {
      auto cells = f.cells.borrow_mut();
      cells->preferred_height = std::max(min_height, 1.0f);
      cells->fixed_height = false;
    }
    dialog_fill_body(c, content, f);
  };
}

}  // namespace daxo::quorrel_overlay::runtime
