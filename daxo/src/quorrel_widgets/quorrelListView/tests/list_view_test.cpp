// The list view against the real controller: mounting jobs, layout, the
// button row, the empty state, scrolling with overscroll and pull to
// refresh, paint, a property test over random sequences and an oracle
// comparing a virtualised list with a static list of the same rows.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>

#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/layout/viewport.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"

namespace daxo::quorrel_widgets::quorrel_list_view {
namespace {

namespace qc = quorrel_controller;
using Window = std::pair<std::uint64_t, std::uint64_t>;

// Frames span -1 to 1 on both axes, so in this window one logical pixel is 0.005 units across and
// 0.0025 units down.
constexpr ViewportMetrics kVm{400.0f, 800.0f, 1.0f};
const LayoutRect kFull{{0, 0}, {2, 2}};

// Logical pixels from the window's top edge to a frame's top edge.
float top_px(const LayoutRect& r) { return (1.0f - (r.center.y + r.size.y / 2)) * 0.5f * kVm.height_px; }
// A full height of 2 units is 800 px, so 0.1 units come out as 40 px.
float height_px(const LayoutRect& r) { return r.size.y * 0.5f * kVm.height_px; }

// Holds one list and one model at a time: mounting again overwrites list and model, so tests that
// mount repeatedly remove the old list first. Time moves only when a test advances the manual
// clock.
struct ListFixture : ::testing::Test {
  qc::Controller c{kVm};
  ManualClock clock;
  WidgetId list = 0;
  std::optional<VirtualListRef> model;
  ListViewHandle handle = list_view_handle_new();
  // Counts calls of the row builder. Tests set it to zero before an action to tell rebuilt rows
  // from kept ones.
  int built = 0;

  // Looks the view up by id on each call, so it follows whichever list was mounted last.
  QuorrelListView& lv() {
    QuorrelListView* p = find_list_view(c, list);
    EXPECT_NE(p, nullptr);
    return *p;
  }

  // The handle has to be set before the widget is moved into the controller. The list is inserted
  // without a parent.
  WidgetId mount_list(std::unique_ptr<QuorrelListView> w, const LayoutRect& frame = kFull) {
    w->handle = handle;
    list = qc::controller_insert_widget(c, std::nullopt, frame, qc::LayoutParams{}, std::move(w));
    return list;
  }

  // A virtualised list of `count` items of `height` with `spacing`.
  void mount_virtual(std::uint64_t count, float height = 40.0f, float spacing = 8.0f,
                     std::optional<std::vector<float>> heights = std::nullopt, const LayoutRect& frame = kFull) {
    model = virtual_list_new(count, height, [this](std::uint64_t index) {
      ++built;
      VirtualListItem item;
      item.tile = quorrel_list_tile::QuorrelListTile::make("Row " + std::to_string(index));
      // Keys start at 1000 so that a key mistaken for an index or a display position shows up in
      // the expectations.
      item.key = 1000 + index;
      return item;
    });
    {
      // The inner block ends this borrow before the model is passed on to
      // virtual_list_set_item_heights.
      auto v = model->borrow_mut();
      v->item_spacing = spacing;
      v->handle = handle;
    }
    if (heights) {
      EXPECT_TRUE(virtual_list_set_item_heights(*model, *heights));
    }
    auto w = std::make_unique<QuorrelListView>(clock.clock());
    w->virtual_list = *model;
    // The same spacing goes to both sides: the layout separates the placed children by item_gap,
    // while the visible range of a virtualised list is taken from the model. Different values
    // would make the two disagree.
    w->item_gap = spacing;
    mount_list(std::move(w), frame);
    // The id exists only after the insertion, so the model learns of its list last.
    model->borrow_mut()->list_widget = list;
  }

  // Lays out and runs jobs until the tree is settled, as frames would.
  void settle() {
    qc::controller_take_layout_requests(c);
    // The limit of 12 passes turns a layout that keeps asking for another pass into a test failure
    // instead of an endless loop.
    for (int i = 0; i < 12; ++i) {
      qc::controller_flush_layout(c);
      if (!c.needs_layout) return;
    }
    ADD_FAILURE() << "layout did not settle";
  }

  std::vector<WidgetId> children() { return qc::controller_copy_child_ids(c, list); }
  LayoutRect frame(WidgetId id) { return *qc::controller_widget_frame(c, id); }
  // Positive values move the content up. The conversion uses kVm even after a test has replaced
  // c.metrics; the grid test keeps a height of 800, so its pixel counts stay true.
  void scroll_px(float px) { qc::controller_scroll_by(c, list, units_y(px, kVm)); }
};

TEST_F(ListFixture, FreshListHandsOutNothing) {
  mount_list(std::make_unique<QuorrelListView>(clock.clock()));
  EXPECT_FALSE(lv().take_controller_job());
  EXPECT_FALSE(lv().take_layout_request());
  EXPECT_FALSE(lv().button_row);
  EXPECT_EQ(lv().empty_box_size[0], 176.0f);
  EXPECT_NEAR(lv().empty_box_size[1], 29.92f, 1e-4);
  EXPECT_NEAR(lv().caption_size, 11.48f, 1e-5);
  EXPECT_NEAR(lv().caption_line_height, 16.4f, 1e-5);
}

TEST_F(ListFixture, InvalidationsCountUnderTheListViewsTypeName) {
  mount_list(std::make_unique<QuorrelListView>(clock.clock()));
  qc::set_controller_metrics_enabled_for_testing(true);
  // Cleared after the mounting, so that only the two invalidations below are counted.
  c.activity.dirty_widgets.clear();
  c.activity.dirty_callers.clear();
  // Both calls come from the same place in the source, which is why a single caller with a count
  // of 2 is expected.
  for (int i = 0; i < 2; ++i) qc::controller_invalidate_widget(c, list);
  qc::set_controller_metrics_enabled_for_testing(false);
  EXPECT_EQ(c.activity.dirty_widgets["daxo::quorrel_widgets::quorrel_list_view::QuorrelListView"], 2u);
  ASSERT_EQ(c.activity.dirty_callers.size(), 1u);
  EXPECT_EQ(c.activity.dirty_callers.begin()->second, 2u);
}

// Runs the first job by hand, before any layout has published a visible range, so the window is
// the initial one of 12 rows rather than one derived from the viewport.
TEST_F(ListFixture, FirstJobBuildsTwelveTilesAndABottomSpacer) {
  mount_virtual(100);
  auto job = lv().take_controller_job();
  ASSERT_TRUE(job);
  (*job)(c, list);
  EXPECT_EQ(built, 12);
  const auto kids = children();
  ASSERT_EQ(kids.size(), 13u);
  auto v = model->borrow();
  EXPECT_EQ(v->mounted_range, (Window{0, 11}));
  EXPECT_FALSE(v->top_spacer);
  ASSERT_TRUE(v->bottom_spacer);
  EXPECT_EQ(kids.back(), *v->bottom_spacer);
  EXPECT_EQ(std::vector<WidgetId>(kids.begin(), kids.end() - 1), v->mounted_items);
  const float conv40 = units_y(40, kVm), conv8 = units_y(8, kVm);
  // 88 rows remain below the window. The spacer covers them and the 87 gaps between them, 88 × 40
  // + 87 × 8 = 4216 px. The gap between the last tile and the spacer is missing on purpose, since
  // the layout adds it between any two children.
  EXPECT_NEAR(c.node(*v->bottom_spacer)->assigned_frame.size.y, 88 * conv40 + 87 * conv8, 1e-5);
  EXPECT_EQ(handle->report(), (MountReport{0, 12, 100, false, true}));
  EXPECT_EQ(v->mounted_keys.front().first, 1000u);
  EXPECT_EQ(v->mounted_keys.back(), (std::pair<std::uint64_t, WidgetId>{1011, kids[11]}));
}

TEST_F(ListFixture, WindowMovesKeepIdsAndOrder) {
  // Passing a height list, even one of equal heights, puts the model in its variable-height mode,
  // which the spacer checks at the end rely on.
  mount_virtual(100, 40.0f, 8.0f, std::vector<float>(100, 40.0f));
  // Without overscan the mounted window equals the range set by hand, so the expected windows can
  // be written down exactly.
  model->borrow_mut()->overscan = 0;
  const auto run_window = [&](std::uint64_t first, std::uint64_t last) {
    // The fields are the present flag, last, first, count and total, with last before first.
    // Setting the range directly replaces the scrolling that would otherwise publish it.
    handle->set_range({1, last, first, last - first + 1, 100});
    auto job = lv().take_controller_job();
    ASSERT_TRUE(job);
    (*job)(c, list);
  };
  handle->set_report({0, 1, 100, false, true});
  run_window(10, 20);
  EXPECT_EQ(model->borrow()->mounted_range, (Window{10, 20}));
  const std::vector<WidgetId> before = model->borrow()->mounted_items;
  built = 0;
  // Moving from 10..20 to 12..22 drops rows 10 and 11, builds 21 and 22, and keeps the nine rows
  // in between.
  run_window(12, 22);
  auto v = model->borrow();
  EXPECT_EQ(v->mounted_range, (Window{12, 22}));
  EXPECT_EQ(built, 2);
  EXPECT_FALSE(c.node(before[0]) || c.node(before[1]));
  // A kept row moves two places forward in the window but keeps its widget id.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(v->mounted_items[i], before[i + 2]);
  std::vector<WidgetId> expected{*v->top_spacer};
  expected.insert(expected.end(), v->mounted_items.begin(), v->mounted_items.end());
  expected.push_back(*v->bottom_spacer);
  EXPECT_EQ(children(), expected);
  // Variable-height spacers from the prefix sums: 12 rows above, 77 below.
  const float conv40 = units_y(40, kVm), conv8 = units_y(8, kVm);
  // Rows 0 to 11 lie above the window: 12 × 40 + 11 × 8 = 568 px. Rows 23 to 99 lie below it: 77 ×
  // 40 + 76 × 8 = 3688 px.
  EXPECT_NEAR(c.node(*v->top_spacer)->assigned_frame.size.y, 12 * conv40 + 11 * conv8, 1e-5);
  EXPECT_NEAR(c.node(*v->bottom_spacer)->assigned_frame.size.y, 77 * conv40 + 76 * conv8, 1e-5);
  EXPECT_EQ(handle->report(), (MountReport{12, 11, 100, true, true}));
}

TEST_F(ListFixture, UnchangedWindowHandsOutNoJobUntilItMovesPast) {
  mount_virtual(100);
  settle();
  EXPECT_FALSE(lv().take_controller_job());
  // One row and its gap are 48 px, so this moves the list by exactly one row.
  scroll_px(48);
  const Window mounted = *model->borrow()->mounted_range;
  scroll_px(-48);  // back by one row: inside the mounted window, no job
  EXPECT_FALSE(lv().take_controller_job());
  EXPECT_EQ(model->borrow()->mounted_range, mounted);
  built = 0;
  // There is no settle before the checks: the scroll call itself has to bring the new window in.
  // Ten rows further on, no more than 12 new tiles may be built.
  scroll_px(48 * 10);
  EXPECT_GT(model->borrow()->mounted_range->second, mounted.second);
  EXPECT_GT(built, 0);
  EXPECT_LE(built, 12);
}

TEST_F(ListFixture, CountZeroFilterAndSelection) {
  mount_virtual(30);
  settle();
  // A copy of the ids, needed later to see whether these same widgets were repainted or removed.
  const auto tiles = model->borrow()->mounted_items;
  ASSERT_FALSE(tiles.empty());
  // A selection change repaints every mounted tile without rebuilding any.
  model->borrow_mut()->selection_mode = 1;
  // Key 1003 is index 3, which is tiles[3] because the window still starts at row 0.
  virtual_list_toggle_selected(*model, 1003);
  // Cleared so that a flag found set afterwards can only come from the selection change.
  for (WidgetId id : tiles) c.node(id)->scene_dirty = false;
  built = 0;
  EXPECT_TRUE(lv().take_layout_request());
  settle();
  EXPECT_EQ(built, 0);
  for (WidgetId id : tiles) EXPECT_TRUE(c.node(id)->scene_dirty);
  auto* tile = static_cast<quorrel_list_tile::QuorrelListTile*>(c.widget(tiles[3]));
  EXPECT_TRUE(tile->selected());
  (*tile->on_tap)();
  // Tapping the row that is already selected leaves it selected in mode 1; it does not toggle off.
  EXPECT_EQ(model->borrow()->selection, std::vector<std::uint64_t>{1003});

  // A filter change remounts everything, even where keys are unchanged.
  virtual_list_set_filter(*model, [](std::uint64_t i) { return i % 2 == 0; });
  settle();
  for (WidgetId id : tiles) EXPECT_FALSE(c.node(id));
  EXPECT_EQ(model->borrow()->mounted_keys.front().first, 1000u);
  // With the odd indices filtered out, the second mounted row is index 2, hence key 1002.
  EXPECT_EQ(model->borrow()->mounted_keys[1].first, 1002u);

  virtual_list_set_item_count(*model, 0);
  settle();
  EXPECT_TRUE(children().empty());
  // With no items left, both the report and the range fall back to their default values instead of
  // keeping the last window.
  EXPECT_EQ(handle->report(), MountReport{});
  EXPECT_EQ(handle->range(), VisibleRange{});
}

// A list in the window's left half, a button in its right half: a row is
// selected by a click or tap that presses and releases on it; sliding
// sideways onto the button, or from the button onto a row, selects and
// clicks nothing; so does a release on the next row (a drag there scrolls
// the list by the mouse).
TEST_F(ListFixture, ARowIsTappedOnlyWhenPressedAndReleasedOnIt) {
  namespace qct = qc::testing;
  enum Spot { kRow2, kRow3, kButton };
  struct Case {
    const char* name;
    // The first entry is the press and the last the release; only those between them are slides,
    // so a path of two has none.
    std::vector<Spot> path;  // press, slides..., release
    bool row_selected, button_clicked;
  } cases[] = {
      {"on row 2", {kRow2, kRow2}, true, false},
      {"row 2 to the button", {kRow2, kButton}, false, false},
      {"row 2, the button and back", {kRow2, kButton, kRow2}, true, false},
      {"the button to row 2", {kButton, kRow2}, false, false},
      {"row 2, released on row 3", {kRow2, kRow3}, false, false},
      {"row 2 dragged to row 3", {kRow2, kRow3, kRow3}, false, false},
      {"on the button", {kButton, kButton}, false, true},
  };
  // The frame is centred at -0.5 with a width of 1, which leaves the window's right half free for
  // the button.
  mount_virtual(30, 40.0f, 8.0f, std::nullopt, LayoutRect{{-0.5f, 0}, {1, 2}});
  model->borrow_mut()->selection_mode = 1;
  int clicks = 0;
  auto made = quorrel_button::QuorrelButton::make("Next");
  made->on_click = [&](Vec2, const LayoutRect&) { ++clicks; };
  const WidgetId button = qc::controller_insert_widget(c, std::nullopt, LayoutRect{{0.5f, 0}, {0.8f, 0.08f}},
                                                       qc::LayoutParams{}, std::move(made));
  for (const qct::PressBy by : {qct::PressBy::Mouse, qct::PressBy::Touch}) {
    for (const Case& k : cases) {
      const std::string what = std::string(k.name) + (by == qct::PressBy::Touch ? " (touch)" : "");
      // The cases share one controller and an earlier drag may have scrolled the list, so the
      // selection and clicks are reset and the tile ids and positions are read afresh for each
      // case.
      model->borrow_mut()->selection.clear();
      clicks = 0;
      settle();
      const auto tiles = model->borrow()->mounted_items;
      ASSERT_GT(tiles.size(), 4u);
      // The button sits beside the third mounted row, at its height.
      const Vec2 row2 = frame(tiles[2]).center, row3 = frame(tiles[3]).center;
      // Giving the button the row's height makes the slide between them purely sideways.
      qc::controller_set_widget_frame(c, button, LayoutRect{{0.5f, row2.y}, {0.8f, 0.08f}});
      settle();
      qc::controller_scene_compose(c);
      // tiles[2] is two positions after the first mounted one. Without a filter position and index
      // are the same, so with a window starting at 0 the key is 1002.
      const std::uint64_t key = 1000 + model->borrow()->mounted_range.value_or(Window{0, 0}).first + 2;
      std::map<Spot, Vec2> at{{kRow2, row2}, {kRow3, row3}, {kButton, {0.5f, row2.y}}};
      std::vector<Vec2> path;
      // Copies only the entries between press and release. Writing the condition as i + 1 < size
      // avoids subtracting from an unsigned size.
      for (std::size_t i = 1; i + 1 < k.path.size(); ++i) path.push_back(at[k.path[i]]);
      qct::press_slide_release(c, by, at[k.path.front()], path, at[k.path.back()]);
      EXPECT_EQ(model->borrow()->selection,
                k.row_selected ? std::vector<std::uint64_t>{key} : std::vector<std::uint64_t>{})
          << what;
      EXPECT_EQ(clicks, k.button_clicked ? 1 : 0) << what;
    }
  }
}

TEST_F(ListFixture, EmptyStateOperations) {
  mount_virtual(5);
  settle();
  auto [other, w] = qc::testing::mount(c, std::nullopt, kFull, std::make_unique<qc::testing::TestWidget>());
  (void)w;
  c.node(other)->scene_dirty = false;
  // For a widget that is not a list view the call returns false and must leave its node unmarked.
  EXPECT_FALSE(list_view_set_empty_state(c, other, true));
  EXPECT_FALSE(c.node(other)->scene_dirty);
  virtual_list_set_empty_state(*model, c, true);
  EXPECT_TRUE(lv().empty_state_visible);
  // The state was already set through the model, so setting it again reports no change.
  EXPECT_FALSE(list_view_set_empty_state(c, list, true));
  settle();
  // The empty state doesn't hide the mounted rows' nodes. They stay visible as nodes while the
  // layout collapses the scroll range.
  for (WidgetId id : model->borrow()->mounted_items) EXPECT_EQ(c.node(id)->visible, true);
  EXPECT_EQ(lv().scroll_axis.maximum, 0.0f);
  EXPECT_EQ(handle->range(), VisibleRange{});
  // The job pushes a page's pending value.
  model->borrow_mut()->pending_empty_state = false;
  model->borrow_mut()->list_changed = true;
  settle();
  EXPECT_FALSE(lv().empty_state_visible);
}

TEST_F(ListFixture, EmptyTextRepaintsAndLaysOutOnlyWhenChanged) {
  mount_virtual(0);
  settle();
  auto [other, w] = qc::testing::mount(c, std::nullopt, kFull, std::make_unique<qc::testing::TestWidget>());
  (void)w;
  settle();
  // Returns the repaint and layout flags and clears both, so each check sees only what happened
  // since the previous one.
  auto marks = [&](WidgetId id) {
    auto seen = std::pair{c.node(id)->scene_dirty, c.node(id)->layout_dirty};
    c.node(id)->scene_dirty = c.node(id)->layout_dirty = false;
    return seen;
  };
  marks(other);
  marks(list);
  list_view_set_empty_text(c, other, "No results");
  EXPECT_EQ(marks(other), std::pair(false, false));
  list_view_set_empty_text(c, WidgetId{999999}, "No results");  // no such node
  list_view_set_empty_text(c, list, "No results");
  EXPECT_EQ(lv().empty_text, "No results");
  EXPECT_EQ(marks(list), std::pair(true, true));
  list_view_set_empty_text(c, list, "No results");
  // Setting the same text again still marks a repaint but must not cause another layout.
  EXPECT_EQ(marks(list), std::pair(true, false));
}

TEST_F(ListFixture, ButtonRowsStaticAndVirtual) {
  mount_list(std::make_unique<QuorrelListView>(clock.clock()));
  auto tile = quorrel_list_tile::QuorrelListTile::make("t");
  const WidgetId t = qc::controller_insert_widget(c, list, LayoutRect{{0, 0}, {0.1f, 0.1f}}, qc::LayoutParams{},
                                                  std::move(tile));
  settle();
  ButtonRow row;
  row.buttons.push_back(quorrel_button::QuorrelButton::make("One"));
  row.buttons.push_back(quorrel_button::QuorrelButton::make("Two"));
  // The 0.5 and 0 are deliberately too small: the buttons are expected to come out with a font
  // size and a line height of 1.
  row.style = ButtonRowStyle{8, 44, 0.5f, 0};
  lv().button_row = std::move(row);
  EXPECT_TRUE(lv().take_layout_request());
  // Cleared so that the later check proves that mounting the button row repaints a child that was
  // already there.
  c.node(t)->scene_dirty = false;
  auto job = lv().take_controller_job();
  ASSERT_TRUE(job);
  (*job)(c, list);
  ASSERT_TRUE(lv().button_row && lv().button_row->mounted_row);
  const WidgetId r = *lv().button_row->mounted_row;
  const auto buttons = qc::controller_copy_child_ids(c, r);
  ASSERT_EQ(buttons.size(), 2u);
  auto* b = static_cast<quorrel_button::QuorrelButton*>(c.widget(buttons[0]));
  EXPECT_EQ(b->style.font_size, 1.0f);
  EXPECT_EQ(b->style.line_height, 1.0f);
  EXPECT_TRUE(c.node(t)->scene_dirty);
  // The job and the layout request are handed out once; asking again without a new change yields
  // nothing.
  EXPECT_FALSE(lv().take_controller_job());
  EXPECT_FALSE(lv().take_layout_request());
  EXPECT_EQ(lv().scroll_content_child(), r);

  // Setting a row again removes the first row's widgets; a bottom row stays last.
  ButtonRow second;
  second.buttons.push_back(quorrel_button::QuorrelButton::make("Three"));
  second.at_bottom = true;
  list_view_set_button_row(c, list, std::move(second));
  // Checked right after the call, without a job or a layout: the old row and its buttons are
  // removed as part of setting the new one.
  EXPECT_FALSE(c.node(r));
  EXPECT_FALSE(c.node(buttons[0]));
  EXPECT_EQ(children().back(), *lv().button_row->mounted_row);
  settle();
  const LayoutRect band = frame(*lv().button_row->mounted_row);
  // The list fills the window, so the lower edge of a bottom row lies at -1.
  EXPECT_NEAR(band.center.y - band.size.y / 2, -1.0f, 1e-6);
  EXPECT_NEAR(height_px(band), 44.0f, 1e-3);

  // Another type: nothing changes.
  auto [other, w] = qc::testing::mount(c, std::nullopt, kFull, std::make_unique<qc::testing::TestWidget>());
  (void)w;
  ButtonRow third;
  third.buttons.push_back(quorrel_button::QuorrelButton::make("x"));
  list_view_set_button_row(c, other, std::move(third));
  EXPECT_TRUE(qc::controller_copy_child_ids(c, other).empty());
}

// A list given height bounds measures its content: the insets, the button
// row's band and the rows with their gaps (a virtualised list's from its
// model, a static list's from its children), or the empty state; always
// within the bounds. Without bounds it offers no height, as before.
TEST_F(ListFixture, MeasuredHeightFollowsTheRowsWithinItsBounds) {
  struct Case {
    const char* name;
    std::uint64_t count;
    std::optional<std::vector<float>> heights;
    bool button_row, empty;
    std::optional<std::array<float, 2>> bounds;
    std::optional<float> height;
  };
  // Each expected height is insets + band + rows + gaps. For the plain rows that is 16 + 120 + 16
  // = 152. With a band it is 196: the band's 44 px are added without a further gap before the
  // rows. The "least" and "most" cases would come out below 200 and above 300 and are held at the
  // bounds.
  const std::vector<Case> cases{
      {"rows", 3, std::nullopt, false, false, std::array<float, 2>{0, 1000}, 8 + 8 + 3 * 40 + 2 * 8},
      {"band", 3, std::nullopt, true, false, std::array<float, 2>{0, 1000}, 16 + 44 + 120 + 16},
      {"own heights", 3, std::vector<float>{10, 20, 30}, false, false, std::array<float, 2>{0, 1000}, 16 + 60 + 16},
      {"least", 1, std::nullopt, false, false, std::array<float, 2>{200, 300}, 200},
      {"most", 10000, std::nullopt, true, false, std::array<float, 2>{200, 300}, 300},
      {"no rows", 0, std::nullopt, true, false, std::array<float, 2>{0, 1000}, 16 + 44},
      {"unbounded", 3, std::nullopt, false, false, std::nullopt, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    mount_virtual(k.count, 40.0f, 8.0f, k.heights);
    // Left, right, top and bottom, so only the two values of 8 count towards the height.
    lv().insets = {4, 4, 8, 8};
    lv().content_height_bounds = k.bounds;
    // The row has no buttons: its band must be measured from the style's height of 44 alone.
    if (k.button_row) lv().button_row = ButtonRow{std::nullopt, {}, ButtonRowStyle{8, 44, 14, 20}, true};
    settle();
    qc::VisitingSet visiting;
    const std::optional<float> h = qc::measure_widget_content_height(c, list, visiting, 300.0f);
    ASSERT_EQ(h.has_value(), k.height.has_value());
    if (h) {
      EXPECT_NEAR(*h, *k.height, 0.01f);
    }
    // Removes this case's list, as the next mount replaces the fixture's id for it.
    qc::controller_remove_widget(c, list);
  }

  // The empty state takes the place of the rows.
  mount_virtual(0);
  lv().content_height_bounds = std::array<float, 2>{0, 1000};
  ASSERT_TRUE(list_view_set_empty_state(c, list, true));
  qc::VisitingSet visiting;
  EXPECT_NEAR(*qc::measure_widget_content_height(c, list, visiting, 300.0f),
              lv().empty_box_size[1] + 2 * lv().empty_box_margin, 0.01f);
  qc::controller_remove_widget(c, list);

  // A static list: its children measured at its inner width, a fixed row
  // at its own height, hidden children left out.
  auto w = std::make_unique<QuorrelListView>(clock.clock());
  w->item_gap = 6;
  w->insets = {10, 10, 2, 2};
  w->content_height_bounds = std::array<float, 2>{0, 1000};
  mount_list(std::move(w));
  const auto child = [&](std::optional<float> content, qc::LayoutParams params = {}) {
    auto t = std::make_unique<qc::testing::TestWidget>();
    t->content_height = content;
    return qc::controller_insert_widget(c, list, LayoutRect{{0, 0}, {0.1f, 0}}, params, std::move(t));
  };
  (void)child(30.0f);
  (void)child(50.0f);
  qc::LayoutParams fixed;
  // This child reports no content height, so its equal minimum and maximum of 20 must supply it.
  fixed.min_height = fixed.max_height = 20.0f;
  (void)child(std::nullopt, fixed);
  // A hidden child must add neither its 500 px nor a gap.
  c.node(child(500.0f))->visible = false;
  settle();
  // Insets of 2 + 2, rows of 30 + 50 + 20 and two gaps of 6 make 116; the next check caps the same
  // content at 60.
  EXPECT_NEAR(*qc::measure_widget_content_height(c, list, visiting, 300.0f), 4 + 100 + 2 * 6, 0.01f);
  lv().content_height_bounds = std::array<float, 2>{0, 60};
  EXPECT_NEAR(*qc::measure_widget_content_height(c, list, visiting, 300.0f), 60, 0.01f);
}

TEST_F(ListFixture, PinnedRowStaysLastAfterVirtualJobs) {
  mount_virtual(60);
  ButtonRow row;
  row.buttons.push_back(quorrel_button::QuorrelButton::make("Add"));
  row.at_bottom = true;
  lv().button_row = std::move(row);
  settle();
  const WidgetId r = *lv().button_row->mounted_row;
  // Eight steps of 200 px cross several windows, so tiles and spacers are inserted and removed
  // repeatedly while the pinned row has to stay the last child.
  for (int i = 0; i < 8; ++i) {
    scroll_px(200);
    settle();
    EXPECT_EQ(children().back(), r);
  }
  // Rows scrolling under the pinned row are clipped at its edge; the row is not.
  const LayoutRect local{{0, 0}, {2, 2}};
  EXPECT_TRUE(lv().clips_content());
  const LayoutRect clip = lv().child_clip_rect(local, model->borrow()->mounted_items[0], kVm);
  // The 44 px band is 0.11 units, so a row's clip ends at -0.89. The pinned row itself keeps the
  // full height of 2.
  EXPECT_NEAR(clip.center.y - clip.size.y / 2, -1.0f + units_y(44, kVm), 1e-6);
  EXPECT_EQ(lv().child_clip_rect(local, r, kVm).size.y, 2.0f);
}

TEST_F(ListFixture, PlainStackReferenceLayout) {
  auto w = std::make_unique<QuorrelListView>(clock.clock());
  w->item_gap = 8;
  // The list is only 100 px high, so three short rows are enough to overflow it.
  mount_list(std::move(w), LayoutRect{{0, 0}, {2, units_y(100, kVm)}});
  std::vector<WidgetId> rows;
  for (float h : {40.0f, 60.0f, 40.0f}) {
    qc::LayoutParams p;
    // Equal minimum and maximum fix a row's height, although its assigned frame has a height of 0.
    p.min_height = p.max_height = h;
    rows.push_back(qc::controller_insert_widget(c, list, LayoutRect{{0, 0}, {0.5f, 0}}, p,
                                                std::make_unique<qc::testing::TestWidget>()));
  }
  settle();
  const float list_top = top_px(frame(list));
  // 40 + 60 + 40 plus two gaps of 8 is 156, and 156 - 100 = 56 can be scrolled.
  EXPECT_NEAR(lv().scroll_axis.maximum, 56.0f, 1e-3);
  EXPECT_NEAR(top_px(frame(rows[0])) - list_top, 0.0f, 1e-3);
  EXPECT_NEAR(top_px(frame(rows[1])) - list_top, 48.0f, 1e-3);
  EXPECT_NEAR(top_px(frame(rows[2])) - list_top, 116.0f, 1e-3);
  EXPECT_EQ(frame(rows[0]).size.x, 2.0f);  // stretched
  // The rows start at 0, 48 and 116. The far edge is at 100, so the last visible row is 1 and two
  // of three rows are in range.
  EXPECT_EQ(handle->range(), (VisibleRange{1, 1, 0, 2, 3}));

  scroll_px(56);
  const LayoutRect last = frame(rows[2]);
  EXPECT_NEAR(top_px(last) + height_px(last) - list_top, 100.0f, 1e-3);

  // A pull moves every row down without changing the bounds.
  scroll_px(-56);
  lv().refresh = RefreshController{};
  lv().refresh->pull = 30;
  // Writing the pull straight into the field requests nothing, so the layout has to be marked
  // dirty by hand.
  qc::controller_mark_layout_dirty(c, list);
  settle();
  EXPECT_NEAR(top_px(frame(rows[0])) - list_top, 30.0f, 1e-3);
  EXPECT_NEAR(lv().scroll_axis.maximum, 56.0f, 1e-3);

  // Centred and stretched cross placement.
  lv().refresh.reset();
  lv().cross_alignment = 1;
  // Centred rows keep their own width, so this one gets a definite 50 px, which is 0.25 units. Its
  // height still comes from the fixed limits set at mounting.
  qc::controller_set_widget_frame(c, rows[0], LayoutRect{{0, 0}, {units_x(50, kVm), 0}});
  qc::LayoutParams capped;
  capped.min_height = capped.max_height = 40.0f;
  capped.max_width = 120.0f;
  qc::controller_set_layout(c, rows[2], capped);
  settle();
  EXPECT_NEAR(frame(rows[0]).center.x, 0.0f, 1e-6);
  EXPECT_NEAR(frame(rows[0]).size.x, units_x(50, kVm), 1e-6);
  lv().cross_alignment = 3;
  qc::controller_mark_layout_dirty(c, list);
  settle();
  // Stretching fills the content's width but respects the row's maximum, so this row stops at 120
  // px, or 0.6 units.
  EXPECT_NEAR(frame(rows[2]).size.x, units_x(120, kVm), 1e-6);
}

TEST_F(ListFixture, StackModeGridAndAnchor) {
  c.metrics = ViewportMetrics{1000.0f, 800.0f, 1.0f};
  mount_virtual(80, 100.0f, 8.0f);
  list_view_set_stack_mode(c, list, StackSettings{{}, 280, 440, 12}, true);
  settle();
  {
    auto v = model->borrow();
    ASSERT_TRUE(v->stack_cache);
    // Three columns with two gaps of 12 fit into the 1000 px: (1000 - 24) ÷ 3 = 325.333.
    EXPECT_NEAR(v->stack_cache->items[0][2], 325.333f, 1e-3);
    // The grid places tiles by display position, so it needs no spacers to stand in for rows that
    // are not mounted.
    EXPECT_FALSE(v->top_spacer || v->bottom_spacer);
    EXPECT_FALSE(handle->report().has_above || handle->report().has_below);
  }
  // Scroll to the row of item 12 (row 4, top 432) plus 20 px, then widen:
  // item 12 stays 20 px above the top edge.
  scroll_px(452);
  settle();
  // Confirms that the scroll was not clamped; otherwise the 20 px distance checked after widening
  // would mean nothing.
  const float before = lv().scroll_axis.offset;
  EXPECT_EQ(before, 452.0f);
  c.metrics = ViewportMetrics{1400.0f, 800.0f, 1.0f};
  qc::controller_mark_layout_dirty(c, list);
  settle();
  auto v = model->borrow();
  const std::uint64_t anchor_row_first = 12;
  // The wider grid moves item 12 to a different top, so the offset itself changes; what must
  // survive is its distance of 20 px from that top.
  EXPECT_NEAR(lv().scroll_axis.offset - v->stack_cache->items[anchor_row_first][1], 20.0f, 1e-3);
  EXPECT_EQ(v->stack_cache->width, 1400.0f);
  EXPECT_FALSE(v->top_spacer || v->bottom_spacer);
}

// ------------------------------------------------------------ scrolling

struct ScrollFixture : ListFixture {
  // 50 rows of 40 px and 49 gaps of 8 make 2392 px in an 800 px window, so the list can scroll by
  // 1592 px.
  void SetUp() override {
    mount_virtual(50);
    settle();
  }
  // drag and wheel call the view directly and skip the controller. They use separate entry points
  // because edges behave differently for the two: a drag pulls softly, a wheel kicks and springs
  // back.
  bool drag(float px) { return lv().apply_scroll(kVm, units_y(px, kVm)); }
  bool wheel(float px) { return lv().scroll_by(kVm, units_y(px, kVm)); }
  // Writes the offset directly, so no edge or overscroll state is touched on the way.
  void to_bottom() {
    lv().scroll_axis.offset = lv().scroll_axis.maximum;
  }
};

TEST_F(ScrollFixture, OverscrollAtTheBottomAndTheSpringBack) {
  to_bottom();
  lv().stop_scroll_motion(clock.now());
  EXPECT_TRUE(drag(48));
  EXPECT_TRUE(lv().edge_reached);
  // The shown overscroll is softened as raw × 48 ÷ (raw + 48), so 48 px of drag show as 24.
  EXPECT_FLOAT_EQ(lv().overscroll, 24.0f);
  const float max = lv().scroll_axis.maximum;
  drag(-10);
  // Dragging back uses up the raw overscroll first, 48 - 10 = 38, and the offset doesn't move
  // until none is left.
  EXPECT_FLOAT_EQ(lv().overscroll_raw, 38.0f);
  EXPECT_EQ(lv().scroll_axis.offset, max);
  EXPECT_TRUE(lv().on_scroll_gesture_end(false, clock.now()));
  ASSERT_TRUE(lv().overscroll_fade);
  ASSERT_TRUE(lv().next_repaint_deadline());
  clock.advance_millis(140);
  lv().advance_animation(clock.now(), kVm);
  // The release starts from 38 × 48 ÷ 86 ≈ 21.2. At 140 of 280 ms the remaining share is (1 -
  // 0.5)³ = 0.125, about 2.65.
  EXPECT_NEAR(lv().overscroll, 38 * 48.0f / 86 * 0.125f, 1e-3);
  clock.advance_millis(140);
  lv().advance_animation(clock.now(), kVm);
  EXPECT_EQ(lv().overscroll, 0.0f);
  // Once the spring has finished the view must stop asking for frames, or an idle list would
  // repaint forever.
  EXPECT_FALSE(lv().next_repaint_deadline());
}

TEST_F(ScrollFixture, FastWheelAtTheTopKicksAndIgnoresLaterLeftovers) {
  EXPECT_TRUE(wheel(-500));
  // Softened like a drag, 500 px would show as about 43.8; the wheel's kick is held at 32.
  EXPECT_FLOAT_EQ(lv().overscroll, -32.0f);
  wheel(-500);  // dropped while springing back
  EXPECT_FLOAT_EQ(lv().overscroll, -32.0f);
  clock.advance_millis(280);
  lv().advance_animation(clock.now(), kVm);
  EXPECT_EQ(lv().overscroll, 0.0f);
}

TEST_F(ScrollFixture, HorizontalEdgeHasNoOverscroll) {
  lv().vertical = false;
  lv().stop_scroll_motion(clock.now());
  lv().apply_scroll(kVm, units_x(-30, kVm));
  // The edge is still reported for a horizontal list; only the overscroll is left out.
  EXPECT_TRUE(lv().edge_reached);
  EXPECT_EQ(lv().overscroll, 0.0f);
}

struct RefreshFixture : ScrollFixture {
  int calls = 0;
  RefreshDoneFlag last_flag;
  void SetUp() override {
    ScrollFixture::SetUp();
    RefreshController r;
    // Keeps the done flag it is given, so that the test decides when the refresh finishes.
    r.callback = [this](RefreshDoneFlag f) {
      ++calls;
      last_flag = std::move(f);
    };
    lv().refresh = std::move(r);
  }
  RefreshController& r() { return *lv().refresh; }
};

TEST_F(RefreshFixture, PullSofteningAndThreshold) {
  lv().stop_scroll_motion(clock.now());
  ASSERT_TRUE(r().armed);
  drag(-100);
  // The pull is softened as raw × 112 ÷ (raw + 112): 100 px show as 11200 ÷ 212 ≈ 52.83. While
  // refresh is set, a pull at the top goes here and not into the overscroll.
  EXPECT_NEAR(r().pull, 52.83f, 0.01f);
  EXPECT_EQ(lv().overscroll, 0.0f);
  // Brings the raw pull to 149.3. A shown pull of 64 needs 64 × 112 ÷ 48 ≈ 149.33, so this stops
  // just short, and the next 0.2 px crosses the threshold.
  drag(100 - 149.3f);
  EXPECT_LT(r().pull, 64.0f);
  drag(-0.2f);
  EXPECT_GE(r().pull, 64.0f);
  // Pushing back up shrinks the pull before the offset moves.
  drag(10);
  EXPECT_EQ(lv().scroll_axis.offset, 0.0f);
  EXPECT_NEAR(r().raw_pull, 139.5f, 1e-3);
}

TEST_F(RefreshFixture, ReleaseAboveTheThresholdRefreshesThenCollapses) {
  lv().stop_scroll_motion(clock.now());
  drag(-(70.0f * 112.0f / (112.0f - 70.0f)));  // a shown pull of 70
  EXPECT_NEAR(r().pull, 70.0f, 1e-3);
  lv().on_scroll_gesture_end(false, clock.now());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(r().refreshing && r().spinner_visible);
  clock.advance_millis(240);
  lv().advance_animation(clock.now(), kVm);
  // After the release the pull settles from 70 to the resting height of 52 within 240 ms, and
  // stays there for as long as the refresh runs.
  EXPECT_EQ(r().pull, 52.0f);
  clock.advance_millis(1000);
  lv().advance_animation(clock.now(), kVm);
  EXPECT_EQ(r().pull, 52.0f);
  EXPECT_TRUE(r().spinner_visible);
  ASSERT_TRUE(lv().next_repaint_deadline());  // frames while refreshing
  // The view has no callback for this: it finds the flag on the next advance_animation, and the
  // collapse is timed from that moment.
  last_flag->store(true);
  lv().advance_animation(clock.now(), kVm);
  EXPECT_FALSE(r().refreshing);
  clock.advance_millis(120);
  lv().advance_animation(clock.now(), kVm);
  // Halfway through the 240 ms collapse an eighth remains, 6.5 px. The spinner goes away only when
  // the pull reaches 0.
  EXPECT_NEAR(r().pull, 52.0f * 0.125f, 1e-3);
  EXPECT_TRUE(r().spinner_visible);
  clock.advance_millis(120);
  lv().advance_animation(clock.now(), kVm);
  EXPECT_EQ(r().pull, 0.0f);
  EXPECT_FALSE(r().spinner_visible);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(lv().next_repaint_deadline());
}

TEST_F(RefreshFixture, ReleaseBelowTheThresholdAndPressesAwayFromTheTop) {
  lv().stop_scroll_motion(clock.now());
  // 40 × 112 ÷ 72 ≈ 62.2 raw px show as a pull of 40, clearly below the threshold of 64.
  drag(-(40.0f * 112.0f / 72.0f));
  lv().on_scroll_gesture_end(false, clock.now());
  EXPECT_EQ(calls, 0);
  clock.advance_millis(240);
  lv().advance_animation(clock.now(), kVm);
  EXPECT_EQ(r().pull, 0.0f);
  lv().scroll_axis.offset = 100;
  lv().stop_scroll_motion(clock.now());
  // A pull is armed only by a press at the top; this one starts at an offset of 100.
  EXPECT_FALSE(r().armed);
}

TEST_F(RefreshFixture, WheelPullTriggersOncePerIdleWindow) {
  // The limit of 40 steps ends the loop if the refresh doesn't trigger, and the count below then
  // fails.
  for (int i = 0; i < 40 && calls == 0; ++i) {
    wheel(-20);
    clock.advance_millis(16);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(r().wheel_fired);
  // Finishes the first refresh, so that only the idle window, and not a refresh still running, can
  // hold back a second one.
  last_flag->store(true);
  // Still wheeling inside the window: no second refresh.
  for (int i = 0; i < 30; ++i) {
    wheel(-20);
    // Steps 100 ms apart stay below the 350 ms of idleness, so each one keeps the window open, for
    // three seconds in all.
    clock.advance_millis(100);
  }
  EXPECT_EQ(calls, 1);
  // 350 ms idle closes the window; then a new pull can trigger again.
  clock.advance_millis(351);
  lv().advance_animation(clock.now(), kVm);
  EXPECT_FALSE(r().wheel_deadline);
  // Longer than the 240 ms collapse, so the new pull starts from zero.
  clock.advance_millis(300);
  lv().advance_animation(clock.now(), kVm);
  for (int i = 0; i < 40 && calls == 1; ++i) {
    wheel(-20);
    clock.advance_millis(16);
  }
  EXPECT_EQ(calls, 2);
}

// ------------------------------------------------------------ paint

TEST_F(ListFixture, PaintListsAndFlags) {
  mount_list(std::make_unique<QuorrelListView>(clock.clock()));
  const LayoutRect local{{0, 0}, {2, 2}};
  // A list with nothing to draw declares no interest in the viewport; showing the empty state
  // changes that.
  EXPECT_TRUE(lv().scene_viewport_interest().empty());
  const qc::PaintList nothing = lv().paint(local, kVm);
  EXPECT_TRUE(nothing.rects.empty() && nothing.vertices.empty() && nothing.texts.empty());

  lv().empty_state_visible = true;
  EXPECT_FALSE(lv().scene_viewport_interest().empty());
  const qc::PaintList pill = lv().paint(local, kVm);
  ASSERT_FALSE(pill.rects.empty());
  const auto& box = pill.rects[0].rect;
  EXPECT_NEAR(box[2], units_x(176, kVm), 1e-5);
  EXPECT_NEAR(box[3], units_y(29.92f, kVm), 1e-5);
  // The rect holds its centre, width and height, so centre plus half the height is the top edge,
  // 12 px below the list's.
  EXPECT_NEAR(box[1] + box[3] / 2, 1.0f - units_y(12, kVm), 1e-5);
  ASSERT_EQ(pill.texts.size(), 1u);

  // In a list shorter than the pill it is cut at the bottom.
  const LayoutRect short_list{{0, 0}, {2, units_y(30, kVm)}};
  const qc::PaintList cut = lv().paint(short_list, kVm);
  // Of the list's 30 px, 12 go to the margin above the pill, which leaves 18 for the pill.
  EXPECT_NEAR(cut.rects[0].rect[3], units_y(18, kVm), 1e-5);

  lv().empty_state_visible = false;
  // The ring, spinner and bar are drawn in one child list.
  const auto feedback = [&]() -> qc::PaintList {
    // Moves the child list out of the painted one, and returns an empty list when no feedback is
    // drawn.
    qc::PaintList l = lv().paint(local, kVm);
    if (l.children.empty()) return {};
    EXPECT_EQ(l.children.size(), 1u);
    EXPECT_EQ(l.children[0].list->has_shadow, 1);  // a draw span of its own
    return std::move(*l.children[0].list);
  };
  lv().refresh = RefreshController{};
  lv().refresh->pull = 32;
  const qc::PaintList half = feedback();
  // A pull of 32 is half the threshold and fills half the ring: 12 segments, each a quad of 4
  // vertices and 6 indices.
  EXPECT_EQ(half.vertices.size(), 12u * 4);
  EXPECT_EQ(half.indices.size(), 12u * 6);
  // The first segment starts at the top, the twelfth ends at the bottom.
  EXPECT_NEAR(half.vertices[0].position[0], 0.0f, 1e-6);
  // Vertex 44 is the first of the twelfth segment, 11 × 4.
  EXPECT_GT(half.vertices[0].position[1], half.vertices[44].position[1]);
  EXPECT_NEAR(half.vertices[0].position[1], 1.0f - units_y(16, kVm) + units_y(10, kVm), 1e-5);
  lv().refresh->pull = 1;
  // Even a pull of 1 px already shows one segment.
  EXPECT_EQ(feedback().vertices.size(), 4u);
  lv().refresh->spinner_visible = true;  // the spinner replaces the segments
  const qc::PaintList spinner = feedback();
  EXPECT_GT(spinner.vertices.size(), 4u);
  EXPECT_NE(spinner.vertices[0].color, half.vertices[0].color);

  lv().refresh.reset();
  lv().overscroll = 6;
  const qc::PaintList bar = feedback();
  ASSERT_EQ(bar.rects.size(), 1u);
  EXPECT_NEAR(bar.rects[0].rect[2], units_x(64, kVm), 1e-6);
  EXPECT_NEAR(bar.rects[0].rect[1], -1.0f + units_y(3, kVm), 1e-6);
  // The bar's opacity grows with the overscroll: 6 ÷ 24 = 0.25 here, and 14.4 ÷ 24 = 0.6 below.
  EXPECT_NEAR(bar.rects[0].fill[3], 0.25f, 1e-6);
  lv().overscroll = 14.4f;
  EXPECT_NEAR(feedback().rects[0].fill[3], 0.6f, 1e-6);
  lv().overscroll = -20;
  // Negative overscroll is at the top edge, where no bar is drawn.
  EXPECT_TRUE(lv().paint(local, kVm).children.empty());

  lv().border.radii = {8, 8, 8, 8};
  // The box is 0.025 units high, 10 px of the 800, so the radii are cut to half of that, 5.
  const auto radii = lv().corner_radii(LayoutRect{{0, 0}, {2, 10.0f * 2 / 800}}, ViewportMetrics{400, 800, 2});
  for (float r : radii) EXPECT_FLOAT_EQ(r, 5.0f);
}

// ------------------------------------------------------------ property and oracle

// Random scrolls, resizes, count, height and filter changes, selection
// toggles and button-row changes; after every frame the windows, spacers,
// ids, children and report must agree with the model.
TEST_F(ListFixture, PropertyRandomSequences) {
  for (std::uint32_t seed : {1u, 7u, 42u}) {
    // Fixed seeds make a failing step repeatable; the trace below names the seed, step and
    // operation.
    std::mt19937 rng(seed);
    // The resize operation of the previous seed may have left another window height behind.
    c.metrics = kVm;
    const std::uint64_t n0 = 200;
    mount_virtual(n0, 40.0f, 8.0f);
    model->borrow_mut()->selection_mode = 2;
    // The widget id seen for each key that is mounted now, used to prove that a row staying in the
    // window is not rebuilt.
    std::map<std::uint64_t, WidgetId> ids_by_key;
    for (int step = 0; step < 120; ++step) {
      bool remounted = false;
      const std::uint32_t op = rng() % 10;
      switch (op) {
        case 0:
        case 1:
        case 2:
        case 3:
          // From -1200 to 1199 px, which covers both small moves and jumps past the whole window.
          scroll_px(static_cast<float>(static_cast<int>(rng() % 2400) - 1200));
          break;
        case 4:
          c.metrics = ViewportMetrics{400.0f, static_cast<float>(300 + rng() % 900), 1.0f};
          qc::controller_mark_layout_dirty(c, list);
          break;
        case 5:
          virtual_list_set_item_count(*model, rng() % 400);
          remounted = true;
          break;
        case 6: {
          const std::uint64_t n = model->borrow()->item_count;
          // The height list must match the current item count, which an earlier step may have
          // changed.
          std::vector<float> h(n);
          for (float& x : h) x = 10.0f + static_cast<float>(rng() % 90);
          virtual_list_set_item_heights(*model, h);
          break;
        }
        case 7: {
          // A divisor from 1 to 4, where 1 keeps every row. Index 0 passes each of these filters,
          // so the display is empty only when the item count is 0.
          const std::uint64_t mod = 1 + rng() % 4;
          virtual_list_set_filter(*model, [mod](std::uint64_t i) { return i % mod == 0; });
          remounted = true;
          break;
        }
        case 8:
          virtual_list_toggle_selected(*model, 1000 + rng() % 50);
          break;
        case 9: {
          ButtonRow row;
          row.buttons.push_back(quorrel_button::QuorrelButton::make("B"));
          row.at_bottom = rng() % 2 == 0;
          list_view_set_button_row(c, list, std::move(row));
          break;
        }
      }
      settle();
      // A new count or filter remounts the rows, so the ids known so far no longer apply.
      if (remounted) ids_by_key.clear();
      auto v = model->borrow();
      const VisibleRange vis = handle->range();
      const MountReport rep = handle->report();
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " + std::to_string(op));
      if (v->display_count == 0) {
        EXPECT_FALSE(v->mounted_range);
        EXPECT_TRUE(v->mounted_items.empty());
        continue;
      }
      ASSERT_TRUE(v->mounted_range);
      const auto [first, last] = *v->mounted_range;
      ASSERT_EQ(v->mounted_items.size(), last - first + 1);
      EXPECT_EQ(rep, (MountReport{first, last - first + 1, v->display_count, first != 0, last + 1 < v->display_count}));
      // The mounted window may be larger than the visible range but must cover it, or blank space
      // would show.
      if (vis.present) {
        EXPECT_LE(first, vis.first);
        EXPECT_GE(last, vis.last);
      }
      // Children: [row] + [top spacer] + items + [bottom spacer] + [row].
      std::vector<WidgetId> expected;
      const bool row = lv().button_row && lv().button_row->mounted_row;
      if (row && !lv().button_row->at_bottom) expected.push_back(*lv().button_row->mounted_row);
      if (v->top_spacer) expected.push_back(*v->top_spacer);
      expected.insert(expected.end(), v->mounted_items.begin(), v->mounted_items.end());
      if (v->bottom_spacer) expected.push_back(*v->bottom_spacer);
      if (row && lv().button_row->at_bottom) expected.push_back(*lv().button_row->mounted_row);
      EXPECT_EQ(children(), expected);
      EXPECT_EQ(v->top_spacer.has_value(), first > 0);
      EXPECT_EQ(v->bottom_spacer.has_value(), last + 1 < v->display_count);
      // Spacers, rows and gaps add up to the content extent.
      const float k = units_y(8, c.metrics);
      float sum = 0;
      int parts = 0;
      for (WidgetId id : expected) {
        if (row && id == *lv().button_row->mounted_row) continue;
        sum += frame(id).size.y;
        ++parts;
      }
      // Only the gaps between the children are added here; each spacer's height already contains
      // the gaps between the rows it replaces.
      sum += static_cast<float>(parts - 1) * k;
      // Summed in double, as up to 399 small floats are added; the tolerance below grows with the
      // total for the same reason.
      double want = 0;
      for (std::uint64_t p = 0; p < v->display_count; ++p) want += units_y(v->height_at(p), c.metrics);
      want += static_cast<double>(v->display_count - 1) * k;
      EXPECT_NEAR(sum, want, 1e-3 * std::max(1.0, want));
      // Keys follow the display order, and a kept row keeps its id.
      ASSERT_EQ(v->mounted_keys.size(), v->mounted_items.size());
      for (std::size_t i = 0; i < v->mounted_keys.size(); ++i) {
        const auto [key, id] = v->mounted_keys[i];
        EXPECT_EQ(key, 1000 + v->display_order[first + i]);
        // emplace leaves a known key untouched, so a failed insertion means the row was mounted in
        // the previous step too and must still have the same id.
        auto [it, inserted] = ids_by_key.emplace(key, id);
        if (!inserted) {
          EXPECT_EQ(it->second, id) << "key " << key;
        }
      }
      // Forgets keys that left the window: a row that returns later is built anew and may have
      // another id.
      std::erase_if(ids_by_key, [&](const auto& e) {
        return std::none_of(v->mounted_keys.begin(), v->mounted_keys.end(),
                            [&](const auto& m) { return m.first == e.first; });
      });
    }
    // The next seed mounts a fresh list with a new model into the same controller.
    qc::controller_remove_widget(c, list);
    built = 0;
  }
}

// Builds the same rows twice, virtualised in one controller and as plain children in another, and
// applies the same scrolls to both. The static list has every row mounted, so it gives the
// positions that the virtualised one has to reproduce.
struct Oracle {
  qc::Controller vc{kVm}, sc{kVm};
  WidgetId vlist = 0, slist = 0;
  ListViewHandle vh = list_view_handle_new(), sh = list_view_handle_new();
  std::optional<VirtualListRef> model;
  std::vector<WidgetId> static_rows;
  ManualClock clock;

  // heights must not be empty, and without variable all its values must be equal, since the model
  // then knows only the first. row_at_bottom is absent for no button row, false for a top one and
  // true for a bottom one.
  Oracle(const std::vector<float>& heights, bool variable, std::optional<bool> row_at_bottom, bool stack) {
    const float gap = 8;
    model = virtual_list_new(heights.size(), heights[0], [](std::uint64_t i) {
      VirtualListItem item;
      item.tile = quorrel_list_tile::QuorrelListTile::make("r");
      // Without a filter the key equals the display position, which lets check look up tiles by
      // position.
      item.key = i;
      return item;
    });
    model->borrow_mut()->handle = vh;
    model->borrow_mut()->item_spacing = gap;
    if (variable) virtual_list_set_item_heights(*model, heights);
    for (int which = 0; which < 2; ++which) {
      qc::Controller& c = which == 0 ? vc : sc;
      auto w = std::make_unique<QuorrelListView>(clock.clock());
      w->item_gap = gap;
      w->handle = which == 0 ? vh : sh;
      if (which == 0) w->virtual_list = *model;
      const WidgetId id = qc::controller_insert_widget(c, std::nullopt, kFull, qc::LayoutParams{}, std::move(w));
      (which == 0 ? vlist : slist) = id;
      if (which == 1) {
        for (float h : heights) {
          qc::LayoutParams p;
          p.min_height = p.max_height = h;
          static_rows.push_back(qc::controller_insert_widget(c, id, LayoutRect{{0, 0}, {0.1f, 0}}, p,
                                                             quorrel_list_tile::QuorrelListTile::make("r")));
        }
      }
      if (row_at_bottom) {
        ButtonRow row;
        row.buttons.push_back(quorrel_button::QuorrelButton::make("Row"));
        row.at_bottom = *row_at_bottom;
        list_view_set_button_row(c, id, std::move(row));
      }
      if (stack) list_view_set_stack_mode(c, id, StackSettings{{}, 280, 440, 12}, true);
    }
    settle(vc);
    settle(sc);
  }
  static void settle(qc::Controller& c) {
    qc::controller_take_layout_requests(c);
    // The first pass runs even when no layout is pending.
    for (int i = 0; i < 12 && (i == 0 || c.needs_layout); ++i) qc::controller_flush_layout(c);
  }
  void scroll(float px) {
    qc::controller_scroll_by(vc, vlist, units_y(px, kVm));
    qc::controller_scroll_by(sc, slist, units_y(px, kVm));
    settle(vc);
    settle(sc);
  }
  void check(const std::string& what) {
    SCOPED_TRACE(what);
    const VisibleRange a = vh->range(), b = sh->range();
    EXPECT_EQ(a, b);
    // A small difference is accepted because the two lists add up their content heights by
    // different routes.
    EXPECT_NEAR(find_list_view(vc, vlist)->scroll_axis.offset, find_list_view(sc, slist)->scroll_axis.offset, 0.05f);
    if (!a.present) return;
    const auto keys = virtual_list_mounted_keys(*model);
    std::map<std::uint64_t, WidgetId> by_key(keys.begin(), keys.end());
    // Only visible positions are compared; further rows need not be mounted in the virtualised
    // list.
    for (std::uint64_t p = a.first; p <= a.last; ++p) {
      // Must stop the check here, because by_key[p] would otherwise insert an entry for a missing
      // key and look up the wrong widget.
      ASSERT_TRUE(by_key.count(p)) << "position " << p << " not mounted";
      const LayoutRect fv = *qc::controller_widget_frame(vc, by_key[p]);
      const LayoutRect fs = *qc::controller_widget_frame(sc, static_rows[p]);
      // 2e-5 units are 0.008 px in the 800 px height, so only rounding differences pass.
      EXPECT_NEAR(fv.center.y, fs.center.y, 2e-5) << p;
      EXPECT_NEAR(fv.center.x, fs.center.x, 2e-5) << p;
      EXPECT_NEAR(fv.size.y, fs.size.y, 2e-5) << p;
      EXPECT_NEAR(fv.size.x, fs.size.x, 2e-5) << p;
    }
  }
};

TEST(ListViewOracle, VirtualisedMatchesStatic) {
  std::mt19937 rng(5);
  std::vector<float> varied(120);
  // Heights from 20 to 79 px; the fixed seed gives the same rows on every run.
  for (float& h : varied) h = 20.0f + static_cast<float>(rng() % 60);
  struct Case {
    const char* name;
    std::vector<float> heights;
    bool variable;
    std::optional<bool> row;
    bool stack;
  };
  const std::vector<Case> cases{
      {"uniform", std::vector<float>(120, 40.0f), false, std::nullopt, false},
      {"variable", varied, true, std::nullopt, false},
      {"row at the top", varied, true, false, false},
      {"row at the bottom", std::vector<float>(120, 40.0f), false, true, false},
      {"stack mode", varied, true, std::nullopt, true},
  };
  for (const Case& k : cases) {
    Oracle o(k.heights, k.variable, k.row, k.stack);
    o.check(std::string(k.name) + " at rest");
    // The steps mix fractional moves in both directions. The uniform list can scroll 4952 px, so
    // 99999 and -99999 run into its ends, and the step of -120.4 checks leaving the bottom again.
    for (float step : {137.3f, 901.7f, -333.1f, 2417.9f, 99999.0f, -120.4f, -99999.0f}) {
      o.scroll(step);
      o.check(std::string(k.name) + " after " + std::to_string(step));
    }
  }
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_list_view
