/*
 * Checks that scrolling moves content that is already composed instead of painting it again. The
 * fast path changes one entry of the root scene's transform table and logs it, while the slow path
 * shifts the children's own translations and their fragments. The first tests call
 * controller_scroll_scene_update directly; the later ones enter through controller_scroll_by,
 * where the widget's answer picks the route. The length of translate_log, the scene generation and
 * the repaint flags show which route was taken.
 */
#include <gtest/gtest.h>

#include "quorrel_controller/tests/test_widgets.hpp"

namespace daxo::quorrel_controller {
namespace {

using namespace testing;

// The list sits inside a root that fills the window, with r1 above the middle (y 0.25) and r2
// below it (y -0.25). Both rows are direct children of the list, so they show whether a scroll
// moved them together or one by one.
struct Scroll : ::testing::Test {
  Controller c{kMetrics};
  WidgetId root = 0, list = 0, row1 = 0, row2 = 0;
  TestScrollList* lw = nullptr;
  TestWidget *r1 = nullptr, *r2 = nullptr;
  void SetUp() override {
    root = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<TestWidget>()).first;
    std::tie(list, lw) = mount(c, root, rect(0, 0, 1, 1), std::make_unique<TestScrollList>());
    std::tie(row1, r1) = mount(c, list, rect(0, 0.25f, 1, 0.25f), std::make_unique<TestWidget>("r1"));
    std::tie(row2, r2) = mount(c, list, rect(0, -0.25f, 1, 0.25f), std::make_unique<TestWidget>("r2"));
    // The tests read merged scenes and transform tables, which have to be composed before a scroll
    // can move anything in them.
    controller_scene_compose(c);
  }
  // Reads where a row's first fragment sits in another node's merged scene. The fragment's place
  // differs between the scenes, so it is looked up by its id. The row must have painted at least
  // one fragment, and at() throws if the merged scene lacks it.
  float row_translation_in(WidgetId scene_owner, WidgetId row) {
    const VisualScene& s = c.node(scene_owner)->subtree_scene;
    const std::uint64_t id = c.node(row)->own_scene.fragments[0].id;
    return s.fragments[s.fragment_index.at(id)].translation.ndc.y;
  }
};

TEST_F(Scroll, TinyDeltaChangesNothing) {
  const auto gen = c.scene_generation;
  // At 512 pixels to a unit, 1e-8 is about 0.000005 pixels, too little to count as a move. The
  // result is false and the generation stays, so no new frame is asked for.
  EXPECT_FALSE(controller_scroll_scene_update(c, list, {std::nullopt, {1e-8f, -1e-8f}}));
  EXPECT_EQ(c.scene_generation, gen);
}

TEST_F(Scroll, FastPathMovesTransformsAndLogs) {
  const auto gen = c.scene_generation;
  EXPECT_TRUE(controller_scroll_scene_update(c, list, {std::nullopt, {0, 0.125f}}));
  EXPECT_EQ(c.scene_generation, gen + 1);
  EXPECT_FLOAT_EQ(c.node(list)->child_translation.y, 0.125f);
  EXPECT_FLOAT_EQ(c.node(root)->subtree_scene.transform_table.at(TransformKey::widget(list)).ndc.y, 0.125f);
  // The table keeps the move in both units: 0.125 * 512 is 64 pixels, negative because y grows
  // upwards in units and downwards in pixels.
  EXPECT_FLOAT_EQ(c.node(root)->subtree_scene.transform_table.at(TransformKey::widget(list)).px.y, -64.0f);
  ASSERT_EQ(c.translate_log.size(), 1u);
  EXPECT_EQ(c.translate_log.newest().generation, c.scene_generation);
  EXPECT_FLOAT_EQ(row_translation_in(root, row1), 0.25f);  // fragments untouched
  // The window frame follows the scroll.
  EXPECT_FLOAT_EQ(controller_widget_frame(c, row1)->center.y, 0.375f);
}

TEST_F(Scroll, MismatchedLeftOutChildTakesTheSlowPath) {
  // The request leaves out row2, while the list itself names no fixed child. A single transform on
  // the list's key would carry row2 along, so the rows have to be moved one by one.
  EXPECT_TRUE(controller_scroll_scene_update(c, list, {row2, {0, 0.125f}}));
  EXPECT_TRUE(c.translate_log.empty());
  EXPECT_FLOAT_EQ(c.node(row1)->translation.y, 0.125f);
  EXPECT_FLOAT_EQ(c.node(row2)->translation.y, 0.0f);  // left out
  // The slow path writes into the merged fragments: 0.25 + 0.125 = 0.375, where the fast path
  // would have left 0.25.
  EXPECT_FLOAT_EQ(row_translation_in(root, row1), 0.375f);
  EXPECT_FLOAT_EQ(row_translation_in(root, row2), -0.25f);
  EXPECT_EQ(r1->placed_count, 2);  // one layout placement and one notice
}

TEST_F(Scroll, UnusedKeyFallsThroughToTheSlowPath) {
  // A container that never merged its children under its key (not a scroll container).
  auto box = mount(c, root, rect(0.5f, 0, 0.5f, 0.5f), std::make_unique<TestWidget>()).first;
  auto child = mount(c, box, rect(0, 0, 0.25f, 0.25f), std::make_unique<TestWidget>()).first;
  controller_scene_compose(c);
  EXPECT_TRUE(controller_scroll_scene_update(c, box, {std::nullopt, {0.125f, 0}}));
  EXPECT_TRUE(c.translate_log.empty());
  EXPECT_FLOAT_EQ(c.node(child)->translation.x, 0.125f);
}

TEST_F(Scroll, PlacementWantingChildrenAreWalkedNodeByNode) {
  auto w = std::make_unique<TestWidget>("p");
  w->placement = true;
  auto [wanting, ww] = mount(c, row1, rect(0, 0, 0.5f, 0.125f), std::move(w));
  (void)wanting;
  controller_scene_compose(c);
  // The counts are taken after the composition, since mounting and layout place widgets too and
  // only the notices of the scroll are of interest.
  const int r1_before = r1->placed_count, w_before = ww->placed_count, r2_before = r2->placed_count;
  EXPECT_TRUE(controller_scroll_scene_update(c, list, {std::nullopt, {0, 0.125f}}));
  EXPECT_TRUE(c.translate_log.empty());  // the list's subtree wants placement: slow path
  EXPECT_EQ(r1->placed_count, r1_before + 1);
  EXPECT_EQ(ww->placed_count, w_before + 1);
  EXPECT_FLOAT_EQ(c.node(row1)->frame.center.y, 0.375f);  // walked: frames move
  EXPECT_EQ(r2->placed_count, r2_before + 1);             // not walked: one notice
  EXPECT_FLOAT_EQ(c.node(row2)->frame.center.y, -0.25f);
  // Both rows end up 0.125 higher, but the move is stored differently: in the frame for the walked
  // row1, in the translation for row2.
  EXPECT_FLOAT_EQ(c.node(row2)->translation.y, 0.125f);
}

TEST_F(Scroll, TranslatingASubtreeMovesOnlyItsGroups) {
  controller_translate_subtree(c, row1, {0.25f, 0});
  const VisualScene& s = c.node(root)->subtree_scene;
  EXPECT_FLOAT_EQ(s.groups[*s.root].bounds.center.x, 0.0f);  // the root group stays
  EXPECT_FLOAT_EQ(row_translation_in(root, row1), 0.25f);
  const std::uint64_t row1_frag = c.node(row1)->own_scene.fragments[0].id;
  for (const SceneGroup& g : s.groups) {
    // A group of one fragment with row1's id is the one that belongs to row1 alone; larger groups
    // also enclose other content and are passed over.
    if (g.count == 1 && s.fragments[g.first_fragment].id == row1_frag) {
      EXPECT_FLOAT_EQ(g.bounds.center.x, 0.25f);
    }
  }
  EXPECT_FLOAT_EQ(c.node(row1)->frame.center.x, 0.25f);
  EXPECT_TRUE(c.needs_compose);
}

TEST_F(Scroll, LogKeeps256AndEmptiesOnOtherChanges) {
  // Each step is half a pixel, enough to count as a move. With 257 steps the first entry drops
  // out, leaving the generations from G - 255 to G without a gap.
  for (int i = 0; i < 257; ++i) controller_scroll_scene_update(c, list, {std::nullopt, {0, 1.0f / 1024}});
  EXPECT_EQ(c.translate_log.size(), 256u);
  EXPECT_EQ(c.translate_log.newest().generation, c.scene_generation);
  EXPECT_EQ(c.translate_log.at(0).generation, c.scene_generation - 255);
  controller_request_redraw(c, row1);  // another change of the scene
  // The redraw raised the generation without a log entry, so the old entries no longer lead up to
  // the present scene and the log starts again with this one.
  controller_scroll_scene_update(c, list, {std::nullopt, {0, 1.0f / 1024}});
  EXPECT_EQ(c.translate_log.size(), 1u);
}

TEST_F(Scroll, ScrollByTakesTheThreeWays) {
  set_controller_metrics_enabled_for_testing(true);
  c.activity = {};
  // Scroll request way: no repaint of the list.
  const int paints = lw->paint_count;
  ScrollOutcome out = controller_scroll_by(c, list, 0.125f);
  EXPECT_TRUE(out.applied);
  EXPECT_EQ(lw->drag_count, 1);
  EXPECT_EQ(c.last_scrolled, list);
  EXPECT_FALSE(c.node(list)->scene_dirty);
  EXPECT_EQ(c.translate_log.size(), 1u);
  c.wheel_input = true;
  controller_scroll_by(c, list, 0.125f);
  EXPECT_EQ(lw->wheel_count, 1);
  c.wheel_input = false;
  // Refused: nothing applied, nothing marked.
  lw->refuse = true;
  // Cleared first, because the id left by the scrolls above would otherwise look like the work of
  // the refused one.
  c.last_scrolled.reset();
  out = controller_scroll_by(c, list, 0.125f);
  EXPECT_FALSE(out.applied);
  EXPECT_FALSE(c.last_scrolled);
  lw->refuse = false;
  // No request and no translation: the list is repainted.
  struct Plain : TestScrollList {
    // The base class still records a request when scrolled, but hiding it here leaves the
    // controller with neither a request nor a translation.
    std::optional<ScrollRequest> take_scroll_request() override { return std::nullopt; }
  };
  auto plain = mount(c, root, rect(0, 0, 1, 1), std::make_unique<Plain>()).first;
  // Composing clears the flags set by the mount, so a dirty scene afterwards comes from the
  // scroll.
  controller_scene_compose(c);
  controller_scroll_by(c, plain, 0.25f);
  EXPECT_TRUE(c.node(plain)->scene_dirty);
  EXPECT_EQ(c.activity.scroll_scene, 1u);
  EXPECT_EQ(lw->paint_count, paints);
  EXPECT_FALSE(controller_scroll_by(c, 999, 1).applied);
  // The switch takes no controller and so outlives this one; it is turned off again for the tests
  // that follow.
  set_controller_metrics_enabled_for_testing(false);
}

TEST_F(Scroll, ChildKeyTranslationMovesKeyedPaintChildren) {
  struct Keyed : TestWidget {
    PaintList paint(const LayoutRect& local, const ViewportMetrics& m) override {
      PaintList l = TestWidget::paint(local, m);
      PaintChild ch;
      ch.key = 5;
      ch.placement = {0, 0, 0.1f, 0.1f};
      ch.list = std::make_unique<PaintList>();
      ch.list->rects.push_back(plain_fill(0, 0, 0.1f, 0.1f, {1, 1, 1, 1}));
      l.children.push_back(std::move(ch));
      return l;
    }
    bool apply_scroll(const ViewportMetrics&, float d) override {
      // The key has to be the one given to the paint child above, since only content merged under
      // that key moves with the translation.
      pending = ScrollTranslation{5, {0, d}};
      return true;
    }
    std::optional<ScrollTranslation> take_scroll_translation() override {
      return std::exchange(pending, std::nullopt);
    }
    std::optional<ScrollTranslation> pending;
  };
  auto keyed = mount(c, root, rect(0.5f, 0.5f, 0.5f, 0.5f), std::make_unique<Keyed>()).first;
  controller_scene_compose(c);
  controller_scroll_by(c, keyed, 0.25f);
  EXPECT_FALSE(c.node(keyed)->scene_dirty);
  EXPECT_FLOAT_EQ(c.node(root)->subtree_scene.transform_table.at(TransformKey::child_list(keyed, 5)).ndc.y,
                  0.25f);
  EXPECT_EQ(c.translate_log.newest().key, TransformKey::child_list(keyed, 5));
  // Too small a translation: repainted instead.
  controller_scroll_by(c, keyed, 1e-8f);
  EXPECT_TRUE(c.node(keyed)->scene_dirty);
}

TEST_F(Scroll, JobMountsRowsWithinTheScroll) {
  // The list hands the job out once, during the scroll. The row it mounts must come out with its
  // layout done, so that the scroll leaves no layout work for the next frame.
  lw->job = [](Controller& ctl, WidgetId self) {
    mount(ctl, self, rect(0, -0.75f, 1, 0.25f), std::make_unique<TestWidget>("new"));
  };
  controller_scroll_by(c, list, 0.125f);
  EXPECT_EQ(c.node(list)->children.size(), 3u);
  const WidgetId added = c.node(list)->children.back();
  EXPECT_FALSE(c.node(added)->layout_dirty);
  EXPECT_FALSE(c.needs_layout);
  EXPECT_FALSE(c.node(root)->subtree_layout_dirty);
}

}  // namespace
}  // namespace daxo::quorrel_controller
