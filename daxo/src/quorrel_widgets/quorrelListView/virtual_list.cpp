/*
 * Keeps the data behind a scrolling list and works out which part of it to show, mount and extend.
 * Changes to the count, heights or filter rebuild the display order or offsets, trim the mounted
 * window where the length changed and raise flags in the model; nothing here creates widgets.
 * Positions count places in the display order, while heights, filter keys and paging go by item
 * index, and display_order maps one to the other. Visible ranges come from the stack grid, the
 * prefix sums or a uniform pitch; the published range then feeds the mounting window and the
 * load-more check.
 */
#include "quorrel_widgets/quorrelListView/virtual_list.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "quorrelGlyph/services.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"

namespace daxo::quorrel_widgets::quorrel_list_view {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

VirtualListRef::RefMut borrow_model(const VirtualListRef& list) { return list.borrow_mut_named(VirtualList::kName); }
VirtualListRef::Ref read_model(const VirtualListRef& list) { return list.borrow_named(VirtualList::kName); }

std::vector<std::uint64_t> all_indices(std::uint64_t count) {
  std::vector<std::uint64_t> order(count);
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  return order;
}

// Each height is followed by the spacing: 40, 60 and 50 with spacing 8 give offsets 0, 48, 116,
// 174, one entry more than there are positions. Uniform heights leave the offsets empty.
void rebuild_offsets(VirtualList& v) {
  v.needs_layout = true;
  v.item_offsets.clear();
  if (!v.item_heights) return;
  v.item_offsets.reserve(v.display_order.size() + 1);
  v.item_offsets.push_back(0.0f);
  for (std::uint64_t index : v.display_order) {
    if (index >= v.item_heights->size()) abort_with("virtual list: display order names an item without a height");
    v.item_offsets.push_back(v.item_offsets.back() + (*v.item_heights)[index] + v.item_spacing);
  }
}

// The window after the display order changed length.
void clamp_window(VirtualList& v, std::uint64_t new_count) {
  v.display_count = new_count;
  if (new_count == 0) {
    if (v.handle) v.handle->set_report(MountReport{});
    v.mounted_range.reset();
    return;
  }
  if (!v.mounted_range) return;
  // A window of 10 to 25 becomes 10 to 17 when 18 positions remain, and is dropped when only 8 do.
  if (v.mounted_range->first >= new_count) {
    v.mounted_range.reset();
  } else if (v.mounted_range->second >= new_count) {
    v.mounted_range->second = new_count - 1;
  }
}

void apply_filter(VirtualList& v, const std::function<bool(std::uint64_t)>& predicate) {
  if (predicate) {
    v.display_order.clear();
    for (std::uint64_t i = 0; i < v.item_count; ++i) {
      if (predicate(i)) v.display_order.push_back(i);
    }
  } else {
    v.display_order = all_indices(v.item_count);
  }
  // At equal length the window stays, but its positions may now name other items, so the remount
  // flag below is set either way.
  if (v.display_order.size() != v.display_count) clamp_window(v, v.display_order.size());
  rebuild_offsets(v);
  v.list_changed = true;
  v.remount_requested = true;
}

}  // namespace

ListViewHandle list_view_handle_new() { return std::make_shared<ListViewSlots>(); }

VisibleRange list_view_read_visible_range(const ListViewHandle& handle) {
  return handle ? handle->range() : VisibleRange{};
}

MountReport list_view_read_mount_report(const ListViewHandle& handle) {
  return handle ? handle->report() : MountReport{};
}

void list_view_publish_visible_range(const ListViewHandle& handle, const VisibleRange& range) {
  if (handle) handle->set_range(range);
}

quorrel_grid::GridVisibleRange to_grid_visible_range(const VisibleRange& r) {
  return {r.present != 0, r.last, r.first, r.count, r.total};
}

StackLayout stack_layout_compute(const StackSettings& s, float width, const std::vector<float>& heights,
                                 float row_gap) {
  StackLayout grid;
  const double w_total = std::max(width, 0.0f);
  grid.width = static_cast<float>(w_total);
  const double g = s.column_gap;
  // Column counts saturate instead of overflowing on tiny or odd widths.
  const auto count_of = [](double x) -> std::uint64_t {
    if (!(x >= 1.0)) return 1;
    if (x >= 1e9) return 1000000000ull;
    return static_cast<std::uint64_t>(x);
  };
  // A row of n columns has n - 1 gaps, hence the added gap. The fewest columns that respect
  // max_item_width are used, unless min_item_width allows fewer. With the default settings, width
  // 900 gives min(ceil(912 / 452), floor(912 / 292)) = 3 columns of 292; width 500 gives one
  // column, capped at 440.
  const std::uint64_t max_cols = count_of(std::floor((w_total + g) / (s.min_item_width + g)));
  const std::uint64_t cols = std::min(count_of(std::ceil((w_total + g) / (s.max_item_width + g))), max_cols);
  const double col_w = std::min<double>(
      s.max_item_width, std::max((w_total - static_cast<double>(cols - 1) * g) / static_cast<double>(cols), 0.0));
  const double pitch = col_w + g;
  grid.items.reserve(heights.size());
  std::uint64_t col = 0;
  for (std::uint64_t p = 0; p < heights.size(); ++p) {
    const float h = heights[p];
    const bool full = std::binary_search(s.full_width_positions.begin(), s.full_width_positions.end(), p);
    if (full || col == 0) {
      const float top = grid.rows.empty() ? 0.0f : grid.rows.back().top + grid.rows.back().height + row_gap;
      grid.rows.push_back(StackRow{p, p, top, 0.0f});
    }
    StackRow& row = grid.rows.back();
    row.last = p;
    row.height = std::max(row.height, h);
    if (full) {
      grid.items.push_back({0.0f, row.top, static_cast<float>(w_total), h});
      col = 0;
    } else {
      grid.items.push_back({static_cast<float>(static_cast<double>(col) * pitch), row.top,
                            static_cast<float>(col_w), h});
      col = (col + 1) % cols;
    }
  }
  return grid;
}

VisibleRange stack_layout_visible_range(const StackLayout& grid, float offset, float extent) {
  const std::uint64_t total = grid.items.size();
  if (grid.rows.empty() || !(extent > 0.0f)) return {0, 0, 0, 0, total};
  // The last row whose top is at or above a position (row 0 when none).
  const auto row_at = [&](float y) -> std::size_t {
    // A position in the gap below a row counts as that row, and a bottom edge exactly on a row's
    // top includes that row.
    auto it = std::upper_bound(grid.rows.begin(), grid.rows.end(), y,
                               [](float value, const StackRow& r) { return value < r.top; });
    return it == grid.rows.begin() ? 0 : static_cast<std::size_t>(it - grid.rows.begin()) - 1;
  };
  const StackRow& first = grid.rows[row_at(offset)];
  const StackRow& last = grid.rows[row_at(offset + extent)];
  const std::uint64_t lo = first.first, hi = std::max(last.last, lo);
  return {1, hi, lo, hi - lo + 1, total};
}

VirtualList::VirtualList(std::uint64_t count, float default_height, VirtualListItemBuilder builder)
    : item_count(count),
      display_order(all_indices(count)),
      display_count(count),
      default_item_height(default_height),
      item_builder(std::move(builder)) {}

float VirtualList::height_at(std::uint64_t position) const {
  if (position >= display_order.size()) abort_with("virtual list: display position out of range");
  if (!item_heights) return default_item_height;
  const std::uint64_t index = display_order[position];
  if (index >= item_heights->size()) abort_with("virtual list: item index without a height");
  return (*item_heights)[index];
}

VirtualListRef virtual_list_new(std::uint64_t count, float default_height, VirtualListItemBuilder builder) {
  return VirtualListRef(count, default_height, std::move(builder));
}

void virtual_list_set_item_count(const VirtualListRef& list, std::uint64_t count) {
  auto v = borrow_model(list);
  v->item_count = count;
  v->display_order = all_indices(count);
  // Heights and any filter belonged to the old count, so callers set them again after this call.
  v->item_heights.reset();
  v->item_offsets.clear();
  v->needs_layout = true;
  if (count != v->display_count) clamp_window(*v, count);
  // A stored request blocks list_view_check_load_more, so clearing it lets the next page be
  // requested.
  v->load_more_request.reset();
  v->list_changed = true;
  v->remount_requested = true;
}

bool virtual_list_set_item_heights(const VirtualListRef& list, std::vector<float> heights) {
  auto v = borrow_model(list);
  if (heights.size() != v->item_count) return false;
  for (float h : heights) {
    // Positive heights, with spacing of zero or more, keep the offsets ascending, which the binary
    // search in edges_visible_range needs.
    if (!std::isfinite(h) || !(h > 0.0f)) return false;
  }
  if (v->item_heights && *v->item_heights == heights) return false;
  v->item_heights = std::move(heights);
  rebuild_offsets(*v);
  v->list_changed = true;
  return true;
}

void virtual_list_set_filter(const VirtualListRef& list, std::function<bool(std::uint64_t)> predicate) {
  auto v = borrow_model(list);
  // The predicate runs while the model is mutably borrowed, so it must work from its own captures
  // and not call back into this list.
  apply_filter(*v, predicate);
}

void virtual_list_apply_text_filter(const VirtualListRef& list,
                                    std::shared_ptr<const std::vector<std::string>> keys, std::string_view text) {
  // Text such as " Foo " becomes "foo" and matches the key "seafood". Only the query is
  // lower-cased here, not the keys.
  const std::string query = quorrel_glyph::unicode_lowercase(trim_unicode_whitespace(text));
  if (query.empty()) {
    virtual_list_set_filter(list, nullptr);
    return;
  }
  virtual_list_set_filter(list, [query, keys = std::move(keys)](std::uint64_t i) {
    return keys && i < keys->size() && (*keys)[i].find(query) != std::string::npos;
  });
}

void virtual_list_toggle_selected(const VirtualListRef& list, std::uint64_t key) {
  auto v = borrow_model(list);
  if (v->selection_mode == 0) return;
  if (v->selection_mode == 1) {
    // Single mode replaces the selection, so toggling the selected key leaves it selected.
    // Multiple mode removes or appends, keeping the order of choice.
    v->selection.assign(1, key);
  } else {
    auto it = std::find(v->selection.begin(), v->selection.end(), key);
    if (it != v->selection.end()) v->selection.erase(it);
    else v->selection.push_back(key);
  }
  v->items_invalidated = true;
  // The model stays borrowed: the callback must not touch it.
  if (v->on_selection_changed && *v->on_selection_changed) {
    const std::vector<std::uint64_t> copy = v->selection;
    (*v->on_selection_changed)(copy);
  }
}

bool virtual_list_is_selected(const VirtualListRef& list, std::uint64_t key) {
  auto v = read_model(list);
  return std::find(v->selection.begin(), v->selection.end(), key) != v->selection.end();
}

std::vector<std::pair<std::uint64_t, WidgetId>> virtual_list_mounted_keys(const VirtualListRef& list) {
  return read_model(list)->mounted_keys;
}

void virtual_list_set_empty_state(const VirtualListRef& list, Controller& c, bool show) {
  std::optional<WidgetId> id;
  {
    // The inner block ends the borrow before the controller call, so code reached from there can
    // borrow the model again.
    auto v = read_model(list);
    id = v->list_widget;
  }
  if (id) list_view_set_empty_state(c, *id, show);
}

VisibleRange list_view_visible_range(const VirtualList& v, float o, float extent) {
  if (v.stack_cache) return stack_layout_visible_range(*v.stack_cache, o, extent);
  const std::uint64_t n = v.display_order.size();
  if (n == 0 || !(extent > 0.0f)) return {0, 0, 0, 0, n};
  std::uint64_t first = 0, last = 0;
  // Converting a double outside the integer range is undefined, so negative, NaN and huge values
  // are caught first.
  const auto floor_count = [](double x) -> std::uint64_t {
    if (!(x > 0.0)) return 0;
    if (x >= 1.8e19) return kMax;
    return static_cast<std::uint64_t>(std::floor(x));
  };
  if (!v.item_heights) {
    // With height 44 and spacing 8 the pitch is 52: offset 100 and extent 200 give rows 1 to 5.
    // The lower limit of 1 keeps the division away from zero.
    const double pitch = std::max<double>(v.default_item_height + v.item_spacing, 1.0);
    first = std::min(floor_count(o / pitch), n - 1);
    last = std::max(std::min(floor_count((static_cast<double>(o) + extent) / pitch), n - 1), first);
  } else if (!v.item_offsets.empty()) {
    return edges_visible_range(v.item_offsets, n, o, extent);
  }
  return {1, last, first, last - first + 1, n};
}

VisibleRange edges_visible_range(const std::vector<float>& edges, std::uint64_t n, float o, float extent) {
  if (n == 0 || !(extent > 0.0f)) return {0, 0, 0, 0, n};
  const auto at_or_before = [&](float y) -> std::uint64_t {
    return static_cast<std::uint64_t>(std::upper_bound(edges.begin(), edges.end(), y) - edges.begin());
  };
  // For edges 0, 48, 116, 174 and n = 3, offset 50 with extent 70 gives first 1 and last 2. The
  // clamp to n - 1 drops the closing edge, which starts no row.
  const std::uint64_t first = std::min(sat_sub(at_or_before(o), 1), n - 1);
  const std::uint64_t last = std::max(std::min(sat_sub(at_or_before(o + extent), 1), n - 1), first);
  return {1, last, first, last - first + 1, n};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> list_view_mounting_window(const VirtualList& v) {
  const std::uint64_t n = v.display_count;
  if (n == 0) return std::nullopt;
  const std::uint64_t big_n = v.overscan;
  const std::uint64_t h = big_n / 2;
  const std::uint64_t h1 = std::max<std::uint64_t>(h, 1);
  const VisibleRange vis = list_view_read_visible_range(v.handle);
  const MountReport report = list_view_read_mount_report(v.handle);
  if (vis.present == 0) return std::pair{std::uint64_t{0}, sat_sub(std::min(v.initial_window, n), 1)};
  std::uint64_t first = vis.first, last = vis.last;
  if (report.count == 0) {
    // The mount job has not reported yet: the range counts children.
    const std::uint64_t base = v.mounted_range ? v.mounted_range->first : 0;
    first = sat_add(first, base);
    last = sat_add(last, base);
  }
  first = std::min(first, n - 1);
  last = std::min(last, n - 1);
  std::uint64_t behind = big_n, ahead = big_n;
  if (v.last_visible_range && std::pair{first, last} != *v.last_visible_range) {
    const std::uint64_t far = sat_sub(sat_add(big_n, big_n), h);
    // Pairs compare by first, then last, which gives the scroll direction. With overscan 4 the
    // side ahead gets 6 extra positions and the side behind 2; a range that did not move gets 4 on
    // both.
    if (std::pair{first, last} > *v.last_visible_range) {
      behind = h;
      ahead = far;
    } else {
      behind = far;
      ahead = h;
    }
  }
  const std::uint64_t start = sat_sub(first, behind);
  const std::uint64_t end = std::min(sat_add(last, ahead), n - 1);
  if (!v.mounted_range) return std::pair{start, end};
  const auto [m_first, m_last] = *v.mounted_range;
  // While half the overscan is still mounted on both sides, the window is kept, so small scrolls
  // cause no mounting.
  if (std::min(sat_add(last, h), n - 1) <= m_last && sat_sub(first, h) >= m_first) return v.mounted_range;
  // Otherwise each edge moves outwards by at most h1, or further if the visible range needs it.
  // With overscan 4, mounted 0 to 11 and visible moving forward to 6 to 11, the full window is 4
  // to 17 but the result is 4 to 13.
  return std::pair{std::max(start, std::min(sat_sub(m_first, h1), sat_sub(first, h))),
                   std::min(end, std::max(sat_add(m_last, h1), sat_add(last, h)))};
}

bool list_view_check_load_more(VirtualList& v) {
  // The flag is consumed even when a later test refuses, so each scroll is examined once.
  if (!std::exchange(v.scrolled, false)) return false;
  if (!v.paging_enabled || v.page_loading || v.load_more_request) return false;
  const VisibleRange vis = list_view_read_visible_range(v.handle);
  if (vis.present != 0) {
    const std::uint64_t p = vis.last;
    if (p < v.display_order.size()) {
      const std::uint64_t i = v.display_order[p];
      // The item index is tested, not the position, because paging extends the unfiltered list.
      // With 100 items and a distance of 6, index 92 gives 99 and waits; index 93 gives 100 and
      // posts.
      if (sat_add(sat_add(i, v.prefetch_distance), 1) < v.item_count) return false;
    }
  } else if (v.item_count != 0) {
    // Without a visible range only an empty list may ask, which requests its first page.
    return false;
  }
  v.load_more_request = LoadMoreRequest{vis.present, vis.last, v.item_count, std::max<std::uint64_t>(v.page_size, 1),
                                        vis.first, v.item_count};
  return true;
}

}  // namespace daxo::quorrel_widgets::quorrel_list_view
