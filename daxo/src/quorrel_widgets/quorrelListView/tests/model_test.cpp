// The virtual list model and the three windows it keeps in step, without a
// controller: counts, heights, filters, selection, the visible range, the
// mounting window, load-more requests and the grid of stack mode.
#include <gtest/gtest.h>

#include <cmath>

#include "quorrel_widgets/quorrelListView/virtual_list.hpp"

namespace daxo::quorrel_widgets::quorrel_list_view {
namespace {

using Window = std::pair<std::uint64_t, std::uint64_t>;

// The handle is attached separately so that tests can write ranges and reports through it; the
// line after construction is what makes `handle->` usable below.
VirtualListRef model(std::uint64_t count, float height = 40.0f) {
  VirtualListRef m = virtual_list_new(count, height, [](std::uint64_t) { return VirtualListItem{}; });
  m.borrow_mut()->handle = list_view_handle_new();
  return m;
}

TEST(VirtualListModel, ItemCountResetsOrderHeightsAndWindow) {
  VirtualListRef m = model(100);
  ASSERT_TRUE(virtual_list_set_item_heights(m, std::vector<float>(100, 30.0f)));
  m.borrow_mut()->mounted_range = Window{5, 20};
  m.borrow_mut()->load_more_request = LoadMoreRequest{};
  m.borrow_mut()->handle->set_report(MountReport{5, 16, 100, true, true});
  virtual_list_set_item_count(m, 10);
  {
    auto v = m.borrow();
    EXPECT_EQ(v->display_order.size(), 10u);
    EXPECT_FALSE(v->item_heights);
    EXPECT_TRUE(v->item_offsets.empty());
    // The old window {5, 20} is cut to the last valid position, 10 - 1 = 9, and keeps its start.
    EXPECT_EQ(v->mounted_range, (Window{5, 9}));
    EXPECT_FALSE(v->load_more_request);
    EXPECT_TRUE(v->list_changed && v->remount_requested && v->needs_layout);
    EXPECT_EQ(v->handle->report().count, 16u);  // a non-zero count publishes nothing
  }
  // This window starts at 12, past the last position 9, so nothing of it can be kept and it is
  // dropped instead of cut. Setting display_count to 100 makes the next call a real change of
  // count; with the count already at 10 the window would be left alone, as the block below shows.
  m.borrow_mut()->mounted_range = Window{12, 20};
  m.borrow_mut()->display_count = 100;
  virtual_list_set_item_count(m, 10);
  EXPECT_FALSE(m.borrow()->mounted_range);

  // The same count again still drops heights and asks for a remount, but
  // leaves the window alone.
  m.borrow_mut()->mounted_range = Window{2, 6};
  m.borrow_mut()->remount_requested = false;
  ASSERT_TRUE(virtual_list_set_item_heights(m, std::vector<float>(10, 30.0f)));
  virtual_list_set_item_count(m, 10);
  EXPECT_EQ(m.borrow()->mounted_range, (Window{2, 6}));
  EXPECT_FALSE(m.borrow()->item_heights);
  EXPECT_TRUE(m.borrow()->remount_requested);

  // Zero is the count that does publish: the report left from above, with its count of 16, is
  // replaced by an empty one.
  virtual_list_set_item_count(m, 0);
  EXPECT_TRUE(m.borrow()->display_order.empty());
  EXPECT_FALSE(m.borrow()->mounted_range);
  EXPECT_EQ(m.borrow()->handle->report(), MountReport{});
}

TEST(VirtualListModel, HeightsOffsetsAndFilters) {
  VirtualListRef m = model(3);
  ASSERT_TRUE(virtual_list_set_item_heights(m, {20, 30, 10}));
  // Each step is the height plus a gap of 8: 0, 0+20+8 = 28, 28+30+8 = 66, 66+10+8 = 84. There is
  // one entry more than there are items, and the last one includes the gap after the final item.
  EXPECT_EQ(m.borrow()->item_offsets, (std::vector<float>{0, 28, 66, 84}));
  EXPECT_FALSE(virtual_list_set_item_heights(m, {20, 30, 10}));  // unchanged
  virtual_list_set_filter(m, [](std::uint64_t i) { return i != 1; });
  // Offsets follow display positions while heights stay keyed by item. With item 1 filtered out,
  // item 2 moves up to 28 and the end is 28+10+8 = 46.
  EXPECT_EQ(m.borrow()->item_offsets, (std::vector<float>{0, 28, 46}));
  EXPECT_EQ(m.borrow()->display_order, (std::vector<std::uint64_t>{0, 2}));

  // Refused heights change nothing.
  m.borrow_mut()->list_changed = false;
  // Zero of either sign, NaN, infinity and negative heights are refused, and so is a vector of the
  // wrong length. Length is measured against all 3 items: {20, 30} is refused although the filter
  // leaves two on display.
  const std::vector<std::vector<float>> refused{
      {20, 0.0f, 10}, {20, -0.0f, 10}, {20, NAN, 10}, {20, INFINITY, 10}, {-1, 2, 3}, {20, 30}, {20, 30, 10, 5}};
  for (const auto& h : refused) EXPECT_FALSE(virtual_list_set_item_heights(m, h));
  EXPECT_EQ(m.borrow()->item_offsets, (std::vector<float>{0, 28, 46}));
  EXPECT_FALSE(m.borrow()->list_changed);
  EXPECT_TRUE(virtual_list_set_item_heights(m, {1e-40f, 1, 1}));  // subnormal positives pass
}

TEST(VirtualListModel, TextFilter) {
  VirtualListRef m = model(5);
  auto keys = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"abc", "xab", "a b", "cab", "ÄB"});
  // The query is trimmed and lowercased to "ab", then looked for anywhere in a key. "a b" fails
  // because its inner blank counts.
  virtual_list_apply_text_filter(m, keys, "  Ab ");
  EXPECT_EQ(m.borrow()->display_order, (std::vector<std::uint64_t>{0, 1, 3}));
  // The query becomes "äb", yet the key "ÄB" does not match: keys are compared as given, so the
  // caller has to supply them already lowercased.
  virtual_list_apply_text_filter(m, keys, "\u00a0ÄB");  // full case mapping, Unicode blanks
  EXPECT_EQ(m.borrow()->display_order, (std::vector<std::uint64_t>{}));
  // Two keys for five items, so items 2 to 4 have none.
  auto lower = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"äb", "x"});
  virtual_list_apply_text_filter(m, lower, "\u00a0ÄB");
  EXPECT_EQ(m.borrow()->display_order, (std::vector<std::uint64_t>{0}));  // items without a key never pass
  // A query that is blank after trimming lifts the filter instead of matching nothing.
  virtual_list_apply_text_filter(m, keys, "   ");
  EXPECT_EQ(m.borrow()->display_order.size(), 5u);
  virtual_list_apply_text_filter(m, keys, "zzz");
  EXPECT_TRUE(m.borrow()->display_order.empty());
  EXPECT_EQ(m.borrow()->handle->report(), MountReport{});
}

TEST(VirtualListModel, SelectionModes) {
  struct Case {
    std::uint8_t mode;
    std::vector<std::uint64_t> toggles;
    std::vector<std::uint64_t> expected;
  };
  // Mode 1 replaces the selection, and toggling the selected key again keeps it. Mode 2 adds or
  // removes a key and keeps the order of toggling. Mode 0 ignores toggles.
  for (const Case& k : {Case{1, {7, 9}, {9}}, Case{1, {7, 9, 9}, {9}}, Case{2, {7, 9, 7}, {9}},
                        Case{2, {7, 9, 3}, {7, 9, 3}}, Case{0, {7}, {}}}) {
    VirtualListRef m = model(10);
    m.borrow_mut()->selection_mode = k.mode;
    int calls = 0;
    m.borrow_mut()->on_selection_changed =
        std::make_shared<std::function<void(const std::vector<std::uint64_t>&)>>(
            [&](const std::vector<std::uint64_t>&) { ++calls; });
    for (std::uint64_t key : k.toggles) virtual_list_toggle_selected(m, key);
    EXPECT_EQ(m.borrow()->selection, k.expected);
    // The callback runs once per toggle even if the selection stays the same: {7, 9, 9} in mode 1
    // gives three calls.
    EXPECT_EQ(calls, k.mode == 0 ? 0 : static_cast<int>(k.toggles.size()));
    EXPECT_EQ(m.borrow()->items_invalidated, k.mode != 0);
    for (std::uint64_t key : k.expected) EXPECT_TRUE(virtual_list_is_selected(m, key));
  }
}

TEST(VirtualListModelDeathTest, ReenteringTheModelStopsTheProgram) {
  VirtualListRef m = model(3);
  m.borrow_mut()->selection_mode = 1;
  // The callback runs while the toggle still holds its mutable borrow, so even a read through m
  // trips the borrow check. A filter predicate is under the same rule.
  m.borrow_mut()->on_selection_changed = std::make_shared<std::function<void(const std::vector<std::uint64_t>&)>>(
      [m](const std::vector<std::uint64_t>&) { (void)virtual_list_is_selected(m, 1); });
  EXPECT_DEATH(virtual_list_toggle_selected(m, 1), "quorrel_list_view::VirtualList already mutably borrowed");
  // A death test runs its statement in a child process, so the toggle above left this model
  // unchanged.
  EXPECT_DEATH(virtual_list_set_filter(m, [m](std::uint64_t) { return virtual_list_is_selected(m, 0); }),
               "VirtualList already mutably borrowed");
  m.borrow_mut()->on_selection_changed.reset();  // the callback held the model
}

TEST(VisibleRangeOfModel, UniformAndVariable) {
  VirtualListRef m = model(100, 40.0f);
  {
    auto v = m.borrow();
    // Fields after the leading 1 are last, first, number visible and total. Rows are 40 + 8 = 48
    // apart: 100/48 gives first 2, 400/48 gives last 8, hence 7 visible.
    EXPECT_EQ(list_view_visible_range(*v, 100, 300), (VisibleRange{1, 8, 2, 7, 100}));
    // A viewport of no height gives zeros, including the leading field, but still carries the
    // total.
    EXPECT_EQ(list_view_visible_range(*v, 0, 0), (VisibleRange{0, 0, 0, 0, 100}));
    // Scroll positions beyond either end are held to the nearest item, so one item is still
    // reported.
    EXPECT_EQ(list_view_visible_range(*v, 1e9f, 300), (VisibleRange{1, 99, 99, 1, 100}));
    EXPECT_EQ(list_view_visible_range(*v, -50, 10), (VisibleRange{1, 0, 0, 1, 100}));
  }
  VirtualListRef h = model(3);
  ASSERT_TRUE(virtual_list_set_item_heights(h, {20, 30, 10}));
  auto v = h.borrow();
  // The viewport 30 to 40 lies inside item 1, which spans 28 to 58.
  EXPECT_EQ(list_view_visible_range(*v, 30, 10), (VisibleRange{1, 1, 1, 1, 3}));
  EXPECT_EQ(list_view_visible_range(*v, 0, 1000), (VisibleRange{1, 2, 0, 3, 3}));
}

TEST(MountingWindow, OverscanAndHysteresis) {
  struct Case {
    const char* name;
    std::uint64_t count;
    std::uint64_t overscan;
    std::optional<Window> mounted;
    std::optional<Window> last_seen;
    std::optional<Window> visible;  // absolute positions, with a report present
    std::optional<Window> expected;
  };
  // With nothing seen yet, twelve items are mounted from the top, or fewer if the list is shorter.
  // A visible range still inside the mounted window returns that window untouched, which spares a
  // remount on small scrolls. Once it leaves, the forward case goes from 8 - 2 = 6 to 13 + 2 = 15.
  // With no earlier window the full overscan applies: 15 - 4 = 11, ending at the last position 19.
  const std::vector<Case> cases{
      {"first window", 100, 4, std::nullopt, std::nullopt, std::nullopt, Window{0, 11}},
      {"first window, five items", 5, 4, std::nullopt, std::nullopt, std::nullopt, Window{0, 4}},
      {"inside the mounted window", 100, 4, Window{0, 11}, std::nullopt, Window{0, 5}, Window{0, 11}},
      {"forward", 100, 4, Window{0, 11}, Window{0, 5}, Window{8, 13}, Window{6, 15}},
      {"backward", 100, 4, Window{36, 51}, Window{40, 45}, Window{30, 35}, Window{28, 37}},
      {"overscan 1 forward", 100, 1, std::nullopt, Window{0, 5}, Window{8, 13}, Window{8, 15}},
      {"near the end", 20, 4, std::nullopt, std::nullopt, Window{15, 19}, Window{11, 19}},
      {"empty", 0, 4, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& k : cases) {
    VirtualListRef m = model(k.count);
    auto v = m.borrow_mut();
    v->overscan = k.overscan;
    v->mounted_range = k.mounted;
    v->last_visible_range = k.last_seen;
    if (k.visible) {
      // The last position comes before the first in this initializer; swapping them still
      // compiles.
      v->handle->set_range({1, k.visible->second, k.visible->first, k.visible->second - k.visible->first + 1, k.count});
      v->handle->set_report({0, 1, k.count, false, true});
    }
    EXPECT_EQ(list_view_mounting_window(*v), k.expected) << k.name;
  }
  // Before the first report the visible range counts children from the
  // mounted first position.
  VirtualListRef m = model(100);
  auto v = m.borrow_mut();
  v->mounted_range = Window{20, 31};
  // Children 1..3 are positions 21..23: start 17 and end 27, limited by
  // the mounted window less h on the near side.
  v->handle->set_range({1, 3, 1, 3, 12});
  EXPECT_EQ(list_view_mounting_window(*v), (Window{18, 27}));
  // Children 10..14 are positions 30..34, running past the mounted end 31. The start is 30 - 4 =
  // 26 and the end two past 34.
  v->handle->set_range({1, 14, 10, 5, 12});
  EXPECT_EQ(list_view_mounting_window(*v), (Window{26, 36}));
}

TEST(LoadMore, PostedNearTheEndOnce) {
  VirtualListRef m = model(50);
  auto v = m.borrow_mut();
  v->paging_enabled = true;
  const auto check = [&](std::uint64_t first, std::uint64_t last) {
    v->handle->set_range({1, last, first, last - first + 1, 50});
    // Set before each check because a check without a new scroll posts nothing.
    v->scrolled = true;
    return list_view_check_load_more(*v);
  };
  EXPECT_FALSE(check(35, 42));
  EXPECT_FALSE(v->load_more_request);
  // Last visible position 43 leaves six items below it and posts; 42 left seven and did not.
  EXPECT_TRUE(check(36, 43));
  EXPECT_EQ(*v->load_more_request, (LoadMoreRequest{1, 43, 50, 50, 36, 50}));
  EXPECT_FALSE(check(40, 49));  // still pending
  v->load_more_request.reset();
  v->page_loading = true;
  EXPECT_FALSE(check(40, 49));
  v->page_loading = false;
  // No request is pending and no page is loading now, so the scroll flag is what stops this: the
  // refused check above had already used it up.
  EXPECT_FALSE(list_view_check_load_more(*v));  // not scrolled since

  VirtualListRef empty = model(0);
  auto e = empty.borrow_mut();
  e->paging_enabled = true;
  e->scrolled = true;
  EXPECT_TRUE(list_view_check_load_more(*e));
  // An empty list may ask for its first page without any range set. The 50 that remains here shows
  // that the fourth field does not come from the item count.
  EXPECT_EQ(*e->load_more_request, (LoadMoreRequest{0, 0, 0, 50, 0, 0}));
}

TEST(StackGrid, ColumnsRowsAndRange) {
  const StackSettings s{{}, 280, 440, 12};
  // Three columns of at least 280 with gaps of 12 fit into 1000, and each gets (1000 - 24) / 3 =
  // 325.333. Seven items make three rows; the 8 is the gap between rows.
  const StackLayout wide = stack_layout_compute(s, 1000, std::vector<float>(7, 100.0f), 8);
  ASSERT_EQ(wide.items.size(), 7u);
  EXPECT_NEAR(wide.items[0][2], 325.333f, 1e-3);
  EXPECT_NEAR(wide.items[1][0], 325.333f + 12, 1e-3);
  ASSERT_EQ(wide.rows.size(), 3u);
  EXPECT_EQ(wide.rows[2].top, 216.0f);
  // The third row starts at 2 * (100 + 8) = 216 and ends at 316: unlike the list offsets, no gap
  // is added after the last row.
  EXPECT_EQ(wide.total_height(), 316.0f);
  const StackLayout narrow = stack_layout_compute(s, 500, std::vector<float>(2, 50.0f), 0);
  // Two columns would need 572, so 500 holds one, and its width is capped at 440.
  EXPECT_EQ(narrow.items[0][2], 440.0f);
  EXPECT_EQ(narrow.rows.size(), 2u);
  // A full-width item takes a row of its own.
  const StackSettings full{{1}, 280, 440, 12};
  const StackLayout f = stack_layout_compute(full, 1000, {10, 20, 30, 40}, 0);
  // Item 1 spans the full width, which closes the row of item 0 early; items 2 and 3 then share
  // the third row.
  ASSERT_EQ(f.rows.size(), 3u);
  EXPECT_EQ(f.items[1][2], 1000.0f);
  EXPECT_EQ(f.rows[2].first, 2u);
  EXPECT_EQ(f.rows[2].last, 3u);
  // The viewport 110 to 210 touches just the second row, 108 to 208, so the range is its items 3
  // to 5.
  EXPECT_EQ(stack_layout_visible_range(wide, 110, 100), (VisibleRange{1, 5, 3, 3, 7}));
  EXPECT_EQ(stack_layout_visible_range(wide, 0, 0), (VisibleRange{0, 0, 0, 0, 7}));
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_list_view
