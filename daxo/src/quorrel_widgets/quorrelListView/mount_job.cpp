// The mount job of a virtualised list view: mounts the item widgets of the
// wanted window, removes those that left it, keeps a spacer above and below
// standing for the unmounted items, and publishes the mount report. New
// widgets are inserted before old ones are removed; the children are then
// reordered, and the pinned button row is put back first or last.
#include <algorithm>

#include "quorrel_base/abort.hpp"
#include "quorrel_widgets/layout/viewport.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"

namespace daxo::quorrel_widgets::quorrel_list_view {

namespace qc = quorrel_controller;

namespace {

using Window = std::pair<std::uint64_t, std::uint64_t>;

// Emptying the slot after the removal means a second call on it does nothing, as does a call on a
// slot that was never filled.
void drop(Controller& c, std::optional<WidgetId>& slot) {
  if (slot) qc::controller_remove_widget(c, *slot);
  slot.reset();
}

// Takes down the spacers and the mounted items, forgets both ranges and publishes an empty report.
// It leaves item_keys alone: the remount path clears them itself, and the job's bookkeeping clears
// them when no range is mounted.
void clear_window(VirtualList& v, Controller& c) {
  drop(c, v.top_spacer);
  drop(c, v.bottom_spacer);
  for (WidgetId id : v.mounted_items) qc::controller_remove_widget(c, id);
  v.mounted_items.clear();
  v.mounted_range.reset();
  v.last_visible_range.reset();
  v.spacer_width = 0.0f;
  if (v.handle) v.handle->set_report(MountReport{});
}

// Builds the widgets of first..=last not mounted yet, keeps the others and
// removes the old ones outside the window; answers the ids in display order.
std::vector<WidgetId> sync_mounted_items(VirtualList& v, const VirtualListRef& model, Controller& c, WidgetId list,
                                         std::uint64_t first, std::uint64_t last) {
  // The members still describe the old window here; the caller stores the returned ids and the new
  // range afterwards.
  const std::vector<WidgetId> old = v.mounted_items;
  const std::optional<Window> old_window = v.mounted_range;
  std::vector<WidgetId> next;
  next.reserve(last >= first ? static_cast<std::size_t>(last - first + 1) : 1);
  for (std::uint64_t p = first; p <= last && p >= first; ++p) {
    // The widget for position p sits at index p minus the old first. With 10..19 mounted and
    // 12..21 wanted, positions 12..19 reuse indices 2..9 and only 20 and 21 are built. Reuse goes
    // by position, not by key, so a mounted position that now stands for another item needs a
    // remount request to be rebuilt.
    if (old_window && old_window->first <= p && p <= old_window->second && p - old_window->first < old.size()) {
      next.push_back(old[p - old_window->first]);
      continue;
    }
    if (p >= v.display_order.size()) abort_with("virtual list: display position out of range");
    if (!v.item_builder) abort_with("virtual list: no item builder");
    VirtualListItem item = v.item_builder(v.display_order[p]);
    if (!item.tile) abort_with("virtual list: the item builder returned no tile");
    // Only newly built items write their key; a kept item relies on the entry from its own build,
    // which is why the bookkeeping prunes this map instead of clearing it.
    v.item_keys[p] = item.key;
    const std::uint64_t key = item.key;
    // Both callbacks capture the key instead of the position, so they still address the same item
    // after positions shift. They replace whatever the builder put in these two fields.
    item.tile->on_tap = std::make_shared<std::function<void()>>(
        [model, key] { virtual_list_toggle_selected(model, key); });
    item.tile->is_selected = std::make_shared<std::function<bool()>>(
        [model, key] { return virtual_list_is_selected(model, key); });
    // Equal minimum and maximum pin the row to this height; a negative height becomes 0.
    const float h = std::max(v.height_at(p), 0.0f);
    v.spacer_width = 0.1f;
    qc::LayoutParams params = item.params;
    params.min_height = params.max_height = h;
    const WidgetId id =
        qc::controller_insert_widget(c, list, LayoutRect{{0, 0}, {0.1f, 0}}, params, std::move(item.tile));
    // The callback is emptied before it is called, and it runs while the model is still
    // exclusively borrowed by the job, so it must not borrow the model itself.
    if (item.on_mounted) std::exchange(item.on_mounted, nullptr)(c, id);
    next.push_back(id);
    if (p == last) break;
  }
  if (old_window) {
    for (std::size_t i = 0; i < old.size(); ++i) {
      const std::uint64_t p = old_window->first + i;
      // This is the exact opposite of the reuse test above, so an old id is either kept or
      // removed, not both. In the 10..19 to 12..21 example, 10 and 11 go. The last condition
      // catches surplus ids beyond the old range, which are not reused either.
      if (p < first || p > last || p > old_window->second) qc::controller_remove_widget(c, old[i]);
    }
  }
  return next;
}

// Spacers for variable heights, from the prefix sums so a step costs the same
// in a list of any length.
void update_variable_spacers(VirtualList& v, Controller& c, WidgetId list, std::uint64_t first, std::uint64_t last,
                             float k) {
  const qc::ViewportMetrics& m = c.metrics;
  const std::uint64_t count = v.display_count;
  // The offsets include one spacing per item, which is taken off again to leave bare heights. For
  // heights 40, 60 and 50 with spacing 8 the offsets run 0, 48, 116, 174, so positions 0 and 1
  // give 116 - 0 - 16 = 100.
  const auto sum_heights = [&](std::uint64_t a, std::uint64_t b) -> double {  // positions a..b-1
    // Index b can equal the item count, so the offsets need one entry more than there are items.
    if (v.item_offsets.size() <= b) abort_with("virtual list: offsets shorter than the display order");
    return static_cast<double>(v.item_offsets[b]) - v.item_offsets[a] -
           static_cast<double>(b - a) * v.item_spacing;
  };
  if (first > 0) {
    // Three hidden rows have two gaps between them, hence first - 1. The gap between the spacer
    // and the first mounted row is not part of the spacer.
    const float h = units_y(static_cast<float>(sum_heights(0, first)), m) + static_cast<float>(first - 1) * k;
    quorrel_viewport::viewport_mount_spacer(c, list, v.top_spacer, v.spacer_width, h);
  } else {
    drop(c, v.top_spacer);
  }
  if (last + 1 < count) {
    // With 10 items and last = 6, rows 7 to 9 are hidden and have 10 - 6 - 2 = 2 gaps. The test
    // above keeps this subtraction from going below zero.
    const float h = units_y(static_cast<float>(sum_heights(last + 1, count)), m) +
                    static_cast<float>(count - last - 2) * k;
    quorrel_viewport::viewport_mount_spacer(c, list, v.bottom_spacer, v.spacer_width, h);
  } else {
    drop(c, v.bottom_spacer);
  }
}

void update_uniform_spacers(VirtualList& v, Controller& c, WidgetId list, std::uint64_t first, std::uint64_t last,
                            float k) {
  // The spacer ids go in as a copy, so the results must be written back below or the list would
  // lose track of spacers created or removed by the update.
  quorrel_viewport::ViewportSpacers spacers{v.top_spacer, v.bottom_spacer, v.display_count};
  quorrel_viewport::ViewportUpdate u;
  u.parent = list;
  u.has_leading = first != 0;
  u.has_trailing = last + 1 < v.display_count;
  u.first_index = first;
  u.row_width = v.spacer_width;
  u.gap = k;
  u.viewport_height = c.metrics.height_px;
  u.scale = c.metrics.scale;
  u.row_height = v.default_item_height;
  u.last_index = last;
  quorrel_viewport::viewport_update(spacers, c, u);
  v.top_spacer = spacers.leading_spacer;
  v.bottom_spacer = spacers.trailing_spacer;
}

}  // namespace

// The model must not be borrowed by the caller, since the job borrows it exclusively twice. The
// steps depend on each other: pending flags are consumed first, then the window is settled, then
// items, spacers and keys follow from it.
void list_view_mount_job(const VirtualListRef& model, bool build_button_row, Controller& c, WidgetId list) {
  std::optional<bool> empty_state;
  {
    // The exchange consumes the request so that a later job does not apply it again, and the
    // borrow ends with this block, before the controller is called.
    auto v = model.borrow_mut_named(VirtualList::kName);
    empty_state = std::exchange(v->pending_empty_state, std::nullopt);
  }
  if (empty_state) {
    if (QuorrelListView* lv = find_list_view(c, list)) {
      // Both branches repaint, but only a real change marks the layout dirty.
      if (lv->empty_state_visible != *empty_state) {
        lv->empty_state_visible = *empty_state;
        qc::controller_invalidate_widget(c, list);
        qc::controller_mark_layout_dirty(c, list);
      } else {
        qc::controller_invalidate_widget(c, list);
      }
    }
  }
  if (build_button_row) list_view_rebuild_button_row(c, list);

  // The model stays exclusively borrowed while items are built and mounted.
  auto v = model.borrow_mut_named(VirtualList::kName);
  const qc::TypeId128 tile_type = qc::widget_type_id<quorrel_list_tile::QuorrelListTile>();
  // The exchange stands first so that the flag is cleared even when nothing is mounted. Only list
  // tiles are repainted; other item widgets are passed over.
  if (std::exchange(v->items_invalidated, false) && v->mounted_range) {
    for (WidgetId id : v->mounted_items) {
      qc::QuorrelWidget* w = c.widget(id);
      if (w && w->type_id() == tile_type) qc::controller_invalidate_widget(c, id);
    }
  }
  v->list_changed = false;
  // Clearing the window leaves no old range to reuse from, so every item of the wanted window is
  // built anew below.
  if (std::exchange(v->remount_requested, false)) {
    clear_window(*v, c);
    v->item_keys.clear();
  }

  const std::optional<Window> window = list_view_mounting_window(*v);
  if (!window) {
    clear_window(*v, c);
  } else {
    const auto [first, last] = *window;
    // For a window of 5..14 in a list of 40 the count is 10, with items both above and below.
    MountReport report{first, last >= first ? last - first + 1 : 1, v->display_count, first != 0,
                       last + 1 < v->display_count};
    // Stack mode mounts no spacers, so it reports nothing above or below.
    if (v->stack_mode) report.has_above = report.has_below = false;
    if (v->handle) v->handle->set_report(report);
    const float k = units_y(std::max(v->item_spacing, 0.0f), c.metrics);
    if (v->stack_mode) {
      if (v->mounted_range != window) {
        drop(c, v->top_spacer);
        drop(c, v->bottom_spacer);
        v->mounted_items = sync_mounted_items(*v, model, c, list, first, last);
        v->mounted_range = window;
      }
    } else {
      const bool variable = v->item_heights.has_value();
      const auto spacers = [&] {
        if (variable) update_variable_spacers(*v, c, list, first, last, k);
        else update_uniform_spacers(*v, c, list, first, last, k);
      };
      // An unchanged window still refreshes its spacers, as heights, spacing or scale may differ
      // since the last job.
      if (v->mounted_range == window) {
        spacers();
      } else {
        // Items come before spacers because building one sets spacer_width, which the spacers use
        // and which clear_window had put to 0.
        v->mounted_items = sync_mounted_items(*v, model, c, list, first, last);
        v->mounted_range = window;
        spacers();
      }
    }
    // The direction of the next window change comes from this range.
    const VisibleRange vis = list_view_read_visible_range(v->handle);
    if (v->display_count == 0 || vis.present == 0) {
      v->last_visible_range.reset();
    } else {
      // A non-zero count in the report means the visible positions are already absolute. Otherwise
      // they count from the first mounted item: with a window starting at 20, position 3 becomes
      // 23.
      const bool absolute = list_view_read_mount_report(v->handle).count != 0;
      const std::uint64_t base = absolute ? 0 : (v->mounted_range ? v->mounted_range->first : 0);
      const auto abs_pos = [&](std::uint64_t p) {
        // The sum stops at the largest value instead of wrapping, then is capped at the last
        // position; a display count of 0 was ruled out above.
        const std::uint64_t s = p > UINT64_MAX - base ? UINT64_MAX : p + base;
        return std::min(s, v->display_count - 1);
      };
      v->last_visible_range = Window{abs_pos(vis.first), abs_pos(vis.last)};
    }
    // A kept widget still has the height it was built with, so the current heights are applied to
    // the whole window.
    if ((v->item_heights || v->stack_mode) && v->mounted_range) {
      for (std::size_t i = 0; i < v->mounted_items.size(); ++i) {
        qc::controller_set_fixed_height(c, v->mounted_items[i], v->height_at(v->mounted_range->first + i));
      }
    }
  }

  // Bookkeeping.
  if (v->mounted_range) {
    const auto [first, last] = *v->mounted_range;
    std::erase_if(v->item_keys, [&](const auto& e) { return e.first < first || e.first > last; });
  } else {
    v->item_keys.clear();
  }
  // This must follow the item and spacer updates, since the order is read from those fields.
  list_view_restore_child_order(c, list, &*v);
  v->mounted_keys.clear();
  if (v->mounted_range) {
    for (std::size_t i = 0; i < v->mounted_items.size(); ++i) {
      auto it = v->item_keys.find(v->mounted_range->first + i);
      if (it != v->item_keys.end()) v->mounted_keys.emplace_back(it->second, v->mounted_items[i]);
    }
  }
}

}  // namespace daxo::quorrel_widgets::quorrel_list_view
