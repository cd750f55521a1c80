/*
 * Styles the list from the theme, decides when the controller has to run a job for it, works out
 * its content height and maintains its button row. Changes reach the screen through
 * take_layout_request and take_controller_job; the job handed out runs list_view_mount_job for a
 * virtual list and list_view_static_job for a plain one. The virtual model's change flags are
 * shared state: they are only read here and cleared by the mount job, so they stay set until it
 * runs. Functions that change the view look it up by widget id and do nothing when that id does
 * not name a list view.
 */
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"

namespace daxo::quorrel_widgets::quorrel_list_view {

namespace qc = quorrel_controller;
using daxo_app_shared::appthemes::current_theme;

QuorrelListView::QuorrelListView(WidgetClock clock) : clock_(std::move(clock)) {
  const auto t = current_theme();
  // The caption is 82% of the theme's font with a floor of 10: a font of 14 gives 11.48, while 12
  // would give 9.84 and is raised to 10. The line height is never less than the caption size.
  caption_size = std::max(t.font_size * 0.82f, 10.0f);
  caption_line_height = std::max(t.line_height * 0.82f, caption_size);
  const float h = std::max(t.control_height, 1.0f);
  // With a control height of 32 and a caption of 11.48 the box is 128 wide and 21.76 high, as 0.68
  // * 32 exceeds 1.7 * 11.48. The second term keeps the caption inside the box when controls are
  // low.
  empty_box_size = {std::max(4.0f * h, 120.0f), std::max(0.68f * h, 1.7f * caption_size)};
  const qc::BorderSide side{qc::BorderStyle::Solid, 0, 0, {t.outline.r, t.outline.g, t.outline.b, t.outline.a}, 1.0f};
  empty_border.top = empty_border.right = empty_border.bottom = empty_border.left = side;
  const float r = std::max(t.corner_radius, 0.0f);
  empty_border.radii = {r, r, r, r};
  empty_fill_rgb = {t.button_fill.r, t.button_fill.g, t.button_fill.b};
  empty_text_color = t.text.word;
  // The empty state speaks the user's language; owners may set their own text.
  empty_text = std::string(daxo_app_shared::ui_text(13, 10));
}

qc::TypeId128 QuorrelListView::type_id() const { return qc::widget_type_id<QuorrelListView>(); }

// Pull counts as positive and overscroll as negative: no pull with an overscroll of 12 gives -12.
float QuorrelListView::displacement() const { return (refresh ? refresh->pull : 0.0f) - overscroll; }

std::optional<qc::ScrollMetrics> QuorrelListView::scroll_metrics() const {
  return qc::ScrollMetrics{scroll_axis.offset, scroll_axis.maximum, scroll_axis.viewport_extent};
}

std::optional<WidgetId> QuorrelListView::scroll_content_child() const {
  if (button_row && button_row->mounted_row) return button_row->mounted_row;
  return std::nullopt;
}

bool QuorrelListView::publish(const VisibleRange& range) {
  if (!handle) return false;
  // The handle receives the range on every call; the comparison below decides only the return
  // value, the stored copy and the scene request.
  list_view_publish_visible_range(*handle, range);
  const bool changed = !published_range || published_range->first != range.first ||
                       published_range->present != range.present ||
                       (range.present != 0 && published_range->last != range.last) ||
                       published_range->count != range.count || published_range->total != range.total;
  if (!changed) return false;
  published_range = range;
  if (!virtual_list) scene_requested = true;
  return true;
}

// Nothing is consumed here despite the name: the answer stays true until a job has mounted the
// button row or cleared the model's flags.
bool QuorrelListView::take_layout_request() {
  if (button_row && !button_row->mounted_row) return true;
  if (virtual_list) {
    auto v = virtual_list->borrow_named(VirtualList::kName);
    return v->list_changed || v->items_invalidated;
  }
  return false;
}

std::optional<qc::ControllerJob> QuorrelListView::take_controller_job() {
  const bool pending = button_row && !button_row->mounted_row;
  if (!virtual_list) {
    // A plain list has no window to maintain, so an unmounted button row is its only reason for a
    // job.
    if (!pending) return std::nullopt;
    return qc::ControllerJob([](Controller& c, WidgetId id) { list_view_static_job(c, id, true); });
  }
  bool window_changed = false, list_changed = false, items_invalidated = false;
  {
    auto v = virtual_list->borrow_named(VirtualList::kName);
    const auto wanted = list_view_mounting_window(*v);
    const auto& mounted = v->mounted_range;
    // Only a wanted window that reaches outside the mounted one counts. With 10..30 mounted,
    // 12..28 starts no job but 12..31 does. Having items mounted when none are wanted counts too.
    window_changed = (!wanted && mounted) ||
                     (wanted && (!mounted || wanted->first < mounted->first || wanted->second > mounted->second));
    list_changed = v->list_changed;
    items_invalidated = v->items_invalidated;
  }
  if (!pending && !viewport_changed && !list_changed && !items_invalidated && !window_changed) return std::nullopt;
  viewport_changed = false;
  // The job holds its own copy of the model handle and receives the view's id when it runs, so it
  // does not depend on this object's address.
  return qc::ControllerJob([model = *virtual_list, pending](Controller& c, WidgetId id) {
    list_view_mount_job(model, pending, c, id);
  });
}

// ---- measured height ----

namespace {

// The height around the rows (insets and the button row's band) and the
// one the empty state takes, logical pixels.
float frame_height(const QuorrelListView& lv) {
  // Insets 2 and 3 are the vertical pair; 0 and 1 are taken off the width in child_measure_widths.
  // Negative values count as 0.
  float h = std::max(lv.insets[2], 0.0f) + std::max(lv.insets[3], 0.0f);
  if (lv.button_row && lv.vertical) h += std::max(lv.button_row->style.height, 0.0f);
  return h;
}
float empty_height(const QuorrelListView& lv) {
  return std::max(lv.empty_box_size[1], 0.0f) + 2.0f * std::max(lv.empty_box_margin, 0.0f);
}
float within(const std::array<float, 2>& bounds, float h) {
  // The lower bound is applied last and so wins if the two are crossed: bounds of 200 and 100 give
  // 200 for any height.
  return std::max(std::min(h, bounds[1]), bounds[0]);
}

}  // namespace

// Serves the vertical virtual list with height bounds; the plain list gets its height from
// main_axis_hint. The result is in logical pixels and covers all rows, mounted or not.
std::optional<float> QuorrelListView::content_height_for_width(const ViewportMetrics&, float) {
  if (!content_height_bounds || !virtual_list || !vertical || stack_settings) return std::nullopt;
  const std::array<float, 2> bounds = *content_height_bounds;
  float h = frame_height(*this);
  // A visible empty state stands in for the rows, so the model is not consulted.
  if (empty_state_visible) return within(bounds, h + empty_height(*this));
  auto v = virtual_list->borrow_named(VirtualList::kName);
  const std::uint64_t n = v->display_order.size();
  // All gaps are added before any row, which lets the loop stop early: 100 rows with a gap of 10
  // add 990, and under an upper bound of 400 no row height is read. The test for n keeps n - 1
  // from wrapping on an empty list.
  if (n > 0) h += static_cast<float>(n - 1) * std::max(item_gap, 0.0f);
  // Past the upper bound the rest of the rows change nothing.
  for (std::uint64_t p = 0; p < n && h <= bounds[1]; ++p) h += std::max(v->height_at(p), 0.0f);
  return within(bounds, h);
}

std::optional<std::vector<std::optional<float>>> QuorrelListView::child_measure_widths(
    const std::vector<qc::LayoutItem>& items, const ViewportMetrics&, float available_width) {
  if (!content_height_bounds || virtual_list || !vertical || stack_settings) return std::nullopt;
  // Each child is measured at the inner width: 300 available with side insets of 12 leaves 276.
  const float w = std::max(available_width - std::max(insets[0], 0.0f) - std::max(insets[1], 0.0f), 0.0f);
  return std::vector<std::optional<float>>(items.size(), w);
}

// Sums the children's measured heights for a plain list. The sum and the bounds are in logical
// pixels, and only the returned value is converted to layout units.
std::optional<float> QuorrelListView::main_axis_hint(const std::vector<qc::LayoutItem>& items, const ViewportMetrics& m) {
  if (!content_height_bounds || virtual_list || !vertical || stack_settings) return std::nullopt;
  float h = frame_height(*this);
  if (empty_state_visible) return units_y(within(*content_height_bounds, h + empty_height(*this)), m);
  std::size_t rows = 0;
  for (const qc::LayoutItem& it : items) {
    // The button row's height is already in frame_height, so counting it as a child would add it
    // twice and add a gap as well.
    if (!it.visible || (button_row && it.id == button_row->mounted_row)) continue;
    float row = logical_from_units_y(std::max(it.measured_height.value_or(0.0f), 0.0f), m);
    // The maximum is applied after the minimum and wins if they conflict. A child without a
    // measured height starts at 0 and can still be raised by its minimum.
    if (it.min_height) row = std::max(row, *it.min_height);
    if (it.max_height) row = std::min(row, *it.max_height);
    h += std::max(row, 0.0f);
    ++rows;
  }
  if (rows > 1) h += static_cast<float>(rows - 1) * std::max(item_gap, 0.0f);
  return units_y(within(*content_height_bounds, h), m);
}

QuorrelListView* find_list_view(Controller& c, WidgetId id) {
  qc::QuorrelWidget* w = c.widget(id);
  // The type id is compared first because the static_cast below does no check of its own.
  if (!w || w->type_id() != qc::widget_type_id<QuorrelListView>()) return nullptr;
  return static_cast<QuorrelListView*>(w);
}

// Answers true only if the state changed. Setting the same state again still repaints but leaves
// the layout alone.
bool list_view_set_empty_state(Controller& c, WidgetId list, bool show) {
  QuorrelListView* lv = find_list_view(c, list);
  if (!lv) return false;
  if (lv->empty_state_visible == show) {
    qc::controller_invalidate_widget(c, list);
    return false;
  }
  lv->empty_state_visible = show;
  qc::controller_invalidate_widget(c, list);
  qc::controller_mark_layout_dirty(c, list);
  return true;
}

void list_view_set_empty_text(Controller& c, WidgetId list, std::string_view text) {
  QuorrelListView* lv = find_list_view(c, list);
  if (!lv) return;
  if (lv->empty_text == text) {
    qc::controller_invalidate_widget(c, list);
    return;
  }
  lv->empty_text = std::string(text);
  qc::controller_invalidate_widget(c, list);
  qc::controller_mark_layout_dirty(c, list);
}

// Turns the stored buttons into mounted widgets inside a new row. It is meant for a row not yet
// mounted: the buttons are moved out, so a second run would insert an empty row, and the earlier
// row widget is not removed here.
void list_view_rebuild_button_row(Controller& c, WidgetId list) {
  QuorrelListView* lv = find_list_view(c, list);
  if (!lv) return;
  std::optional<ButtonRow> taken = std::exchange(lv->button_row, std::nullopt);
  qc::controller_invalidate_widget(c, list);
  if (!taken) return;
  const ButtonRowStyle st = taken->style;
  const float height = std::max(st.height, 0.0f);
  quorrel_overlay::runtime::FlexRecord rec;
  rec.spacing = std::max(st.gap, 0.0f);
  rec.main_alignment = quorrel_overlay::runtime::kMainStart;
  rec.cross_alignment = quorrel_overlay::runtime::kCrossStretch;
  qc::LayoutParams row_params;
  row_params.min_height = row_params.max_height = height;
  row_params.hit_mode = 2;
  const LayoutRect placeholder{{0, 0}, {0.1f, 0}};
  const WidgetId row = qc::controller_insert_widget(c, list, placeholder, row_params,
                                                    std::make_unique<quorrel_overlay::runtime::QuorrelRow>(rec));
  qc::LayoutParams button_params = row_params;
  // Equal flex gives the buttons equal shares of the row, while the copied parameters fix their
  // height to the row's.
  button_params.flex = 1.0f;
  for (auto& b : taken->buttons) {
    if (!b) continue;
    const float font = std::max(st.font_size, 1.0f);
    b->style.font_size = font;
    b->style.line_height = std::max(st.line_height, font);
    qc::controller_insert_widget(c, row, placeholder, button_params, std::move(b));
  }
  // The view is looked up again because the insertions may have changed the controller's widgets
  // since the first lookup.
  lv = find_list_view(c, list);
  if (!lv) return;
  // The button list stays empty as the controller now owns the buttons. The style and side are
  // kept because frame_height and the child order still need them.
  lv->button_row = ButtonRow{row, {}, st, taken->at_bottom};
  qc::controller_invalidate_widget(c, list);
}

// Replaces the whole row. On a virtual list the model is borrowed at the end, so the caller must
// not hold it exclusively.
void list_view_set_button_row(Controller& c, WidgetId list, ButtonRow row) {
  QuorrelListView* lv = find_list_view(c, list);
  if (!lv) return;
  std::optional<WidgetId> old_row;
  // The old id has to be read before the assignment overwrites it, or the old row could no longer
  // be removed.
  if (lv->button_row) old_row = lv->button_row->mounted_row;
  lv->button_row = std::move(row);
  qc::controller_invalidate_widget(c, list);
  if (old_row) qc::controller_remove_widget(c, *old_row);
  list_view_rebuild_button_row(c, list);
  lv = find_list_view(c, list);
  if (!lv) return;
  if (lv->virtual_list) {
    auto v = lv->virtual_list->borrow_named(VirtualList::kName);
    list_view_restore_child_order(c, list, &*v);
  } else {
    list_view_restore_child_order(c, list, nullptr);
  }
}

// Without a model the current children are the starting order; with one, the order is built from
// its spacers and mounted items.
void list_view_restore_child_order(Controller& c, WidgetId list, const VirtualList* v) {
  QuorrelListView* lv = find_list_view(c, list);
  if (!lv) return;
  std::vector<WidgetId> order;
  if (v) {
    // The three extra places are for the two spacers and the button row.
    order.reserve(v->mounted_items.size() + 3);
    if (v->top_spacer) order.push_back(*v->top_spacer);
    order.insert(order.end(), v->mounted_items.begin(), v->mounted_items.end());
    if (v->bottom_spacer) order.push_back(*v->bottom_spacer);
  } else {
    order = qc::controller_copy_child_ids(c, list);
  }
  if (lv->button_row && lv->button_row->mounted_row) {
    const WidgetId row = *lv->button_row->mounted_row;
    // A plain list's child ids already contain the row, so it is taken out before being put at its
    // end; otherwise it would appear twice.
    std::erase(order, row);
    if (lv->button_row->at_bottom) order.push_back(row);
    else order.insert(order.begin(), row);
  }
  qc::controller_reorder_children(c, list, order);
}

void list_view_static_job(Controller& c, WidgetId list, bool build_button_row) {
  if (build_button_row) list_view_rebuild_button_row(c, list);
  const qc::TypeId128 tile_type = qc::widget_type_id<quorrel_list_tile::QuorrelListTile>();
  for (WidgetId child : qc::controller_copy_child_ids(c, list)) {
    qc::QuorrelWidget* w = c.widget(child);
    if (w && w->type_id() == tile_type) qc::controller_invalidate_widget(c, child);
  }
}

void list_view_set_stack_mode(Controller& c, WidgetId list, std::optional<StackSettings> settings, bool vertical) {
  QuorrelListView* lv = find_list_view(c, list);
  if (!lv) return;
  const bool on = settings.has_value();
  lv->stack_settings = std::move(settings);
  // A layout cached under the previous settings must not be reused, and the model's own stack
  // cache is dropped below for the same reason.
  lv->static_stack_layout.reset();
  lv->vertical = vertical;
  if (lv->virtual_list) {
    auto v = lv->virtual_list->borrow_mut_named(VirtualList::kName);
    v->stack_mode = on;
    v->stack_cache.reset();
    v->needs_layout = true;
    // This flag makes take_layout_request and take_controller_job answer, so the mount job picks
    // up the new mode.
    v->list_changed = true;
  }
  qc::controller_invalidate_widget(c, list);
}

}  // namespace daxo::quorrel_widgets::quorrel_list_view
