#include "quorrel_controller/tests/test_widgets.hpp"

namespace daxo::quorrel_controller::testing {

LayoutRect rect(float cx, float cy, float w, float h) { return {{cx, cy}, {w, h}}; }

LayoutParams params(std::int32_t z) {
  LayoutParams p;
  p.z_index = z;
  return p;
}

// Touch scrolling begins after the press and ends before the touch up. For either device, the
// release becomes a tap only if the up dispatch returns false.
void press_slide_release(Controller& c, PressBy by, Vec2 press, const std::vector<Vec2>& path, Vec2 release) {
  controller_dispatch_pointer_down(c, press, 0);
  if (by == PressBy::Touch) controller_begin_touch_scroll(c, press, false);
  for (Vec2 p : path) controller_dispatch_pointer_move(c, p);
  if (by == PressBy::Mouse) {
    if (!controller_dispatch_mouse_up(c, release, 0)) controller_dispatch_release_tap(c, release);
    return;
  }
  controller_end_touch_scroll(c, false);
  if (!controller_dispatch_touch_up(c, release)) controller_dispatch_release_tap(c, release);
}

PaintList TestWidget::paint(const LayoutRect& local, const ViewportMetrics&) {
  ++paint_count;
  PaintList l;
  // The paint is already counted here, so a widget that paints nothing still records the call.
  if (!paints) return l;
  l.rects.push_back(plain_fill(0, 0, local.size.x, local.size.y, colour));
  if (!text.empty()) {
    PaintText t;
    t.text = text;
    // Starts at the top left corner, unlike the fill, which is placed by its centre.
    t.box = {-local.size.x / 2, local.size.y / 2, local.size.x, local.size.y};
    t.font_size = 14;
    t.line_height = 20;
    t.colour = 0xff000000u;
    l.texts.push_back(std::move(t));
  }
  if (extra_children) l.children = extra_children(local);
  return l;
}

// A measured height takes precedence only in a column; the assigned frame is the last resort.
float LinearBox::main_extent(const LayoutItem& item, const ViewportMetrics&) const {
  if (column_) {
    if (item.measured_height) return *item.measured_height;
    if (item.intrinsic_main) return *item.intrinsic_main;
    return item.assigned_frame.size.y;
  }
  if (item.intrinsic_main) return *item.intrinsic_main;
  return item.assigned_frame.size.x;
}

std::optional<std::vector<ChildPlacement>> LinearBox::layout_children(const LayoutRect& local,
                                                                      const std::vector<LayoutItem>& items,
                                                                      const ViewportMetrics& m) {
  ++layout_count;
  std::vector<ChildPlacement> out;
  float cursor = column_ ? local.size.y / 2 : -local.size.x / 2;
  for (const LayoutItem& item : items) {
    // A hidden item takes no space but still gets a placement, keeping results aligned with items.
    // In a column of height 2, extents 0.5 and 0.25 give centres 0.75 and 0.375.
    const float extent = item.visible ? main_extent(item, m) : 0.0f;
    ChildPlacement p;
    if (column_) {
      p = {item.assigned_frame.center.x, cursor - extent / 2, item.assigned_frame.size.x, extent,
           static_cast<std::uint8_t>(item.visible)};
      cursor -= extent;
    } else {
      p = {cursor + extent / 2, item.assigned_frame.center.y, extent, item.assigned_frame.size.y,
           static_cast<std::uint8_t>(item.visible)};
      cursor += extent;
    }
    out.push_back(p);
  }
  return out;
}

// Uses the same extents as the layout, so both agree; no visible items gives 0, not an empty
// optional.
std::optional<float> LinearBox::main_axis_hint(const std::vector<LayoutItem>& items,
                                               const ViewportMetrics& m) {
  float sum = 0;
  for (const LayoutItem& item : items) {
    if (item.visible) sum += main_extent(item, m);
  }
  return sum;
}

}  // namespace daxo::quorrel_controller::testing
