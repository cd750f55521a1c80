#include <gtest/gtest.h>

#include <cmath>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/tab_view/tab_view.hpp"

namespace daxo::quorrel_widgets::quorrel_tab_view {
namespace {

using namespace quorrel_controller;
using namespace quorrel_controller::testing;

constexpr float kPx = 2.0f / 1024.0f;

struct TabFixture {
  ManualClock clock;
  Controller c{kMetrics};
  WidgetId root = 0, view = 0;
  QuorrelTabView* tv = nullptr;
  std::vector<WidgetId> pages;
  LayoutRect frame{{0.2f, -0.1f}, {0.8f, 1.0f}};
  explicit TabFixture(std::size_t n) {
    root = mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<TestWidget>("root")).first;
    auto t = std::make_unique<QuorrelTabView>(clock.clock());
    for (std::size_t i = 0; i < n; ++i) t->with_tab("Tab " + std::to_string(i));
    t->bar_height = 40;
    t->slide_duration = 200'000'000;
    auto m = mount(c, root, frame, std::move(t));
    view = m.first;
    tv = m.second;
    for (std::size_t i = 0; i < n; ++i) {
      pages.push_back(mount(c, view, {{0, 0}, {0.1f, 0.1f}}, std::make_unique<TestWidget>("page")).first);
      (*tv->pages.borrow_mut())[i] = pages.back();
    }
    controller_flush_layout(c);
  }
  Vec2 tab_point(std::size_t i) const {
    const float slot = frame.size.x / static_cast<float>(tv->tabs.size());
    return {frame.center.x - frame.size.x / 2 + slot * (static_cast<float>(i) + 0.5f),
            frame.center.y + frame.size.y / 2 - 20 * kPx};
  }
  bool tap(Vec2 p) { return controller_activate_widget_at(c, view, p); }
  LayoutRect page(std::size_t i) { return *controller_widget_frame(c, pages[i]); }
  void relayout() {
    controller_mark_layout_dirty(c, view);
    controller_flush_layout(c);
  }
  float content_cx() const { return frame.center.x; }
};

TEST(TabView, SlideBetweenPagesOnTheInjectedClock) {
  TabFixture f(3);
  std::vector<std::size_t> changes;
  f.tv->on_change = TabChangeCell([&](std::size_t i) {
    changes.push_back(i);
    EXPECT_EQ(f.tv->state.borrow()->current, i);  // the state is free in the callback
  });
  const float W = f.frame.size.x, ch = f.frame.size.y - 40 * kPx;
  EXPECT_NEAR(f.page(0).center.x, f.content_cx(), 1e-6f);
  EXPECT_NEAR(f.page(0).size.y, ch, 1e-6f);
  ASSERT_TRUE(f.tap(f.tab_point(2)));
  EXPECT_EQ(changes, std::vector<std::size_t>{2});
  EXPECT_TRUE(f.tv->take_layout_request());
  EXPECT_TRUE(f.tv->animation_needs_layout());
  // Deadlines on the 120 Hz grid from the start.
  const Instant start = f.clock.now();
  f.clock.advance_nanos(5'000'000);
  EXPECT_EQ(*f.tv->next_repaint_deadline(), instant_add_nanos(start, 8'333'333));
  f.clock.advance_nanos(95'000'000);  // half the duration: m = 0.875
  EXPECT_NEAR(f.tv->progress(f.clock.now()).first, 0.875f, 1e-6f);
  f.relayout();
  EXPECT_NEAR(f.page(0).center.x, f.content_cx() - 0.875f * W, 1e-5f);
  EXPECT_NEAR(f.page(2).center.x, f.content_cx() + 0.125f * W, 1e-5f);
  for (int i : {0, 2}) {
    EXPECT_NEAR(f.page(i).size.x, W, 1e-7f);  // exactly the content size: frames only move
    EXPECT_NEAR(f.page(i).size.y, ch, 1e-7f);
  }
  // A tap during the switch starts a new one from the old origin.
  ASSERT_TRUE(f.tap(f.tab_point(1)));
  EXPECT_EQ(f.tv->state.borrow()->from, 0u);
  EXPECT_EQ(f.tv->state.borrow()->to, 1u);
  f.clock.advance_nanos(200'000'000);
  EXPECT_EQ(*f.tv->next_repaint_deadline(), f.clock.now());  // over: now
  f.relayout();
  EXPECT_FALSE(f.tv->is_animating());
  EXPECT_FALSE(f.tv->next_repaint_deadline());
  EXPECT_NEAR(f.page(1).center.x, f.content_cx(), 1e-6f);
}

TEST(TabView, TapsThatChangeNothingAndSwitchesWithoutAnimation) {
  TabFixture f(3);
  f.tv->tabs[1].enabled = false;
  const Vec2 below{f.tab_point(0).x, f.tab_point(0).y - 40 * kPx};
  const Vec2 outside{f.frame.center.x + f.frame.size.x, f.tab_point(0).y};
  for (Vec2 p : {f.tab_point(1), below, outside}) {
    EXPECT_FALSE(f.tv->on_activate({p.x - f.frame.center.x, p.y - f.frame.center.y}, {{0, 0}, f.frame.size}, kMetrics));
  }
  EXPECT_FALSE(f.tv->is_animating());
  EXPECT_TRUE(f.tap(f.tab_point(0)));  // the current tab: handled, nothing changes
  EXPECT_FALSE(f.tv->is_animating());
  f.tv->animate = false;
  ASSERT_TRUE(f.tap(f.tab_point(2)));
  f.relayout();
  EXPECT_NEAR(f.page(2).center.x, f.content_cx(), 1e-6f);
  // Zero duration: the switch ends at the next layout.
  f.tv->animate = true;
  f.tv->slide_duration = 0;
  ASSERT_TRUE(f.tap(f.tab_point(0)));
  f.relayout();
  EXPECT_FALSE(f.tv->is_animating());
  EXPECT_NEAR(f.page(0).center.x, f.content_cx(), 1e-6f);
  // Pages beside the current one stand one pixel apart.
  f.tv->pages_beside = true;
  f.relayout();
  EXPECT_NEAR(f.page(2).center.x, f.content_cx() + 2 * (f.frame.size.x + kPx), 1e-5f);
}

// A strip that takes the keyboard focus switches with Left, Right, Home and
// End, stepping over disabled tabs and wrapping; a strip that does not take
// it, and other keys, leave the tabs alone.
TEST(TabView, KeysSwitchTabsOfAStripThatTakesTheFocus) {
  TabFixture f(4);
  f.tv->animate = false;
  f.tv->tabs[2].enabled = false;
  std::vector<std::size_t> changes;
  f.tv->on_change = TabChangeCell([&](std::size_t i) { changes.push_back(i); });
  EXPECT_FALSE(f.tv->accepts_focus());
  EXPECT_FALSE(f.tv->on_key_command(kKeyRight));
  f.tv->keyboard_focus = true;
  EXPECT_TRUE(f.tv->accepts_focus());
  ASSERT_TRUE(controller_focus_widget(f.c, f.view));
  struct Step {
    std::uint8_t key;
    std::size_t current;
  };
  const Step steps[] = {{kKeyRight, 1}, {kKeyRight, 3}, {kKeyRight, 0}, {kKeyLeft, 3},
                        {kKeyHome, 0},  {kKeyEnd, 3},   {kKeyLeft, 1}};
  for (const Step& s : steps) {
    EXPECT_TRUE(controller_dispatch_key_command(f.c, s.key)) << int(s.key);
    EXPECT_EQ(f.tv->state.borrow()->current, s.current) << int(s.key);
  }
  EXPECT_EQ(changes, (std::vector<std::size_t>{1, 3, 0, 3, 0, 3, 1}));
  f.relayout();
  EXPECT_NEAR(f.page(1).center.x, f.content_cx(), 1e-6f);
  EXPECT_FALSE(f.tv->on_key_command(kKeyUp));
  EXPECT_FALSE(f.tv->on_key_command(kKeyEnter));
  EXPECT_EQ(f.tv->state.borrow()->current, 1u);
  // The focused strip rings its current tab.
  const std::size_t focused_rects = f.tv->paint({{0, 0}, f.frame.size}, kMetrics).rects.size();
  controller_clear_focus(f.c);
  EXPECT_EQ(f.tv->paint({{0, 0}, f.frame.size}, kMetrics).rects.size() + 1, focused_rects);
}

// A click or a tap switches to the tab it pressed, and only when released
// on it: released on another tab or below the strip, nothing changes.
TEST(TabView, ATabSwitchesOnlyWhenReleasedOnTheTabItPressed) {
  struct Case {
    std::size_t press;
    int release;  // a tab, or -1 for the page below the strip
    std::size_t current;
  } cases[] = {{2, 2, 2}, {2, 1, 0}, {1, 2, 0}, {2, -1, 0}};
  for (const PressBy by : {PressBy::Mouse, PressBy::Touch}) {
    for (const Case& k : cases) {
      TabFixture f(3);
      const Vec2 release = k.release >= 0 ? f.tab_point(static_cast<std::size_t>(k.release))
                                          : Vec2{f.tab_point(0).x, f.tab_point(0).y - 60 * kPx};
      press_slide_release(f.c, by, f.tab_point(k.press), {}, release);
      EXPECT_EQ(f.tv->state.borrow()->current, k.current)
          << k.press << " to " << k.release << (by == PressBy::Touch ? " (touch)" : "");
    }
  }
}

TEST(TabView, IndicatorWidthsAndTabsThatCannotBeShown) {
  EXPECT_FLOAT_EQ(QuorrelTabView::indicator_width(100), 64);
  EXPECT_FLOAT_EQ(QuorrelTabView::indicator_width(30), 20);
  EXPECT_FLOAT_EQ(QuorrelTabView::indicator_width(15), 13);
  // All disabled: current resolves to 0, no indicator, no taps.
  QuorrelTabView all;
  all.with_tab("a").with_tab("b");
  all.tabs[0].enabled = all.tabs[1].enabled = false;
  all.indicator_colour = {0, 1, 0, 1};
  all.divider_colour = {1, 0, 0, 1};
  EXPECT_EQ(all.resolve(1), 0u);
  const LayoutRect local{{0, 0}, {1, 1}};
  const auto list = all.paint(local, kMetrics);
  EXPECT_EQ(std::count_if(list.rects.begin(), list.rects.end(), [](const PaintRect& r) { return r.fill[1] == 1; }), 0);
  EXPECT_FALSE(all.on_activate({-0.25f, 0.49f}, local, kMetrics));
  // With no tabs: no labels, no indicator, no taps; the divider stays.
  QuorrelTabView none;
  none.divider_colour = {1, 0, 0, 1};
  const auto empty = none.paint(local, kMetrics);
  EXPECT_TRUE(empty.texts.empty());
  EXPECT_EQ(empty.rects.size(), 1u);
  EXPECT_FALSE(none.on_activate({0, 0.49f}, local, kMetrics));
  EXPECT_EQ(none.cursor_at({0, 0.49f}, local, kMetrics), 0);
  EXPECT_FALSE(none.main_axis_hint({}, kMetrics));
  // The indicator of an enabled current tab: 64 px on a 100 px slot, 1.25 h above the strip.
  QuorrelTabView one;
  one.with_tab("x");
  one.indicator_colour = {0, 1, 0, 1};
  one.indicator_thickness = 2;
  const auto painted = one.paint({{0, 0}, {100 * kPx, 1}}, kMetrics);
  const auto it = std::find_if(painted.rects.begin(), painted.rects.end(), [](const PaintRect& r) { return r.fill[1] == 1; });
  ASSERT_NE(it, painted.rects.end());
  EXPECT_NEAR(it->rect[2], 64 * kPx, 1e-6f);
  EXPECT_NEAR(it->rect[1], 0.5f - 40 * kPx + 2.5f * kPx, 1e-6f);
}

// Measured at a width, the tab view is its strip plus the current page,
// or its tallest enabled page when asked to be: then a switch leaves the
// height alone, and a disabled page's height counts for nothing.
TEST(TabView, MeasuredByTheCurrentPageOrTheTallestEnabledOne) {
  TabFixture f(3);
  const std::vector<std::optional<float>> heights{100.0f, 250.0f, 400.0f};
  for (std::size_t i = 0; i < 3; ++i) static_cast<TestWidget*>(f.c.widget(f.pages[i]))->content_height = heights[i];
  f.tv->tabs[2].enabled = false;
  const auto measure = [&] {
    controller_mark_layout_dirty(f.c, f.view);  // a new pass: no measurement kept
    controller_flush_layout(f.c);
    VisitingSet visiting;
    return measure_widget_content_height(f.c, f.view, visiting, 300.0f).value_or(-1.0f);
  };
  EXPECT_NEAR(measure(), 140.0f, 0.01f);
  ASSERT_TRUE(f.tap(f.tab_point(1)));
  EXPECT_NEAR(measure(), 290.0f, 0.01f);
  f.tv->measure_tallest_page = true;
  EXPECT_NEAR(measure(), 290.0f, 0.01f);
  ASSERT_TRUE(f.tap(f.tab_point(0)));
  EXPECT_NEAR(measure(), 290.0f, 0.01f);
  // A page without a measurement counts as 0.
  static_cast<TestWidget*>(f.c.widget(f.pages[1]))->content_height.reset();
  EXPECT_NEAR(measure(), 140.0f, 0.01f);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_tab_view
