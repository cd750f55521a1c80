/*
 * Drives the controller's per-frame work: scale changes, animation, layout requests, repaint ticks
 * and the viewport inset. A typical test mounts widgets, composes once so that the dirty marks
 * left by mounting are gone, triggers one event and then reads which nodes were marked. Widgets
 * are steered through the pointers that mount hands back, by setting fields such as animating or
 * deadline directly. Tests that read the activity counters switch metrics on first and off again
 * at the end.
 */
#include <gtest/gtest.h>

#include "quorrel_controller/tests/test_widgets.hpp"

namespace daxo::quorrel_controller {
namespace {

using namespace testing;

// The test framework builds a new fixture for each test, so no nodes or dirty marks carry over
// from one to the next.
struct Frame : ::testing::Test {
  Controller c{kMetrics};
  // Composes and ignores the result; what matters is that nodes come out clean, so a later mark
  // can only come from the step being tested.
  void settle() { controller_scene_compose(c); }
};

TEST_F(Frame, DisplayScaleMarksByInterest) {
  // This switch is not part of the controller, so it outlives the fixture and has to be turned off
  // on the last line. The checks are all EXPECT, which do not return early, so a failed one still
  // lets that line run.
  set_controller_metrics_enabled_for_testing(true);
  auto [col, box] = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<LinearBox>(true));
  (void)box;
  auto plain = mount(c, col, rect(0, 0, 1, 0.5f), std::make_unique<TestWidget>()).first;
  auto quiet_w = std::make_unique<TestWidget>();
  // With an empty interest set, a scale change gives this widget no reason to repaint, which
  // leaves its minimum width as the only thing that can mark it.
  quiet_w->scene_interest = {};
  LayoutParams limited;
  limited.min_width = 100;
  auto quiet = mount(c, std::nullopt, rect(0, 0, 0.1f, 0.1f), std::move(quiet_w), limited).first;
  settle();
  c.activity = {};

  // Twice the density: size and scale change, logical size does not.
  controller_set_display_scale(c, {2048, 2048, 2});
  EXPECT_TRUE(c.node(col)->layout_dirty);  // containers follow the scale
  EXPECT_FALSE(c.node(plain)->layout_dirty);
  EXPECT_TRUE(c.node(plain)->scene_dirty);    // plain widgets repaint
  EXPECT_FALSE(c.node(quiet)->layout_dirty);  // 100 logical px is the same in window units
  EXPECT_FALSE(c.node(quiet)->scene_dirty);
  EXPECT_EQ(c.activity.render_metrics_layout, 1u);
  settle();
  // Read after settling, so the number already includes the compose and any later change would
  // come from the repeated call.
  const auto gen = c.scene_generation;
  controller_set_display_scale(c, {2048, 2048, 2});  // the same metrics: nothing
  EXPECT_EQ(c.scene_generation, gen);

  // A resize at the same scale: the limited widget's size in window units changes.
  controller_set_display_scale(c, {1024, 2048, 2});
  EXPECT_TRUE(c.node(quiet)->layout_dirty);
  EXPECT_TRUE(c.needs_layout);
  set_controller_metrics_enabled_for_testing(false);
}

TEST_F(Frame, AdvanceFrameRunsDueWidgets) {
  auto root = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<TestWidget>()).first;
  auto [anim, aw] = mount(c, root, rect(0, 0, 1, 1), std::make_unique<TestWidget>());
  auto [hidden_anim, hw] = mount(c, root, rect(0, 0, 1, 1), std::make_unique<TestWidget>());
  settle();
  EXPECT_FALSE(controller_advance_frame(c, {10, 0}));
  aw->animating = true;
  hw->animating = true;
  controller_set_visible(c, hidden_anim, false);
  settle();
  EXPECT_TRUE(controller_advance_frame(c, {10, 0}));
  EXPECT_EQ(aw->advance_count, 1);
  EXPECT_EQ(hw->advance_count, 0);  // hidden: not due for animating
  EXPECT_TRUE(c.node(anim)->scene_dirty);
  EXPECT_FALSE(c.node(anim)->layout_dirty);
  hw->deadline = Instant{9, 0};  // a passed deadline makes it due anyway
  aw->anim_layout = true;
  // Clears the marks from the first advance, so the layout mark checked below belongs to the
  // second one.
  settle();
  EXPECT_TRUE(controller_advance_frame(c, {10, 0}));
  EXPECT_EQ(hw->advance_count, 1);
  EXPECT_TRUE(c.node(anim)->layout_dirty);
}

// Whether a widget counts as shown depends on its whole chain of parents, so a leaf that is itself
// visible must stop asking for frames once something above it is hidden.
TEST_F(Frame, OnlyShownWidgetsKeepFramesComing) {
  auto root = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<TestWidget>()).first;
  auto panel = mount(c, root, rect(0, 0, 1, 1), std::make_unique<TestWidget>()).first;
  auto [leaf, lw] = mount(c, panel, rect(0, 0, 0.5f, 0.5f), std::make_unique<TestWidget>());
  settle();
  EXPECT_TRUE(controller_widget_shown(c, leaf));
  EXPECT_FALSE(controller_widget_shown(c, 999));  // unknown
  EXPECT_FALSE(controller_shown_widget_animating(c));
  lw->animating = true;
  EXPECT_TRUE(controller_shown_widget_animating(c));
  // Hidden by a flag, or placed invisible by its parent, anywhere above the leaf.
  controller_set_visible(c, panel, false);
  EXPECT_FALSE(controller_widget_shown(c, leaf));
  EXPECT_TRUE(controller_widget_shown(c, root));
  EXPECT_FALSE(controller_shown_widget_animating(c));
  // Shows the panel again first, so that the root's layout_visible is the only remaining cause in
  // the checks that follow.
  controller_set_visible(c, panel, true);
  c.node(root)->layout_visible = false;
  EXPECT_FALSE(controller_widget_shown(c, leaf));
  EXPECT_FALSE(controller_shown_widget_animating(c));
}

TEST_F(Frame, LayoutRequestsAreConsumedOnce) {
  auto [a, aw] = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<TestWidget>());
  settle();
  aw->layout_request = true;
  EXPECT_TRUE(controller_take_layout_requests(c));
  EXPECT_TRUE(c.node(a)->layout_dirty);
  // Nothing was composed in between, so the node is still marked for layout; the false result
  // shows that the answer follows new requests and not the dirty mark.
  EXPECT_FALSE(controller_take_layout_requests(c));
}

TEST_F(Frame, RepaintTickInvalidatesDueOrEverything) {
  set_controller_metrics_enabled_for_testing(true);
  auto [a, aw] = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<TestWidget>());
  auto b = mount(c, std::nullopt, rect(0, 0, 1, 1), std::make_unique<TestWidget>()).first;
  settle();
  c.activity = {};
  // The deadline lies just under 10 ms after the tick, 999999999 against 990000000 nanoseconds,
  // and still counts as due. Only its own widget is marked.
  aw->deadline = Instant{10, 999999999};
  controller_repaint_tick(c, {10, 990000000});  // within the next frame interval
  EXPECT_TRUE(c.node(a)->scene_dirty);
  EXPECT_FALSE(c.node(b)->scene_dirty);
  EXPECT_EQ(c.activity.caret_blink_scene, 1u);
  settle();
  // With no deadline left on either widget, the tick cannot tell what to repaint and falls back to
  // marking everything, including b, which never had one.
  aw->deadline.reset();
  controller_repaint_tick(c, {10, 0});
  EXPECT_TRUE(c.node(b)->scene_dirty);
  EXPECT_EQ(c.activity.full_scene_reasons[kCaretBlinkFallback], 1u);
  set_controller_metrics_enabled_for_testing(false);
}

TEST_F(Frame, ViewportInsetResetTellsEveryWidget) {
  // Records each value it receives, so the test can check both the order of calls and that no
  // extra call was made.
  struct Inset : TestWidget {
    bool set_viewport_inset(float v) override {
      seen.push_back(v);
      return true;
    }
    std::vector<float> seen;
  };
  // Must be set before mounting, since the first recorded value is the inset the controller holds
  // at that moment.
  c.viewport_inset = 12;
  auto [a, aw] = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<Inset>());
  EXPECT_EQ(aw->seen, std::vector<float>{12});  // handed over at mount
  settle();
  controller_reset_viewport_inset(c);
  EXPECT_EQ(c.viewport_inset, 0.0f);
  EXPECT_EQ(aw->seen, (std::vector<float>{12, 0}));
  EXPECT_TRUE(c.node(a)->layout_dirty);
  controller_reset_viewport_inset(c);  // already 0: nothing
  EXPECT_EQ(aw->seen.size(), 2u);
}

}  // namespace
}  // namespace daxo::quorrel_controller
