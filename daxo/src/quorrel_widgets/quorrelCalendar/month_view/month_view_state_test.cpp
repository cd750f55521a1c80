/*
 * Drives the month page's shared gesture record through its free functions, with no view and no
 * painting, and checks what each gesture leaves behind. Time moves only when a test advances the
 * manual clock, so hold times, tap gaps and scroll steps are exact. Each case builds a new
 * fixture, because presses, tap memory, requests and the scroll timer all live in that one record
 * and would carry over. Range tests first write a range and its hit targets straight into the
 * record, then press, move and release over those points. Results are read from a copy of the
 * record or through the take functions, which empty what they return.
 */
#include "quorrel_widgets/quorrelCalendar/month_view/month_view_state.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace daxo::quorrel_widgets::calendar {
namespace {

// 800 × 600 physical pixels at scale 1: one logical pixel is 2/800 across and
// 2/600 down in paint units.
const ViewportMetrics kView{800.0f, 600.0f, 1.0f};
// Converts a distance, not a position: 400 px across is 1 paint unit, so 12 px is 0.03.
float px_x(float px) { return px * 2.0f / 800.0f; }
// Height has its own scale: 24 px down is 0.08 paint units, while 0.08 across would be 32 px.
float px_y(float px) { return px * 2.0f / 600.0f; }

// The clock is declared before the state because members are initialised in declaration order and
// the state is built from the clock.
struct Fixture {
  ManualClock clock;
  MonthViewStateHandle state = make_month_view_state(clock.clock());
  Fixture() { month_view_set_range_enabled(*state, true); }
  // Returns a copy taken under the lock, so assertions run with the lock released. Calling a
  // month_view function from inside a `with` callback would lock the same non-recursive mutex
  // twice.
  MonthViewStateData data() { return state->with([](MonthViewStateData& d) { return d; }); }
};

TEST(MonthViewStateTest, LongPressNeedsFullHoldAndStillFinger) {
  struct Case {
    const char* name;
    double hold_ms;
    float move_px;  // moved before releasing
    bool range;
  };
  const Case cases[] = {
      {"549 ms is a tap", 549.0, 0.0f, false},
      {"550 ms starts a range", 550.0, 0.0f, true},
      {"12 px of travel stays pressed", 600.0, 12.0f, true},
      {"12.1 px of travel never long-presses", 600.0, 12.1f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    EXPECT_TRUE(month_view_pointer_down(*f.state, {0.0f, 0.0f}, Day{739000}, kView));
    EXPECT_TRUE(month_view_range_active(*f.state));  // the press timer runs
    // The move comes before the clock advances, and the release below is back at the press point.
    // The 12.1 px case can therefore fail to become a range only because the move itself was
    // remembered.
    if (c.move_px > 0.0f) month_view_pointer_move(*f.state, {px_x(c.move_px), 0.0f}, Day{739000}, kView);
    f.clock.advance_millis(c.hold_ms);
    // No paint or explicit promotion runs during the hold, so the release has to turn a press of
    // 550 ms into a range by itself.
    const bool handled = month_view_pointer_release(*f.state, {0.0f, 0.0f});
    const auto d = f.data();
    // A short press is reported as unhandled, which leaves it free to count as a tap.
    EXPECT_EQ(handled, c.range);
    EXPECT_EQ(d.range_start.has_value(), c.range);
    if (c.range) {
      EXPECT_EQ(*d.range_start, 739000);
      EXPECT_EQ(*d.range_end, 739000);
    }
    // The press must be gone after either outcome, or the next gesture would start from stale
    // state.
    EXPECT_EQ(d.pressed_target, kNoTarget);
    EXPECT_FALSE(d.press_started.has_value());
  }
}

TEST(MonthViewStateTest, DisabledRangeSelectionIgnoresPresses) {
  Fixture f;
  month_view_set_range_enabled(*f.state, false);
  EXPECT_FALSE(month_view_pointer_down(*f.state, {0.0f, 0.0f}, Day{739000}, kView));
  EXPECT_FALSE(f.data().press_started.has_value());
  EXPECT_FALSE(month_view_range_active(*f.state));
}

// A range 739010..739012 with a start handle at (−0.5, 0.5) and an end handle
// at (0.5, −0.5), both 0.1 wide, a confirm and a cancel pill.
void arm_range(Fixture& f) {
  // Written directly because no outline is painted here. Both handle rectangles must be set before
  // the target list below dereferences them.
  f.state->with([](MonthViewStateData& d) {
    d.range_start = 739010;
    d.range_end = 739012;
    // Rectangles hold centre and size, so this handle spans −0.55 to −0.45 across and 0.45 to 0.55
    // up.
    d.start_handle_rect = LayoutRect{{-0.5f, 0.5f}, {0.1f, 0.1f}};
    d.end_handle_rect = LayoutRect{{0.5f, -0.5f}, {0.1f, 0.1f}};
    d.range_targets = {{kRangeCancel, {{0.2f, 0.8f}, {0.1f, 0.1f}}},
                       {kRangeConfirm, {{-0.2f, 0.8f}, {0.1f, 0.1f}}},
                       {kRangeStartHandle, *d.start_handle_rect},
                       {kRangeEndHandle, *d.end_handle_rect}};
    d.targets_bounds = LayoutRect{{0.0f, 0.0f}, {2.0f, 2.0f}};
  });
}

TEST(MonthViewStateTest, HandleDragsNeedFourPixelsAndSwapPastTheOtherBound) {
  {
    SCOPED_TRACE("3.9 px does not move the range, 4 px does");
    Fixture f;
    arm_range(f);
    // The press lands 0.01 off the handle's centre on both axes, so the drag offset is (−0.01,
    // −0.01) and the drag point comes back to (0.5, −0.5).
    const Vec2 press{0.51f, -0.49f};
    ASSERT_TRUE(month_view_pointer_down(*f.state, press, std::nullopt, kView));
    EXPECT_EQ(f.data().pressed_target, kRangeEndHandle);
    // The handle's centre, not the finger, follows the pointer.
    const Vec2 dragged = month_view_drag_point(*f.state, press);
    EXPECT_NEAR(dragged.x, 0.5f, 1e-6f);
    EXPECT_NEAR(dragged.y, -0.5f, 1e-6f);
    month_view_pointer_move(*f.state, {press.x + px_x(3.9f), press.y}, Day{739020}, kView);
    EXPECT_EQ(*f.data().range_end, 739012);
    // Travel is measured from the press, not from the previous move: this step is only 0.1 px past
    // the last one, yet it reaches the 4 px limit.
    month_view_pointer_move(*f.state, {press.x + px_x(4.0f), press.y}, Day{739020}, kView);
    EXPECT_EQ(*f.data().range_end, 739020);
  }
  {
    SCOPED_TRACE("the end handle dragged above the start becomes the start handle");
    Fixture f;
    arm_range(f);
    ASSERT_TRUE(month_view_pointer_down(*f.state, {0.5f, -0.5f}, std::nullopt, kView));
    // The move is 0.1 units, or 30 px, well past the drag threshold. Day 739005 lies before the
    // start 739010, so the old start becomes the end and the old end 739012 is dropped.
    month_view_pointer_move(*f.state, {0.5f, -0.4f}, Day{739005}, kView);
    auto d = f.data();
    EXPECT_EQ(*d.range_start, 739005);
    EXPECT_EQ(*d.range_end, 739010);
    EXPECT_EQ(d.pressed_target, kRangeStartHandle);
    // Dragging on past the old start turns it back into an end drag.
    month_view_drag_range_to(*f.state, Day{739015});
    d = f.data();
    EXPECT_EQ(*d.range_start, 739010);
    EXPECT_EQ(*d.range_end, 739015);
    EXPECT_EQ(d.pressed_target, kRangeEndHandle);
  }
}

TEST(MonthViewStateTest, ConfirmAndCancelNeedPressAndReleaseOnTheSamePill) {
  {
    SCOPED_TRACE("confirm hands the range over");
    Fixture f;
    arm_range(f);
    ASSERT_TRUE(month_view_pointer_down(*f.state, {-0.2f, 0.8f}, std::nullopt, kView));
    EXPECT_FALSE(month_view_is_idle(*f.state));
    EXPECT_TRUE(month_view_pointer_release(*f.state, {-0.2f, 0.8f}));
    // Confirming clears the range and its targets at once; the dates survive separately until the
    // host takes them.
    EXPECT_FALSE(f.data().range_start.has_value());
    EXPECT_TRUE(f.data().range_targets.empty());
    const auto confirmed = month_view_take_confirmed_range(*f.state);
    ASSERT_TRUE(confirmed.has_value());
    EXPECT_EQ(confirmed->first, 739010);
    EXPECT_EQ(confirmed->second, 739012);
    EXPECT_FALSE(month_view_take_confirmed_range(*f.state).has_value());
    EXPECT_TRUE(month_view_is_idle(*f.state));
  }
  {
    SCOPED_TRACE("pressing cancel and releasing on confirm only ends the press");
    Fixture f;
    arm_range(f);
    ASSERT_TRUE(month_view_pointer_down(*f.state, {0.2f, 0.8f}, std::nullopt, kView));
    // The release counts as handled although neither pill acts, since the press belonged to a
    // pill.
    EXPECT_TRUE(month_view_pointer_release(*f.state, {-0.2f, 0.8f}));
    EXPECT_EQ(*f.data().range_start, 739010);
    EXPECT_FALSE(month_view_take_confirmed_range(*f.state).has_value());
  }
  {
    SCOPED_TRACE("cancel drops the range");
    Fixture f;
    arm_range(f);
    ASSERT_TRUE(month_view_pointer_down(*f.state, {0.2f, 0.8f}, std::nullopt, kView));
    EXPECT_TRUE(month_view_pointer_release(*f.state, {0.2f, 0.8f}));
    EXPECT_FALSE(f.data().range_start.has_value());
    EXPECT_FALSE(month_view_range_active(*f.state));
  }
}

TEST(MonthViewStateTest, DoubleTapNeedsSameDayWithin400MsAnd24Px) {
  struct Case {
    const char* name;
    double gap_ms;
    float distance_px;
    bool other_day_between;
    bool double_tap;
  };
  const Case cases[] = {
      {"400 ms and 24 px apart", 400.0, 24.0f, false, true},
      {"401 ms apart", 401.0, 0.0f, false, false},
      {"24.1 px apart", 100.0, 24.1f, false, false},
      {"another day in between", 100.0, 0.0f, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    EXPECT_FALSE(month_view_register_tap(*f.state, 739000, {0.0f, 0.0f}, kView));
    if (c.other_day_between) {
      // This tap replaces the remembered day, so the next tap on 739000 has nothing to pair with,
      // however close in time and place.
      EXPECT_FALSE(month_view_register_tap(*f.state, 739001, {0.0f, 0.0f}, kView));
    }
    f.clock.advance_millis(c.gap_ms);
    EXPECT_EQ(month_view_register_tap(*f.state, 739000, {0.0f, px_y(c.distance_px)}, kView), c.double_tap);
    EXPECT_EQ(month_view_take_double_tap(*f.state), c.double_tap ? OptDay{739000} : std::nullopt);
    EXPECT_FALSE(month_view_take_double_tap(*f.state).has_value());
  }
}

TEST(MonthViewStateTest, EdgeScrollRunsAt320PxPerSecondWithCappedSteps) {
  Fixture f;
  arm_range(f);
  const LayoutRect grid{{0.0f, -0.1f}, {2.0f, 1.8f}};  // top 0.8, bottom −1.0
  ASSERT_TRUE(month_view_pointer_down(*f.state, {0.5f, -0.5f}, std::nullopt, kView));
  // Holding a handle is not enough; the pointer must have travelled as a drag before the edges
  // scroll.
  EXPECT_FALSE(month_view_edge_scroll_step(*f.state, grid, kView).has_value());  // not dragged yet
  // Drag the end handle into the bottom edge zone (32 px above the bottom),
  // 1 px above the grid's bottom edge.
  const Vec2 near_bottom{0.5f, -1.0f + px_y(1.0f)};
  // The pointer is over no day, but the move still counts as a drag and brings it into the edge
  // zone.
  month_view_pointer_move(*f.state, near_bottom, std::nullopt, kView);
  auto step = month_view_edge_scroll_step(*f.state, grid, kView);
  ASSERT_TRUE(step.has_value());
  EXPECT_FLOAT_EQ(step->first, 0.0f);  // first step: no time has passed
  // The anchor point (pointer plus the handle's offset) is kept 3.2 px inside.
  EXPECT_NEAR(step->second.y, -1.0f + px_y(3.2f), 1e-5f);
  f.clock.advance_millis(25.0);
  step = month_view_edge_scroll_step(*f.state, grid, kView);
  ASSERT_TRUE(step.has_value());
  // 320 px/s for 25 ms is 8 px, or about 0.0267 paint units.
  EXPECT_NEAR(step->first, px_y(320.0f * 0.025f), 1e-6f);
  f.clock.advance_millis(1000.0);  // a long stall moves only 0.05 s worth
  step = month_view_edge_scroll_step(*f.state, grid, kView);
  ASSERT_TRUE(step.has_value());
  // The cap gives 16 px, about 0.0533 units, where the full second would have jumped 320 px.
  EXPECT_NEAR(step->first, px_y(320.0f * 0.05f), 1e-6f);
  // Near the top the grid scrolls the other way; in the middle not at all.
  month_view_pointer_move(*f.state, {0.5f, 0.8f - px_y(5.0f)}, std::nullopt, kView);
  f.clock.advance_millis(10.0);
  // The timer keeps running across the change of edge, so this step already moves 3.2 px for its
  // 10 ms instead of starting again from zero.
  step = month_view_edge_scroll_step(*f.state, grid, kView);
  ASSERT_TRUE(step.has_value());
  EXPECT_NEAR(step->first, -px_y(3.2f), 1e-6f);
  month_view_pointer_move(*f.state, {0.5f, 0.0f}, std::nullopt, kView);
  EXPECT_FALSE(month_view_edge_scroll_step(*f.state, grid, kView).has_value());
}

TEST(MonthViewStateTest, PublishingNewMonthsAsksForTheirWindowOnce) {
  Fixture f;
  // 2026-03-01 .. 2026-05-01 visible, focused April.
  const VisibleMonths months{Day{739676 + 31}, Day{739676}, Day{739676 + 61}};
  month_view_publish_visible_months(*f.state, months);
  auto request = month_view_take_window_request(*f.state);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->revision, 1u);
  EXPECT_EQ(request->focused_month, 739676 + 31);
  // Counts back over February (28 days) and January (31) from the first visible month, March.
  EXPECT_EQ(request->first_month, 739676 - 31 - 28);   // 2026-01-01
  // From 1 May, the last visible month, adds May, June and July.
  EXPECT_EQ(request->last_month, 739676 + 61 + 31 + 30 + 31);  // 2026-08-01
  EXPECT_TRUE(month_view_take_repaint(*f.state));
  EXPECT_FALSE(month_view_take_repaint(*f.state));
  // Publishing equal months again must not queue another load or raise the revision.
  month_view_publish_visible_months(*f.state, months);
  EXPECT_FALSE(month_view_take_window_request(*f.state).has_value());
  EXPECT_EQ(f.data().revision, 1u);
  // The revision saturates.
  f.state->with([](MonthViewStateData& d) { d.revision = std::numeric_limits<std::uint64_t>::max(); });
  // The months must differ from the last ones published, otherwise no request is made and the
  // dereference below would read an empty optional.
  month_view_publish_visible_months(*f.state, VisibleMonths{Day{739676}, Day{739676}, Day{739676}});
  EXPECT_EQ(month_view_take_window_request(*f.state)->revision, std::numeric_limits<std::uint64_t>::max());
}

TEST(MonthViewStateTest, PageRequestsClearWhatTheySay) {
  Fixture f;
  arm_range(f);
  month_view_register_tap(*f.state, 739000, {0.0f, 0.0f}, kView);
  month_view_register_tap(*f.state, 739000, {0.0f, 0.0f}, kView);
  month_view_request_refresh(*f.state);
  // The two taps above did form a double tap; the refresh request discards it, so the host does
  // not act on it afterwards.
  EXPECT_FALSE(month_view_take_double_tap(*f.state).has_value());
  EXPECT_TRUE(month_view_take_jump_to_today(*f.state));
  EXPECT_FALSE(month_view_take_jump_to_today(*f.state));
  month_view_set_pending_tap(*f.state, 739003, {0.25f, 0.5f});
  EXPECT_EQ(month_view_take_pending_tap(*f.state), (PendingDayTap{739003, {0.25f, 0.5f}}));
  EXPECT_FALSE(month_view_take_pending_tap(*f.state).has_value());
  month_view_clear_range(*f.state);
  auto d = f.data();
  EXPECT_FALSE(d.range_start.has_value());
  EXPECT_TRUE(d.range_targets.empty());
  // Clearing a range ends the selection but leaves range selection switched on for the next long
  // press.
  EXPECT_TRUE(d.range_enabled);
  month_view_set_range_enabled(*f.state, false);
  EXPECT_FALSE(f.data().range_enabled);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
