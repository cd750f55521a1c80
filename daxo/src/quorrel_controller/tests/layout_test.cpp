/*
 * Checks how the controller turns assigned frames, size limits and measured content heights into
 * final frames, and how much work it does to get there. Most tests change a widget or mark a node
 * dirty, flush layout or compose, and only then read frames and flags from the nodes. Counters on
 * the column widgets show whether a pass really measured or laid out again or reused what it had.
 * One fixture also captures log lines so that warnings can be counted; the other holds a
 * three-level tree whose root can shift or grow its children.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "quorrel_base/log.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"

namespace daxo::quorrel_controller {
namespace {

using namespace testing;

// A function-local static, so the capture-free log sink can reach it. It outlives the single
// fixture, which is why SetUp empties it.
std::vector<std::string>& captured() {
  static std::vector<std::string> lines;
  return lines;
}

struct Layout : ::testing::Test {
  Controller c{kMetrics};
  void SetUp() override {
    captured().clear();
    // Copies the text into a string, so the stored lines do not depend on how long the logger
    // keeps its buffer.
    daxo::log::set_sink([](std::string_view line) { captured().emplace_back(line); });
    daxo::log::set_filter("daxo::quorrel_controller=warn");
  }
  // The log sink and filter belong to the process, not to the fixture, so they are reset for
  // whatever test runs next.
  void TearDown() override {
    daxo::log::set_filter("off");
    daxo::log::set_sink(nullptr);
  }
  int warnings_containing(const std::string& text) {
    int n = 0;
    // Counts lines rather than occurrences: the comparison adds 1 for a line that contains the
    // text, however often it does.
    for (const auto& l : captured()) n += l.find(text) != std::string::npos;
    return n;
  }
};

// The limits contradict each other and the maximum is applied last: the width becomes 50 pixels, 2
// * 50 / 1024, not 100 and not the assigned width of 1.
TEST_F(Layout, MaximumBelowMinimumWins) {
  LayoutParams p;
  p.min_width = 100;
  p.max_width = 50;
  auto id = mount(c, std::nullopt, rect(0, 0, 1, 1), std::make_unique<TestWidget>(), p).first;
  controller_flush_layout(c);
  EXPECT_FLOAT_EQ(c.node(id)->frame.size.x, 2.0f * 50 / 1024);
  EXPECT_FALSE(c.needs_layout);
  EXPECT_FALSE(c.node(id)->layout_dirty);
}

TEST_F(Layout, RootsAreCentredOnTheirAssignedFrame) {
  auto id = mount(c, std::nullopt, rect(0.25f, -0.5f, 1, 0.5f), std::make_unique<TestWidget>()).first;
  controller_flush_layout(c);
  EXPECT_EQ(c.node(id)->frame, rect(0.25f, -0.5f, 1, 0.5f));
}

// A root that only places its child, a column in the middle that counts its layouts, and a leaf.
// Changing the root's offsets shows whether the middle is laid out again or merely moved.
struct MovingParent : ::testing::Test {
  Controller c{kMetrics};
  WidgetId root = 0, mid = 0, leaf = 0;
  LinearBox* mid_box = nullptr;
  struct Offset : QuorrelWidget {
    TypeId128 type_id() const override { return widget_type_id<Offset>(); }
    std::string_view type_name() const override { return "daxo::tests::Offset"; }
    // Places children by dx and widens them by grow, starting from the assigned frame and not from
    // the last result, so repeated passes do not add up.
    std::optional<std::vector<ChildPlacement>> layout_children(const LayoutRect&,
                                                               const std::vector<LayoutItem>& items,
                                                               const ViewportMetrics&) override {
      std::vector<ChildPlacement> out;
      for (const LayoutItem& i : items)
        out.push_back({dx, 0, i.assigned_frame.size.x + grow, i.assigned_frame.size.y, 1});
      return out;
    }
    float dx = 0, grow = 0;
  };
  Offset* offset = nullptr;
  void SetUp() override {
    auto o = std::make_unique<Offset>();
    offset = o.get();
    root = controller_insert_widget(c, std::nullopt, rect(0, 0, 2, 2), params(), std::move(o));
    auto box = std::make_unique<LinearBox>(true);
    mid_box = box.get();
    mid = controller_insert_widget(c, root, rect(0, 0, 1, 1), params(), std::move(box));
    leaf = mount(c, mid, rect(0, 0, 1, 0.5f), std::make_unique<TestWidget>()).first;
    // The first compose does the initial layout; the tests read the counters afterwards and
    // compare against those values.
    controller_scene_compose(c);
  }
  void relayout() {
    // Marks the root alone, so the column below is laid out again only if its new placement calls
    // for it.
    controller_mark_layout_dirty(c, root);
    controller_scene_compose(c);
  }
};

TEST_F(MovingParent, MovedChildIsTranslatedNotLaidOut) {
  const int layouts = mid_box->layout_count, measures = mid_box->measure_widths_count;
  const float leaf_x = c.node(leaf)->frame.center.x;
  offset->dx = 20.0f / 512;  // 10 logical pixels
  relayout();
  EXPECT_EQ(mid_box->layout_count, layouts);
  EXPECT_EQ(mid_box->measure_widths_count, measures);
  EXPECT_FLOAT_EQ(c.node(mid)->frame.center.x, 20.0f / 512);
  EXPECT_FLOAT_EQ(c.node(leaf)->frame.center.x, leaf_x + 20.0f / 512);
  // The leaf's own scene carries the same shift as its frame, so what was already drawn can be
  // moved.
  EXPECT_FLOAT_EQ(c.node(leaf)->own_scene.pending_translation.ndc.x, 20.0f / 512);
}

TEST_F(MovingParent, TinyGrowthIsTranslatedWholePixelRelaysOut) {
  const int layouts = mid_box->layout_count;
  offset->dx = 0.1f;
  offset->grow = 0.1f * 2 / 1024;  // a tenth of a physical pixel
  relayout();
  EXPECT_EQ(mid_box->layout_count, layouts);
  offset->grow = 2.0f / 1024;  // a whole pixel
  // dx is still 0.1 from the first pass, so it is the change in width that forces the layout here.
  // A tenth of a pixel was absorbed by the translation; a whole one is not.
  relayout();
  EXPECT_EQ(mid_box->layout_count, layouts + 1);
  EXPECT_FLOAT_EQ(c.node(mid)->frame.size.x, 1 + 2.0f / 1024);
}

TEST_F(Layout, HiddenPlacementKeepsFrameAndDirtiesParent) {
  struct Hider : LinearBox {
    Hider() : LinearBox(true) {}
    std::optional<std::vector<ChildPlacement>> layout_children(const LayoutRect& l,
                                                               const std::vector<LayoutItem>& items,
                                                               const ViewportMetrics& m) override {
      auto out = LinearBox::layout_children(l, items, m);
      // Needs the column to have returned placements for at least one child; the flag is raised
      // after the child is mounted.
      if (hide) (*out)[0].visible = 0;
      return out;
    }
    bool hide = false;
  };
  auto root = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<TestWidget>()).first;
  auto [box, hider] = mount(c, root, rect(0, 0, 1, 1), std::make_unique<Hider>());
  auto child = mount(c, box, rect(0, 0, 1, 0.5f), std::make_unique<TestWidget>()).first;
  controller_scene_compose(c);
  // Copied, since the node's frame is what the next flush could change.
  const LayoutRect before = c.node(child)->frame;
  hider->hide = true;
  controller_mark_layout_dirty(c, box);
  controller_flush_layout(c);
  const WidgetNode* n = c.node(child);
  EXPECT_FALSE(n->layout_visible);
  EXPECT_EQ(n->frame, before);
  // The hidden child keeps its dirty flags after the flush, so its layout and drawing still wait
  // for it. The parent and the root are flagged too, because the picture without the child has to
  // be composed again.
  EXPECT_TRUE(n->layout_dirty && n->subtree_layout_dirty && n->scene_dirty && n->subtree_scene_dirty);
  EXPECT_TRUE(c.node(box)->scene_dirty);
  EXPECT_TRUE(c.node(root)->subtree_scene_dirty);
  // The hidden child draws nothing.
  const ComposedScene& s = controller_scene_compose(c);
  for (const SceneBatch& b : s.batches) EXPECT_NE(b.id, 0u);
  EXPECT_TRUE(c.node(child)->subtree_scene.fragments.empty());
}

// What waits inside a hidden root (here a column that follows the scale)
// is laid out once the root is shown or placed, as a controller that never
// hid it lays it out.
TEST_F(Layout, HiddenRootIsLaidOutWhenShownOrPlaced) {
  // Shared by both controllers, so the one that was never hidden has the same tree and can serve
  // as the reference for the frames.
  auto build = [](Controller& into) {
    const WidgetId root = mount(into, std::nullopt, rect(0, 0, 2, 2), std::make_unique<TestWidget>()).first;
    auto [box, column] = mount(into, root, rect(0, 0, 2, 2), std::make_unique<LinearBox>(true));
    auto leaf = std::make_unique<TestWidget>();
    leaf->content_height = 30;
    const WidgetId id = mount(into, box, rect(0, 0, 2, 0.5f), std::move(leaf)).first;
    return std::tuple{root, column, id};
  };
  auto [root, column, leaf] = build(c);
  controller_set_visible(c, root, false);
  controller_flush_layout(c);  // a root just mounted is laid out, shown or not
  const int laid = column->layout_count;
  ASSERT_GT(laid, 0);
  controller_set_display_scale(c, {1024, 1024, 2});
  controller_flush_layout(c);
  // The hidden root is skipped, so the column's count stands still. The pending work is kept in
  // subtree_layout_dirty, while needs_layout is cleared so that it does not ask for flush after
  // flush.
  EXPECT_EQ(column->layout_count, laid);
  EXPECT_TRUE(c.node(root)->subtree_layout_dirty);
  EXPECT_FALSE(c.needs_layout);

  controller_set_visible(c, root, true);
  controller_flush_layout(c);
  EXPECT_GT(column->layout_count, laid);
  Controller fresh{{1024, 1024, 2}};
  const WidgetId fresh_leaf = std::get<2>(build(fresh));
  controller_flush_layout(fresh);
  EXPECT_EQ(c.node(leaf)->frame, fresh.node(fresh_leaf)->frame);
  // The content is 30 logical pixels high, doubled by the scale: 2 * 30 * 2 / 1024 = 0.1171875.
  EXPECT_FLOAT_EQ(c.node(leaf)->frame.size.y, 2.0f * 30 * 2 / 1024);

  // Hidden again (hiding marks the root itself), then at the first scale:
  // placing the root lays out what waits.
  controller_set_visible(c, root, false);
  controller_flush_layout(c);
  controller_set_display_scale(c, kMetrics);
  controller_flush_layout(c);
  const int hidden = column->layout_count;
  // Still the height for scale 2, which shows that the return to the first scale is waiting inside
  // the hidden root.
  EXPECT_FLOAT_EQ(c.node(leaf)->frame.size.y, 2.0f * 30 * 2 / 1024);
  // The root stays hidden here; giving it a frame is enough to release the waiting layout, and the
  // leaf drops to 2 * 30 / 1024.
  controller_set_widget_frame(c, root, rect(0, 0, 1.5f, 1.5f));
  controller_flush_layout(c);
  EXPECT_GT(column->layout_count, hidden);
  EXPECT_FLOAT_EQ(c.node(leaf)->frame.size.y, 2.0f * 30 / 1024);
}

TEST_F(Layout, MeasurementFollowsChildContentHeights) {
  auto [col, box] = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<LinearBox>(true));
  (void)box;
  auto a = std::make_unique<TestWidget>();
  a->content_height = 30;
  auto b = std::make_unique<TestWidget>();
  b->content_height = 50;
  auto ida = mount(c, col, rect(0, 0, 2, 0.1f), std::move(a)).first;
  mount(c, col, rect(0, 0, 2, 0.1f), std::move(b));
  VisitingSet visiting;
  const auto h = measure_widget_content_height(c, col, visiting, 300);
  ASSERT_TRUE(h);
  // The column adds up its children: 30 + 50 = 80. The visiting set must come back empty, since an
  // entry left behind would make a later measurement look like a cycle.
  EXPECT_NEAR(*h, 80.0f, 1e-3);
  EXPECT_TRUE(visiting.empty());
  controller_flush_layout(c);
  EXPECT_NEAR(c.node(ida)->frame.size.y, 2.0f * 30 / 1024, 1e-6);  // measured heights place the children
}

// Nested columns measure their children's content heights at every level;
// within one layout pass each box measures once for its parent and once for
// its own layout, and the next pass measures anew.
TEST_F(Layout, MeasurementsAreTakenOncePerPassAndAgainInTheNext) {
  std::vector<std::pair<WidgetId, LinearBox*>> boxes;
  boxes.push_back(mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<LinearBox>(true)));
  for (int depth = 1; depth < 4; ++depth) {
    boxes.push_back(mount(c, boxes.back().first, rect(0, 0, 2, 0.5f), std::make_unique<LinearBox>(true)));
  }
  auto leaf = std::make_unique<TestWidget>();
  leaf->content_height = 40;
  auto [leaf_id, leaf_widget] = mount(c, boxes.back().first, rect(0, 0, 2, 0.1f), std::move(leaf));
  controller_flush_layout(c);
  for (const auto& [id, box] : boxes) {
    // The bound is the same at all four depths. If measurements were not kept within the pass, a
    // deep box would be measured again for its ancestors and go past 2.
    EXPECT_LE(box->measure_widths_count, 2) << id;
    // The outermost box is a root and keeps its assigned height of 2; the others shrink to their
    // content of 40 pixels.
    EXPECT_NEAR(c.node(id)->frame.size.y, id == boxes[0].first ? 2.0f : 2.0f * 40 / 1024, 1e-6) << id;
  }
  EXPECT_NEAR(c.node(leaf_id)->frame.size.y, 2.0f * 40 / 1024, 1e-6);
  // A new height in the next pass reaches every level.
  leaf_widget->content_height = 60;
  // The height was changed behind the controller's back, so the leaf has to be marked; the boxes
  // above it then pick up the new height without being marked by the test.
  controller_mark_layout_dirty(c, leaf_id);
  controller_flush_layout(c);
  for (std::size_t k = 1; k < boxes.size(); ++k) {
    EXPECT_NEAR(c.node(boxes[k].first)->frame.size.y, 2.0f * 60 / 1024, 1e-6) << k;
  }
  EXPECT_NEAR(c.node(leaf_id)->frame.size.y, 2.0f * 60 / 1024, 1e-6);
  // Outside a pass nothing is kept: a measurement sees the widget as it is.
  leaf_widget->content_height = 70;
  VisitingSet visiting;
  EXPECT_NEAR(*measure_widget_content_height(c, boxes[1].first, visiting, 300), 70.0f, 1e-3);
}

TEST_F(Layout, CyclesAreReportedOnce) {
  auto id = mount(c, std::nullopt, rect(0, 0, 1, 1), std::make_unique<LinearBox>(true)).first;
  // Listing the id as already being measured stands in for a cycle, so no circular tree has to be
  // built.
  VisitingSet visiting{id};
  EXPECT_FALSE(measure_widget_content_height(c, id, visiting, 100));
  EXPECT_EQ(
      warnings_containing("measure_widget_content_height: detected widget cycle at id=" + std::to_string(id)),
      1);
  // The second function finds the same cycle and logs under its own name.
  EXPECT_FALSE(measure_intrinsic_main_axis(c, id, visiting));
  EXPECT_EQ(warnings_containing("measure_intrinsic_main_axis: detected widget cycle at id="), 1);
  EXPECT_EQ(visiting, VisitingSet{id});  // the caller's entry stays
}

// Forty nested columns: the set of widgets being measured grows past the
// entries it holds inline and is left as the caller gave it, and a widget
// deep in the chain that the caller is already measuring is a cycle.
TEST_F(Layout, DeepNestingMeasuresAndFindsCyclesPastTheInlineEntries) {
  std::vector<WidgetId> chain{mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<LinearBox>(true)).first};
  for (int depth = 1; depth < 40; ++depth) {
    chain.push_back(mount(c, chain.back(), rect(0, 0, 2, 0.5f), std::make_unique<LinearBox>(true)).first);
  }
  auto leaf = std::make_unique<TestWidget>();
  leaf->content_height = 40;
  mount(c, chain.back(), rect(0, 0, 2, 0.1f), std::move(leaf));
  VisitingSet visiting;
  EXPECT_NEAR(*measure_widget_content_height(c, chain[0], visiting, 300), 40.0f, 1e-3);
  EXPECT_TRUE(visiting.empty());

  VisitingSet outer;
  // Thirty filler ids, far above those of the widgets mounted here, so chain[35] is the one entry
  // that can match. With it the set holds 31, and 30 after the removal below.
  for (WidgetId id = 1'000'000; id < 1'000'030; ++id) outer.push(id);
  outer.push(chain[35]);
  const VisitingSet given = outer;
  (void)measure_widget_content_height(c, chain[0], outer, 300);
  EXPECT_EQ(warnings_containing("measure_widget_content_height: detected widget cycle at id=" +
                                std::to_string(chain[35])),
            1);
  EXPECT_EQ(outer, given);
  outer.remove(1'000'003);  // an entry out of the middle: the rest keep their order
  EXPECT_EQ(outer.size(), 30u);
  EXPECT_FALSE(outer.contains(1'000'003));
  EXPECT_TRUE(outer.contains(1'000'029) && outer.contains(chain[35]));
}

TEST_F(Layout, WrongWidthCountMeasuresNothing) {
  auto [col, box] = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<LinearBox>(true));
  box->wrong_width_count = true;
  for (int i = 0; i < 4; ++i) {
    auto w = std::make_unique<TestWidget>();
    w->content_height = 10;
    mount(c, col, rect(0, 0, 2, 0.25f), std::move(w));
  }
  // Four children but five widths: the measurement is dropped and the assigned heights of 0.25
  // stay in force.
  controller_flush_layout(c);  // no measurement: assigned heights stay
  EXPECT_FLOAT_EQ(c.node(c.node(col)->children[0])->frame.size.y, 0.25f);
  VisitingSet visiting;
  EXPECT_FALSE(measure_widget_content_height(c, col, visiting, 100));
  // The mismatch comes up in the flush and again in the direct call, yet the warning is logged
  // once.
  EXPECT_EQ(warnings_containing("daxo::tests::TestColumn returned 5 child measurement widths for 4 children"),
            1);
}

TEST_F(Layout, LayoutItemsRaiseNegativeFlex) {
  auto root = mount(c, std::nullopt, rect(0, 0, 1, 1), std::make_unique<TestWidget>()).first;
  LayoutParams p;
  p.flex = -2;
  p.min_width = 3;
  auto child = mount(c, root, rect(0, 0, 1, 1), std::make_unique<TestWidget>(), p).first;
  // Collecting works straight after mounting, without a flush, and measures nothing. Negative flex
  // is raised to 0 while the minimum width passes through, and an unknown id gives an empty list.
  auto items = controller_collect_layout_items(c, root);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].flex, 0.0f);
  EXPECT_EQ(items[0].min_width, 3.0f);
  EXPECT_EQ(items[0].id, child);
  EXPECT_FALSE(items[0].measured_height);
  EXPECT_TRUE(controller_collect_layout_items(c, 999).empty());
}

TEST_F(Layout, FlushRunsJobsThatEditTheTree) {
  auto root = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<LinearBox>(true)).first;
  auto [list, lw] = mount(c, root, rect(0, 0, 2, 1), std::make_unique<TestWidget>());
  auto doomed = mount(c, root, rect(0, 0, 2, 0.5f), std::make_unique<TestWidget>()).first;
  // A job mounts two rows and removes a sibling in the middle of the walk.
  lw->job = [doomed](Controller& ctl, WidgetId self) {
    controller_remove_widget(ctl, doomed);
    for (int i = 0; i < 2; ++i) mount(ctl, self, rect(0, 0, 1, 0.1f), std::make_unique<TestWidget>());
  };
  controller_flush_layout(c);
  EXPECT_EQ(c.node(doomed), nullptr);
  EXPECT_EQ(c.node(list)->children.size(), 2u);
  EXPECT_FALSE(c.needs_layout);  // the second round ran no job
  // The rows were mounted during the flush and are laid out before it returns. Composing is a
  // separate step and is still due.
  for (WidgetId row : c.node(list)->children) EXPECT_FALSE(c.node(row)->layout_dirty);
  EXPECT_TRUE(c.needs_compose);
}

}  // namespace
}  // namespace daxo::quorrel_controller
