/*
 * Drives a Controller through pointer, touch, key, text and focus calls over small widget trees,
 * then checks which widget received the event and what the controller remembers afterwards. The
 * base fixture holds the controller and a call log; the drag fixture adds a scrolling list with a
 * button inside it. A test mounts widgets, sets flags on them to choose how they answer, composes
 * once so that frames exist, and then dispatches input. Return values are checked alongside the
 * controller's pressed, hovered and focused ids and its scroll state, since these carry over from
 * one dispatch to the next and decide where later input goes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorrel_controller/tests/test_widgets.hpp"

namespace daxo::quorrel_controller {
namespace {

using namespace testing;

// gtest builds a new fixture object for each test, so no press, hover, focus or log entry leaks
// from one test into another.
struct Input : ::testing::Test {
  Controller c{kMetrics};
  CallLog log;
  // Mounts a widget under `parent`, or as a root for nullopt, and gives back its id with a raw
  // pointer for setting flags and reading counters. Ownership leaves with the unique_ptr, so the
  // pointer must not be used once the widget has been removed.
  std::pair<WidgetId, TestWidget*> add(std::optional<WidgetId> parent, LayoutRect frame, std::string label,
                                       std::uint8_t hit_mode = kHitStops) {
    LayoutParams p = params();
    p.hit_mode = hit_mode;
    return mount(c, parent, frame, std::make_unique<TestWidget>(std::move(label), &log), p);
  }
  // Composing lays out as well as draws, so afterwards frames are current and the scene_dirty
  // flags are cleared. Tests that check those flags call this again just before the step they
  // examine.
  void settle() { controller_scene_compose(c); }
};

// A miss is told apart from a hit on the parent: a children-only child lets the point through to a
// stopping parent (1), but when the parent's mode is 0 the same point finds nothing (0).
TEST_F(Input, HitTestModesAndEdges) {
  struct Case {
    std::uint8_t parent_mode, child_mode;
    Vec2 point;
    int expect;  // 0 none, 1 parent, 2 child
  } cases[] = {
      {kHitStops, kHitStops, {0, 0}, 2},
      {kHitStops, kHitStops, {0.5f, 0.5f}, 2},  // exactly on the child's corner
      {kHitStops, kHitStops, {0.9f, 0.9f}, 1},
      {kHitStops, kHitChildrenOnly, {0, 0}, 1},
      {0, kHitChildrenOnly, {0, 0}, 0},
      {kHitStopsWhenHandled, kHitStops, {0.9f, 0}, 1},
      {kHitStops, kHitStops, {NAN, 0}, 0},
  };
  // Rectangles are given as centre and size, so the parent covers -1 to 1 and the child -0.5 to
  // 0.5 on both axes. The point {0.5, 0.5} therefore still counts as the child's, while {0.9, 0.9}
  // lies on the parent alone. A NaN coordinate must hit neither.
  for (const Case& k : cases) {
    Controller ctl(kMetrics);
    LayoutParams pp = params(), cp = params();
    pp.hit_mode = k.parent_mode;
    cp.hit_mode = k.child_mode;
    auto parent =
        controller_insert_widget(ctl, std::nullopt, rect(0, 0, 2, 2), pp, std::make_unique<TestWidget>());
    auto child = controller_insert_widget(ctl, parent, rect(0, 0, 1, 1), cp, std::make_unique<TestWidget>());
    controller_flush_layout(ctl);
    const auto hit = controller_hit_test(ctl, parent, k.point);
    // The value -1 stands for an id that is neither widget; no row expects it, so such a result
    // fails instead of passing for a miss.
    const int got = !hit ? 0 : (*hit == parent ? 1 : (*hit == child ? 2 : -1));
    EXPECT_EQ(got, k.expect) << int(k.parent_mode) << "/" << int(k.child_mode) << " at " << k.point.x;
  }
}

TEST_F(Input, ClippingParentsHideChildrenOutsideTheirClip) {
  LayoutParams p = params();
  p.clip = true;
  auto w = std::make_unique<TestWidget>();
  w->clips = true;
  auto parent = controller_insert_widget(c, std::nullopt, rect(0, 0, 1, 1), p, std::move(w));
  // The child covers x from 0 to 1 and the parent -0.5 to 0.5, so they overlap from 0 to 0.5. The
  // point 0.25 is in both, while 0.75 is in the child alone and must not be found through the
  // clipping parent.
  auto child = add(parent, rect(0.5f, 0, 1, 0.5f), "child").first;
  settle();
  EXPECT_EQ(controller_hit_test(c, parent, {0.25f, 0}), child);
  EXPECT_EQ(controller_hit_test(c, parent, {0.75f, 0}), std::nullopt);  // outside the parent altogether
  // The search starts at the child here, so the clip of its parent does not count and the same
  // point is a hit.
  EXPECT_EQ(controller_hit_test(c, child, {0.75f, 0}), child);
}

// Mount order matters: the root added last lies in front and is offered the press first. It counts
// the offer but does not take it, and its mode then lets the press go on to the root behind, which
// becomes the pressed widget.
TEST_F(Input, PressFallsThroughOnlyForMode3) {
  auto back = add(std::nullopt, rect(0, 0, 2, 2), "back").first;
  auto [front, fw] = add(std::nullopt, rect(0, 0, 1, 1), "front", kHitStopsWhenHandled);
  auto bw = static_cast<TestWidget*>(c.widget(back));
  bw->take_press = true;
  settle();
  EXPECT_TRUE(controller_dispatch_pointer_down(c, {0, 0}, 0));
  EXPECT_EQ(fw->press_count, 1);
  EXPECT_EQ(c.pressed, back);
  EXPECT_EQ(c.pressed_button, 0);
  (void)front;
}

// With the default mode a widget in front stops input even when it takes none of it. The tap is
// still offered to the backdrop, hence its activate count of 1, and since it accepts no focus the
// focus held underneath is dropped.
TEST_F(Input, BackdropStopsPressAndTapAndClearsFocus) {
  auto [under, uw] = add(std::nullopt, rect(0, 0, 2, 2), "under");
  uw->take_press = uw->take_activate = true;
  uw->focusable = true;
  auto [backdrop, bw] = add(std::nullopt, rect(0, 0, 2, 2), "backdrop");
  settle();
  // Written straight into the controller, because a tap could not reach the covered widget to
  // focus it.
  c.focused = under;
  EXPECT_FALSE(controller_dispatch_pointer_down(c, {0, 0}, 0));
  EXPECT_EQ(uw->press_count, 0);
  EXPECT_FALSE(controller_dispatch_tap_at_point(c, {0, 0}));
  EXPECT_EQ(uw->activate_count, 0);
  EXPECT_EQ(bw->activate_count, 1);
  EXPECT_FALSE(c.focused);
  (void)backdrop;
}

TEST_F(Input, TapFocusesOrClearsFocus) {
  auto root = add(std::nullopt, rect(0, 0, 2, 2), "root", kHitChildrenOnly).first;
  auto [a, aw] = add(root, rect(-0.5f, 0, 0.5f, 0.5f), "a");
  auto [b, bw] = add(root, rect(0.5f, 0, 0.5f, 0.5f), "b");
  aw->take_activate = aw->focusable = aw->focus_activate = true;
  bw->take_activate = true;
  settle();
  // `a` covers x from -0.75 to -0.25 and accepts focus, so the tap both activates and focuses it.
  // The second tap goes to `b`, which does not accept focus; it is activated all the same, and `a`
  // is told of its loss, which gives the calls true, then false.
  EXPECT_TRUE(controller_dispatch_tap_at_point(c, {-0.5f, 0}));
  EXPECT_EQ(c.focused, a);
  EXPECT_TRUE(controller_dispatch_tap_at_point(c, {0.5f, 0}));
  EXPECT_FALSE(c.focused);
  EXPECT_EQ(aw->focus_calls, (std::vector<bool>{true, false}));
  EXPECT_FLOAT_EQ(bw->activate_points.back().x, 0.0f);  // local point
  (void)b;
}

// A left press on `a` or `b` (side by side on a background that takes no
// hits), the pointer's path, then the release and its tap: only the widget
// the press went to is activated, and only when released over the part it
// pressed. Each case runs with a widget that takes the press and with one
// that leaves it (the press is then only offered to it).
TEST_F(Input, AReleaseTapsOnlyTheWidgetThePressWentTo) {
  // The fields are a name, the press point, the moves, the release point and the expected
  // activations of `a` and `b`. Both widgets reach 0.25 from their centres, so y = 0.8 is
  // background.
  const PressSlideCase cases[] = {
      {"press and release on a", {-0.5f, 0}, {}, {-0.45f, 0.1f}, 1, 0},
      {"press a, slide to b", {-0.5f, 0}, {{0, 0}, {0.5f, 0}}, {0.5f, 0}, 0, 0},
      {"press a, out and back into a", {-0.5f, 0}, {{0.5f, 0}, {-0.5f, 0.2f}}, {-0.5f, 0.2f}, 1, 0},
      {"press a, release on the background", {-0.5f, 0}, {{0, 0.8f}}, {0, 0.8f}, 0, 0},
      {"press the background, release on b", {0, 0.8f}, {{0.5f, 0}}, {0.5f, 0}, 0, 0},
      {"press b, release on a", {0.5f, 0}, {{-0.5f, 0}}, {-0.5f, 0}, 0, 0},
      {"a's other half", {-0.6f, 0}, {{-0.4f, 0}}, {-0.4f, 0}, 0, 0},
      {"a's same half after a visit to the other", {-0.6f, 0}, {{-0.4f, 0}, {-0.7f, 0}}, {-0.7f, 0}, 1, 0},
  };
  for (const bool takes_press : {true, false}) {
    for (const PressSlideCase& k : cases) {
      // A new controller for each of the 16 runs keeps a leftover press, focus or counter from
      // deciding the next case.
      Controller ctl(kMetrics);
      LayoutParams bg = params();
      bg.hit_mode = kHitChildrenOnly;
      auto root =
          controller_insert_widget(ctl, std::nullopt, rect(0, 0, 2, 2), bg, std::make_unique<TestWidget>());
      auto [a, aw] = mount(ctl, root, rect(-0.5f, 0, 0.5f, 0.5f), std::make_unique<TestWidget>("a"));
      auto [b, bw] = mount(ctl, root, rect(0.5f, 0, 0.5f, 0.5f), std::make_unique<TestWidget>("b"));
      for (TestWidget* w : {aw, bw}) {
        w->take_press = takes_press;
        w->take_activate = true;
        w->takes_release = false;  // as a button: the release itself is no click
      }
      // The halves meet at the centre of `a`, x = -0.5. A press at -0.6 and a release at -0.4 fall
      // in different halves and tap nothing, though both are on `a`; ending at -0.7 is back in the
      // pressed half and does tap.
      aw->split_halves = true;
      // Something else holds the focus: a release that taps nothing keeps it.
      auto [f, fw] = mount(ctl, root, rect(0, -0.8f, 0.2f, 0.2f), std::make_unique<TestWidget>("f"));
      fw->focusable = true;
      controller_scene_compose(ctl);
      ASSERT_TRUE(controller_focus_widget(ctl, f));
      const std::string what = std::string(k.name) + (takes_press ? " (taken)" : " (offered)");
      controller_dispatch_pointer_down(ctl, k.press, 0);
      for (Vec2 p : k.path) controller_dispatch_pointer_move(ctl, p);
      // The release goes out before the tap, and the two are separate calls. It returns false
      // since neither widget takes it, which leaves the press available for the tap.
      EXPECT_FALSE(controller_dispatch_mouse_up(ctl, k.release, 0)) << what;
      EXPECT_EQ(controller_dispatch_release_tap(ctl, k.release), k.first + k.second > 0) << what;
      EXPECT_EQ(aw->activate_count, k.first) << what;
      EXPECT_EQ(bw->activate_count, k.second) << what;
      // Focus is compared just in the cases without a tap: `a` and `b` accept no focus, so a tap
      // on either would clear it.
      if (k.first + k.second == 0) {
        EXPECT_EQ(ctl.focused, f) << what;
      }
      // The widget that took the press got its release wherever it ended.
      const int releases = aw->release_count + bw->release_count;
      // The presses on `a` and `b` are at y = 0 and the background press is at 0.8, so y == 0
      // picks out the cases where a widget was pressed. A widget that was merely offered the press
      // gets no release, even if it is then tapped.
      EXPECT_EQ(releases, takes_press && k.press.y == 0 ? 1 : 0) << what;
      // The press is spent: a second release taps nothing.
      EXPECT_FALSE(controller_dispatch_release_tap(ctl, k.release)) << what;
      (void)a, (void)b;
    }
  }
}

// A press whose release never becomes a tap: taken by the widget's own
// release, cancelled, handed to a scroll, or never made.
TEST_F(Input, AReleaseAfterATakenCancelledOrMissingPressTapsNothing) {
  auto [a, aw] = add(std::nullopt, rect(0, 0, 1, 1), "a");
  aw->take_press = aw->take_activate = true;
  settle();
  // The refusals below leave activate_count at 0, so the one real tap further down must bring it
  // to exactly 1.
  EXPECT_FALSE(controller_dispatch_release_tap(c, {0, 0}));  // no press at all
  controller_dispatch_pointer_down(c, {0, 0}, 0);
  EXPECT_TRUE(controller_dispatch_mouse_up(c, {0, 0}, 0));  // the release takes it
  EXPECT_FALSE(controller_dispatch_release_tap(c, {0, 0}));
  controller_dispatch_pointer_down(c, {0, 0}, 0);
  EXPECT_TRUE(controller_cancel_press(c));  // the pointer left the window
  EXPECT_FALSE(controller_dispatch_release_tap(c, {0, 0}));
  // The middle button neither makes nor spends a tap.
  aw->takes_release = false;
  // The left press is followed by a middle press and release on the same widget, with no left
  // release dispatched. The tap must still find the left press waiting.
  controller_dispatch_pointer_down(c, {0, 0}, 0);
  controller_dispatch_pointer_down(c, {0, 0}, 1);
  controller_dispatch_mouse_up(c, {0, 0}, 1);
  EXPECT_TRUE(controller_dispatch_release_tap(c, {0, 0}));
  EXPECT_EQ(aw->activate_count, 1);
  // A touch release the widget takes is no tap either.
  aw->takes_touch_release = true;
  controller_dispatch_pointer_down(c, {0, 0}, 0);
  EXPECT_TRUE(controller_dispatch_touch_up(c, {0, 0}));
  EXPECT_FALSE(controller_dispatch_release_tap(c, {0, 0}));
  EXPECT_EQ(aw->activate_count, 1);
  (void)a;
}

// Adds a list that covers the whole area and a button inside it that takes presses, so a drag on
// the button can be claimed by either. Tests choose the outcome through the button's yield flags.
struct DragList : Input {
  WidgetId list = 0, button = 0;
  TestScrollList* lw = nullptr;
  TestWidget* bw = nullptr;
  void SetUp() override {
    std::tie(list, lw) = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<TestScrollList>());
    std::tie(button, bw) = add(list, rect(0, 0, 1, 0.5f), "button");
    bw->take_press = true;
    settle();
  }
  // Turns logical pixels into the controller's coordinates, where 1024 pixels span the range -1 to
  // 1: px(8) is 16 / 1024 = 0.015625.
  static float px(float logical) { return 2.0f * logical / 1024; }
};

TEST_F(DragList, DragHandsThePressToScrolling) {
  bw->yields_scroll = true;
  ASSERT_TRUE(controller_dispatch_pointer_down(c, {0, 0}, 0));
  EXPECT_EQ(c.pointer_scroll.state, kScrollArmed);
  // Distances count from the press. Seven pixels stay a move for the button; at eight the gesture
  // turns into a scroll, the button's press is cancelled once and `pressed` is emptied.
  EXPECT_TRUE(controller_dispatch_pointer_move(c, {0, px(7)}));  // below the threshold: to the button
  EXPECT_EQ(bw->press_moves.size(), 1u);
  EXPECT_EQ(lw->drag_count, 0);
  EXPECT_TRUE(controller_dispatch_pointer_move(c, {0, px(8)}));
  EXPECT_EQ(c.pointer_scroll.state, kScrollScrolling);
  EXPECT_EQ(bw->cancel_count, 1);
  EXPECT_FALSE(c.pressed);
  EXPECT_FLOAT_EQ(lw->offset, px(8));  // the movement since the press
  EXPECT_EQ(lw->stop_count, 1);
  // The list ends at px(10), the whole distance from the press, not at px(8) + px(10): movement
  // already scrolled must not be counted twice.
  controller_dispatch_pointer_move(c, {0, px(10)});
  EXPECT_FLOAT_EQ(lw->offset, px(10));
  // The release belongs to the gesture: no release for the button.
  EXPECT_TRUE(controller_dispatch_mouse_up(c, {0, px(10)}, 0));
  EXPECT_EQ(bw->release_count, 0);
  EXPECT_EQ(lw->gesture_ends, std::vector<bool>{false});
}

TEST_F(DragList, ADragScrollLeavesNoTapAndATouchOnAYieldingRowStillTaps) {
  bw->yields_scroll = true;
  bw->take_activate = true;
  controller_dispatch_pointer_down(c, {0, 0}, 0);
  controller_dispatch_pointer_move(c, {0, px(8)});
  ASSERT_EQ(c.pointer_scroll.state, kScrollScrolling);
  // The release is back on the button, where an ordinary press would tap. Having become a scroll,
  // the gesture has used the press up, and returning to the start does not restore it.
  EXPECT_TRUE(controller_dispatch_mouse_up(c, {0, 0}, 0));
  EXPECT_FALSE(controller_dispatch_release_tap(c, {0, 0}));
  EXPECT_EQ(bw->activate_count, 0);
  // A finger on a row that gives up its press as the touch begins: the row
  // loses its pressed look, and the lift still taps it, but only over it.
  bw->yields_touch = true;
  bw->takes_touch_release = false;
  // The button reaches 0.25 above and below its centre, so a lift at y = 0.6 is off it.
  // Activations are compared with the count before the round, because the counter keeps growing.
  for (const auto& [release, taps] : {std::pair{Vec2{0, 0}, 1}, std::pair{Vec2{0, 0.6f}, 0}}) {
    const int before = bw->activate_count;
    controller_dispatch_pointer_down(c, {0, 0}, 0);
    controller_begin_touch_scroll(c, {0, 0}, false);
    EXPECT_FALSE(c.pressed);
    EXPECT_FALSE(controller_dispatch_touch_up(c, release));
    EXPECT_EQ(controller_dispatch_release_tap(c, release), taps == 1);
    EXPECT_EQ(bw->activate_count - before, taps) << release.y;
    // Ends the touch gesture before the next round begins another one on the same controller.
    controller_end_touch_scroll(c, false);
  }
}

TEST_F(DragList, AWidgetThatKeepsTheDragKeepsTheMoves) {
  ASSERT_TRUE(controller_dispatch_pointer_down(c, {0, 0}, 0));
  // Nine pixels are past the threshold, but without yields_scroll the button keeps its press. The
  // scroll state falls back to idle instead of staying armed, so the much longer move that follows
  // goes to the button too.
  controller_dispatch_pointer_move(c, {0, px(9)});
  EXPECT_EQ(c.pointer_scroll.state, kScrollIdle);
  EXPECT_EQ(c.pressed, button);
  controller_dispatch_pointer_move(c, {0, px(30)});
  EXPECT_EQ(bw->press_moves.size(), 2u);
  EXPECT_EQ(lw->drag_count, 0);
  EXPECT_FALSE(controller_end_pointer_scroll(c, true));  // idle: nothing to end
  EXPECT_TRUE(lw->gesture_ends.empty());
}

TEST_F(DragList, MiddleButtonArmsNothingAndReleasesWithItsButton) {
  // The press itself is taken and remembered with its button number; just the drag scrolling stays
  // unarmed. The release must name the same button, after which none is recorded.
  ASSERT_TRUE(controller_dispatch_pointer_down(c, {0, 0}, 1));
  EXPECT_EQ(c.pointer_scroll.state, kScrollIdle);
  EXPECT_EQ(c.pressed_button, 1);
  EXPECT_TRUE(controller_dispatch_mouse_up(c, {0, 0}, 1));
  EXPECT_EQ(bw->release_buttons, std::vector<std::uint8_t>{1});
  EXPECT_EQ(c.pressed_button, kNoButton);
}

TEST_F(DragList, TouchThatStoppedAMovingListCancelsThePress) {
  // Marks the list as the last one scrolled. Together with the `true` passed below, this makes the
  // touch count as one that stopped moving content.
  c.last_scrolled = list;
  controller_dispatch_pointer_down(c, {0, 0}, 0);
  controller_begin_touch_scroll(c, {0, 0}, true);
  EXPECT_EQ(c.touch_scroll, list);
  EXPECT_TRUE(c.touch_stopped_scroll);
  // The button keeps its press (it does not give way to a zero drag) ...
  EXPECT_EQ(c.pressed, button);
  // ... but the release is not delivered: the touch only stopped the list.
  EXPECT_TRUE(controller_dispatch_touch_up(c, {0, 0}));
  EXPECT_FALSE(c.touch_stopped_scroll);
  EXPECT_FALSE(c.pressed);
  EXPECT_EQ(bw->cancel_count, 1);
  EXPECT_EQ(bw->release_count, 0);
  // Lifting the finger settles the press but leaves the touch scroll open, so ending it is a
  // separate call that still finds something to end.
  EXPECT_TRUE(controller_end_touch_scroll(c, false));
}

TEST_F(Input, HoverMovesBetweenWidgets) {
  auto root = add(std::nullopt, rect(0, 0, 2, 2), "root", kHitChildrenOnly).first;
  auto [a, aw] = add(root, rect(-0.5f, 0, 0.5f, 0.5f), "a");
  auto [b, bw] = add(root, rect(0.5f, 0, 0.5f, 0.5f), "b");
  settle();
  EXPECT_TRUE(controller_dispatch_pointer_move(c, {-0.5f, 0}));
  EXPECT_EQ(c.hovered, a);
  // Clears the dirty flags set by the first hover, and the log is emptied after it, so the checks
  // below see the effects of the second move alone.
  settle();
  log.clear();
  EXPECT_TRUE(controller_dispatch_pointer_move(c, {0.5f, 0}));
  // The order is fixed: the old widget loses its hover before the new one gains it. Both then need
  // redrawing.
  EXPECT_EQ(log, (CallLog{"clear_hover:a", "hover:b"}));
  EXPECT_TRUE(c.node(a)->scene_dirty && c.node(b)->scene_dirty);
  EXPECT_TRUE(controller_dispatch_pointer_move(c, {0, 0.9f}));  // over nothing
  EXPECT_FALSE(c.hovered);
  EXPECT_EQ(bw->clear_hover_count, 1);
  (void)aw;
}

TEST_F(Input, DeactivationCancelsEverything) {
  auto [a, aw] = add(std::nullopt, rect(0, 0, 2, 2), "a");
  aw->take_press = true;
  aw->window_focus_changes = true;
  settle();
  controller_dispatch_pointer_down(c, {0, 0}, 0);
  // The press alone is dispatched, so the hover is set by hand to give the deactivation both kinds
  // of state to clear.
  c.hovered = a;
  EXPECT_TRUE(controller_set_window_active(c, false));
  EXPECT_FALSE(c.pressed);
  EXPECT_FALSE(c.hovered);
  EXPECT_EQ(aw->cancel_count, 1);
  EXPECT_EQ(aw->window_focus_calls, std::vector<bool>{false});
  // The window is already inactive, so nothing changes and the widget gets no second notice.
  EXPECT_FALSE(controller_set_window_active(c, false));
  // A key re-activates the window first.
  controller_dispatch_key(c, kKeyEnter, true, false);
  EXPECT_TRUE(c.window_active);
  EXPECT_EQ(aw->window_focus_calls, (std::vector<bool>{false, true}));
}

TEST_F(Input, LongPressAndSecondaryPress) {
  auto [a, aw] = add(std::nullopt, rect(0, 0, 2, 2), "a");
  settle();
  EXPECT_FALSE(controller_dispatch_long_press(c, {0, 0}));
  aw->takes_long = true;
  aw->focusable = true;
  EXPECT_TRUE(controller_dispatch_long_press(c, {0, 0}));
  EXPECT_EQ(aw->long_press_count, 1);
  EXPECT_EQ(c.focused, a);
  EXPECT_FALSE(controller_focus_at_point(c, {0, 0}));
  // The focus is still on `a` from the long press. The widget now takes the secondary press but
  // refuses focus, so the call succeeds and the old focus goes.
  aw->take_secondary = true;
  aw->focusable = false;
  EXPECT_TRUE(controller_focus_at_point(c, {0, 0}));
  EXPECT_FALSE(c.focused);  // taken by a widget that takes no focus
}

// Naming the widget by id does not skip the bounds check. The frame covers 0.25 to 0.75 on both
// axes, so {0, 0} is refused before the widget sees a press, and x = 0.6 reaches it as 0.6 - 0.5 =
// 0.1. An unknown id is refused as well.
TEST_F(Input, TargetStepsCheckTheFrame) {
  auto [a, aw] = add(std::nullopt, rect(0.5f, 0.5f, 0.5f, 0.5f), "a");
  aw->take_press = aw->take_activate = aw->take_secondary = true;
  settle();
  EXPECT_FALSE(controller_press_widget(c, a, {0, 0}, 0));  // outside the frame
  EXPECT_EQ(aw->press_count, 0);
  EXPECT_TRUE(controller_press_widget(c, a, {0.5f, 0.5f}, 0));
  EXPECT_EQ(c.pressed, a);
  EXPECT_TRUE(controller_activate_widget_at(c, a, {0.6f, 0.5f}));
  EXPECT_FLOAT_EQ(aw->activate_points.back().x, 0.1f);
  EXPECT_TRUE(controller_secondary_press_widget(c, a, {0.5f, 0.5f}));
  EXPECT_FALSE(controller_activate_widget_at(c, 999, {0, 0}));
}

TEST_F(Input, FocusRules) {
  auto root = add(std::nullopt, rect(0, 0, 2, 2), "root").first;
  auto [a, aw] = add(root, rect(0, 0, 1, 1), "a");
  auto [b, bw] = add(root, rect(0, 0, 1, 1), "b");
  settle();
  EXPECT_FALSE(controller_focus_widget(c, a));  // does not accept focus
  aw->focusable = bw->focusable = true;
  EXPECT_TRUE(controller_focus_widget(c, a));
  EXPECT_TRUE(controller_focus_widget(c, a));  // again: set_focused(true) once more
  EXPECT_EQ(aw->focus_calls, (std::vector<bool>{true, true}));
  // From here both widgets report no change when their focus is set. The return value and the
  // dirty flag follow that report, whereas `focused` moves regardless, so a false result does not
  // mean that the focus stayed put.
  bw->focus_changes = false;
  aw->focus_changes = false;
  settle();
  EXPECT_FALSE(controller_focus_widget(c, b));  // no change reported, but the focus moved
  EXPECT_EQ(c.focused, b);
  EXPECT_FALSE(c.node(a)->scene_dirty);
  EXPECT_EQ(aw->scroll_into_view_count + bw->scroll_into_view_count, 0);
  bw->focus_changes = true;
  EXPECT_TRUE(controller_set_focused(c, b, false));
  EXPECT_FALSE(c.focused);
  EXPECT_FALSE(controller_clear_focus(c));
}

TEST_F(Input, KeyCommandFallbacks) {
  auto [a, aw] = add(std::nullopt, rect(0, 0, 2, 2), "a");
  settle();
  EXPECT_FALSE(controller_dispatch_key_command(c, kKeyEnter));  // nothing focused
  // Set directly, since this widget does not accept focus; the key fallbacks go by the focused id
  // alone.
  c.focused = a;
  aw->take_activate = true;
  EXPECT_TRUE(controller_dispatch_key_command(c, kKeyEnter));  // Enter activates at the centre
  EXPECT_EQ(aw->activate_points.back(), (Vec2{0, 0}));
  EXPECT_TRUE(controller_dispatch_key_command(c, kKeySpace));  // no text input: activation
  EXPECT_EQ(aw->activate_count, 2);
  // Space is tried as text before it falls back to activation, so once the widget takes text the
  // activate count stays at 2. Escape has no such fallback and returns false.
  aw->takes_text = true;
  EXPECT_TRUE(controller_dispatch_key_command(c, kKeySpace));  // taken as the text " "
  EXPECT_EQ(aw->inserted, std::vector<std::string>{" "});
  EXPECT_EQ(aw->activate_count, 2);
  EXPECT_FALSE(controller_dispatch_key_command(c, kKeyEscape));
  aw->takes_key_command = true;
  EXPECT_TRUE(controller_dispatch_key_command(c, kKeyCopy));
  EXPECT_EQ(aw->key_commands.back(), kKeyCopy);
}

TEST_F(Input, TextAndPreeditGoToTheFocusedWidget) {
  auto [a, aw] = add(std::nullopt, rect(0.5f, 0.5f, 1, 1), "a");
  aw->takes_text = true;
  aw->accepts_text = true;
  // Given relative to the widget's centre. The widget is centred at x = 0.5, so the controller
  // must report 0.5 + 0.125 = 0.625.
  aw->ime_area = rect(0.125f, 0, 0.01f, 0.05f);
  settle();
  EXPECT_FALSE(controller_focused_accepts_text(c));
  EXPECT_FALSE(controller_dispatch_text(c, "x"));
  c.focused = a;
  EXPECT_TRUE(controller_focused_accepts_text(c));
  EXPECT_TRUE(controller_dispatch_text(c, "héllo"));
  EXPECT_TRUE(controller_dispatch_preedit(c, "ka", std::array<std::uint32_t, 2>{0, 2}));
  EXPECT_EQ(aw->inserted, (std::vector<std::string>{"héllo", "preedit:ka"}));
  const auto area = controller_focused_ime_area(c);
  ASSERT_TRUE(area);
  EXPECT_FLOAT_EQ(area->center.x, 0.625f);  // moved by the window frame centre
  controller_remove_widget(c, a);
  EXPECT_FALSE(controller_dispatch_text(c, "y"));
  // Restores the id of the removed widget by hand. The key dispatch must notice that no such
  // widget exists, clear the focus and report the key as not taken.
  c.focused = a;  // a stale id is dropped by the next input
  EXPECT_FALSE(controller_dispatch_key(c, kKeyLeft, true, false));
  EXPECT_FALSE(c.focused);
}

TEST_F(Input, FocusScrollsIntoViewOnlyWithAnInset) {
  auto [root, rw] = add(std::nullopt, rect(0, 0, 2, 2), "root");
  auto [a, aw] = add(root, rect(0, 0, 1, 1), "a");
  aw->focusable = true;
  aw->ime_area = rect(0, 0, 0.1f, 0.1f);
  rw->scroll_into_view_changes = true;
  settle();
  controller_focus_widget(c, a);
  EXPECT_EQ(rw->scroll_into_view_count, 0);
  // Drops the focus so that the second call focuses `a` afresh, this time with an inset set. The
  // request then goes to the ancestor, and since that reports a change its layout is marked dirty.
  controller_clear_focus(c);
  c.viewport_inset = 40;
  controller_focus_widget(c, a);
  EXPECT_EQ(rw->scroll_into_view_count, 1);
  EXPECT_TRUE(c.node(root)->layout_dirty);
}

}  // namespace
}  // namespace daxo::quorrel_controller
