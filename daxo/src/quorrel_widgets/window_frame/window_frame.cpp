/*
 * Paints a window's frame and supplies the regions that start native moves and resizes. The frame
 * is a bordered box with two filler squares under its bottom corners, coloured from the theme by
 * window_frame_from_theme. A region holds a prepared window request and sends it as soon as it is
 * pressed; the two factories fill in that request, plus a title widget for moving or a cursor for
 * resizing.
 */
#include "quorrel_widgets/window_frame/window_frame.hpp"

#include <algorithm>

#include "quorrel_widgets/core/container.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"

namespace daxo::quorrel_widgets {

using quorrel_controller::PaintList;

namespace quorrel_window_frame {

quorrel_controller::TypeId128 QuorrelWindowFrame::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelWindowFrame>();
}

PaintList QuorrelWindowFrame::paint(const LayoutRect& local, const ViewportMetrics& m) {
  PaintList list;
  quorrel_renderer::paint_box(list, local, m, background, border);
  const float tx = units_x(12, m), ty = units_y(12, m);
  // Written as negated comparisons so that NaN, as well as zero or negative sizes, skips the
  // squares.
  if (!(tx > 0.0f) || !(ty > 0.0f)) return list;
  // Two squares in the background colour just below the bottom edge, so the
  // square bottom corners stay filled where the content meets the chrome.
  const float left = local.center.x - local.size.x / 2, right = local.center.x + local.size.x / 2;
  const float bottom = local.center.y - local.size.y / 2;
  auto push = [&](float l, float r) {
    quorrel_controller::PaintRect rect;
    // The rectangle is given by centre and size with y pointing up, so subtracting half the height
    // puts the square entirely below the frame's own area.
    rect.rect = {(l + r) / 2, bottom - ty / 2, r - l, ty};
    rect.fill = background;
    quorrel_controller::paint_push_rect(rect, list);
  };
  // The clamps keep both squares within the frame's width: on a frame 8 px wide, each covers the
  // same 8 px instead of sticking out sideways.
  push(left, std::min(left + tx, right));
  push(std::max(right - tx, left), right);
  return list;
}

QuorrelWindowFrame window_frame_from_theme(const daxo_app_shared::appthemes::ThemeSnapshot& theme) {
  QuorrelWindowFrame f;
  const auto& d = theme.divider;
  f.border = linear_box(quorrel_renderer::solid_box_border({d.r, d.g, d.b, d.a}, 1.0f, 0.0f));
  f.border.radii = {12, 12, 0, 0};
  const auto& bg = theme.window_background;
  // The theme's alpha is replaced by 1, so the background stays opaque; the divider colour above
  // keeps its own alpha.
  f.background = linear_rgba({bg.r, bg.g, bg.b, 1.0f});
  return f;
}

}  // namespace quorrel_window_frame

namespace quorrel_window_frame_region {

quorrel_controller::TypeId128 QuorrelWindowFrameRegion::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelWindowFrameRegion>();
}

PaintList QuorrelWindowFrameRegion::paint(const LayoutRect& local, const ViewportMetrics& m) {
  PaintList list;
  if (content) paint_nested(list, *content, local, m);
  return list;
}

// The request goes out on the press itself, not on release, and the press is then reported as
// handled.
bool QuorrelWindowFrameRegion::on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics&) {
  if (!rect_contains(local, p)) return false;
  quorrel_app::runtime::native_window_request(request);
  return true;
}

bool QuorrelWindowFrameRegion::on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t) {
  return on_touch_press(p, local, m);
}

std::unique_ptr<QuorrelWindowFrameRegion> make_move_region(std::unique_ptr<quorrel_controller::QuorrelWidget> title) {
  auto r = std::make_unique<QuorrelWindowFrameRegion>();
  r->content = std::move(title);
  r->request.kind = 6;
  return r;
}

std::unique_ptr<QuorrelWindowFrameRegion> make_resize_region(std::uint8_t edge) {
  static constexpr std::uint8_t kCursors[8] = {kCursorEastWest,           kCursorEastWest,
                                               kCursorNorthSouth,         kCursorNorthSouth,
                                               kCursorNorthWestSouthEast, kCursorNorthEastSouthWest,
                                               kCursorNorthEastSouthWest, kCursorNorthWestSouthEast};
  auto r = std::make_unique<QuorrelWindowFrameRegion>();
  r->request.kind = 7;
  r->request.edge = edge;
  // Edges 0 and 1 resize sideways, 2 and 3 vertically, 4 and 7 along one diagonal, 5 and 6 along
  // the other. The bound keeps a larger value from reading past the table.
  r->cursor = edge < 8 ? kCursors[edge] : kCursorDefault;
  return r;
}

}  // namespace quorrel_window_frame_region
}  // namespace daxo::quorrel_widgets
