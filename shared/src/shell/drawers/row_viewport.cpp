/*
 * Keeps only the rows near the visible part of a long list mounted, with a spacer above and below
 * standing in for the others. viewport_mount turns the list view's scroll position into visible
 * rows, picks a range around them, reuses, builds and removes row widgets to match, then sizes the
 * spacers and restores the child order. The handle is shared with the list view: visible rows are
 * read from it and the mounted range is reported to it. Row tops are prefix sums of the heights,
 * so viewport_set_row_heights must run before positions mean anything.
 */
#include "shell/drawers/row_viewport.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorrel_widgets/layout/viewport.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace lv = daxo::quorrel_widgets::quorrel_list_view;
using U = std::uint64_t;

// Row arithmetic stops at the ends of the type instead of wrapping, so an overscan reaching past
// row 0 or the largest index stays a valid bound.
U sat_add(U a, U b) { return a > std::numeric_limits<U>::max() - b ? std::numeric_limits<U>::max() : a + b; }
U sat_sub(U a, U b) { return a > b ? a - b : 0; }

// Clamps a cell's range to the rows and makes it absolute.
RowRange absolute_range(const ViewportState& v, const lv::VisibleRange& r) {
  // A report with rows means that the cell already holds absolute indices; otherwise they count
  // from the first mounted row. Needs at least one row, or `row_count - 1` would wrap;
  // cell_visible checks that and the handle.
  const lv::MountReport report = lv::list_view_read_mount_report(v.handle);
  const U base = report.count != 0 ? 0 : (v.mounted ? v.mounted->first : 0);
  const U top = v.row_count - 1;
  U first = std::min(sat_add(r.first, base), top);
  U last = std::min(sat_add(r.last, base), top);
  if (last < first) last = first;
  return {first, last};
}

// Empty when there are no rows, no handle, or nothing written to the cell yet;
// viewport_mount_range then falls back to the initial rows.
std::optional<RowRange> cell_visible(const ViewportState& v) {
  if (v.row_count == 0 || !v.handle) return std::nullopt;
  const lv::VisibleRange r = lv::list_view_read_visible_range(v.handle);
  if (r.present == 0) return std::nullopt;
  return absolute_range(v, r);
}

std::array<float, 3> metrics_of(const qc::Controller& c) {
  return {c.metrics.width_px, c.metrics.height_px, c.metrics.scale};
}

// The result depends on the window's metrics, so frames made from it go stale when those change.
float units_y(float logical, const qc::Controller& c) { return qc::logical_to_ndc_y(logical, c.metrics); }

float row_height(const ViewportState& v, U i) { return i < v.heights.size() ? v.heights[i] : 0.0f; }

float parent_width(const qc::Controller& c, qc::WidgetId parent) {
  const qc::WidgetNode* n = c.node(parent);
  return n ? std::max(n->frame.size.x, 0.0f) : 0.0f;
}

// Changes the size and keeps the assigned centre. A row that already has the size is left alone,
// and one whose node is gone is skipped.
void place_row(qc::Controller& c, qc::WidgetId row, float width, float height) {
  const qc::WidgetNode* n = c.node(row);
  if (!n) return;
  const qc::LayoutRect frame{n->assigned_frame.center, {width, height}};
  if (n->assigned_frame.size.x == width && n->assigned_frame.size.y == height) return;
  qc::controller_set_widget_frame(c, row, frame);
}

// For rows 5 to 9 of 20 the report says first 5, count 5, total 20, with rows both above and
// below. No range writes a default report.
void write_report(ViewportState& v, const std::optional<RowRange>& range) {
  if (!v.handle) return;
  lv::MountReport report;
  if (range) {
    report.first = range->first;
    report.count = range->last - range->first + 1;
    report.total = v.row_count;
    report.has_above = range->first > 0;
    report.has_below = range->last + 1 < v.row_count;
  }
  v.handle->set_report(report);
}

// Needs a mounted range and a current row_width. The leading spacer covers the rows before the
// range, the trailing one those after it.
void size_spacers(ViewportState& v, qc::Controller& c, qc::WidgetId parent, float gap) {
  const RowRange m = *v.mounted;
  daxo::quorrel_widgets::quorrel_viewport::viewport_mount_spacer(
      c, parent, v.leading_spacer, v.row_width, units_y(viewport_rows_extent(v, 0, m.first, gap), c));
  daxo::quorrel_widgets::quorrel_viewport::viewport_mount_spacer(
      c, parent, v.trailing_spacer, v.row_width,
      units_y(viewport_rows_extent(v, sat_add(m.last, 1), v.row_count, gap), c));
}

// Children must follow row order, with the spacers at the ends.
void order_children(const ViewportState& v, qc::Controller& c, qc::WidgetId parent) {
  std::vector<qc::WidgetId> order;
  order.reserve(v.mounted_rows.size() + 2);
  if (v.leading_spacer) order.push_back(*v.leading_spacer);
  order.insert(order.end(), v.mounted_rows.begin(), v.mounted_rows.end());
  if (v.trailing_spacer) order.push_back(*v.trailing_spacer);
  qc::controller_reorder_children(c, parent, order);
}

// The list view's own scroll position gives the visible rows; written into
// the cell as absolute indices.
void refresh_visible_from_list(ViewportState& v, qc::Controller& c, qc::WidgetId parent, float gap) {
  if (!v.handle || v.row_count == 0) return;
  const lv::QuorrelListView* list = lv::find_list_view(c, parent);
  // Written as a negated comparison so that a NaN extent is refused too. The cell then keeps what
  // it had.
  if (!list || !(list->scroll_axis.viewport_extent > 0.0f)) return;
  const std::optional<RowRange> r =
      viewport_visible_rows(v, list->scroll_axis.offset, list->scroll_axis.viewport_extent, gap);
  if (!r) return;
  // Absolute indices: with rows reported the cell is read as absolute; before
  // the first report relative to mounted first, which is then 0.
  const lv::MountReport report = lv::list_view_read_mount_report(v.handle);
  const U base = report.count != 0 ? 0 : (v.mounted ? v.mounted->first : 0);
  const U first = sat_sub(r->first, base), last = sat_sub(r->last, base);
  // The last row comes before the first in this initialiser.
  v.handle->set_range(lv::VisibleRange{1, last, first, last - first + 1, v.row_count});
}

}  // namespace

ViewportState viewport_state_new(std::uint64_t row_count) {
  ViewportState v;
  v.handle = lv::list_view_handle_new();
  v.row_count = row_count;
  v.heights.assign(row_count, 0.0f);
  // One entry more than there are rows: tops[n] is the height of all rows without gaps.
  v.tops.assign(row_count + 1, 0.0);
  return v;
}

// Returns true only if a height really changed. A wrong count or a non-finite height refuses the
// whole list and leaves the state as it was; negative heights become 0.
bool viewport_set_row_heights(ViewportState& v, const std::vector<float>& heights) {
  if (heights.size() != v.row_count) return false;
  for (float h : heights) {
    if (!std::isfinite(h)) return false;
  }
  std::vector<float> clean(heights.size());
  std::transform(heights.begin(), heights.end(), clean.begin(), [](float h) { return std::max(h, 0.0f); });
  if (clean == v.heights) return false;
  v.heights = std::move(clean);
  v.tops.assign(v.row_count + 1, 0.0);
  // Heights 30, 20, 40 give tops 0, 30, 50, 90.
  for (U i = 0; i < v.row_count; ++i) v.tops[i + 1] = v.tops[i] + v.heights[i];
  // Stays set until the mounted rows have been given their new sizes.
  v.heights_changed = true;
  return true;
}

// Covers rows first up to but not including end, with gaps only between them: five rows of 30 with
// gap 4 give 150 + 16 = 166. An empty range gives 0, as for the trailing spacer once the last row
// is mounted.
float viewport_rows_extent(const ViewportState& v, std::uint64_t first, std::uint64_t end, float gap) {
  end = std::min(end, v.row_count);
  if (first >= end) return 0.0f;
  const double rows = v.tops[end] - v.tops[first];
  return static_cast<float>(rows + static_cast<double>(std::max(gap, 0.0f)) * static_cast<double>(end - first - 1));
}

std::optional<RowRange> viewport_visible_rows(const ViewportState& v, float offset, float extent, float gap) {
  const U n = v.row_count;
  if (n == 0) return std::nullopt;
  const double g = std::max(gap, 0.0f);
  const double o = std::isfinite(offset) ? std::max<double>(offset, 0.0) : 0.0;
  const double far = o + (std::isfinite(extent) ? std::max<double>(extent, 0.0) : 0.0);
  // Row i's top: tops[i] + i × gap, increasing in i.
  auto top = [&](U i) { return v.tops[i] + static_cast<double>(i) * g; };
  // The number of rows whose top is at or before `y` (at least 1: row 0's
  // top is 0), found by binary search.
  auto rows_at_or_before = [&](double y, bool strict) {
    U lo = 1, hi = n;  // answer in [1, n]
    while (lo < hi) {
      // Rounded up so that `lo = mid` always advances; rounded down, the loop would never end with
      // hi one above lo.
      const U mid = lo + (hi - lo + 1) / 2;
      const double t = top(mid - 1);
      if (strict ? t < y : t <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  };
  // With rows of 30 and gap 4 the tops are 0, 34, 68. Offset 34 and extent 34 give row 1 alone:
  // its top is at the offset, while row 2 starts exactly at the far edge and the strict test
  // leaves it out. An extent of 0 still yields one row.
  const U first = rows_at_or_before(o, false) - 1;
  const U last = std::max(rows_at_or_before(far, true) - 1, first);
  return RowRange{first, std::min(last, n - 1)};
}

std::optional<RowRange> viewport_mount_range(const ViewportState& v) {
  const U n = v.row_count;
  if (n == 0) return std::nullopt;
  const std::optional<RowRange> visible = cell_visible(v);
  if (!visible) return RowRange{0, std::min(n, std::max<U>(v.initial_rows, 1)) - 1};
  const U e = v.overscan, g = e / 2;
  const U fv = visible->first, lvis = visible->last;
  U l = e, h = e;
  // After a scroll the overscan shifts towards the movement, its total unchanged. With overscan 4,
  // g is 2 and the leading side gets 6 rows, the other 2.
  if (v.last_visible && !(*v.last_visible == *visible)) {
    const RowRange& was = *v.last_visible;
    const bool up = fv < was.first || (fv == was.first && lvis < was.last);
    const U wide = sat_sub(sat_add(e, e), g);
    l = up ? wide : g;
    h = up ? g : wide;
  }
  U first = sat_sub(fv, l);
  U last = std::min(n - 1, sat_add(lvis, h));
  if (v.mounted) {
    const RowRange m = *v.mounted;
    const U k = std::max<U>(g, 1);
    // Limits how far one call grows past the mounted rows: k more, or as many as the visible rows
    // plus g need. With overscan 4, rows 6 to 18 mounted and the view moving from 10..14 to 13..17
    // of 100, the wish is 11..23 and the result 11..20.
    last = std::min(last, std::max(sat_add(m.last, k), sat_add(lvis, g)));
    first = std::max(first, std::min(sat_sub(fv, g), sat_sub(m.first, k)));
    const U need_first = sat_sub(fv, g), need_last = std::min(n - 1, sat_add(lvis, g));
    // While the mounted rows still cover the visible ones plus g on each side, the range stays, so
    // small scrolls build and remove nothing.
    if (m.first <= need_first && m.last >= need_last && m.last < n) return m;
  }
  if (last < first) last = first;
  return RowRange{first, std::min(last, n - 1)};
}

// Called at the end of a mount, so the scroll direction is judged against the previous mount.
void viewport_remember_visible(ViewportState& v) {
  v.last_visible = cell_visible(v);
}

// Heights, row count and handle survive. Clearing the metrics makes the next mount measure the
// parent's width again.
void viewport_reset(ViewportState& v, qc::Controller& c) {
  if (v.leading_spacer) qc::controller_remove_widget(c, *v.leading_spacer);
  if (v.trailing_spacer) qc::controller_remove_widget(c, *v.trailing_spacer);
  for (qc::WidgetId row : v.mounted_rows) qc::controller_remove_widget(c, row);
  v.leading_spacer.reset();
  v.trailing_spacer.reset();
  v.mounted_rows.clear();
  v.mounted.reset();
  v.last_visible.reset();
  v.layout_metrics.reset();
  v.row_width = 0.0f;
  write_report(v, std::nullopt);
}

// Takes the parent's width anew, so it must run before the spacers are sized from row_width. With
// nothing mounted it returns early and heights_changed stays set.
void viewport_relayout_rows(ViewportState& v, qc::Controller& c, qc::WidgetId parent) {
  if (v.mounted_rows.empty() || !v.mounted) return;
  v.row_width = parent_width(c, parent);
  for (std::size_t k = 0; k < v.mounted_rows.size(); ++k) {
    place_row(c, v.mounted_rows[k], v.row_width, units_y(row_height(v, v.mounted->first + k), c));
  }
  v.heights_changed = false;
}

void viewport_refresh_visible(ViewportState& v, qc::Controller& c, qc::WidgetId parent, float gap) {
  refresh_visible_from_list(v, c, parent, gap);
}

void viewport_mount(ViewportState& v, qc::Controller& c, qc::WidgetId parent, const ViewportRowBuilder& build,
                    float gap) {
  // Comes first, so that the range is chosen from the current scroll position.
  refresh_visible_from_list(v, c, parent, gap);
  const std::optional<RowRange> range = viewport_mount_range(v);
  if (!range) {
    viewport_reset(v, c);
    return;
  }
  // Written after the range is chosen, because a report with rows changes how the cell's indices
  // are read.
  write_report(v, range);
  const std::array<float, 3> metrics = metrics_of(c);
  const bool metrics_changed = !v.layout_metrics || *v.layout_metrics != metrics;
  const bool relayout = metrics_changed || v.heights_changed;
  if (v.mounted && *v.mounted == *range && v.mounted_rows.size() == range->last - range->first + 1) {
    if (relayout) viewport_relayout_rows(v, c, parent);
    const auto lead = v.leading_spacer, trail = v.trailing_spacer;
    // Sized even when the rows stay, since heights or the gap may differ.
    size_spacers(v, c, parent, gap);
    // A spacer mounted anew is sorted among the children by id.
    if (lead != v.leading_spacer || trail != v.trailing_spacer) order_children(v, c, parent);
    v.layout_metrics = metrics;
    viewport_remember_visible(v);
    return;
  }
  const bool had_metrics = v.layout_metrics.has_value();
  // Measured here only for the first mount; later the relayout below does it.
  if (!had_metrics) v.row_width = parent_width(c, parent);
  std::vector<qc::WidgetId> rows;
  rows.reserve(range->last - range->first + 1);
  for (U i = range->first; i <= range->last; ++i) {
    if (v.mounted && i >= v.mounted->first && i <= v.mounted->last &&
        i - v.mounted->first < v.mounted_rows.size()) {
      // A row in both ranges keeps its widget and id. Going from 5..9 to 7..11 keeps 7 to 9,
      // builds 10 and 11 and removes 5 and 6.
      rows.push_back(v.mounted_rows[i - v.mounted->first]);
    } else {
      ViewportRow row = build(i);
      const qc::LayoutRect frame{{0.0f, 0.0f}, {v.row_width, units_y(row_height(v, i), c)}};
      const qc::WidgetId id = qc::controller_insert_widget(c, parent, frame, row.params, std::move(row.widget));
      // While build and this hook run, `v` still describes the old range, although the handle
      // already reports the new one.
      if (row.after_mount) row.after_mount(c, id);
      rows.push_back(id);
    }
    if (i == range->last) break;  // no wrap at the largest index
  }
  // Must precede the assignment of v.mounted, which maps the old widgets to their row numbers.
  if (v.mounted) {
    for (std::size_t k = 0; k < v.mounted_rows.size(); ++k) {
      const U i = v.mounted->first + k;
      if (i < range->first || i > range->last) qc::controller_remove_widget(c, v.mounted_rows[k]);
    }
  }
  v.mounted = *range;
  v.mounted_rows = std::move(rows);
  // Kept rows still have their old size, and new ones were built with the old width. On a first
  // mount every row was just sized, so nothing is left to do.
  if (had_metrics && relayout) viewport_relayout_rows(v, c, parent);
  v.heights_changed = false;
  size_spacers(v, c, parent, gap);
  // Rows that came in above the kept ones were inserted after them and need moving to their place.
  order_children(v, c, parent);
  v.layout_metrics = metrics;
  viewport_remember_visible(v);
}

}  // namespace daxo_app_shared::shell
