/*
 * Turns a date's calendar rows into placed boxes and works out the text sizes and regions around
 * them. Control runs in a chain: rows are collected and split into band and timed items, timed
 * items are sorted, the sorted order gives overlap columns, and columns with the geometry give
 * rectangles. The steps share no state beyond the values passed along, so the caller must keep
 * items and columns in the same order. Sorting comes before the columns because clusters are found
 * by walking items in start order.
 */
#include "quorrel_widgets/quorrelCalendar/day_view/day_view_items.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <queue>
#include <set>

#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_view_dates.hpp"
#include "quorrel_widgets/quorrelCalendar/event_rows.hpp"

namespace daxo::quorrel_widgets::calendar {

namespace {

// Rounds in physical pixels but returns logical ones: 12.7 at scale 2 is 25.4, rounds to 25 and
// comes back as 12.5. The floor of 1 is logical.
float round_to_physical(float v, float scale) {
  const float r = std::round(v * scale) / scale;  // halves away from zero
  return std::max(r, 1.0f);
}

float clamp_nan_low(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;  // NaN takes the lower bound
  return std::min(v, hi);
}

// The zoom can only shrink a size: the upper bound is the nominal size plus offset, so 14 at zoom
// 1.2 stays 14, while 14 at 0.72 becomes 10.08 and rounds to 10 at scale 1.
float metric(float nominal, float minimum, float offset, float zoom, float scale) {
  const float lo = std::max(minimum + offset, 1.0f);
  // Held at or above lo so that the bounds cannot cross when the minimum exceeds the nominal size.
  const float hi = std::max(nominal + offset, lo);
  return round_to_physical(clamp_nan_low(std::max(nominal + offset, 1.0f) * zoom, lo, hi), scale);
}


bool timed_less(const DayTimedItem& a, const DayTimedItem& b) {
  // The total order of floats: NaN sorts after every number.
  const auto order = [](float x, float y) -> int {
    const bool nx = std::isnan(x), ny = std::isnan(y);
    // Two NaNs count as equal. Plain < on NaN would break the strict weak ordering that the
    // standard sort requires.
    if (nx || ny) return nx == ny ? 0 : (nx ? 1 : -1);
    return x < y ? -1 : (x > y ? 1 : 0);
  };
  if (const int c = order(a.start_hour, b.start_hour)) return c < 0;
  if (const int c = order(a.end_hour, b.end_hour)) return c < 0;
  return a.label < b.label;
}

}  // namespace

DayViewMetrics day_view_metrics(const CalendarTextSizes& sizes, float text_scale, const ViewportMetrics& viewport,
                                float widget_w_px, float widget_h_px) {
  // A zero, negative, NaN or infinite scale reads as 1, which keeps the divisions below usable.
  const float s = viewport.scale > 0.0f && std::isfinite(viewport.scale) ? viewport.scale : 1.0f;
  const float window_term = std::max(viewport.width_px / s, 1.0f) / 760.0f * text_scale;
  // The widget's shorter side decides: 400 by 900 at scale 1 gives 400 / 620, about 0.645, which
  // the clamp below raises to 0.72.
  const float widget_term = std::min(std::max(widget_w_px / s, 1.0f), std::max(widget_h_px / s, 1.0f)) / 620.0f *
                            text_scale;
  const float smaller = std::isnan(widget_term) ? window_term : std::min(window_term, widget_term);
  const float zoom = clamp_nan_low(smaller, 0.72f, 1.2f);
  DayViewMetrics m;
  m.title_font_size = metric(sizes.max_font, sizes.min_font, 2, zoom, s);
  m.title_line_height = metric(sizes.max_line, sizes.min_line, 2, zoom, s);
  m.small_font_size = m.small_font_size_again = metric(sizes.max_font, sizes.min_font, -1, zoom, s);
  m.small_line_height = m.small_line_height_again = metric(sizes.max_line, sizes.min_line, -1, zoom, s);
  m.body_font_size = metric(sizes.max_font, sizes.min_font, 0, zoom, s);
  m.body_line_height = metric(sizes.max_line, sizes.min_line, 0, zoom, s);
  return m;
}

void sort_timed_items(std::vector<DayTimedItem>& items) {
  if (items.size() <= 20) {
    for (std::size_t i = 1; i < items.size(); ++i) {
      // Swaps only on strictly less, so equal items keep their order, as the stable sort for
      // longer lists does.
      for (std::size_t j = i; j > 0 && timed_less(items[j], items[j - 1]); --j) std::swap(items[j], items[j - 1]);
    }
    return;
  }
  if (std::is_sorted(items.begin(), items.end(), timed_less)) return;
  // Ordered through their positions: an item is large, a position is not.
  std::vector<std::uint32_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  // The comparator reads items through their positions, so no item may be moved until this sort is
  // done.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return timed_less(items[a], items[b]); });
  std::vector<DayTimedItem> sorted;
  sorted.reserve(items.size());
  for (const std::uint32_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// Works cluster by cluster, and all items of a cluster get the same column count. For 9–11,
// 9:30–10 and 10–12 the running end goes 11, 11, 12, so they form one cluster; the third item
// reuses column 1, free since 10, and the count is 2.
std::vector<OverlapColumn> assign_overlap_columns(const std::vector<DayTimedItem>& items) {
  std::vector<OverlapColumn> out(items.size());
  std::size_t i = 0;
  while (i < items.size()) {
    float running_end = items[i].end_hour;
    std::size_t j = i + 1;
    while (j < items.size() && items[j].start_hour < running_end) {
      // The latest end so far, not the last item's: after 8–12 and 9–10, an item at 11 still
      // belongs to the cluster.
      running_end = std::max(running_end, items[j].end_hour);
      ++j;
    }
    // Each item takes the first column whose last item ends by its start.
    // With the items in start order a column once free stays free until it
    // is taken, so the columns are kept as a set of free ones and a heap of
    // busy ones by end (a walk over every column per item grows with the
    // square of a crowded day); hours that are not numbers keep the walk.
    bool finite = true;
    // Starts that go backwards also take the walk: a column freed for a start at 11 may still be
    // busy for a later item starting at 10.
    for (std::size_t k = i; k < j && finite; ++k) {
      finite = std::isfinite(items[k].start_hour) && std::isfinite(items[k].end_hour) &&
               (k == i || !(items[k].start_hour < items[k - 1].start_hour));
    }
    std::size_t columns = 0;
    if (finite) {
      std::set<std::size_t> free;
      using Busy = std::pair<float, std::size_t>;  // end, column
      // std::greater puts the earliest end on top, so the loop below can stop at the first column
      // that is still busy.
      std::priority_queue<Busy, std::vector<Busy>, std::greater<Busy>> busy;
      for (std::size_t k = i; k < j; ++k) {
        while (!busy.empty() && busy.top().first <= items[k].start_hour) {
          free.insert(busy.top().second);
          busy.pop();
        }
        std::size_t c = columns;
        if (!free.empty()) {
          // The set is ordered, so this is the lowest free column, the same choice the walk makes.
          c = *free.begin();
          free.erase(free.begin());
        } else {
          ++columns;
        }
        busy.push({items[k].end_hour, c});
        out[k].column = c;
      }
    } else {
      std::vector<float> column_ends;
      for (std::size_t k = i; k < j; ++k) {
        // The negated comparison below treats a NaN as still busy, so such an item opens a new
        // column instead of sharing one.
        std::size_t c = 0;
        while (c < column_ends.size() && !(column_ends[c] <= items[k].start_hour)) ++c;
        if (c == column_ends.size()) column_ends.push_back(items[k].end_hour);
        else column_ends[c] = items[k].end_hour;
        out[k].column = c;
      }
      columns = column_ends.size();
    }
    for (std::size_t k = i; k < j; ++k) out[k].column_count = std::max<std::uint64_t>(columns, 1);
    i = j;
  }
  return out;
}

std::optional<BoxLabelParts> time_grid_label_parts(const DayItem& row, const TimeZone* zone) {
  std::int64_t end = row.end_ms;
  if (end <= row.start_ms) {
    // Near the largest value the sum would overflow a signed integer, which is undefined, so the
    // end stops at the maximum.
    end = row.start_ms > std::numeric_limits<std::int64_t>::max() - 900000 ? std::numeric_limits<std::int64_t>::max()
                                                                            : row.start_ms + 900000;
  }
  auto start_text = calendar_local_hh_mm(row.start_ms, zone);
  auto end_text = calendar_local_hh_mm(end, zone);
  if (!start_text || !end_text) return std::nullopt;
  std::string_view rest = row.label;
  const std::string prefix = *start_text + " ";
  // Only the row's own start time is dropped: at 09:00 "09:00 Standup" becomes "Standup", but a
  // title beginning "10:00 " keeps it. substr stops at the label's end, so a short label is fine.
  if (rest.substr(0, prefix.size()) == prefix) rest.remove_prefix(prefix.size());
  return BoxLabelParts{std::move(*start_text), std::move(*end_text), std::string(rest)};
}

std::string day_view_box_label(const DayItem& row, const TimeZone* zone) {
  const auto parts = time_grid_label_parts(row, zone);
  if (!parts) return row.label;
  return parts->start + "\u2013" + parts->end + " - " + parts->title;
}

DayItems day_view_collect_items(const std::vector<DayItem>& rows, std::int64_t date, const TimeZone* zone,
                                const std::unordered_map<std::string, std::array<float, 3>>& colours,
                                const std::array<float, 3>& default_fill, BoxLabelFn box_label) {
  DayItems out;
  for (const DayItem& row : rows) {
    const auto found = colours.find(row.calendar_id);
    const std::array<float, 3> fill = found != colours.end() ? found->second : default_fill;
    const std::uint32_t text = contrast_text_colour(fill);
    // A row without a computable start date counts as starting on the shown date, and one without
    // a last date as ending on its first, so it reaches the band only if it is all-day.
    const std::int64_t first = day_item_start_date(row, zone).value_or(date);
    const std::int64_t last = day_item_last_date(row, zone).value_or(first);
    const bool in_band = first != last || row.all_day;
    // Rows without an event id are identified by calendar, times and the all-day flag, so two such
    // rows that agree in all of these get equal keys.
    MonthGridBarKey key =
        row.event_id ? MonthGridBarKey{*row.event_id}
                     : MonthGridBarKey{BusyKey{row.calendar_id, row.start_ms, row.end_ms, in_band && row.all_day}};
    if (in_band) {
      out.all_day.push_back({row.label, std::move(key), fill, text, row.is_special_day, first < date, last > date});
      continue;
    }
    const auto span = event_time_span_local(row.start_ms, row.end_ms, date, zone);
    if (!span) continue;
    out.timed.push_back(
        {box_label(row, zone), std::move(key), span->first, span->second, fill, text, row.is_special_day});
  }
  // Band items keep the order of the rows; only timed items are sorted, as assign_overlap_columns
  // needs.
  if (out.timed.size() >= 2) sort_timed_items(out.timed);
  return out;
}

DayRect DayGeometry::band_row(std::size_t k) const {
  // The 6 px inset and 4 px gap must match the band height in day_view_geometry. With 22 px rows,
  // row 1 starts 6 + 26 = 32 px below the band's top.
  const float top = band.top + 6.0f + static_cast<float>(k) * (row_height + 4.0f);
  return {band.left + 6.0f, top, std::max(band.right - 6.0f, band.left + 6.0f), top + row_height};
}

// Stacks header, optional gap, band and grid from the top down, limiting each to the height left,
// so a low widget ends with a grid of zero height.
DayGeometry day_view_geometry(float width, float height, float window_width_lp, std::size_t all_day_count,
                              float text_scale, float control_height, const CalendarTextSizes& sizes,
                              float below_header) {
  DayGeometry g;
  g.width = std::max(width, 0.0f);
  g.height = std::max(height, 0.0f);
  const float header_h = std::min(kDayHeaderPx, g.height);
  g.header = {0, 0, g.width, header_h};
  const float bw = std::min(control_height, g.width);
  // A control height of 44 is cut to 38 here, which leaves 7 px above and below in the 52 px
  // header.
  const float bh = std::min(control_height, kDayHeaderPx - 14.0f);
  const float by = (kDayHeaderPx - bh) / 2.0f;
  g.previous_button = {14.0f, by, std::min(14.0f + bw, g.width), by + bh};
  const float next_right = g.width - 14.0f;
  g.next_button = {std::max(next_right - bw, 0.0f), by, std::max(next_right, 0.0f), by + bh};
  g.title = {g.previous_button.right + 8.0f, 0, g.next_button.left - 8.0f, header_h};
  // When the buttons leave no room between them, the title takes the whole header. The negated
  // test also catches a NaN width.
  if (!(g.title.width() > 0.0f)) g.title = g.header;

  float top = std::min(header_h + std::max(below_header, 0.0f), std::max(g.height, header_h));
  if (all_day_count > 0) {
    // Up to three items get a row each; beyond that there are three item rows and a fourth for the
    // count of the rest.
    g.band_rows = all_day_count <= 3 ? all_day_count : 4;
    const float zoom = std::clamp(window_width_lp / 760.0f * text_scale, 0.9f, 1.2f);
    g.row_height = std::max(22.0f, std::clamp(20.0f * zoom, 16.0f, 24.0f));
    const float rows = static_cast<float>(g.band_rows);
    // Two 6 px insets, the rows and the gaps between them: three 22 px rows need 12 + 66 + 8 = 86
    // px.
    const float band_h = 12.0f + rows * g.row_height + (rows - 1.0f) * 4.0f;
    g.band = {0, top, g.width, std::min(top + band_h, std::max(g.height, top))};
    top = g.band.bottom;
  }
  g.grid = {0, top, g.width, std::max(g.height, top)};
  const float w = g.width;
  // 68 px from a width of 540 up, falling evenly to 40 px at 360; a width of 450 is halfway and
  // gives 54.
  g.label_width = std::max(40.0f, std::min(68.0f - 28.0f * std::clamp((540.0f - w) / 180.0f, 0.0f, 1.0f),
                                           std::max(0.4f * w, 40.0f)));
  g.hour_height = std::max(g.grid.height() / kDayVisibleHours, 1.0f);
  // Starts from the same lower bound that metric gives the small line height (offset -1), then
  // adds 5 px.
  g.min_box = std::max(std::max(sizes.min_line - 1.0f, 1.0f) + 5.0f, 8.0f);
  return g;
}

std::vector<std::optional<DayRect>> day_timed_boxes(const std::vector<DayTimedItem>& items,
                                                    const std::vector<OverlapColumn>& columns,
                                                    const DayGeometry& g) {
  const DayRect area = g.timed_area();
  return time_grid_boxes(items, columns, area.left, area.right, g.hour_height, g.min_box);
}

std::vector<std::optional<DayRect>> time_grid_boxes(const std::vector<DayTimedItem>& items,
                                                    const std::vector<OverlapColumn>& columns, float area_left,
                                                    float area_right, float hour_height, float min_box) {
  std::vector<std::optional<DayRect>> out(items.size());
  const float span_left = area_left + 4.0f, span_right = area_right - 4.0f;
  const float a = std::max(span_right - span_left, 0.0f);
  // Stops at the shorter list; items without a column entry stay none.
  for (std::size_t i = 0; i < items.size() && i < columns.size(); ++i) {
    const auto n = static_cast<float>(columns[i].column_count);
    const auto c = static_cast<float>(columns[i].column);
    float left = span_left, right = span_left + a;
    if (columns[i].column_count >= 2) {
      // A span of 524 px with two columns gives (524 - 2) / 2 = 261 px each. When the gaps use up
      // the whole span, w is 0 and the boxes are dropped below.
      const float w = std::max((a - (n - 1.0f) * 2.0f) / n, 0.0f);
      left = span_left + c * (w + 2.0f);
      // The last column ends exactly on the span's edge, so float rounding in w cannot leave it
      // short or past it.
      right = columns[i].column + 1 == columns[i].column_count ? span_left + a : left + w;
    }
    DayRect box{left, items[i].start_hour * hour_height, right, items[i].end_hour * hour_height};
    // Tested before the growth to min_box, so an item without length stays none rather than
    // becoming a minimum box. The negations drop NaN sizes too.
    if (!(box.width() > 0.0f) || !(box.height() > 0.0f)) continue;
    if (box.height() < min_box) box.bottom = box.top + min_box;
    out[i] = box;
  }
  return out;
}

}  // namespace daxo::quorrel_widgets::calendar
