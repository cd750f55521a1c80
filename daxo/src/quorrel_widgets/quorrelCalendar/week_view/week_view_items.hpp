// The week view's items and layout, shared by its paint, hit test,
// activation and cursor so that what is drawn is what is hit: the strip
// entries and timed boxes of each shown date (the day view's item records,
// with the week's box text "Title — 09:00–10:00") and the geometry of
// header, weekday row, all-day strip, hour gutter and seven day columns.
//
// Lengths are logical pixels from the widget's top-left corner (x to the
// right, y downwards).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorrel_widgets/quorrelCalendar/day_view/day_view_items.hpp"

namespace daxo::quorrel_widgets::calendar {

inline constexpr float kWeekDayRowPx = 36.0f;

using WeekAllDayItem = DayAllDayItem;
using WeekTimedItem = DayTimedItem;
using WeekDayItems = DayItems;

// The Monday on or before `date`; none when that Monday is outside the
// supported dates.
std::optional<std::int64_t> monday_of_week(std::int64_t date);

// "Title — 09:00–10:00" (the title's own leading "09:00 " dropped); the
// title alone outside the supported dates.
std::string week_view_box_label(const DayItem& row, const TimeZone* zone);

// The strip and grid items of `date` from its rows (timed ones sorted).
WeekDayItems week_view_day_items(const std::vector<DayItem>& rows, std::int64_t date, const TimeZone* zone,
                                 const std::unordered_map<std::string, std::array<float, 3>>& colours,
                                 const std::array<float, 3>& default_fill);

struct WeekGeometry {
  DayGeometry g;  // header, buttons, title, strip (band), body (grid), gutter, hour height
  DayRect weekday_row;
  float column_width = 0;
  std::size_t strip_items = 0;  // the largest all-day count of a shown day
  float scale = 1;              // physical pixels per logical pixel

  float gutter_right() const { return g.grid.left + g.label_width; }
  // Day column i (0 = Monday) from `top` to `bottom`.
  DayRect column(std::size_t i, float top, float bottom) const;
  // Row k of day i in the strip, its edges on whole physical pixels (the
  // points of a continuing entry stay crisp).
  DayRect strip_row(std::size_t i, std::size_t k) const;
  // The grid part of the body (right of the gutter).
  DayRect grid_part() const { return {std::min(gutter_right(), g.grid.right), g.grid.top, g.grid.right, g.grid.bottom}; }
  // The column under x, 0..6.
  std::size_t column_at(float x) const;
};

// `window_width_lp`: the window's logical width (strip row height);
// `control_height`: the theme's button size; `strip_items`: the most all-day
// items on one shown day; `scale`: the display scale.
WeekGeometry week_view_geometry(float width, float height, float window_width_lp, std::size_t strip_items,
                                float text_scale, float control_height, const CalendarTextSizes& sizes,
                                float scale = 1.0f);

}  // namespace daxo::quorrel_widgets::calendar
