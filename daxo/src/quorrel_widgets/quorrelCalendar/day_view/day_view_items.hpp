// The day view's items and layout, shared by its paint and its hit test so
// that what is drawn is what is hit: the all-day band rows and timed boxes of
// a date, the overlap columns of the timed boxes, the eight text metrics and
// the geometry of header, band and time grid.
//
// Lengths here are logical pixels measured from the widget's top-left corner
// (x to the right, y downwards); the widget converts them to paint units.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorrel_controller/types.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"
#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"
#include "quorrel_widgets/quorrelCalendar/view_style.hpp"

namespace daxo::quorrel_widgets::calendar {

using quorrel_controller::ViewportMetrics;

// Hours the grid shows at once, the largest scroll position and the margin
// above the first shown hour.
inline constexpr float kDayVisibleHours = 8.0f;
inline constexpr float kDayScrollExtent = 16.35f;
inline constexpr float kDayTopMargin = 0.35f;
inline constexpr float kDayHeaderPx = 52.0f;

struct DayViewMetrics {
  float title_font_size = 1, title_line_height = 1;
  float small_font_size = 1, small_line_height = 1;
  float small_font_size_again = 1, small_line_height_again = 1;
  float body_font_size = 1, body_line_height = 1;
  friend bool operator==(const DayViewMetrics&, const DayViewMetrics&) = default;
};

// `widget_w`/`widget_h` in physical pixels. Rounded to whole physical pixels.
DayViewMetrics day_view_metrics(const CalendarTextSizes& sizes, float text_scale, const ViewportMetrics& viewport,
                                float widget_w_px, float widget_h_px);

struct DayAllDayItem {
  std::string label;
  MonthGridBarKey key;
  std::array<float, 3> fill{};
  std::uint32_t text_colour = 0xFF000000u;
  bool is_special_day = false;
  bool continues_before = false;
  bool continues_after = false;
};

struct DayTimedItem {
  std::string label;
  MonthGridBarKey key;
  float start_hour = 0.0f;  // 0..24 from local midnight of the shown date
  float end_hour = 0.0f;
  std::array<float, 3> fill{};
  std::uint32_t text_colour = 0xFF000000u;
  bool is_special_day = false;
};

struct DayItems {
  std::vector<DayAllDayItem> all_day;
  std::vector<DayTimedItem> timed;  // sorted
};

// By start hour, end hour (total order of floats), then the label's bytes;
// stable.
void sort_timed_items(std::vector<DayTimedItem>& items);

struct OverlapColumn {
  std::uint64_t column = 0;
  std::uint64_t column_count = 1;
  friend bool operator==(const OverlapColumn&, const OverlapColumn&) = default;
};
// Items sorted as above. Touching items do not overlap.
std::vector<OverlapColumn> assign_overlap_columns(const std::vector<DayTimedItem>& items);

// The box label "09:00–10:00 - Title" (the title's own leading "09:00 " is
// dropped); a zero or negative length reads as 15 minutes; instants outside
// the supported dates keep the row's label.
std::string day_view_box_label(const DayItem& row, const TimeZone* zone);

// A timed row's local start and end "HH:MM" (a zero or negative length reads
// as 15 minutes) and its title without a leading "<start> "; none outside
// the supported dates.
struct BoxLabelParts {
  std::string start, end, title;
};
std::optional<BoxLabelParts> time_grid_label_parts(const DayItem& row, const TimeZone* zone);

// The band and grid items of `date` from its rows. Rows crossing midnight
// and all-day rows go to the band; a timed row takes its day-column span
// (kept on its printed hours on 23- and 25-hour days) or is left out.
// `box_label` writes a timed box's text (the day view's by default).
using BoxLabelFn = std::string (*)(const DayItem& row, const TimeZone* zone);
DayItems day_view_collect_items(const std::vector<DayItem>& rows, std::int64_t date, const TimeZone* zone,
                                const std::unordered_map<std::string, std::array<float, 3>>& colours,
                                const std::array<float, 3>& default_fill, BoxLabelFn box_label = day_view_box_label);

struct DayRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
  bool contains(float x, float y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

struct DayGeometry {
  float width = 0, height = 0;  // the widget
  DayRect header, previous_button, next_button, title;
  std::size_t band_rows = 0;  // 0: no band
  float row_height = 0;
  DayRect band;
  DayRect grid;  // below the band (or header), including the label column
  float label_width = 0;
  float hour_height = 1;  // logical px
  float min_box = 14;

  // Row k of the band (k < band_rows).
  DayRect band_row(std::size_t k) const;
  // The timed grid right of the label column.
  DayRect timed_area() const { return {grid.left + label_width, grid.top, grid.right, grid.bottom}; }
  // The y of hour h below the grid's top at scroll position `position`.
  float hour_y(float h, float position) const { return (h - position + kDayTopMargin) * hour_height; }
};

// `window_width_lp`: the window's width in logical px (band row height);
// `control_height`: the theme's control height (header buttons);
// `below_header`: a gap left between the header and the band (the week's
// weekday row).
DayGeometry day_view_geometry(float width, float height, float window_width_lp, std::size_t all_day_count,
                              float text_scale, float control_height, const CalendarTextSizes& sizes,
                              float below_header = 0.0f);

// The box of each timed item in content coordinates: y from the grid's hour 0
// (y = h × hour_height), x from the widget's left. Boxes without width or
// height are none; short boxes grow downwards to `min_box`.
std::vector<std::optional<DayRect>> day_timed_boxes(const std::vector<DayTimedItem>& items,
                                                    const std::vector<OverlapColumn>& columns,
                                                    const DayGeometry& g);
// The same for a column from `area_left` to `area_right` (its boxes inset
// 4 px each side).
std::vector<std::optional<DayRect>> time_grid_boxes(const std::vector<DayTimedItem>& items,
                                                    const std::vector<OverlapColumn>& columns, float area_left,
                                                    float area_right, float hour_height, float min_box);

}  // namespace daxo::quorrel_widgets::calendar
