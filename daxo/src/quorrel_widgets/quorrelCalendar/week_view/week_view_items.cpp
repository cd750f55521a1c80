/*
 * Turns one date's rows into strip entries and timed boxes, and a widget size into the week's
 * rectangles. Both build on the day view: rows go through its collector with the week's own label
 * function, and week_view_geometry extends its geometry by a weekday row and seven columns. The
 * rectangle helpers read that stored result, so week_view_geometry has to run first.
 */
#include "quorrel_widgets/quorrelCalendar/week_view/week_view_items.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_time/civil.hpp"

namespace daxo::quorrel_widgets::calendar {

std::optional<std::int64_t> monday_of_week(std::int64_t date) {
  if (!quorrel_time::day_in_range(date)) return std::nullopt;
  const std::int64_t monday = date - quorrel_time::weekday_of(date);
  // A supported date close to the lower limit can still have its Monday before it, hence the
  // second check.
  if (!quorrel_time::day_in_range(monday)) return std::nullopt;
  return monday;
}

std::string week_view_box_label(const DayItem& row, const TimeZone* zone) {
  const auto parts = time_grid_label_parts(row, zone);
  if (!parts) return row.label;
  return parts->title + " \u2014 " + parts->start + "\u2013" + parts->end;
}

WeekDayItems week_view_day_items(const std::vector<DayItem>& rows, std::int64_t date, const TimeZone* zone,
                                 const std::unordered_map<std::string, std::array<float, 3>>& colours,
                                 const std::array<float, 3>& default_fill) {
  if (rows.empty()) return {};
  return day_view_collect_items(rows, date, zone, colours, default_fill, week_view_box_label);
}

DayRect WeekGeometry::column(std::size_t i, float top, float bottom) const {
  const float left = gutter_right() + static_cast<float>(i) * column_width;
  // Sunday ends at the widget's edge itself, so rounding in the column width leaves no sliver
  // there.
  const float right = i >= 6 ? g.width : left + column_width;
  return {std::min(left, g.width), top, std::max(std::min(right, g.width), std::min(left, g.width)), bottom};
}

DayRect WeekGeometry::strip_row(std::size_t i, std::size_t k) const {
  const DayRect band_row = g.band_row(k);
  const DayRect col = column(i, band_row.top, band_row.bottom);
  // At scale 1.5 an edge at 10.2 becomes 15.3, then 15 physical pixels, which is 10.0 logical.
  const auto snap = [this](float v) { return std::round(v * scale) / scale; };
  const float left = snap(col.left + 6.0f);
  return {left, snap(band_row.top), std::max(snap(col.right - 6.0f), left), snap(band_row.bottom)};
}

std::size_t WeekGeometry::column_at(float x) const {
  if (!(column_width > 0.0f)) return 0;
  const float c = std::floor((x - gutter_right()) / column_width);
  // Written as a negation so that NaN also lands in column 0, like points in the gutter; the cast
  // below never sees either.
  if (!(c >= 0.0f)) return 0;
  return static_cast<std::size_t>(std::min(c, 6.0f));
}

WeekGeometry week_view_geometry(float width, float height, float window_width_lp, std::size_t strip_items,
                                float text_scale, float control_height, const CalendarTextSizes& sizes,
                                float scale) {
  WeekGeometry w;
  w.scale = scale > 0.0f && std::isfinite(scale) ? scale : 1.0f;
  w.g = day_view_geometry(width, height, window_width_lp, strip_items, text_scale, control_height, sizes,
                          kWeekDayRowPx);
  w.strip_items = strip_items;
  const float row_top = w.g.header.bottom;
  // Cut at the widget's bottom; a widget no taller than its header gets a row of zero height.
  w.weekday_row = {0, row_top, w.g.width, std::min(row_top + kWeekDayRowPx, std::max(w.g.height, row_top))};
  // For example (600 − 68) / 7 = 76 px.
  w.column_width = std::max(w.g.width - w.gutter_right(), 0.0f) / 7.0f;
  return w;
}

}  // namespace daxo::quorrel_widgets::calendar
