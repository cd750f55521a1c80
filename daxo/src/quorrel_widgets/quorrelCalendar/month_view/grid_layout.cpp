/*
 * Turns cell rectangles in paint units into font sizes, row records and day-number boxes. The
 * viewport spans two paint units each way and y grows upward, so half the viewport size divided by
 * the scale converts a length to logical pixels. Sizes are worked out there and the boxes go back
 * to paint units. The paint list check at the end stands apart and walks nested layers.
 */
#include "quorrel_widgets/quorrelCalendar/month_view/grid_layout.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_base/abort.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"

namespace daxo::quorrel_widgets::calendar {

std::pair<float, float> responsive_size_pair(const ViewportMetrics& viewport, const TextLimits& limits, float cell_w,
                                             float cell_h, float ka, float kb) {
  if (limits.min_font > limits.max_font || limits.min_line > limits.max_line) {
    abort_with("calendar text metrics have a minimum above their maximum");
  }
  // All later divisions use the sanitised copy, not the caller's viewport.
  const ViewportMetrics v = month_sane_viewport(viewport);
  const float w = std::max(cell_w * 0.5f * v.width_px / v.scale, 1.0f);
  const float h = std::max(cell_h * 0.5f * v.height_px / v.scale, 1.0f);
  const float m = std::min(w, h);
  // With a text scale of 1 the factor reaches 0.9 at 684 logical px and 1.2 at 912, and stays
  // there beyond them.
  const float f = std::clamp(std::max(v.width_px / v.scale, 1.0f) / 760.0f * limits.text_scale, 0.9f, 1.2f);
  return {std::clamp(ka * m * f, limits.min_font, limits.max_font),
          std::clamp(kb * m * f, limits.min_line, limits.max_line)};
}

Day month_grid_row(std::vector<MonthGridRow>& rows, const MonthFocusInputs& focus, const MonthFrame& grid,
                   float offset, Day anchor, std::int64_t i) {
  const Day first = anchor + 7 * i;
  // Both ends of the week are checked before anything is appended, so later code can step through
  // the seven days of a stored row.
  if (!quorrel_time::day_in_range(first) || !quorrel_time::day_in_range(first + 6)) {
    abort_with("overflow in date arithmetic");
  }
  rows.push_back({first, month_week_row_rect(focus, grid, offset, i)});
  return first;
}

float day_number_font_px(float font_size, const ViewportMetrics& viewport) {
  const ViewportMetrics v = month_sane_viewport(viewport);
  return quorrel_controller::round_text_size(std::max(font_size * v.scale, 1.0f));
}

std::pair<LayoutRect, LayoutRect> day_number_layout(const LayoutRect& cell, const ViewportMetrics& viewport,
                                                    std::string_view number, float font_size, float badge_size) {
  return day_number_layout_measured(cell, viewport,
                                    estimate_text_width(number, day_number_font_px(font_size, viewport)), badge_size);
}

std::pair<LayoutRect, LayoutRect> day_number_layout_measured(const LayoutRect& cell, const ViewportMetrics& viewport,
                                                             float number_width_px, float badge_size) {
  const ViewportMetrics v = month_sane_viewport(viewport);
  const float px_x = 2.0f * v.scale / v.width_px;  // one logical px across
  const float px_y = 2.0f * v.scale / v.height_px;
  const float phys_x = 2.0f / v.width_px;
  // One physical pixel is added to the measured width as slack. For a 100 px cell at scale 1 and a
  // 15 px number, the number box runs from 78 to 94, and a 20 px badge from 54 to 74.
  const float text_w = number_width_px * phys_x + phys_x;
  const float left = cell.center.x - cell.size.x * 0.5f;
  const float right = cell.center.x + cell.size.x * 0.5f;
  const float top = cell.center.y + cell.size.y * 0.5f;
  const float bottom = cell.center.y - cell.size.y * 0.5f;
  const float num_right = right - 6.0f * px_x;
  // The number hangs from the right edge, and its box shrinks rather than cross the 6 px margin on
  // the left.
  const float num_left = std::max(num_right - text_w, left + 6.0f * px_x);
  const float num_top = top - 6.0f * px_y;
  const float num_bottom = bottom + 14.0f * px_y;
  const LayoutRect number_box{{(num_left + num_right) * 0.5f, (num_top + num_bottom) * 0.5f},
                              {num_right - num_left, num_top - num_bottom}};
  const float side = std::max(badge_size, 1.0f);
  // In a narrow cell the badge stops at the left margin and keeps its full side, so it can reach
  // into the number box.
  const float badge_right = std::max(num_left - 4.0f * px_x, left + 6.0f * px_x + side * px_x);
  const float badge_left = std::max(badge_right - side * px_x, left + 6.0f * px_x);
  const LayoutRect badge{{(badge_left + badge_right) * 0.5f, num_top - side * px_y * 0.5f},
                         {badge_right - badge_left, side * px_y}};
  return {number_box, badge};
}

// Calls the PaintChild overload for each child, which calls back here for its lists; the walk ends
// at the first layer that draws.
bool paint_list_has_content(const quorrel_controller::PaintList& list) {
  if (list.draws_anything()) return true;
  for (const auto& child : list.children) {
    if (paint_list_has_content(child)) return true;
  }
  return false;
}

bool paint_list_has_content(const quorrel_controller::PaintChild& child) {
  if (child.list && paint_list_has_content(*child.list)) return true;
  return child.cached_layer && paint_list_has_content(*child.cached_layer);
}

}  // namespace daxo::quorrel_widgets::calendar
