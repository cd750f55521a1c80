// Layout of the list view: the pinned button row's band, the empty state,
// the plain stack of rows and the grid ("stack") mode, the scroll bounds and
// the visible range published after placement.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"

namespace daxo::quorrel_widgets::quorrel_list_view {

namespace qc = quorrel_controller;
using quorrel_overlay::runtime::scroll_axis_set_bounds;

namespace {

// Smallest change in the viewport extent that layout_children writes back, so float noise between
// passes doesn't count as a resize.
constexpr float kTiny = qc::kTinyDelta;

// The lower limit is applied first, so the upper one wins when they cross: limits of 50 and 40
// give 40. v is already in viewport units while the limits are logical pixels, so conv has to be
// the converter for v's own axis.
float clamp_limits(float v, const std::optional<float>& lo, const std::optional<float>& hi, float (*conv)(float, const ViewportMetrics&),
                   const ViewportMetrics& m) {
  if (lo) v = std::max(v, conv(*lo, m));
  if (hi) v = std::min(v, conv(*hi, m));
  return v;
}

// Repeats the child's assigned frame with 0 as the fifth value; children that layout_children
// positions get 1 there.
qc::ChildPlacement unplaced(const qc::LayoutItem& it) {
  const LayoutRect& a = it.assigned_frame;
  return {a.center.x, a.center.y, a.size.x, a.size.y, 0};
}

struct Edges {
  float left, right, top, bottom;
};
// y grows upwards, so top is the larger value and bottom the smaller.
Edges edges_of(const LayoutRect& r) {
  return {r.center.x - r.size.x / 2, r.center.x + r.size.x / 2, r.center.y + r.size.y / 2, r.center.y - r.size.y / 2};
}

}  // namespace

// Insets are ordered left, right, top, bottom. The centre moves by half the difference of opposite
// insets: 800 px high, a top inset of 40 px (0.1 units) alone lowers it by 0.05. Insets larger
// than the box give a size of zero, not a negative one.
LayoutRect QuorrelListView::content_rect(const LayoutRect& local, const ViewportMetrics& m) {
  const float l = units_x(insets[0], m), r = units_x(insets[1], m);
  const float t = units_y(insets[2], m), b = units_y(insets[3], m);
  return {{local.center.x + (l - r) / 2, local.center.y + (b - t) / 2},
          {std::max(local.size.x - l - r, 0.0f), std::max(local.size.y - t - b, 0.0f)}};
}

std::optional<std::vector<qc::ChildPlacement>> QuorrelListView::layout_children(
    const LayoutRect& local, const std::vector<qc::LayoutItem>& items, const ViewportMetrics& m) {
  if (virtual_list) {
    const ListViewport vp{m.width_px, m.height_px, m.scale};
    if (!last_viewport || !(*last_viewport == vp)) {
      last_viewport = vp;
      viewport_changed = true;
    }
  }
  // out stays index-aligned with items, and the branches below overwrite entries by index. A child
  // that none of them places, such as a hidden row of a static list, keeps this entry.
  std::vector<qc::ChildPlacement> out;
  out.reserve(items.size());
  for (const auto& it : items) out.push_back(unplaced(it));
  // Shared exit for a list with nothing to scroll: extent, bounds and offset go to zero and an
  // absent range is published. pending_offset is left alone, so a requested offset survives until
  // rows exist.
  const auto collapse = [&] {
    if (std::fabs(scroll_axis.viewport_extent) > kTiny) scroll_axis.viewport_extent = 0.0f;
    scroll_axis_set_bounds(scroll_axis, 0.0f, kTypeName);
    scroll_axis.offset = 0.0f;
    publish(VisibleRange{});
  };
  if (items.empty()) {
    collapse();
    return out;
  }
  LayoutRect c = content_rect(local, m);

  // The pinned row's band at the top or bottom of a vertical list.
  std::optional<std::size_t> row_index;
  if (button_row && button_row->mounted_row) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].id == *button_row->mounted_row) row_index = i;
    }
  }
  // The band is cut from the content rect before anything else is measured, so the extent, bounds
  // and rows below see only the rest. With 800 px and a 44 px top row, the band is 0.11 units, the
  // rest 1.89, and its centre drops by 0.055.
  if (row_index && vertical) {
    const float band = std::min(units_y(button_row->style.height, m), c.size.y);
    const Edges e = edges_of(c);
    const float cy = button_row->at_bottom ? e.bottom + band / 2 : e.top - band / 2;
    out[*row_index] = {c.center.x, cy, c.size.x, band, 1};
    c.size.y -= band;
    c.center.y += button_row->at_bottom ? band / 2 : -band / 2;
  }
  // Checked after the band is placed, so the button row stays in position while the empty state is
  // shown.
  if (empty_state_visible) {
    collapse();
    return out;
  }

  const auto to_units = vertical ? units_y : units_x;
  const auto from_units = vertical ? logical_from_units_y : logical_from_units_x;
  const float c_main = vertical ? c.size.y : c.size.x;
  const float extent_logical = from_units(c_main, m);
  if (std::fabs(scroll_axis.viewport_extent - extent_logical) > kTiny) scroll_axis.viewport_extent = extent_logical;
  // Only vertical lists are displaced. A positive displacement lowers the rows, and as it is kept
  // out of the scroll offset, the bounds don't change with it.
  const float disp_units = vertical ? units_y(displacement(), m) : 0.0f;
  const Edges ce = edges_of(c);

  std::vector<std::size_t> stacked;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].visible && (!row_index || i != *row_index)) stacked.push_back(i);
  }

  VisibleRange range;
  if (stack_settings) {
    // Grid mode: items by display position, rows found by binary search.
    const float width = std::max(logical_from_units_x(c.size.x, m), 0.0f);
    std::unordered_map<WidgetId, std::uint64_t> position_of;
    std::optional<std::pair<std::uint64_t, float>> anchor;
    // Remembers what was at the top edge before a relayout: the last row whose top is at or before
    // the offset, by its first item, plus the distance scrolled into it. With an offset of 452 and
    // a row starting at 432 with item 12, the anchor is {12, 20}.
    const auto record_anchor = [&](const StackLayout& old) {
      if (old.rows.empty()) return;
      const float off = scroll_axis.offset;
      auto it = std::upper_bound(old.rows.begin(), old.rows.end(), off,
                                 [](float v, const StackRow& r) { return v < r.top; });
      const StackRow& row = old.rows[it == old.rows.begin() ? 0 : (it - old.rows.begin()) - 1];
      if (row.first < old.items.size()) anchor = std::pair{row.first, off - old.items[row.first][1]};
    };
    StackLayout grid;
    if (virtual_list) {
      auto v = virtual_list->borrow_mut_named(VirtualList::kName);
      // The cached grid holds only for exactly the same width and while no model change has set
      // needs_layout. A rebuild reads the height of every display position, mounted or not,
      // because the total height and the row tops depend on all of them.
      const bool reuse = v->stack_cache && v->stack_cache->width == width && !v->needs_layout;
      if (!reuse) {
        if (v->stack_cache) record_anchor(*v->stack_cache);
        std::vector<float> heights(v->display_order.size());
        for (std::uint64_t p = 0; p < heights.size(); ++p) heights[p] = v->height_at(p);
        v->stack_cache = stack_layout_compute(*stack_settings, width, heights, item_gap);
        v->needs_layout = false;
      }
      grid = *v->stack_cache;
      // Mounted items are consecutive display positions, so the k-th one sits at the window's
      // first position plus k.
      const std::uint64_t base = v->mounted_range ? v->mounted_range->first : 0;
      for (std::size_t k = 0; k < v->mounted_items.size(); ++k) position_of[v->mounted_items[k]] = base + k;
    } else {
      std::vector<float> heights;
      for (std::size_t k = 0; k < stacked.size(); ++k) {
        const auto& it = items[stacked[k]];
        const float h = clamp_limits(std::max(it.assigned_frame.size.y, 0.0f), it.min_height, it.max_height, units_y, m);
        heights.push_back(logical_from_units_y(h, m));
        position_of[it.id] = k;
      }
      // A static grid is recomputed on each pass, but the anchor is taken only when the width
      // changed.
      if (static_stack_layout && static_stack_layout->width != width) record_anchor(*static_stack_layout);
      static_stack_layout = stack_layout_compute(*stack_settings, width, heights, item_gap);
      grid = *static_stack_layout;
    }
    const float total = grid.total_height();
    scroll_axis_set_bounds(scroll_axis, std::max(total - scroll_axis.viewport_extent, 0.0f), kTypeName);
    // Runs after the new bounds are set, since the clamp has to work against the new total height.
    // The anchor item may be gone from a shorter grid, hence the index check.
    if (anchor && anchor->first < grid.items.size()) {
      quorrel_overlay::runtime::scroll_axis_clamp(scroll_axis, grid.items[anchor->first][1] + anchor->second);
    }
    // Consumed only once the content overflows; until then the request waits for a later pass.
    // Coming after the anchor, it overrides it.
    if (total > scroll_axis.viewport_extent && pending_offset) {
      quorrel_overlay::runtime::scroll_axis_clamp(scroll_axis, *std::exchange(pending_offset, std::nullopt));
    }
    // A larger offset raises the content's top edge, because y grows upwards.
    const float top = ce.top + units_y(scroll_axis.offset, m) - disp_units;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (row_index && i == *row_index) continue;
      auto found = position_of.find(items[i].id);
      if (found == position_of.end() || found->second >= grid.items.size()) continue;
      const auto& r = grid.items[found->second];
      const float w = units_x(r[2], m), h = units_y(r[3], m);
      // Grid entries are left, top, width and height in logical pixels from the content's top left
      // corner; placements want centres in viewport units.
      out[i] = {ce.left + units_x(r[0], m) + w / 2, top - units_y(r[1], m) - h / 2, w, h, 1};
    }
    range = stack_layout_visible_range(grid, scroll_axis.offset, scroll_axis.viewport_extent);
  } else {
    // Plain stack along the list's axis.
    const float gap = to_units(item_gap, m);
    std::vector<float> mains;
    mains.reserve(stacked.size());
    float sum = 0.0f;
    for (std::size_t i : stacked) {
      const auto& it = items[i];
      float main = vertical ? clamp_limits(std::max(it.assigned_frame.size.y, 0.0f), it.min_height, it.max_height, units_y, m)
                            : clamp_limits(std::max(it.assigned_frame.size.x, 0.0f), it.min_width, it.max_width, units_x, m);
      mains.push_back(main);
      sum += main;
    }
    const float n = static_cast<float>(stacked.size());
    // The distance that can be scrolled, not the content's length: rows of 40, 60 and 40 with gaps
    // of 8 in a 100 px list give 156 - 100 = 56. With no rows the sum is negative and becomes 0.
    const float content = std::max(from_units(sum + (n - 1.0f) * gap - c_main, m), 0.0f);
    scroll_axis_set_bounds(scroll_axis, content, kTypeName);
    if (content > 0.0f && pending_offset) {
      quorrel_overlay::runtime::scroll_axis_clamp(scroll_axis, *std::exchange(pending_offset, std::nullopt));
    }
    float edge = vertical ? ce.top + units_y(scroll_axis.offset, m) - disp_units : ce.left - units_x(scroll_axis.offset, m);
    for (std::size_t k = 0; k < stacked.size(); ++k) {
      const auto& it = items[stacked[k]];
      const float main = mains[k];
      float cross;
      const float c_cross = vertical ? c.size.x : c.size.y;
      const auto& lo = vertical ? it.min_width : it.min_height;
      const auto& hi = vertical ? it.max_width : it.max_height;
      const auto cross_units = vertical ? units_x : units_y;
      if (cross_alignment == 3) {
        cross = clamp_limits(c_cross, lo, hi, cross_units, m);
      } else {
        const float own = vertical ? it.assigned_frame.size.x : it.assigned_frame.size.y;
        // The child's own size is capped by the content first and limited afterwards, so a minimum
        // can still make it wider than the content.
        cross = clamp_limits(std::max(std::min(own, c_cross), 0.0f), lo, hi, cross_units, m);
      }
      float cross_centre;
      if (vertical) {
        // 1 centres, 2 goes to the right or bottom edge, and the rest, including 3, start at the
        // left or top. That matters for a stretched child held narrower by its maximum.
        cross_centre = cross_alignment == 1 ? c.center.x
                       : cross_alignment == 2 ? ce.right - cross / 2
                                              : ce.left + cross / 2;
        out[stacked[k]] = {cross_centre, edge - main / 2, cross, main, 1};
        edge -= main + gap;
      } else {
        cross_centre = cross_alignment == 1 ? c.center.y
                       : cross_alignment == 2 ? ce.bottom + cross / 2
                                              : ce.top - cross / 2;
        out[stacked[k]] = {edge + main / 2, cross_centre, main, cross, 1};
        edge += main + gap;
      }
    }

    // The visible positions follow one rule for the layout and for scrolling:
    // the first is the last row whose leading edge is at or before the
    // offset, the last the last row whose leading edge is at or before the
    // far edge. A virtualised list takes the edges from its model (its
    // spacers may still have the previous viewport's sizes), a static list
    // from its rows as just placed.
    if (virtual_list) {
      static_edges_.clear();
      auto v = virtual_list->borrow_named(VirtualList::kName);
      range = list_view_visible_range(*v, scroll_axis.offset, scroll_axis.viewport_extent);
    } else {
      static_edges_.clear();
      static_edges_.reserve(stacked.size());
      float lead = 0.0f;
      // Leading edges in logical pixels, the unit of the offset: rows of 40, 60 and 40 with gaps
      // of 8 give 0, 48 and 116.
      for (float main : mains) {
        static_edges_.push_back(lead);
        lead += from_units(main + gap, m);
      }
      range = edges_visible_range(static_edges_, static_edges_.size(), scroll_axis.offset,
                                  scroll_axis.viewport_extent);
    }
  }

  publish(range);
  if (virtual_list) {
    auto v = virtual_list->borrow_mut_named(VirtualList::kName);
    // Grid mode clears the flag when it rebuilds its cache; the plain stack has no cache and
    // clears it here.
    if (!stack_settings) v->needs_layout = false;
    if (list_view_check_load_more(*v)) scene_requested = true;
  }
  return out;
}

}  // namespace daxo::quorrel_widgets::quorrel_list_view
