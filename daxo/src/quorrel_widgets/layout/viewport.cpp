/*
 * Keeps placeholder widgets as tall as the rows before and after the mounted range. An update
 * converts the row height to window units, works out each side's height, then reuses, inserts or
 * removes the widget named in that side's slot. The slots belong to the caller and carry the
 * spacer ids from one update to the next.
 */
#include "quorrel_widgets/layout/viewport.hpp"

#include <algorithm>
#include <memory>

namespace daxo::quorrel_widgets {

using quorrel_controller::Controller;
using quorrel_controller::WidgetId;

namespace quorrel_viewport {

quorrel_controller::TypeId128 MountedViewportSpacer::type_id() const {
  return quorrel_controller::widget_type_id<MountedViewportSpacer>();
}

namespace {

void keep_spacer(Controller& c, WidgetId parent, std::optional<WidgetId>& slot, float width, float height,
                 const quorrel_controller::LayoutParams& params) {
  const quorrel_controller::LayoutRect frame{{0.0f, 0.0f}, {width, height}};
  // A slot whose widget the controller no longer has falls through to the insert and gets the new
  // id.
  if (slot && c.node(*slot)) {
    quorrel_controller::controller_set_widget_frame(c, *slot, frame);
    return;
  }
  slot = quorrel_controller::controller_insert_widget(c, parent, frame, params,
                                                      std::make_unique<MountedViewportSpacer>());
}

void drop_spacer(Controller& c, std::optional<WidgetId>& slot) {
  if (slot) quorrel_controller::controller_remove_widget(c, *slot);
  slot.reset();
}

// Height of a spacer standing for n rows.
float rows_height(std::uint64_t n, float r, float gap) {
  // Gaps lie only between rows: 3 rows of 0.1 with gap 0.02 give 0.34. Zero rows would give minus
  // one gap, so both callers make sure n is at least 1.
  return static_cast<float>(n) * r + (static_cast<float>(n) - 1.0f) * gap;
}

quorrel_controller::LayoutParams zero_params() {
  quorrel_controller::LayoutParams p;
  p.hit_mode = 0;
  return p;
}

}  // namespace

void viewport_update(ViewportSpacers& v, Controller& c, const ViewportUpdate& u) {
  // The window is 2 units high: 40 logical pixels at scale 1 in an 800 pixel viewport are 0.1. The
  // floor of 1 avoids dividing by zero.
  const float r = std::max(u.row_height, 0.0f) * u.scale * 2.0f / std::max(u.viewport_height, 1.0f);
  const quorrel_controller::LayoutParams params;
  if (u.has_leading && u.first_index > 0) {
    const float h = rows_height(u.first_index, r, u.gap);
    if (h > 0.0f) keep_spacer(c, u.parent, v.leading_spacer, u.row_width, h, params);
    else drop_spacer(c, v.leading_spacer);
  } else {
    drop_spacer(c, v.leading_spacer);
  }
  // With no last index, counting starts at 0 and the trailing spacer stands for all item_count
  // rows.
  const std::uint64_t next = u.last_index ? *u.last_index + 1 : 0;
  if (u.has_trailing && next < v.item_count) {
    const float h = rows_height(v.item_count - next, r, u.gap);
    if (h > 0.0f) keep_spacer(c, u.parent, v.trailing_spacer, u.row_width, h, params);
    else drop_spacer(c, v.trailing_spacer);
  } else {
    drop_spacer(c, v.trailing_spacer);
  }
}

void viewport_mount_spacer(Controller& c, WidgetId parent, std::optional<WidgetId>& slot, float width,
                           float height) {
  // The negated test also removes the spacer for a NaN height.
  if (!(height > 0.0f)) {
    drop_spacer(c, slot);
    return;
  }
  keep_spacer(c, parent, slot, width, height, zero_params());
}

quorrel_grid::GridVisibleRange visible_range_read(const quorrel_grid::VisibleRangeCell& cell) { return cell.read(); }

}  // namespace quorrel_viewport

namespace quorrel_flex {

quorrel_controller::TypeId128 QuorrelSpacer::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelSpacer>();
}

}  // namespace quorrel_flex
}  // namespace daxo::quorrel_widgets
