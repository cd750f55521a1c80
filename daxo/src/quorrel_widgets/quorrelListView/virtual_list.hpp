// The model of a virtualised list view: how many items exist, in which order
// they show after filtering, how tall each is, which are selected, which are
// mounted as widgets and how an item's widget is built. Also the handle
// through which the list view and its page exchange the visible range and
// the mount report, and the three windows kept in step: the visible range,
// the mounted window (with overscan and hysteresis) and the load-more request.
//
// Everything here runs on the UI thread, except the two handle slots, which
// are mutex-guarded. The model lives in a borrow-checked shared cell: a
// conflicting borrow, or a callable re-entering its own model, stops the
// program with a message naming the model.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"

namespace daxo::quorrel_widgets::quorrel_list_view {

using quorrel_controller::Controller;
using quorrel_controller::WidgetId;

// Display positions that are visible: count = last - first + 1 while present.
struct VisibleRange {
  std::uint64_t present = 0;
  std::uint64_t last = 0;
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  bool operator==(const VisibleRange&) const = default;
};

// What the mount job mounted. All zero: no window exists.
struct MountReport {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  bool has_above = false;
  bool has_below = false;
  bool operator==(const MountReport&) const = default;
};

// The two exchange slots of a list view; reads copy, writes replace.
class ListViewSlots {
 public:
  VisibleRange range() const {
    std::lock_guard lock(mutex_);
    return range_;
  }
  MountReport report() const {
    std::lock_guard lock(mutex_);
    return report_;
  }
  void set_range(const VisibleRange& r) {
    std::lock_guard lock(mutex_);
    range_ = r;
  }
  void set_report(const MountReport& r) {
    std::lock_guard lock(mutex_);
    report_ = r;
  }

 private:
  mutable std::mutex mutex_;
  VisibleRange range_;
  MountReport report_;
};

using ListViewHandle = std::shared_ptr<ListViewSlots>;

ListViewHandle list_view_handle_new();
VisibleRange list_view_read_visible_range(const ListViewHandle& handle);
MountReport list_view_read_mount_report(const ListViewHandle& handle);
void list_view_publish_visible_range(const ListViewHandle& handle, const VisibleRange& range);
// The same range in the grid's record.
quorrel_grid::GridVisibleRange to_grid_visible_range(const VisibleRange& range);

// Stack (grid) mode: rows of items, logical pixels from the content's
// top-left corner, y downwards.
struct StackRow {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  float top = 0.0f;
  float height = 0.0f;
};

struct StackLayout {
  std::vector<std::array<float, 4>> items;  // x, y, width, height by display position
  std::vector<StackRow> rows;
  float width = 0.0f;
  float total_height() const { return rows.empty() ? 0.0f : rows.back().top + rows.back().height; }
};

struct StackSettings {
  std::vector<std::uint64_t> full_width_positions;  // ascending
  float min_item_width = 280.0f;
  float max_item_width = 440.0f;
  float column_gap = 12.0f;
};

// Lays items of the given heights out in columns of width W (logical pixels).
StackLayout stack_layout_compute(const StackSettings& settings, float width, const std::vector<float>& heights,
                                 float row_gap);
// The rows containing offset and offset + extent: the visible positions.
VisibleRange stack_layout_visible_range(const StackLayout& grid, float offset, float extent);

struct LoadMoreRequest {
  std::uint64_t kind = 0;  // 1 when a range was visible
  std::uint64_t last_visible = 0;
  std::uint64_t item_count = 0;
  std::uint64_t page_size = 1;
  std::uint64_t first_visible = 0;
  std::uint64_t next_start = 0;
  bool operator==(const LoadMoreRequest&) const = default;
};

// What the item builder returns for one item index.
struct VirtualListItem {
  std::unique_ptr<quorrel_list_tile::QuorrelListTile> tile;
  std::uint64_t key = 0;
  // Width limits, order key, flex and flags; the mount job sets the heights.
  quorrel_controller::LayoutParams params;
  std::function<void(Controller&, WidgetId)> on_mounted;
};

using VirtualListItemBuilder = std::function<VirtualListItem(std::uint64_t index)>;

struct VirtualList {
  static constexpr std::string_view kName = "daxo::quorrel_widgets::quorrel_list_view::VirtualList";

  std::uint64_t item_count = 0;
  std::vector<std::uint64_t> display_order;
  std::uint64_t display_count = 0;
  std::optional<std::vector<float>> item_heights;
  std::vector<float> item_offsets;  // prefix sums over the display order
  float default_item_height = 44.0f;
  float item_spacing = 8.0f;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> mounted_range;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> last_visible_range;
  std::optional<WidgetId> top_spacer;
  std::optional<WidgetId> bottom_spacer;
  std::vector<WidgetId> mounted_items;
  std::map<std::uint64_t, std::uint64_t> item_keys;  // display position -> item key
  std::vector<std::pair<std::uint64_t, WidgetId>> mounted_keys;
  std::uint64_t initial_window = 12;
  std::uint64_t overscan = 4;
  float spacer_width = 0.0f;
  std::optional<WidgetId> list_widget;
  std::vector<std::uint64_t> selection;
  std::uint8_t selection_mode = 0;  // 0 none, 1 single, 2 multiple
  std::shared_ptr<std::function<void(const std::vector<std::uint64_t>&)>> on_selection_changed;
  VirtualListItemBuilder item_builder;
  bool stack_mode = false;
  bool needs_layout = true;
  bool list_changed = false;
  bool remount_requested = false;
  bool items_invalidated = false;
  std::optional<bool> pending_empty_state;

  // The list view's exchange slots (absent: they read as all zero).
  ListViewHandle handle;
  // Paging.
  bool paging_enabled = false;
  bool page_loading = false;
  bool scrolled = false;
  std::optional<LoadMoreRequest> load_more_request;
  std::uint64_t page_size = 50;
  std::uint64_t prefetch_distance = 6;
  // The grid of stack mode, reused while the width and the items stay.
  std::optional<StackLayout> stack_cache;

  // A model of `count` items built by `builder`.
  VirtualList(std::uint64_t count, float default_height, VirtualListItemBuilder builder);
  // Height of the item at a display position (logical pixels).
  float height_at(std::uint64_t position) const;
};

using VirtualListRef = SharedCell<VirtualList>;

VirtualListRef virtual_list_new(std::uint64_t count, float default_height, VirtualListItemBuilder builder);

void virtual_list_set_item_count(const VirtualListRef& list, std::uint64_t count);
// Per-item heights by item index; refused (false, nothing changed) unless
// there is one finite, positive height per item; false when unchanged.
bool virtual_list_set_item_heights(const VirtualListRef& list, std::vector<float> heights);
// Keeps the items the predicate accepts (called once per index, ascending,
// then dropped); an empty predicate shows every item.
void virtual_list_set_filter(const VirtualListRef& list, std::function<bool(std::uint64_t)> predicate);
// Filters by search text: keys (one lower-case search key per item index)
// containing the trimmed, lower-cased text. Blank text clears the filter.
void virtual_list_apply_text_filter(const VirtualListRef& list,
                                    std::shared_ptr<const std::vector<std::string>> keys, std::string_view text);
// The selection callables a mount job installs in each tile.
void virtual_list_toggle_selected(const VirtualListRef& list, std::uint64_t key);
bool virtual_list_is_selected(const VirtualListRef& list, std::uint64_t key);
std::vector<std::pair<std::uint64_t, WidgetId>> virtual_list_mounted_keys(const VirtualListRef& list);
// Shows or hides the empty state of the list view showing the model.
void virtual_list_set_empty_state(const VirtualListRef& list, Controller& c, bool show);

// Visible positions among `n` rows whose leading edges are `edges`
// (ascending): the last edge at or before o, to the last at or before o + v.
VisibleRange edges_visible_range(const std::vector<float>& edges, std::uint64_t n, float offset, float extent);
// The rows visible at offset o with viewport extent v (logical pixels).
VisibleRange list_view_visible_range(const VirtualList& v, float offset, float extent);
// The window of display positions to mount (inclusive), or none for an
// empty list.
std::optional<std::pair<std::uint64_t, std::uint64_t>> list_view_mounting_window(const VirtualList& v);
// Posts a load-more request when the list scrolled near its end; true when
// one was posted.
bool list_view_check_load_more(VirtualList& v);

}  // namespace daxo::quorrel_widgets::quorrel_list_view
