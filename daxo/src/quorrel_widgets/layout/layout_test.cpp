/*
 * Exercises cards, grids, viewport spacers, stack layers and layout templates in two ways. Some
 * tests call the layout methods directly with hand-made items; others mount widgets in a real
 * controller, flush the layout and read the resulting frames back. Expected frames are in window
 * units, where the window spans 2 units on each axis and y points up, so pixel values are
 * multiplied by `kPx`. Many frames sit off centre and many paddings differ per side, so that a
 * swapped side or a forgotten offset changes the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/layout/stack.hpp"
#include "quorrel_widgets/layout/templates.hpp"
#include "quorrel_widgets/layout/viewport.hpp"

namespace daxo::quorrel_widgets {
namespace {

using namespace quorrel_controller;
using namespace quorrel_controller::testing;
using quorrel_card::QuorrelCard;
using quorrel_grid::GridVisibleRange;
using quorrel_grid::QuorrelGrid;

constexpr float kPx = 2.0f / 1024.0f;  // one logical pixel in window units at kMetrics
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The size is in window units. The centre (0.3, -0.2) is arbitrary but not zero, so a child that
// keeps its own frame can be told from one that was placed.
LayoutItem item(float w, float h, bool visible = true) {
  LayoutItem i;
  i.assigned_frame = {{0.3f, -0.2f}, {w, h}};
  i.visible = visible;
  return i;
}

// The tolerance of 1e-5 window units is about 0.005 of a pixel at `kPx`, enough for float rounding
// but not for a wrong padding or gap.
void expect_rect(const LayoutRect& r, float cx, float cy, float w, float h) {
  EXPECT_NEAR(r.center.x, cx, 1e-5f);
  EXPECT_NEAR(r.center.y, cy, 1e-5f);
  EXPECT_NEAR(r.size.x, w, 1e-5f);
  EXPECT_NEAR(r.size.y, h, 1e-5f);
}

TEST(Card, ChildFillsThePaddedAreaOfAnOffCentreCardThroughTheController) {
  Controller c{kMetrics};
  auto [root, rw] = mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<TestWidget>("root"));
  (void)rw;
  auto card = std::make_unique<QuorrelCard>();
  // Order is left, right, top, bottom. Four different values make every mix-up of sides visible in
  // the expected rectangle.
  card->padding = {12, 4, 10, 20};
  auto [cid, cw] = mount(c, root, {{0.4f, -0.3f}, {0.5f, 0.6f}}, std::move(card));
  (void)cw;
  auto [kid, kw] = mount(c, cid, {{0, 0}, {0.1f, 0.1f}}, std::make_unique<TestWidget>("kid"));
  // The kid's mounted frame of 0.1 x 0.1 is replaced only when the layout runs, so the frame is
  // read after the flush.
  controller_flush_layout(c);
  const auto f = controller_widget_frame(c, kid);
  ASSERT_TRUE(f);
  // Each pair of paddings moves the centre by half its difference: (12 - 4) / 2 = 4 px right and,
  // since y points up, (20 - 10) / 2 = 5 px up. The size loses the sums, 16 and 30 px.
  expect_rect(*f, 0.4f + (12 - 4) * kPx / 2, -0.3f + (20 - 10) * kPx / 2, 0.5f - 16 * kPx, 0.6f - 30 * kPx);
  // The widget itself must have been told the same frame that the controller reports.
  EXPECT_EQ(kw->last_placed, *f);
}

TEST(Card, EdgeCasesOfLayoutHintAndRadii) {
  QuorrelCard card;
  // The card below is 0.5 units, or 256 px, on each side, while the padding takes 600 px across
  // and 500 px down. The child's centre then lies (300 - 200) / 2 = 50 px above the card's centre.
  card.padding = {300, 300, 200, 300};
  // Smaller than its padding: zero size, centred by the padding difference.
  auto p = card.layout_children({{0, 0}, {0.5f, 0.5f}}, {item(0.1f, 0.1f), item(0.2f, 0.3f, false)}, kMetrics);
  ASSERT_TRUE(p && p->size() == 2);
  EXPECT_EQ((*p)[0].width, 0.0f);
  EXPECT_EQ((*p)[0].height, 0.0f);
  EXPECT_NEAR((*p)[0].center_y, 100 * kPx / 2, 1e-6f);
  // The hidden child keeps its own frame, unplaced.
  EXPECT_EQ((*p)[1].visible, 0);
  EXPECT_EQ((*p)[1].center_x, 0.3f);
  EXPECT_EQ((*p)[1].height, 0.3f);
  // Without `fit_height_to_content` the card gives no height hint at all, even with a visible
  // child.
  EXPECT_FALSE(card.main_axis_hint({item(0.1f, 0.4f)}, kMetrics));
  card.fit_height_to_content = true;
  // A hidden child adds nothing, so the hint is the vertical padding alone: 200 + 300 = 500 px.
  EXPECT_NEAR(*card.main_axis_hint({item(0.1f, 0.4f, false)}, kMetrics), 500 * kPx, 1e-6f);
  // Children of a card overlap, so the tallest one counts: 0.4, not the sum 0.6.
  EXPECT_NEAR(*card.main_axis_hint({item(0.1f, 0.4f), item(0.1f, 0.2f)}, kMetrics), 500 * kPx + 0.4f, 1e-6f);
  // Radii: physical pixels, negative to 0, limited to half the smaller side.
  card.style.border.radii = {-3.0f, 5.0f, 500.0f, 20.0f};
  // At scale 2 the radius 5 becomes 10 physical pixels. 500 and 20 become 1000 and 40, both above
  // half the smaller side, 25.6 / 2 = 12.8.
  const auto r = card.corner_radii({{0, 0}, {0.1f, 0.05f}}, {1024, 1024, 2.0f});  // 51.2 x 25.6 px
  EXPECT_EQ(r[0], 0.0f);
  EXPECT_EQ(r[1], 10.0f);
  EXPECT_FLOAT_EQ(r[2], 12.8f);
  EXPECT_FLOAT_EQ(r[3], 12.8f);
  EXPECT_TRUE(card.paint({{0, 0}, {0.2f, 0.2f}}, kMetrics).children.empty());
}

// Gaps come off the width first, then the fixed columns, and the flexible columns share the rest:
// 210 - 10 - 50 = 150 in the third case. No width may turn negative.
TEST(Grid, ColumnWidths) {
  struct Case {
    std::uint64_t columns;
    std::vector<std::optional<float>> specs;
    float gap, width;
    std::vector<float> expected;
  } cases[] = {
      {0, {}, 10, 300, {300}},                                   // 0 columns: one, no gap taken
      {3, {}, 10, 320, {100, 100, 100}},                          // equal columns
      {2, {50.0f, std::nullopt}, 10, 210, {50, 150}},             // fixed and flexible
      {3, {50.0f, std::nullopt}, 0, 300, {100, 100, 100}},        // spec length differs: ignored
      {2, {400.0f, std::nullopt}, 0, 300, {400, 0}},              // fixed wider than the grid
      {2, {-20.0f, std::nullopt}, 0, 100, {0, 100}},              // negative fixed width counts as 0
      {2, {}, 50, 20, {0, 0}},                                    // gaps wider than the grid
  };
  for (const auto& cs : cases) {
    QuorrelGrid g(cs.columns);
    // Set directly as well, so that a count of 0 reaches `column_widths` whatever the constructor
    // does with it.
    g.columns = cs.columns;
    // An empty list in the table means that `column_specs` stays at its default, not that an empty
    // list is assigned.
    if (!cs.specs.empty()) g.column_specs = cs.specs;
    g.column_gap = cs.gap;
    const auto w = g.column_widths(cs.width);
    ASSERT_EQ(w.size(), cs.expected.size());
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_FLOAT_EQ(w[i], cs.expected[i]) << cs.columns << " " << i;
  }
  QuorrelGrid g(3);
  // An empty spec list leaves the column count alone, while a filled one sets the count to its
  // length.
  g.with_column_specs({});
  EXPECT_EQ(g.columns, 3u);
  g.with_column_specs({10.0f, std::nullopt});
  EXPECT_EQ(g.columns, 2u);
}

// Checks the stored visible range against one recomputed from the placements, for four alignments
// and three scroll offsets. The offset 100 lies far past the end and has to be clamped to
// `max_scroll`.
TEST(Grid, PlacementAlignmentAndVisibleRangeAgainstOverlapOracle) {
  for (std::uint8_t align : {0, 1, 2, 3}) {
    QuorrelGrid g(3);
    g.item_align = align;
    // Inside a frame of 320 x 200 px this leaves an inner area of 300 x 180 px, with its top 20 px
    // below the frame's top.
    g.padding = {10, 10, 20, 0};
    g.column_gap = 8;
    g.row_gap = 6;
    g.visible_range_cell = std::make_shared<quorrel_grid::VisibleRangeCell>();
    const LayoutRect frame{{0, 0}, {320 * kPx, 200 * kPx}};
    std::vector<LayoutItem> items;
    for (int i = 0; i < 20; ++i) {
      // Heights cycle through 20, 27, 34 and 41 px, so rows differ in height. Child 5 is hidden
      // and takes no cell, which gives the rows 0 1 2, 3 4 6, 7 8 9 and so on.
      auto it = item(40 * kPx, (20.0f + 7.0f * static_cast<float>(i % 4)) * kPx, i != 5);
      // `measured_height` is in window units, whereas `max_height` on the next line is in logical
      // pixels.
      if (i == 7) it.measured_height = 70 * kPx;
      if (i == 8) it.max_height = 10;
      items.push_back(it);
    }
    for (float offset : {0.0f, 0.3f, 100.0f}) {
      g.scroll_offset = offset;
      const auto p = *g.layout_children(frame, items, kMetrics);
      EXPECT_GE(g.scroll_offset, 0.0f);
      EXPECT_LE(g.scroll_offset, g.max_scroll);
      const float inner_top = frame.size.y / 2 - 20 * kPx, inner_bottom = -frame.size.y / 2;
      const float inner_left = -frame.size.x / 2 + 10 * kPx, inner_right = frame.size.x / 2 - 10 * kPx;
      // `total` counts hidden children too, while `count`, `first` and `last` cover only placed
      // children that overlap the inner area.
      GridVisibleRange oracle;
      oracle.total = items.size();
      for (std::size_t i = 0; i < items.size(); ++i) {
        // The flag follows the item's own visibility only. A child scrolled out of the frame still
        // has 1, which is why the overlap has to be worked out from the edges.
        EXPECT_EQ(p[i].visible, items[i].visible ? 1 : 0);
        if (!p[i].visible) continue;
        const float l = p[i].center_x - p[i].width / 2, r = p[i].center_x + p[i].width / 2;
        const float t = p[i].center_y + p[i].height / 2, b = p[i].center_y - p[i].height / 2;
        // Touching edges count as overlap. With y up, `t` is the larger vertical edge and `b` the
        // smaller one.
        if (t >= inner_bottom && b <= inner_top && r >= inner_left && l <= inner_right) {
          if (!oracle.present) oracle.first = i;
          oracle.present = true;
          oracle.last = i;
          ++oracle.count;
        }
      }
      EXPECT_EQ(quorrel_viewport::visible_range_read(*g.visible_range_cell), oracle) << int(align) << " " << offset;
      // Two gaps of 8 px leave 284 px for three columns, about 94.67 px each.
      const float cw = (300.0f - 16.0f) / 3.0f * kPx;
      // Child 0 is in column 0 of row 0; child 7 in column 0 of row 2 (5 hidden).
      const float expected_w = align == 3 ? cw : 40 * kPx;
      EXPECT_NEAR(p[0].width, expected_w, 1e-5f);
      // Alignments 0 and 3 start at the column's left edge, 1 centres the child and 2 puts it at
      // the right edge. For a child 40 px wide the shifts are 0, about 27.33 and about 54.67 px.
      const float x0 = inner_left + (align == 0 || align == 3 ? 0 : align == 1 ? (cw - expected_w) / 2 : cw - expected_w);
      EXPECT_NEAR(p[0].center_x - p[0].width / 2, x0, 1e-5f);
      // A positive offset moves the content up, towards larger y.
      EXPECT_NEAR(p[0].center_y + p[0].height / 2, inner_top + g.scroll_offset, 1e-5f);
      EXPECT_NEAR(p[7].height, 70 * kPx, 1e-6f);   // measured height wins
      EXPECT_NEAR(p[8].height, 10 * kPx, 1e-6f);   // limited to its maximum
    }
  }
}

TEST(Grid, NoPlacedChildScrollStepsAndNaNHeights) {
  QuorrelGrid g(2);
  g.visible_range_cell = std::make_shared<quorrel_grid::VisibleRangeCell>();
  // Leftovers of an earlier layout: with no child to place, both values must return to 0 and the
  // cell must receive an empty range.
  g.scroll_offset = 0.5f;
  g.max_scroll = 0.7f;
  const LayoutRect frame{{0, 0}, {0.5f, 0.4f}};
  auto p = *g.layout_children(frame, {item(0.1f, 0.1f, false)}, kMetrics);
  EXPECT_EQ(p[0].visible, 0);
  EXPECT_EQ(g.scroll_offset, 0.0f);
  EXPECT_EQ(g.max_scroll, 0.0f);
  EXPECT_EQ(g.visible_range_cell->read(), GridVisibleRange{});

  std::vector<LayoutItem> items(8, item(0.1f, 0.2f));
  g.layout_children(frame, items, kMetrics);
  // Eight children in two columns make four rows of 0.2, so 0.8 of content in a frame of 0.4 can
  // scroll by 0.4.
  EXPECT_NEAR(g.max_scroll, 0.8f - 0.4f, 1e-6f);
  // A step this small counts as no movement and must not leave a scroll request behind.
  EXPECT_FALSE(g.scroll_by(kMetrics, 1e-8f));
  EXPECT_FALSE(g.take_scroll_request());
  EXPECT_TRUE(g.scroll_by(kMetrics, 5.0f));
  EXPECT_NEAR(g.scroll_offset, 0.4f, 1e-6f);
  auto req = g.take_scroll_request();
  ASSERT_TRUE(req);
  // The request carries the distance really moved, 0.4, not the 5.0 asked for. Taking it clears
  // it, so the second take finds nothing.
  EXPECT_NEAR(req->delta.y, 0.4f, 1e-6f);
  EXPECT_FALSE(g.take_scroll_request());
  EXPECT_FALSE(g.scroll_by(kMetrics, 1.0f));  // already at the end
  // The content shrinks: the offset follows the new maximum.
  items.resize(6);
  // Six children make three rows, 0.6 high, so the maximum drops to 0.2 and the old offset of 0.4
  // has to come down with it.
  g.layout_children(frame, items, kMetrics);
  EXPECT_NEAR(g.scroll_offset, 0.2f, 1e-6f);
  // A NaN scroll lands at the start; a NaN height leaves the other rows finite.
  EXPECT_TRUE(g.apply_scroll(kMetrics, kNaN));
  EXPECT_EQ(g.scroll_offset, 0.0f);
  items[0].assigned_frame.size.y = kNaN;
  p = *g.layout_children(frame, items, kMetrics);
  EXPECT_TRUE(std::isfinite(g.max_scroll));
  for (std::size_t i = 1; i < p.size(); ++i) EXPECT_TRUE(std::isfinite(p[i].center_y)) << i;
  EXPECT_TRUE(std::isfinite(*g.main_axis_hint(items, kMetrics)));
  // Measuring widths: every child gets one, hidden ones too.
  g.item_align = 0;
  // Widths come back in logical pixels. Of the 100 px each column gets 50: the 10 px child keeps
  // its width and the 900 px child is cut to its column.
  auto w = *g.child_measure_widths({item(10 * kPx, 1), item(900 * kPx, 1, false)}, kMetrics, 100);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NEAR(*w[0], 10.0f, 1e-3f);
  EXPECT_NEAR(*w[1], 50.0f, 1e-3f);
}

TEST(Grid, ScrollThroughTheControllerMovesRowsWithoutNaN) {
  Controller c{kMetrics};
  auto [root, rw] = mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<TestWidget>("root"));
  (void)rw;
  auto grid = std::make_unique<QuorrelGrid>(2);
  auto [gid, g] = mount(c, root, {{0.2f, 0.1f}, {0.6f, 0.4f}}, std::move(grid));
  std::vector<WidgetId> kids;
  for (int i = 0; i < 10; ++i) {
    kids.push_back(mount(c, gid, {{0, 0}, {0.1f, 0.15f}}, std::make_unique<TestWidget>("k")).first);
  }
  controller_flush_layout(c);
  const float top0 = controller_widget_frame(c, kids[2])->center.y;
  // The grid's top edge is 0.1 + 0.2, and the first child's centre lies half its height, 0.075,
  // below it.
  EXPECT_NEAR(controller_widget_frame(c, kids[0])->center.y, 0.1f + 0.2f - 0.075f, 1e-5f);
  controller_scroll_by(c, gid, 0.1f);
  controller_flush_layout(c);
  EXPECT_NEAR(controller_widget_frame(c, kids[2])->center.y, top0 + 0.1f, 1e-5f);
  EXPECT_NEAR(g->max_scroll, 0.75f - 0.4f, 1e-5f);
}

// In a window 800 px high, a row of 40 px is 0.1 window units; the gap of 0.01 is already in those
// units. A spacer for n rows is n * 0.1 + (n - 1) * 0.01 high.
TEST(Viewport, SpacersFollowTheMountedRange) {
  Controller c{{1024, 800, 1}};
  auto [root, rw] = mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<TestWidget>("root"));
  (void)rw;
  quorrel_viewport::ViewportSpacers v;
  v.item_count = 5;
  quorrel_viewport::ViewportUpdate u;
  u.parent = root;
  u.has_leading = u.has_trailing = true;
  u.first_index = 3;
  u.row_width = 1.5f;
  u.gap = 0.01f;
  u.viewport_height = 800;
  u.row_height = 40;
  viewport_update(v, c, u);
  ASSERT_TRUE(v.leading_spacer);
  // Three rows precede index 3: 3 * 0.1 + 2 * 0.01 = 0.32.
  EXPECT_NEAR(c.node(*v.leading_spacer)->assigned_frame.size.y, 0.32f, 1e-6f);
  ASSERT_TRUE(v.trailing_spacer);  // last_index absent: stands for all 5 rows
  EXPECT_NEAR(c.node(*v.trailing_spacer)->assigned_frame.size.y, 0.54f, 1e-6f);
  EXPECT_EQ(c.widget(*v.leading_spacer)->type_name(), quorrel_viewport::MountedViewportSpacer::kTypeName);
  const WidgetId leading = *v.leading_spacer;
  // One row is left on either side, index 0 before and index 4 after, so each spacer is 0.1 high
  // with no gap inside it.
  u.first_index = 1;
  u.last_index = 3;
  viewport_update(v, c, u);
  EXPECT_EQ(v.leading_spacer, leading);  // resized in place
  EXPECT_NEAR(c.node(leading)->assigned_frame.size.y, 0.1f, 1e-6f);
  EXPECT_NEAR(c.node(*v.trailing_spacer)->assigned_frame.size.y, 0.1f, 1e-6f);
  // All rows are mounted now. Spacers with nothing to stand for are removed from the controller
  // and their slots emptied, not kept at zero height.
  u.first_index = 0;
  u.last_index = 4;  // item_count - 1
  viewport_update(v, c, u);
  EXPECT_FALSE(v.leading_spacer);
  EXPECT_FALSE(v.trailing_spacer);
  EXPECT_FALSE(c.node(leading));
  u.first_index = 2;
  // Two rows precede the range, yet no spacer may appear because the leading one is switched off.
  u.has_leading = false;
  viewport_update(v, c, u);
  EXPECT_FALSE(v.leading_spacer);

  std::optional<WidgetId> slot;
  quorrel_viewport::viewport_mount_spacer(c, root, slot, 0.5f, 0.2f);
  ASSERT_TRUE(slot);
  EXPECT_EQ(c.node(*slot)->params.hit_mode, 0);
  const WidgetId s = *slot;
  // A height that is not positive removes the spacer that the slot holds and clears the slot.
  quorrel_viewport::viewport_mount_spacer(c, root, slot, 0.5f, -1.0f);
  EXPECT_FALSE(slot);
  EXPECT_FALSE(c.node(s));
}

TEST(Viewport, VisibleRangeReadsDoNotConsume) {
  quorrel_grid::VisibleRangeCell cell;
  EXPECT_EQ(quorrel_viewport::visible_range_read(cell), GridVisibleRange{});
  // The stored bounds 9 and 4 must come back as first 4 and last 9, and a second read must give
  // the same answer as the first.
  cell.store({true, 9, 4, 6, 30});
  const auto a = quorrel_viewport::visible_range_read(cell), b = quorrel_viewport::visible_range_read(cell);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.first, 4u);
  EXPECT_EQ(a.last, 9u);
}

TEST(Viewport, ShiftSubtreeFramesMovesEveryNodeOnce) {
  Controller c{kMetrics};
  auto [root, rw] = mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<TestWidget>("root"));
  (void)rw;
  auto [a, aw] = mount(c, root, {{0.1f, 0.1f}, {0.5f, 0.5f}}, std::make_unique<TestWidget>("a"));
  auto [b, bw] = mount(c, a, {{0.0f, 0.0f}, {0.2f, 0.2f}}, std::make_unique<TestWidget>("b"));
  controller_flush_layout(c);
  // Counts taken after the first layout serve as the baseline, so the checks below see only
  // placements caused by the shift.
  const int pa = aw->placed_count, pb = bw->placed_count;
  const auto fa = *controller_widget_frame(c, a), fb = *controller_widget_frame(c, b);
  // A shift of 1e-8 is treated as none, so no widget is placed again.
  controller_shift_subtree_frames(c, a, {1e-8f, 0.0f});
  EXPECT_EQ(aw->placed_count, pa);
  controller_shift_subtree_frames(c, a, {0.0f, 0.001f});
  EXPECT_EQ(aw->placed_count, pa + 1);
  // Only `a` was named, but its child moves as well, and exactly once: one more placement and the
  // same 0.001, not that shift added twice.
  EXPECT_EQ(bw->placed_count, pb + 1);
  EXPECT_NEAR(controller_widget_frame(c, a)->center.y, fa.center.y + 0.001f, 1e-7f);
  EXPECT_NEAR(controller_widget_frame(c, b)->center.y, fb.center.y + 0.001f, 1e-7f);
  EXPECT_TRUE(c.needs_compose);
}

TEST(Spacer, AnswersOnlyItsIdentity) {
  quorrel_flex::QuorrelSpacer s;
  EXPECT_EQ(s.render_class(), kCompositeContainer);
  EXPECT_TRUE(s.scene_viewport_interest().empty());
  EXPECT_TRUE(s.paint({{0, 0}, {1, 1}}, kMetrics).children.empty());
  EXPECT_EQ(s.type_name(), "daxo::quorrel_widgets::quorrel_flex::QuorrelSpacer");
}

// The page is off the window's centre, and the content starts with four distinct small numbers, so
// an untouched frame is recognisable. The templates write `assigned_frame` at once, so no flush is
// needed before `frame` reads it; `frame` needs a widget that still exists.
struct TemplateFixture {
  Controller c{kMetrics};
  WidgetId root = 0, parent = 0, content = 0, surface = 0, barrier = 0;
  TestWidget* content_widget = nullptr;
  TemplateFixture() {
    root = mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<TestWidget>("root")).first;
    parent = mount(c, root, {{0.5f, 0.5f}, {1.0f, 1.0f}}, std::make_unique<TestWidget>("page")).first;
    auto m = mount(c, parent, {{0.01f, 0.02f}, {0.03f, 0.04f}}, std::make_unique<TestWidget>("content"));
    content = m.first;
    content_widget = m.second;
    surface = mount(c, parent, {{0, 0}, {0, 0}}, std::make_unique<TestWidget>("surface")).first;
    barrier = mount(c, parent, {{0, 0}, {0, 0}}, std::make_unique<TestWidget>("barrier")).first;
  }
  LayoutRect frame(WidgetId id) { return c.node(id)->assigned_frame; }
};

TEST(Templates, InsetAndBox) {
  using namespace quorrel_templates;
  TemplateFixture f;
  const LayoutRect area{{0.2f, -0.1f}, {0.8f, 0.6f}};  // off the parent's centre
  templates_layout({f.content, InsetTemplate{{0.1f, 0.2f, 0.05f, 0.15f}, true}}, f.c, area);
  expect_rect(f.frame(f.content), 0.01f, 0.02f, 0.03f, 0.04f);  // detached: untouched
  templates_layout({f.content, InsetTemplate{{0.1f, 0.2f, 0.05f, 0.15f}, false}}, f.c, area);
  // The insets, in the order left, right, top, bottom, move the centre by (0.1 - 0.2) / 2 = -0.05
  // and (0.15 - 0.05) / 2 = 0.05, and take 0.3 and 0.2 off the size.
  expect_rect(f.frame(f.content), 0.2f - 0.05f, -0.1f + 0.05f, 0.5f, 0.4f);

  BoxTemplate box;
  box.background = f.surface;
  // Padding and maximum width are in logical pixels, offset and insets in window units.
  box.padding = 10;
  box.max_width = 100;
  box.offset = {0.01f, -0.02f};
  box.insets = {0.01f, 0.03f, 0.02f, 0.0f};
  templates_layout({f.content, box}, f.c, area);
  // The area is 409.6 px wide, or 389.6 px after the padding, so the maximum of 100 px decides the
  // width; the height loses only the padding. The offset moves surface and content alike.
  expect_rect(f.frame(f.surface), 0.21f, -0.12f, 100 * kPx, 0.6f - 20 * kPx);
  expect_rect(f.frame(f.content), 0.21f - 0.01f, -0.12f - 0.01f, 100 * kPx - 0.04f, 0.6f - 20 * kPx - 0.02f);
  // With the maximum gone, the padding alone has to bring the width to 0: 15 - 20 px is negative.
  box.max_width.reset();
  templates_layout({f.content, box}, f.c, {{0, 0}, {15 * kPx, 0.6f}});  // narrower than twice the padding
  EXPECT_EQ(f.frame(f.surface).size.x, 0.0f);
  EXPECT_EQ(f.frame(f.content).size.x, 0.0f);
  // NaN passes through; a removed widget is skipped.
  templates_layout({f.content, InsetTemplate{}}, f.c, {{0, 0}, {kNaN, 0.5f}});
  EXPECT_TRUE(std::isnan(f.frame(f.content).size.x));
  controller_remove_widget(f.c, f.content);
  templates_layout({f.content, box}, f.c, area);
  EXPECT_FALSE(f.c.node(f.content));
}

TEST(Templates, PanelByAspectAndMeasured) {
  using namespace quorrel_templates;
  struct Case {
    float aspect, fraction;
  } cases[] = {{0.5f, 1.0f}, {1.0f, 0.8f}, {2.0f, 0.6f}};
  for (const auto& cs : cases) {
    TemplateFixture f;
    PanelTemplate p;
    p.surface = f.surface;
    p.responsive_width = true;
    p.width_fractions = {1.0f, 0.8f, 0.6f};
    p.aspect_breaks = {0.8f, 1.4f};
    p.padding = 8;
    p.height_fraction = 0.5f;
    p.content_fit = FitInsets{{0.01f, 0.01f, 0.01f, 0.01f}};
    const LayoutRect area{{0.1f, 0.1f}, {0.6f * cs.aspect, 0.6f}};
    templates_layout({f.content, p}, f.c, area);
    const float padded = area.size.x - 16 * kPx;
    // The padded width is an upper limit: at aspect 0.5 it wins with 0.26875 over 0.3, while at
    // 1.0 the fraction wins with 0.48 over 0.56875.
    expect_rect(f.frame(f.surface), 0.1f, 0.1f, std::min(padded, cs.fraction * area.size.x), 0.3f);
    expect_rect(f.frame(f.content), 0.1f, 0.1f, std::min(padded, cs.fraction * area.size.x) - 0.02f, 0.28f);
    p.content_fit = FitFractions{{0.5f, 0.5f, 0.5f}, {1, 1}, 0.5f};
    templates_layout({f.content, p}, f.c, area);
    // With fractions the content takes half the surface's width and height, and its centre is
    // expected at 0, 0, not at the area's centre.
    expect_rect(f.frame(f.content), 0.0f, 0.0f, std::min(padded, cs.fraction * area.size.x) * 0.5f, 0.15f);
  }
  // The measured layout: the barrier takes the area, the content its measured height.
  TemplateFixture f;
  PanelTemplate p;
  p.surface = f.surface;
  p.barrier = f.barrier;
  // The maximum is below the minimum on purpose. A measured height of 250 px is used as it is, and
  // without a measurement the minimum of 200 px decides.
  p.max_height = 100;
  p.min_height = 200;
  p.max_width = 300;
  const LayoutRect area{{-0.2f, 0.3f}, {1.0f, 1.0f}};
  f.content_widget->content_height = 250.0f;
  templates_layout({f.content, p}, f.c, area);
  expect_rect(f.frame(f.barrier), -0.2f, 0.3f, 1.0f, 1.0f);
  expect_rect(f.frame(f.surface), -0.2f, 0.3f, 300 * kPx, 250 * kPx);
  expect_rect(f.frame(f.content), 0.0f, 0.0f, 300 * kPx, 250 * kPx);
  f.content_widget->content_height.reset();
  templates_layout({f.content, p}, f.c, area);
  EXPECT_NEAR(f.frame(f.surface).size.y, 200 * kPx, 1e-6f);
}

TEST(StackLayers, SetAndNameChangeOnlyWhatDiffers) {
  namespace ov = daxo::quorrel_overlay::runtime;
  ov::QuorrelStack stack({});
  EXPECT_TRUE(ov::stack_set_layer(stack, "content", {}));
  EXPECT_TRUE(ov::stack_set_layer(stack, "hit", {}));
  // A copy, so that the later comparison is not against the stack's own, possibly changed, list.
  const std::vector<ov::StackChildSpec> two = stack.specs();
  // The same placement again: nothing changes, the order stays.
  EXPECT_FALSE(ov::stack_set_layer(stack, "content", {}));
  ov::StackChildSpec unused_numbers;
  unused_numbers.a = 7;  // a Fill placement reads no numbers: still the same
  EXPECT_FALSE(ov::stack_set_layer(stack, "hit", unused_numbers));
  ASSERT_EQ(stack.specs().size(), 2u);
  EXPECT_TRUE(ov::stack_child_spec_equal(stack.specs()[1], two[1]));
  ov::StackChildSpec inset;
  inset.margins = ov::Edges{4, 4, 4, 4};
  // Replacing a placement keeps the layer's position: "content" is still at index 0 and no third
  // entry appears.
  EXPECT_TRUE(ov::stack_set_layer(stack, "content", inset));
  ASSERT_EQ(stack.specs().size(), 2u);
  EXPECT_EQ(*stack.specs()[0].key, "content");
  EXPECT_EQ(stack.specs()[0].margins.left, 4);

  // Naming index 1 of an empty list makes an empty name at 0.
  EXPECT_TRUE(ov::stack_name_child(stack, 1, "hit"));
  ASSERT_EQ(stack.child_names().size(), 2u);
  EXPECT_FALSE(stack.child_names()[0]);
  EXPECT_EQ(stack.child_names()[1], "hit");
  EXPECT_FALSE(ov::stack_name_child(stack, 1, "hit"));
  // Filling the empty slot is a change even though the list does not grow.
  EXPECT_TRUE(ov::stack_name_child(stack, 0, "content"));
  EXPECT_EQ(stack.child_names().size(), 2u);
}

}  // namespace
}  // namespace daxo::quorrel_widgets
