// Layout rules the month grid and the day view share: font and line sizes
// that follow the cell and the window, the rectangle of a month-grid week
// row, the boxes of a day number and its badge in a cell, and whether a paint
// layer holds anything.
#pragma once

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "quorrel_controller/paint_list.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_geometry.hpp"

namespace daxo::quorrel_widgets::calendar {

// min a, max a, min b, max b (logical px) and the text scale factor.
struct TextLimits {
  float min_font = 8, max_font = 14, min_line = 10, max_line = 18, text_scale = 1.0f;
  friend bool operator==(const TextLimits&, const TextLimits&) = default;
};

// (a, b) for a cell of `cell_w` × `cell_h` paint units: ka and kb times the
// cell's smaller side in logical px, scaled by the window width relative to
// 760 px (0.9..1.2) and clamped to the limits. Limits with a minimum above
// the maximum stop the program.
std::pair<float, float> responsive_size_pair(const ViewportMetrics& viewport, const TextLimits& limits, float cell_w,
                                             float cell_h, float ka, float kb);

struct MonthGridRow {
  Day first_day = 0;
  MonthRowRect rect;
};

// Appends row i (first day `anchor` + 7i, rectangle with the focus expansion)
// and returns its first day.
Day month_grid_row(std::vector<MonthGridRow>& rows, const MonthFocusInputs& focus, const MonthFrame& grid,
                   float offset, Day anchor, std::int64_t i);

// (number box, badge box) of a day number in a cell (paint units).
std::pair<LayoutRect, LayoutRect> day_number_layout(const LayoutRect& cell, const ViewportMetrics& viewport,
                                                    std::string_view number, float font_size, float badge_size);
// The same with the number's estimated width already taken
// (`estimate_text_width` at `day_number_font_px` of the font size).
float day_number_font_px(float font_size, const ViewportMetrics& viewport);
std::pair<LayoutRect, LayoutRect> day_number_layout_measured(const LayoutRect& cell, const ViewportMetrics& viewport,
                                                             float number_width_px, float badge_size);

// True when the child's list (held or shared) or any nested child draws
// anything.
bool paint_list_has_content(const quorrel_controller::PaintChild& child);
bool paint_list_has_content(const quorrel_controller::PaintList& list);

}  // namespace daxo::quorrel_widgets::calendar
