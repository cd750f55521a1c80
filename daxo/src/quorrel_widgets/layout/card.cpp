/*
 * Lays out children for two container widgets in window units, where y grows upward. The card
 * gives every visible child the same padded rectangle; the grid fills rows from left to right with
 * fixed or shared column widths and can scroll. In the grid, each layout pass recomputes the
 * scroll limit, pulls the current offset back into range and publishes which children are in view.
 * Scrolling is clamped against the limit from the latest layout, and the distance really moved
 * waits until it is taken as a scroll request.
 */
#include "quorrel_widgets/layout/card.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_widgets/core/paint_helpers.hpp"

namespace daxo::quorrel_widgets {

using quorrel_controller::ChildPlacement;
using quorrel_controller::LayoutItem;

namespace {

// A finite value or 0: scroll extents and row heights never turn the
// following rows' positions into NaN.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Returns the child's current frame unchanged with 0 in the last field, where placed children
// carry 1. Hidden children still get an entry, so the result stays index-aligned with the items.
ChildPlacement keep_unplaced(const LayoutItem& item) {
  const auto& f = item.assigned_frame;
  return {f.center.x, f.center.y, f.size.x, f.size.y, 0};
}

}  // namespace

namespace quorrel_card {

quorrel_controller::TypeId128 QuorrelCard::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelCard>();
}

// Shadow goes in first, then the fill, then the border, so the fill does not cover the border.
quorrel_controller::PaintList QuorrelCard::paint(const LayoutRect& local, const ViewportMetrics& m) {
  quorrel_controller::PaintList list;
  quorrel_renderer::paint_push_box_shadow(list, local, m, style);
  paint_surface_fill(list, local, m, style);
  paint_surface_border(list, local, m, style);
  return list;
}

// The viewport spans 2 window units, so half the size times the pixel count gives physical pixels.
// Each radius is scaled and capped at half the shorter side: on a 120 x 44 px card a radius of 30
// at scale 1 becomes 22.
std::array<float, 4> QuorrelCard::corner_radii(const LayoutRect& content, const ViewportMetrics& m) {
  const float w = std::max(std::fabs(content.size.x) * 0.5f * m.width_px, 0.0f);
  const float h = std::max(std::fabs(content.size.y) * 0.5f * m.height_px, 0.0f);
  const float limit = std::max(std::min(w, h) / 2.0f, 0.0f);
  std::array<float, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = std::clamp(std::max(style.border.radii[i], 0.0f) * m.scale, 0.0f, limit);
  }
  return out;
}

std::optional<std::vector<ChildPlacement>> QuorrelCard::layout_children(const LayoutRect& local,
                                                                        const std::vector<LayoutItem>& items,
                                                                        const ViewportMetrics& m) {
  // Padding is ordered left, right, top, bottom, in logical pixels.
  const float l = units_x(padding[0], m), r = units_x(padding[1], m);
  const float t = units_y(padding[2], m), b = units_y(padding[3], m);
  const float w = std::max(local.size.x - l - r, 0.0f), h = std::max(local.size.y - t - b, 0.0f);
  // Unequal padding shifts the centre by half the difference: left 0.2 and right 0.1 move it right
  // by 0.05. The vertical term is bottom minus top because y points up.
  const float cx = local.center.x + (l - r) / 2.0f, cy = local.center.y + (b - t) / 2.0f;
  std::vector<ChildPlacement> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(item.visible ? ChildPlacement{cx, cy, w, h, 1} : keep_unplaced(item));
  return out;
}

// Children share one rectangle, so the tallest visible one decides the height, not their sum. With
// no visible child the hint is the vertical padding alone.
std::optional<float> QuorrelCard::main_axis_hint(const std::vector<LayoutItem>& items, const ViewportMetrics& m) {
  if (!fit_height_to_content) return std::nullopt;
  float tallest = 0.0f;
  for (const auto& item : items) {
    if (item.visible) tallest = std::max(tallest, std::max(item.assigned_frame.size.y, 0.0f));
  }
  return units_y(padding[2], m) + units_y(padding[3], m) + tallest;
}

}  // namespace quorrel_card

namespace quorrel_grid {

namespace {

// The row height one child asks for (window units).
float item_height(const LayoutItem& item, const ViewportMetrics& m) {
  float h = item.assigned_frame.size.y;
  if (item.measured_height) h = std::max(h, *item.measured_height);
  h = std::max(h, 0.0f);
  // The maximum is applied after the minimum, so it wins when they conflict: min 50 with max 40
  // gives 40.
  if (item.min_height) h = std::max(h, units_y(*item.min_height, m));
  if (item.max_height) h = std::min(h, units_y(*item.max_height, m));
  return std::max(h, 0.0f);
}

// Applies a child's width limits (logical pixels) to a width in the same unit
// as `to_unit` converts them into.
template <typename Conv>
float limit_width(float w, const LayoutItem& item, Conv to_unit) {
  if (item.min_width) w = std::max(w, to_unit(*item.min_width));
  if (item.max_width) w = std::min(w, to_unit(*item.max_width));
  return std::max(w, 0.0f);
}

float clamp_offset(float offset, float max_scroll) {
  // A non-negative upper bound keeps the std::clamp call below valid. NaN needs its own check
  // because clamp would pass it through.
  const float hi = std::max(finite_or_zero(max_scroll), 0.0f);
  if (std::isnan(offset)) return 0.0f;
  return std::clamp(offset, 0.0f, hi);
}

}  // namespace

// Zero columns becomes one, and every spec starts empty, so all columns share the width equally.
QuorrelGrid::QuorrelGrid(std::uint64_t n)
    : column_specs(std::max<std::uint64_t>(n, 1)), columns(std::max<std::uint64_t>(n, 1)) {}

// An empty list leaves the grid as it was. The count is read before the vector is moved from.
QuorrelGrid& QuorrelGrid::with_column_specs(std::vector<std::optional<float>> specs) {
  if (specs.empty()) return *this;
  columns = specs.size();
  column_specs = std::move(specs);
  return *this;
}

quorrel_controller::TypeId128 QuorrelGrid::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelGrid>();
}

// Works in logical pixels. With x 320, a gap of 10 and specs {60, none, none}, 300 remains after
// the gaps and each flexible column gets 120. Fixed columns are not shrunk to fit; when they use
// up the space, flexible ones get 0.
std::vector<float> QuorrelGrid::column_widths(float x) const {
  const std::uint64_t ncols = std::max<std::uint64_t>(columns, 1);
  const float gaps = columns == 0 ? 0.0f : static_cast<float>(columns - 1) * column_gap;
  const float a = std::max(x - gaps, 0.0f);
  std::vector<float> out(ncols, a / static_cast<float>(ncols));
  // If the specs do not match the column count, all columns keep the equal width.
  if (column_specs.size() != ncols) return out;
  float fixed = 0.0f;
  std::size_t flexible = 0;
  for (const auto& s : column_specs) {
    if (s) fixed += std::max(*s, 0.0f);
    else ++flexible;
  }
  const float share = flexible ? std::max(a - fixed, 0.0f) / static_cast<float>(flexible) : 0.0f;
  for (std::size_t i = 0; i < ncols; ++i) out[i] = column_specs[i] ? std::max(*column_specs[i], 0.0f) : share;
  return out;
}

std::optional<std::vector<ChildPlacement>> QuorrelGrid::layout_children(const LayoutRect& local,
                                                                        const std::vector<LayoutItem>& items,
                                                                        const ViewportMetrics& m) {
  std::vector<ChildPlacement> out;
  out.reserve(items.size());
  // Indexes of visible children; position k in this list decides row and column, so hidden
  // children leave no empty cell.
  std::vector<std::size_t> placed;
  for (std::size_t i = 0; i < items.size(); ++i) {
    out.push_back(keep_unplaced(items[i]));
    if (items[i].visible) placed.push_back(i);
  }
  if (placed.empty()) {
    scroll_offset = max_scroll = 0.0f;
    if (visible_range_cell) visible_range_cell->store({});
    return out;
  }
  const float l = units_x(padding[0], m), r = units_x(padding[1], m);
  const float t = units_y(padding[2], m), b = units_y(padding[3], m);
  const float iw = std::max(local.size.x - l - r, 0.0f), ih = std::max(local.size.y - t - b, 0.0f);
  const float left = local.center.x - local.size.x / 2.0f + l;
  const float top = local.center.y + local.size.y / 2.0f - t;
  // Column widths are computed in logical pixels, hence the conversion there and back.
  std::vector<float> widths = column_widths(logical_from_units_x(iw, m));
  for (float& w : widths) w = units_x(w, m);
  const float cgap = units_x(column_gap, m), rgap = units_y(row_gap, m);
  const std::size_t ncols = widths.size();

  std::vector<float> heights(placed.size());
  // Rounds up to whole rows: 7 children in 3 columns give (7 + 2) / 3 = 3 rows.
  std::vector<float> row_heights((placed.size() + ncols - 1) / ncols, 0.0f);
  for (std::size_t k = 0; k < placed.size(); ++k) {
    heights[k] = item_height(items[placed[k]], m);
    row_heights[k / ncols] = std::max(row_heights[k / ncols], finite_or_zero(heights[k]));
  }
  // At least one child is placed here, so there is at least one row and the subtraction cannot
  // wrap.
  float content = rgap * static_cast<float>(row_heights.size() - 1);
  for (float h : row_heights) content += h;
  content = finite_or_zero(content);
  max_scroll = std::max(content - ih, 0.0f);
  if (!std::isfinite(max_scroll)) max_scroll = 0.0f;
  // Must follow the new limit: if content shrinks, an old offset of 200 with a limit of 120
  // becomes 120.
  scroll_offset = clamp_offset(scroll_offset, max_scroll);

  const float inner_bottom = top - ih;
  GridVisibleRange range;
  range.total = items.size();
  // Adding the offset moves the rows up, which brings later rows into view.
  float row_top = top + scroll_offset;
  for (std::size_t row = 0; row < row_heights.size(); ++row) {
    float cell_left = left;
    for (std::size_t col = 0; col < ncols; ++col) {
      const std::size_t k = row * ncols + col;
      if (k >= placed.size()) break;
      const LayoutItem& item = items[placed[k]];
      const float cw = widths[col];
      float w, x;
      // Alignment 3 stretches to the column; otherwise the child keeps its own width up to the
      // column's and sits left (0), centred (1) or right (any other value).
      if (item_align == 3) {
        w = limit_width(cw, item, [&](float p) { return units_x(p, m); });
        x = cell_left;
      } else {
        w = limit_width(std::max(std::min(item.assigned_frame.size.x, cw), 0.0f), item,
                        [&](float p) { return units_x(p, m); });
        x = item_align == 0 ? cell_left : item_align == 1 ? cell_left + (cw - w) / 2.0f : cell_left + cw - w;
      }
      const float h = heights[k];
      // Uses the child's own height, not the row's, so shorter children line up with the top of
      // their row.
      out[placed[k]] = {x + w / 2.0f, row_top - h / 2.0f, w, h, 1};
      const float item_bottom = row_top - h;
      // Comparisons are inclusive, so a child that only touches the inner edge counts as in view.
      // First and last are indexes into all items, while count covers just the children that pass
      // this test.
      if (row_top >= inner_bottom && item_bottom <= top && x + w >= left && x <= left + iw) {
        if (!range.present) range.first = placed[k];
        range.present = true;
        range.last = placed[k];
        ++range.count;
      }
      cell_left += cw + cgap;
    }
    row_top -= row_heights[row] + rgap;
  }
  if (visible_range_cell) visible_range_cell->store(range);
  return out;
}

// Gives the width at which each child is to be measured, in logical pixels, so the width limits
// need no conversion.
std::optional<std::vector<std::optional<float>>> QuorrelGrid::child_measure_widths(
    const std::vector<LayoutItem>& items, const ViewportMetrics& m, float available_width) {
  const std::vector<float> widths = column_widths(std::max(available_width - padding[0] - padding[1], 0.0f));
  std::vector<std::optional<float>> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const float cw = widths[i % widths.size()];
    float w = item_align == 3 ? cw : std::min(logical_from_units_x(items[i].assigned_frame.size.x, m), cw);
    w = limit_width(std::max(w, 0.0f), items[i], [](float p) { return p; });
    out.emplace_back(w);
  }
  return out;
}

// Sums row heights as it walks the visible children, without using the scroll position or the
// frame's height.
std::optional<float> QuorrelGrid::main_axis_hint(const std::vector<LayoutItem>& items, const ViewportMetrics& m) {
  const std::size_t ncols = std::max<std::uint64_t>(columns, 1);
  float content = 0.0f;
  std::size_t k = 0;
  float row = 0.0f;
  std::size_t rows = 0;
  for (const auto& item : items) {
    if (!item.visible) continue;
    row = std::max(row, finite_or_zero(item_height(item, m)));
    if (++k % ncols == 0) {
      content += row;
      row = 0.0f;
      ++rows;
    }
  }
  // Adds a last row that is not full: 5 children in 2 columns close two rows in the loop and the
  // third here.
  if (k % ncols != 0) {
    content += row;
    ++rows;
  }
  if (rows > 1) content += units_y(row_gap, m) * static_cast<float>(rows - 1);
  return units_y(padding[2], m) + units_y(padding[3], m) + finite_or_zero(content);
}

bool QuorrelGrid::scroll_by(const ViewportMetrics& m, float delta) {
  (void)m;
  const float old = scroll_offset;
  const float next = clamp_offset(scroll_offset + delta, max_scroll);
  // Reports no movement at either end of the range; the negated comparison also turns away a NaN
  // difference.
  if (!(std::fabs(next - old) > 1.1920929e-7f)) return false;
  scroll_offset = next;
  // Records the clamped distance: from 190 with a limit of 200, a delta of 30 leaves 10.
  pending_scroll = Vec2{0.0f, next - old};
  return true;
}

// Hands out the pending movement once; later calls return nothing until the grid scrolls again.
std::optional<quorrel_controller::ScrollRequest> QuorrelGrid::take_scroll_request() {
  if (!pending_scroll) return std::nullopt;
  quorrel_controller::ScrollRequest r;
  r.delta = *pending_scroll;
  pending_scroll.reset();
  return r;
}

}  // namespace quorrel_grid
}  // namespace daxo::quorrel_widgets
