/*
 * Checks the month grid's arithmetic with a hand-driven clock and dates written as day numbers.
 * The first tests call the geometry functions on literal inputs; later ones put values straight
 * into a MonthGeometryState and read it back at chosen moments. Those readings are part of the
 * test: a transition that has run out is settled by being read, so the order of clock advances,
 * readings and assertions matters. Expected sizes are mostly in pixels, converted from paint
 * units, in which the viewport is 2 wide and 2 high. Rows are counted from the anchor week, so
 * moving the anchor renumbers them.
 */
#include "quorrel_widgets/quorrelCalendar/month_view/month_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace daxo::quorrel_widgets::calendar {
namespace {

// Day numbers count single days, so the two dates are 6 apart and adding 7 moves one row down.
constexpr Day k2026Mar01 = 739676;  // a Sunday
constexpr Day k2026Feb23 = 739670;  // a Monday
const LayoutRect kWindow{{0.0f, 0.0f}, {2.0f, 2.0f}};

// A window `grid_px` + 26 px tall (the frame fills it), 700 px wide.
ViewportMetrics view_for_grid(float grid_px, float scale = 1.0f) {
  // The header's 26 px are added so that the grid itself gets `grid_px`. Width and height are
  // physical pixels: a 384 px grid at scale 2 gives 1400 by 820.
  return {700.0f * scale, (grid_px + kMonthHeaderPx) * scale, scale};
}
// Half the paint height times the viewport height gives physical pixels, and dividing by the scale
// gives logical ones: 0.4 in an 820 px view at scale 2 is 82 px.
float row_px(const MonthFrame& g, const ViewportMetrics& v) { return g.row_height * 0.5f * v.height_px / v.scale; }

TEST(MonthGeometryTest, RowsAreASixthOfTheGridButAtLeast64Px) {
  struct Case {
    float grid_px;
    float row_px;
    int visible;
  };
  // A sixth of 300 px would be 50 px, so the 64 px minimum holds; 300 / 64 = 4.7 then counts as 5
  // because a partly shown row is visible too. At 600 px the sixth, 100 px, wins and six rows fit
  // exactly.
  const Case cases[] = {{384.0f, 64.0f, 6}, {300.0f, 64.0f, 5}, {600.0f, 100.0f, 6}, {0.0f, 64.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grid_px);
    const ViewportMetrics v = view_for_grid(c.grid_px);
    const MonthFrame g = month_frame_geometry(kWindow, v, 0.0f);
    EXPECT_NEAR(row_px(g, v), c.row_px, 1e-3f);
    EXPECT_EQ(g.visible_rows, c.visible);
    EXPECT_NEAR(g.grid_top, 1.0f - 2.0f * kMonthHeaderPx / v.height_px, 1e-6f);
  }
  // A frame shorter than the header band leaves no grid at all.
  const ViewportMetrics v{700.0f, 400.0f, 1.0f};
  // The frame is 20 px tall, less than the 26 px header. The row height still comes out at its
  // minimum, so it stays usable as a divisor.
  const MonthFrame g = month_frame_geometry({{0.0f, 0.0f}, {2.0f, 2.0f * 20.0f / 400.0f}}, v, 0.0f);
  EXPECT_EQ(g.grid_height, 0.0f);
  EXPECT_EQ(g.visible_rows, 0);
  EXPECT_NEAR(row_px(g, v), 64.0f, 1e-3f);
}

TEST(MonthGeometryTest, AnchorWeekFollowsTheWeekStart) {
  // Sunday 1 March closes the week begun six days earlier when weeks start on Monday (0), but
  // opens its own when they start on Sunday (6).
  EXPECT_EQ(month_week_start_of(k2026Mar01, 0), k2026Feb23);
  EXPECT_EQ(month_week_start_of(k2026Mar01, 6), k2026Mar01);
  EXPECT_EQ(month_week_start_of(k2026Feb23, 0), k2026Feb23);
  // The index rounds down, not toward zero: the day before the anchor is in week -1, and day 13 is
  // still in week 1.
  EXPECT_EQ(month_week_index(k2026Feb23, k2026Feb23 - 1), -1);
  EXPECT_EQ(month_week_index(k2026Feb23, k2026Feb23 + 13), 1);
  // The day of the month is dropped: 11 March less two months gives 1 January, 59 days before 1
  // March.
  EXPECT_EQ(month_first_day_shifted(k2026Mar01 + 10, -2), 739617);  // 2026-01-01
}

TEST(MonthGeometryTest, FocusedColumnGrowsInwardAndOthersKeepTheirFloor) {
  const float width = 1.4f;
  const float base = width / 7.0f;
  // Columns 0 and 6 have a neighbour on one side only, so their growth has to go inward while the
  // outer edges stay at 0.1 - 0.7 and 0.1 + 0.7.
  for (int column : {0, 3, 6}) {
    for (float progress : {0.05f, 0.5f, 1.0f}) {
      SCOPED_TRACE(testing::Message() << "column " << column << " progress " << progress);
      const ColumnEdges e = month_column_edges_for(0.1f, width, ColumnFocus{column, progress});
      EXPECT_FLOAT_EQ(e[0], 0.1f - 0.7f);
      EXPECT_NEAR(e[7], 0.1f + 0.7f, 1e-5f);
      for (int k = 0; k < 7; ++k) {
        const float w = e[k + 1] - e[k];
        if (k == column) {
          EXPECT_GE(w, base - 1e-6f);
        } else {
          EXPECT_GE(w, kMonthMinColumnShare * base - 1e-6f);
        }
      }
    }
  }
  // At progress 0.08 or below nothing moves; fully focused, the column grows by
  // 116 % as far as the 0.56 floor of the others allows.
  const ColumnEdges flat = month_column_edges_for(0.0f, width, ColumnFocus{3, 0.08f});
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(flat[k], -0.7f + k * base, 1e-6f);
  const ColumnEdges full = month_column_edges_for(0.0f, width, ColumnFocus{3, 1.0f});
  // The base column is 0.2, so the focused one reaches 0.432. The other six keep 0.968 together,
  // about 0.161 on average, which is above their floor of 0.112, so the full growth fits.
  EXPECT_NEAR(full[4] - full[3], base * 2.16f, 1e-5f);
}

TEST(MonthGeometryTest, SnappedEdgesLandOnPixelCentresAndStayOrdered) {
  // With 1 or 3 pixels there are fewer pixel centres than inner edges, so some edges must
  // coincide; the order still has to hold there.
  for (float vw : {1.0f, 3.0f, 701.0f}) {
    SCOPED_TRACE(vw);
    const ViewportMetrics v{vw, 300.0f, 1.0f};
    const ColumnEdges e = month_snap_column_edges(month_column_edges_for(0.0f, 2.0f, ColumnFocus{2, 0.7f}), 0.0f,
                                                  2.0f, v);
    EXPECT_EQ(e[0], -1.0f);
    EXPECT_EQ(e[7], 1.0f);
    for (int k = 1; k < 8; ++k) EXPECT_LE(e[k - 1], e[k]);
    for (int k = 1; k <= 6; ++k) {
      // Turns a paint x into a pixel index that is whole at a pixel's centre. Edges pushed onto
      // the right border or onto the previous edge are exempt, since they were placed by the
      // ordering rule.
      const float px = (e[k] + 1.0f) * 0.5f * vw - 0.5f;
      if (e[k] < 1.0f && e[k] > e[k - 1]) {
        EXPECT_NEAR(px, std::round(px), 1e-3f);
      }
    }
  }
  // A not-a-number edge does not stop the program: it takes the previous
  // edge's place and the order holds.
  ColumnEdges broken = month_column_edges_for(0.0f, 2.0f, std::nullopt);
  broken[3] = std::numeric_limits<float>::quiet_NaN();
  const ColumnEdges e = month_snap_column_edges(broken, 0.0f, 2.0f, {700.0f, 300.0f, 1.0f});
  for (int k = 1; k < 8; ++k) {
    EXPECT_FALSE(std::isnan(e[k]));
    EXPECT_LE(e[k - 1], e[k]);
  }
  EXPECT_EQ(e[3], e[2]);
}

TEST(MonthGeometryTest, NonFiniteFramesAreNotDrawable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(month_frame_drawable(kWindow, {700.0f, 400.0f, 1.0f}));
  EXPECT_FALSE(month_frame_drawable({{nan, 0.0f}, {2.0f, 2.0f}}, {700.0f, 400.0f, 1.0f}));
  EXPECT_FALSE(month_frame_drawable({{0.0f, 0.0f}, {2.0f, inf}}, {700.0f, 400.0f, 1.0f}));
  EXPECT_FALSE(month_frame_drawable(kWindow, {700.0f, nan, 1.0f}));
}

// A view with six 64 px rows whose row 0 is the week of 23 February. `frame()` and `focus()` take
// the state by reference at the clock's present time, so calling them can settle a transition that
// has ended.
struct View {
  ManualClock clock;
  ViewportMetrics v = view_for_grid(384.0f);
  MonthGeometryState s;
  View() {
    s.anchor_week = k2026Feb23;
    s.zoom_mode = true;
  }
  MonthFrame frame() { return month_frame_geometry(kWindow, v, month_scroll_offset(s, clock.now())); }
  MonthFocusInputs focus() { return month_focus_inputs(s, clock.now()); }
  float row_height_px(std::int64_t n) {
    const MonthFocusInputs f = focus();
    const MonthFrame g = frame();
    return month_week_row_rect(f, g, s.scroll_offset, n).height * 0.5f * v.height_px;
  }
};

TEST(MonthGeometryTest, FocusGrowsTheRowAndMovesRowsBelowIt) {
  View w;
  w.s.focused_day = k2026Feb23 + 7 + 2;  // row 1, Wednesday
  w.s.focus_from = 0.0f;
  w.s.focus_to = 1.0f;
  w.s.focus_anim_start = w.clock.now();
  EXPECT_NEAR(w.row_height_px(1), 64.0f, 1e-3f);  // the transition has not begun
  // 110 ms is half of the 0.22 s transition. The height only has to lie between 64 px and 64 x
  // 1.64 = 104.96 px, so the easing curve is left open.
  w.clock.advance_millis(110.0);
  const float mid = w.row_height_px(1);
  EXPECT_GT(mid, 64.0f);
  EXPECT_LT(mid, 64.0f * 1.64f);
  w.clock.advance_millis(120.0);
  EXPECT_NEAR(w.row_height_px(1), 64.0f * 1.64f, 1e-2f);
  EXPECT_FALSE(w.s.focus_anim_start.has_value());  // settled by the reading
  // Row 2 starts where the grown row 1 ends; row 0 is unmoved.
  const MonthFocusInputs f = w.focus();
  const MonthFrame g = w.frame();
  const MonthRowRect r0 = month_week_row_rect(f, g, 0.0f, 0);
  const MonthRowRect r1 = month_week_row_rect(f, g, 0.0f, 1);
  const MonthRowRect r2 = month_week_row_rect(f, g, 0.0f, 2);
  EXPECT_NEAR(r0.top(), g.grid_top, 1e-6f);
  EXPECT_NEAR(r1.top(), r0.bottom(), 1e-5f);
  EXPECT_NEAR(r2.top(), r1.bottom(), 1e-5f);
  // The day under a point of the widened Wednesday column is that Wednesday.
  const ColumnEdges e = month_snap_column_edges(month_column_edges(f, 1, r1.center_x, r1.width), r1.center_x,
                                                r1.width, w.v);
  // Row 1 starts on 2 March, and edges 2 and 3 bound its third column, hence 4 March, day 9 from
  // the anchor.
  EXPECT_EQ(month_view_day_at(w.s, f, g, 0.0f, {(e[2] + e[3]) * 0.5f, r1.center_y}, w.v), k2026Feb23 + 9);
  // The grid top lies at 1 - 52 / 410 = 0.873, so y = 0.999 is above it.
  EXPECT_EQ(month_view_day_at(w.s, f, g, 0.0f, {0.0f, 0.999f}, w.v), std::nullopt);  // in the header band
}

TEST(MonthGeometryTest, RefocusWithinTheWeekKeepsTheRowGrown) {
  View w;
  w.s.focused_day = k2026Feb23 + 7;
  // Equal endpoints with no start time describe a focus that has already settled.
  w.s.focus_from = w.s.focus_to = 1.0f;
  ASSERT_NEAR(w.row_height_px(1), 64.0f * 1.64f, 1e-2f);
  month_focus_change(w.s, k2026Feb23 + 7 + 4, w.clock.now());
  EXPECT_FALSE(w.s.focus_anim_start.has_value());  // already fully focused
  // The samples at 0 to 200 ms all fall within the 0.22 s a transition takes. The shrinking share
  // of the old day and that of the new one must add up to one full expansion, or the row would
  // visibly dip.
  for (double step : {0.0, 50.0, 100.0, 150.0, 200.0}) {
    w.clock.advance_millis(step == 0.0 ? 0.0 : 50.0);
    SCOPED_TRACE(step);
    EXPECT_NEAR(w.row_height_px(1), 64.0f * 1.64f, 1e-2f);
  }
  // A focus in another week collapses the old row while the new one grows.
  month_focus_change(w.s, k2026Feb23 + 21, w.clock.now());
  w.clock.advance_millis(110.0);
  const float old_row = w.row_height_px(1);
  const float new_row = w.row_height_px(3);
  EXPECT_GT(old_row, 64.0f);
  EXPECT_LT(old_row, 64.0f * 1.64f);
  EXPECT_GT(new_row, 64.0f);
  w.clock.advance_millis(200.0);
  EXPECT_NEAR(w.row_height_px(1), 64.0f, 1e-2f);
  EXPECT_NEAR(w.row_height_px(3), 64.0f * 1.64f, 1e-2f);
  EXPECT_FALSE(w.s.prev_focused_day.has_value());
}

TEST(MonthGeometryTest, OffsetNormalisesByWholeRows) {
  View w;
  w.s.zoom_mode = false;
  const MonthFrame g = w.frame();
  w.s.scroll_offset = g.row_height;
  month_normalise_offset(w.s, w.focus(), g);
  EXPECT_EQ(w.s.anchor_week, k2026Feb23 + 7);
  EXPECT_NEAR(w.s.scroll_offset, 0.0f, 1e-6f);
  // The anchor is now 2 March. Of -2.5 rows two whole ones are taken, moving it 14 days back to 16
  // February, and -0.5 row remains: whole rows are counted toward zero.
  w.s.scroll_offset = -2.5f * g.row_height;
  month_normalise_offset(w.s, w.focus(), g);
  EXPECT_EQ(w.s.anchor_week, k2026Feb23 - 7);
  EXPECT_NEAR(w.s.scroll_offset, -0.5f * g.row_height, 1e-5f);
  // With a grown row the anchor passes it only after its full height.
  w.s.anchor_week = k2026Feb23;
  w.s.zoom_mode = true;
  w.s.focused_day = k2026Feb23 + 1;
  w.s.focus_from = w.s.focus_to = 1.0f;
  // Row 0 is 1.64 rows high here, so 1.5 does not pass it, while 1.7 does and leaves 0.06. The
  // focus inputs count weeks from the anchor, which is why they are evaluated anew before each
  // call.
  w.s.scroll_offset = 1.5f * g.row_height;
  month_normalise_offset(w.s, w.focus(), g);
  EXPECT_EQ(w.s.anchor_week, k2026Feb23);
  w.s.scroll_offset = 1.7f * g.row_height;
  month_normalise_offset(w.s, w.focus(), g);
  EXPECT_EQ(w.s.anchor_week, k2026Feb23 + 7);
  EXPECT_NEAR(w.s.scroll_offset, (1.7f - 1.64f) * g.row_height, 1e-5f);
}

TEST(MonthGeometryTest, ScrollingIntoAnotherMonthCrossfadesAndPublishesOnce) {
  View w;
  w.s.zoom_mode = false;
  MonthViewStateHandle state = make_month_view_state(w.clock.clock());
  MonthFrame g = w.frame();
  // Anchor 23 Feb 2026: the centre rows show March.
  VisibleMonths first = month_view_update_visible_months(w.s, g, 0.0f, w.clock.now(), state.get());
  EXPECT_EQ(*first.focused, k2026Mar01);
  EXPECT_FALSE(w.s.fill_anim_start.has_value());  // the first publication only sets the month
  auto request = month_view_take_window_request(*state);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->first_month, month_first_day_shifted(first.first, -2));
  // Nothing has moved since the last call, so no second request may appear.
  month_view_update_visible_months(w.s, g, 0.0f, w.clock.now(), state.get());
  EXPECT_FALSE(month_view_take_window_request(*state).has_value());
  // Five rows further the centre shows April.
  w.s.anchor_week += 35;
  const VisibleMonths next = month_view_update_visible_months(w.s, g, 0.0f, w.clock.now(), state.get());
  EXPECT_EQ(*next.focused, 739707);
  ASSERT_TRUE(w.s.fill_anim_start.has_value());
  ASSERT_EQ(w.s.month_fills.size(), 1u);
  // The month being left is recorded at the strength it had, so its fill can fade from there.
  EXPECT_EQ(w.s.month_fills[0], (MonthFill{k2026Mar01, 1.0f}));
  request = month_view_take_window_request(*state);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->revision, 2u);
  EXPECT_EQ(request->first_month, month_first_day_shifted(next.first, -2));
  EXPECT_EQ(month_fill_progress(w.s, w.clock.now()), 0.0f);
  w.clock.advance_millis(100.0);
  EXPECT_NEAR(month_fill_progress(w.s, w.clock.now()), 0.5f, 1e-6f);
  // 201 ms is past the 0.2 s fade; it is the next update that clears the start time and the
  // recorded fills.
  w.clock.advance_millis(101.0);
  month_view_update_visible_months(w.s, g, 0.0f, w.clock.now(), state.get());
  EXPECT_FALSE(w.s.fill_anim_start.has_value());
  EXPECT_TRUE(w.s.month_fills.empty());
}

TEST(MonthGeometryTest, JumpShowsTheWholeMonthOrTheDatesWeekInTheSecondRow) {
  struct Case {
    float frame_px;
    Day anchor;
  };
  const Day date = k2026Mar01 + 10;  // Wednesday 11 March 2026
  const Day week = k2026Mar01 + 8;
  // 726 px: six rows hold March's six weeks, from Monday 23 February; 146 px
  // fits one whole row and part of another; 86 px only one.
  const Case cases[] = {{726.0f, k2026Feb23}, {146.0f, week - 7}, {86.0f, week}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame_px);
    MonthGeometryState s;
    // A leftover offset and a running scroll must both be dropped by the jump, or the target week
    // would drift away.
    s.scroll_offset = 0.3f;
    s.scroll_anim_start = Instant{5, 0};
    OptDay selected;
    const float vh = 900.0f;
    month_view_jump_to_date(s, selected, date, 0.0f, 2.0f * c.frame_px / vh, vh, 1.0f, Instant{10, 0});
    EXPECT_EQ(s.anchor_week, c.anchor);
    EXPECT_EQ(s.scroll_offset, 0.0f);
    EXPECT_FALSE(s.scroll_anim_start.has_value());
    EXPECT_EQ(selected, date);
    EXPECT_EQ(s.focused_month, k2026Mar01);
  }
}

TEST(MonthGeometryTest, JumpToAnyDateKeepsItsMonthFocusedAndWhollyInView) {
  // Dates where a month page has gone wrong: the last and first days of a
  // year, months whose 1st is a Sunday or a Monday, a leap day, the clock
  // changes of Berlin and New York, a four-week February and the last day
  // of a 31-day month.
  struct Case {
    const char* name;
    Day date;
    Day first_of_month;
    Day first_week;  // the Monday on or before the 1st
  };
  const Case cases[] = {
      {"2026-11-01 (Sunday the 1st)", 739921, 739921, 739915}, {"2027-03-01 (Monday the 1st)", 740041, 740041, 740041},
      {"2026-12-31", 739981, 739951, 739950},                 {"2027-01-01", 739982, 739982, 739978},
      {"2028-02-29", 740406, 740378, 740377},                 {"2027-03-28 (Berlin)", 740068, 740041, 740041},
      {"2027-10-31 (Berlin)", 740285, 740255, 740251},        {"2027-03-14 (New York)", 740054, 740041, 740041},
      {"2027-11-07 (New York)", 740292, 740286, 740286},      {"2027-02-15", 740027, 740013, 740013},
      {"2027-08-31", 740224, 740194, 740188},
  };
  // Rows are 64, about 117 and 200 px high in these grids, six to a screen each time, so the same
  // anchor is expected.
  for (float grid_px : {384.0f, 700.0f, 1200.0f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " grid " << grid_px);
      View w;
      w.s.zoom_mode = false;
      const ViewportMetrics v = view_for_grid(grid_px);
      OptDay selected;
      month_view_jump_to_date(w.s, selected, c.date, 0.0f, 2.0f, v.height_px, v.scale, w.clock.now());
      EXPECT_EQ(w.s.anchor_week, c.first_week);
      const MonthFrame g = month_frame_geometry(kWindow, v, 0.0f);
      MonthViewStateHandle state = make_month_view_state(w.clock.clock());
      const VisibleMonths shown = month_view_update_visible_months(w.s, g, 0.0f, w.clock.now(), state.get());
      EXPECT_EQ(shown.focused, c.first_of_month);
      // The month's last day lies in one of the six rows on screen.
      const Day last = month_first_day_shifted(c.date, 1) - 1;
      // November 2026 needs the full six rows: from its anchor 739915 to its last day 739950 are
      // 35 days, index 5.
      EXPECT_LT(month_week_index(w.s.anchor_week, last), 6);
      EXPECT_LT(month_week_index(w.s.anchor_week, c.date), 6);
    }
  }
}

TEST(MonthGeometryTest, TransitionsAskForFramesOnlyWhileTheyRun) {
  View w;
  const Instant start = w.clock.now();
  EXPECT_FALSE(month_transition_next_tick(w.s, start).has_value());
  EXPECT_FALSE(month_fill_next_tick(w.s, start).has_value());
  EXPECT_FALSE(month_scroll_next_tick(w.s, start).has_value());
  w.s.focus_from = 0.0f;
  w.s.focus_to = 1.0f;
  w.s.focus_anim_start = start;
  w.s.fill_anim_start = start;
  w.s.scroll_anim_start = start;
  w.clock.advance_millis(10.0);
  // Transition and scroll ticks lie on a 1/120 s raster counted from the start, fill ticks on a
  // 1/60 s one. At 10 ms the next points are 16.7 ms on both.
  EXPECT_EQ(month_transition_next_tick(w.s, w.clock.now()), month_instant_plus(start, 2.0 / 120.0));
  EXPECT_EQ(month_scroll_next_tick(w.s, w.clock.now()), month_instant_plus(start, 2.0 / 120.0));
  EXPECT_EQ(month_fill_next_tick(w.s, w.clock.now()), month_instant_plus(start, 1.0 / 60.0));
  w.clock.advance_millis(185.0);  // 0.195 s: the fill's last step is capped at 0.2 s
  EXPECT_EQ(month_fill_next_tick(w.s, w.clock.now()), month_instant_plus(start, 0.2));
  w.clock.advance_millis(30.0);  // 0.225 s
  // The time is up but no reading has settled the focus, so a frame is wanted at once; the scroll
  // asks for none. Once `month_focus_level` has read the end value, the requests stop.
  EXPECT_EQ(month_transition_next_tick(w.s, w.clock.now()), w.clock.now());  // endpoints still differ
  EXPECT_FALSE(month_scroll_next_tick(w.s, w.clock.now()).has_value());
  month_focus_level(w.s, w.clock.now());  // settles the focus
  EXPECT_FALSE(month_transition_next_tick(w.s, w.clock.now()).has_value());
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
