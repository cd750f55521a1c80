/*
 * Tests the week view from its pure functions up to published frames. The item and geometry tests
 * call the layout functions directly, while the view tests mount a widget through Harness, fill
 * its store, and then paint, tap or scroll it with pixel positions converted by at(). Expected
 * positions are worked out by hand for the kView surface, so its size, the gutter and the hour
 * height are shared assumptions. Time comes from two sources, a manual clock for frame deadlines
 * and a wall time for the local date, and tests that let time pass must advance both.
 */
#include "quorrel_widgets/quorrelCalendar/week_view/week_view.hpp"
#include "quorrel_widgets/quorrelCalendar/day_view/test_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/grid_layout.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_scene.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;

using testing_rows::calendar;
using testing_rows::event;
using testing_rows::utc_ms;
using testing_scene::first_dump_difference;

// 600 × 888 px: a 52 px header, a 36 px weekday row and an 800 px body
// (100 px an hour); a 68 px gutter and seven 76 px columns.
const ViewportMetrics kView{600.0f, 888.0f, 1.0f};
// The whole surface in controller units, which run over two units in each direction; one pixel is
// therefore 2 / height units vertically.
const LayoutRect kFull{{0, 0}, {2, 2}};
const std::int64_t kMon = *qt::days_from_civil(2026, 12, 14);
const std::int64_t kWed = kMon + 2;
// 52 + 36, which holds just for weeks without all-day entries: a strip pushes the body further
// down.
constexpr float kBodyTop = 88.0f;

Vec2 at(float x, float y, const ViewportMetrics& v = kView) { return testing_grid::at_px(x, y, v); }

// Compares whole text runs, not substrings, so "+2 more" does not match "+12 more" and an hour
// label is not found inside a box's text.
std::size_t count_text(const qc::PaintList& list, std::string_view needle) {
  const auto texts = testing_grid::paint_texts(list);
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), needle));
}
bool has_text(const qc::PaintList& list, std::string_view needle) { return count_text(list, needle) > 0; }

using testing_grid::find_keyed;

// The wall time defaults to noon on Thursday 24 December, in the week after the one shown, so no
// now line appears unless a test sets `wall`. The mounted date defaults to Wednesday 16 December.
struct Harness : testing_grid::TimeGridHarness<QuorrelCalendarWeek> {
  explicit Harness(ViewportMetrics v = kView) : TimeGridHarness(v, utc_ms(kMon + 10, 12), kWed) {}
};

// Leaves start_date and end_date alone; a test with an all-day row has to set them itself, as the
// holiday below does.
DayItem row(std::int64_t start, std::int64_t end, std::string label, bool all_day = false) {
  DayItem r;
  r.calendar_id = "c";
  r.event_id = "e";
  r.label = std::move(label);
  r.start_ms = start;
  r.end_ms = end;
  r.all_day = all_day;
  return r;
}

// ----- items ---------------------------------------------------------------

TEST(WeekItemsTest, RowsBecomeStripEntriesOrBoxesWithTheirTimes) {
  const std::unordered_map<std::string, std::array<float, 3>> colours{{"c", {0.2f, 0.4f, 0.8f}}};
  const std::array<float, 3> fill{0.5f, 0.5f, 0.5f};
  // 22:00 to 02:00 the next day: in the strip on both dates, never a box.
  const DayItem night = row(utc_ms(kMon, 22), utc_ms(kMon + 1, 2), "Night");
  // The two dates see opposite halves of the same row: Monday's entry points onwards, Tuesday's
  // points back.
  for (const auto& [day, before, after] : {std::tuple{kMon, false, true}, std::tuple{kMon + 1, true, false}}) {
    const WeekDayItems items = week_view_day_items({night}, day, nullptr, colours, fill);
    ASSERT_EQ(items.all_day.size(), 1u);
    EXPECT_TRUE(items.timed.empty());
    EXPECT_EQ(items.all_day[0].continues_before, before);
    EXPECT_EQ(items.all_day[0].continues_after, after);
  }
  // A one-date all-day event still goes to the strip.
  DayItem holiday = row(utc_ms(kMon, 0), utc_ms(kMon + 1, 0), "Holiday", true);
  holiday.start_date = kMon;
  // The end date is exclusive, so Monday to Tuesday is one date and neither end may be pointed.
  holiday.end_date = kMon + 1;
  const WeekDayItems one = week_view_day_items({holiday}, kMon, nullptr, colours, fill);
  ASSERT_EQ(one.all_day.size(), 1u);
  EXPECT_FALSE(one.all_day[0].continues_before || one.all_day[0].continues_after);

  struct Label {
    std::int64_t start, end;
    std::string title, want;
  };
  // In order: a zero-length event reads as 15 minutes; a leading time is dropped when a space
  // follows it; without the space it belongs to the title; and times beyond the supported dates
  // leave the bare title.
  const std::vector<Label> labels = {
      {utc_ms(kMon, 9), utc_ms(kMon, 9), "Zero", "Zero \u2014 09:00\u201309:15"},
      {utc_ms(kMon, 9), utc_ms(kMon, 10), "09:00 Standup", "Standup \u2014 09:00\u201310:00"},
      {utc_ms(kMon, 9), utc_ms(kMon, 10), "09:00Standup", "09:00Standup \u2014 09:00\u201310:00"},
      {std::numeric_limits<std::int64_t>::max() - 10, std::numeric_limits<std::int64_t>::max(), "Far", "Far"},
  };
  for (const Label& l : labels) EXPECT_EQ(week_view_box_label(row(l.start, l.end, l.title), nullptr), l.want);
  // The same zero-length row must also survive as a box on its date, not merely get a label.
  const WeekDayItems boxes = week_view_day_items({row(utc_ms(kMon, 9), utc_ms(kMon, 9), "Zero")}, kMon, nullptr,
                                                 colours, fill);
  ASSERT_EQ(boxes.timed.size(), 1u);
  EXPECT_EQ(boxes.timed[0].label, "Zero \u2014 09:00\u201309:15");
}

// A busy interval has no event id, so its target is a BusyKey built from calendar and times. The
// tap must deliver that alternative of the key to the callback.
TEST(WeekItemsTest, BusyBlocksYieldBusyTargets) {
  Harness h;
  calendar_store_set_calendars(*h.store, {calendar("c", "owner"), calendar("fb", "freebusy")});
  calendar_store_set_busy_intervals(*h.store, {{"fb", utc_ms(kWed, 14), utc_ms(kWed, 15)}});
  h.mount();
  const WeekItems& items = h.view->week_items();
  ASSERT_EQ(items.days[2].timed.size(), 1u);
  EXPECT_EQ(items.days[2].timed[0].key, (MonthGridBarKey{BusyKey{"fb", utc_ms(kWed, 14), utc_ms(kWed, 15), false}}));
  // The box under the point at 14:30 (scrolled to 14:00, its first event).
  h.publish();
  ASSERT_FLOAT_EQ(h.view->scroll_position(), 14.0f);
  // x = 68 + 2 × 76 + 38 = 258 is the middle of Wednesday's column. The scrolled-to hour sits 0.35
  // hours below the body's top, so 14:30 is at 88 + 85 = 173 px.
  EXPECT_TRUE(qc::controller_activate_widget_at(h.c, h.id, at(68 + 2 * 76 + 38, kBodyTop + (0.5f + 0.35f) * 100)));
  ASSERT_EQ(h.tapped.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<BusyKey>(h.tapped[0]));
}

TEST(WeekItemsTest, MondayOfWeek) {
  // Monday itself and the six days after it share one Monday; the next Monday starts a new week.
  for (std::int64_t d = kMon; d < kMon + 7; ++d) EXPECT_EQ(monday_of_week(d), kMon);
  EXPECT_EQ(monday_of_week(kMon + 7), kMon + 7);
  // The largest integer must be refused, not run through the weekday arithmetic.
  EXPECT_FALSE(monday_of_week(std::numeric_limits<std::int64_t>::max()).has_value());
}

// ----- geometry and paint -----------------------------------------------------

TEST(WeekViewLayoutTest, GutterStripRowsAndMoreLines) {
  struct Width {
    float width, gutter;
  };
  // The gutter grows with the widget's width from 40 to 68 px. At 300 px the columns are 260 / 7,
  // not a whole number, yet Sunday's right edge must equal the width exactly.
  for (const Width w : {Width{300, 40}, Width{450, 54}, Width{600, 68}}) {
    const WeekGeometry g = week_view_geometry(w.width, 888, 1280, 0, 1, 44, {});
    EXPECT_EQ(g.g.label_width, w.gutter) << w.width;
    EXPECT_FLOAT_EQ(g.column_width, (w.width - w.gutter) / 7.0f);
    EXPECT_EQ(g.column(6, 0, 1).right, w.width);
  }
  struct Strip {
    int tuesday, friday;
    std::size_t rows;
    bool more;
  };
  // The busiest day sets the strip's height. Five items give three entries and a "+2 more" row, so
  // four rows and 12 + 88 + 12 = 112 px; three items fit without that row, giving 12 + 66 + 8 = 86
  // px.
  for (const Strip s : {Strip{5, 2, 4, true}, Strip{3, 2, 3, false}, Strip{1, 0, 1, false}}) {
    Harness h;
    for (int i = 0; i < s.tuesday; ++i) {
      h.add(event("t" + std::to_string(i), utc_ms(kMon + 1, 0), utc_ms(kMon + 2, 0), "c", "Tue", true));
    }
    for (int i = 0; i < s.friday; ++i) {
      h.add(event("f" + std::to_string(i), utc_ms(kMon + 4, 0), utc_ms(kMon + 5, 0), "c", "Fri", true));
    }
    h.mount();
    const auto g = h.view->geometry(kFull, kView);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->g.band_rows, s.rows);
    // 22 px rows at this window width: 6 + d × 22 + 4 (d − 1) + 6.
    EXPECT_FLOAT_EQ(g->g.band.height(), 12.0f + s.rows * 22.0f + (s.rows - 1) * 4.0f);
    EXPECT_EQ(has_text(h.paint(), "+2 more"), s.more);
    // The "+n more" row is not a target; the second Tuesday row is.
    h.publish();
    if (s.more) {
      // Day 1 is Tuesday and row 3 the fourth row, where "+2 more" is drawn.
      const DayRect more = g->strip_row(1, 3);
      EXPECT_FALSE(qc::controller_activate_widget_at(h.c, h.id, at((more.left + more.right) / 2, more.top + 5)));
    }
    if (s.tuesday >= 2) {
      const DayRect r = g->strip_row(1, 1);
      EXPECT_TRUE(qc::controller_activate_widget_at(h.c, h.id, at((r.left + r.right) / 2, r.top + 5)));
      // Exactly one key also shows that the earlier tap on the "+2 more" row reported nothing.
      ASSERT_EQ(h.tapped.size(), 1u);
      EXPECT_EQ(h.tapped[0], MonthGridBarKey{"t1"});
    }
  }
}

TEST(WeekViewTest, MultiDayEntriesPointAcrossTheirDays) {
  Harness h;
  // Runs to midnight on Thursday, which is exclusive: entries on Monday, Tuesday and Wednesday,
  // none on Thursday.
  h.add(event("trip", utc_ms(kMon, 0), utc_ms(kMon + 3, 0), "c", "Trip", true));
  h.mount();
  const WeekItems& items = h.view->week_items();
  struct Want {
    std::size_t day;
    bool before, after;
  };
  for (const Want w : {Want{0, false, true}, Want{1, true, true}, Want{2, true, false}}) {
    ASSERT_EQ(items.days[w.day].all_day.size(), 1u) << w.day;
    EXPECT_EQ(items.days[w.day].all_day[0].continues_before, w.before) << w.day;
    EXPECT_EQ(items.days[w.day].all_day[0].continues_after, w.after) << w.day;
  }
  EXPECT_TRUE(items.days[3].all_day.empty());
  // Continuing ends are drawn as pointed boxes (three mask images), on whole
  // pixels at a fractional scale too.
  const ViewportMetrics v{900.0f, 1332.0f, 1.5f};
  const auto g = h.view->geometry(kFull, v);
  ASSERT_TRUE(g);
  for (std::size_t i = 0; i < 3; ++i) {
    const DayRect r = g->strip_row(i, 0);
    // An edge is whole when multiplying it by the scale gives an integer, so this tests physical
    // pixels rather than logical ones.
    for (float e : {r.left, r.right, r.top, r.bottom}) EXPECT_FLOAT_EQ(e * 1.5f, std::round(e * 1.5f));
  }
  std::size_t images = 0;
  const qc::PaintList list = h.view->paint(kFull, kView);
  for (const auto& child : list.children) {
    if (child.list && child.clip == 1) images += child.list->images.size();  // the strip
  }
  EXPECT_EQ(images, 3u);
}

TEST(WeekViewTest, TitleWeekdayRowAndShortBoxes) {
  Harness h;
  // At 100 px an hour five minutes would be 8.3 px, below the minimum that is checked further
  // down.
  h.add(event("short", utc_ms(kWed, 10), utc_ms(kWed, 10, 5), "c", "Short"));
  h.mount();
  EXPECT_FLOAT_EQ(h.view->scroll_position(), 10.0f);
  const qc::PaintList list = h.paint();
  EXPECT_TRUE(has_text(list, "14 Dec 2026 \u2013 20 Dec 2026"));
  EXPECT_TRUE(has_text(list, "Mon 14"));
  EXPECT_TRUE(has_text(list, "Sun 20"));
  EXPECT_FALSE(has_text(list, "No events"));
  // A 5-minute box is drawn 14 px high (line height minimum 10).
  const qc::PaintChild* moving = find_keyed(list, kWeekScrollChildKey);
  ASSERT_NE(moving, nullptr);
  std::vector<float> heights;
  // placement[3] is a height in controller units, two to the surface, so half the surface height
  // converts it to pixels.
  for (const auto& child : moving->list->children) heights.push_back(child.placement[3] * kView.height_px / 2.0f);
  ASSERT_EQ(heights.size(), 1u);
  EXPECT_NEAR(heights[0], 14.0f, 1e-3f);
  // An empty week (and one without a store) says so.
  Harness empty;
  empty.mount(kWed, false);
  EXPECT_TRUE(has_text(empty.paint(), "No events"));
}

// Breaks one value at a time: the frame's width, then the surface's width, height and scale.
// Paint, hit test, activation and cursor share one geometry, so they have to give up together.
TEST(WeekViewTest, NonFiniteFramesDrawHitAndReportNothing) {
  Harness h;
  h.add(event("a", utc_ms(kWed, 9), utc_ms(kWed, 10), "c"));
  h.mount();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const auto& [frame, v] : {std::pair{LayoutRect{{0, 0}, {nan, 2}}, kView},
                                 std::pair{kFull, ViewportMetrics{nan, 888, 1}},
                                 std::pair{kFull, ViewportMetrics{600, inf, 1}},
                                 std::pair{kFull, ViewportMetrics{600, 888, nan}}}) {
    EXPECT_FALSE(paint_list_has_content(h.view->paint(frame, v)));
    EXPECT_FALSE(h.view->hit_test(at(100, 100), frame, v).has_value());
    EXPECT_FALSE(h.view->on_activate(at(100, 100), frame, v));
    EXPECT_EQ(h.view->cursor_at(at(100, 100), frame, v), 0);
  }
  // Here the frame is valid and just the point is NaN.
  EXPECT_FALSE(h.view->on_activate({nan, 0}, kFull, kView));
  const float before = h.view->scroll_position();
  EXPECT_FALSE(h.view->scroll_by(kView, nan));
  EXPECT_FALSE(h.view->scroll_by(ViewportMetrics{600, nan, 1}, 0.1f));
  // A refused scroll must leave no trace: the position stays a finite number and no translation is
  // waiting.
  EXPECT_EQ(h.view->scroll_position(), before);
  EXPECT_FALSE(h.view->take_scroll_translation().has_value());
}

// ----- input ---------------------------------------------------------------

TEST(WeekViewTest, HeaderButtonsTitleTapsAndEventTaps) {
  Harness h;
  // A week earlier at 07:15, so that the previous-week button has an event to scroll to, at 7 + 15
  // / 60 = 7.25.
  h.add(event("early", utc_ms(kWed - 7, 7, 15), utc_ms(kWed - 7, 8), "c"));
  // A 9–11, B 9:30–10 and C 10–12 on Wednesday (two columns).
  h.add(event("A", utc_ms(kWed, 9), utc_ms(kWed, 11), "c"));
  h.add(event("B", utc_ms(kWed, 9, 30), utc_ms(kWed, 10), "c"));
  h.add(event("C", utc_ms(kWed, 10), utc_ms(kWed, 12), "c"));
  h.mount();
  h.publish();
  ASSERT_FLOAT_EQ(h.view->scroll_position(), 9.0f);
  // Valid only while the view is scrolled to 9:00. For 9.2 it gives 88 + (0.2 + 0.35) × 100 = 143
  // px.
  const auto y_of = [](float hour) { return kBodyTop + (hour - 9.0f + 0.35f) * 100.0f; };
  // Wednesday's usable span 224 + 4 .. 300 − 4: two 33 px columns, 2 apart.
  struct Tap {
    float x, hour;
    std::optional<std::string> want;
  };
  // x = 235 lies in the first column (228 to 261) and 285 in the second (263 to 296). B ends as C
  // starts, so they share the second. At 11:30 A is over and C is beside the point, and x = 150 is
  // in Tuesday's empty column.
  for (const Tap& t : {Tap{235, 9.2f, "A"}, Tap{285, 9.7f, "B"}, Tap{285, 11.0f, "C"}, Tap{235, 11.5f, std::nullopt},
                       Tap{150, 9.2f, std::nullopt}}) {
    h.tapped.clear();
    EXPECT_EQ(qc::controller_activate_widget_at(h.c, h.id, at(t.x, y_of(t.hour))), t.want.has_value()) << t.hour;
    if (t.want) {
      ASSERT_EQ(h.tapped.size(), 1u);
      EXPECT_EQ(h.tapped[0], MonthGridBarKey{*t.want});
    }
  }
  EXPECT_EQ(h.view->cursor_at(at(235, y_of(9.2f)), kFull, kView), 1);
  EXPECT_EQ(h.view->cursor_at(at(235, y_of(11.5f)), kFull, kView), 0);
  EXPECT_NE(h.view->cursor_at(at(14 + 22, 26), kFull, kView), 0);  // the previous button

  // The previous-week button: the Wednesday before, scrolled to its event.
  const Vec2 previous = at(14 + 22, 26), next = at(600 - 14 - 22, 26);
  EXPECT_TRUE(h.view->on_press(previous, kFull, kView, 0));
  EXPECT_TRUE(qc::controller_activate_widget_at(h.c, h.id, previous));
  EXPECT_EQ(h.view->date(), kWed - 7);
  EXPECT_FLOAT_EQ(h.view->scroll_position(), 7.25f);
  EXPECT_TRUE(h.view->on_press(next, kFull, kView, 0));
  EXPECT_TRUE(qc::controller_activate_widget_at(h.c, h.id, next));
  EXPECT_EQ(h.view->date(), kWed);
  // The title region's right end picks Sunday and highlights it.
  EXPECT_TRUE(qc::controller_activate_widget_at(h.c, h.id, at(600 - 14 - 44 - 9, 26)));
  EXPECT_EQ(h.view->date(), kMon + 6);
  EXPECT_FLOAT_EQ(h.view->scroll_position(), 9.0f);
  EXPECT_TRUE(qc::controller_activate_widget_at(h.c, h.id, at(14 + 44 + 9, 26)));
  EXPECT_EQ(h.view->date(), kMon);
  // Cancelling with nothing pressed or hovered answers false.
  EXPECT_FALSE(h.view->cancel_press());
  // The first cancel has a press to undo and answers true, the second finds nothing left to
  // change.
  EXPECT_TRUE(h.view->on_press(next, kFull, kView, 0));
  EXPECT_TRUE(h.view->cancel_press());
  EXPECT_FALSE(h.view->next_button().press.pressed);
  EXPECT_FALSE(h.view->cancel_press());
  // A release over a button leaves it hovered; leaving clears it.
  EXPECT_TRUE(h.view->on_press(next, kFull, kView, 0));
  EXPECT_FALSE(h.view->on_release(next, kFull, kView, 0));
  EXPECT_TRUE(h.view->clear_hover(kFull, kView));
  EXPECT_FALSE(h.view->clear_hover(kFull, kView));
  // A release becomes a click only on the button, day title or box it pressed.
  const Vec2 monday = at(14 + 44 + 9, 26), sunday = at(600 - 14 - 44 - 9, 26);
  // These points rely on y_of, so the view has to be back at 9:00 by now, which the day title taps
  // above leave it at.
  const Vec2 a = at(235, y_of(9.2f)), a_low = at(235, y_of(10.6f)), c = at(285, y_of(11.0f));
  struct Part {
    Vec2 press, release;
    bool same;
  };
  // A runs from 9:00 to 11:00, so moving from 9.2 to 10.6 stays in the same box and still clicks.
  // From A to C, between day titles, or from a title to a button is a different part.
  for (const Part& k :
       {Part{previous, previous, true}, Part{previous, next, false}, Part{monday, sunday, false},
        Part{monday, monday, true}, Part{sunday, next, false}, Part{a, a_low, true}, Part{a, c, false}}) {
    EXPECT_EQ(h.view->release_in_pressed_part(k.press, k.release, kFull, kView), k.same)
        << k.press.x << "," << k.press.y << " to " << k.release.x << "," << k.release.y;
  }
}

// Every drawn box yields, at its centre, its own target or that of a box
// drawn after it in the same column (the last drawn wins).
TEST(WeekViewTest, BoxCentresHitTheirTopmostTarget) {
  Harness h;
  // A fixed seed, so a failure comes back with the same events on the next run.
  std::mt19937 rng(34);
  // Counted in quarter hours: starts from 08:00 to 16:00 and lengths from 15 minutes to 3 hours,
  // dense enough for overlaps and always within one date.
  std::uniform_int_distribution<int> day(0, 6), start(8 * 4, 16 * 4), length(1, 12);
  for (int i = 0; i < 40; ++i) {
    const std::int64_t d = kMon + day(rng);
    const int s = start(rng), l = length(rng);
    h.add(event("e" + std::to_string(i), utc_ms(d, 0, s * 15), utc_ms(d, 0, (s + l) * 15), "c"));
  }
  h.mount(kMon);
  h.view->set_date(kMon);
  h.publish();
  const float pos = h.view->scroll_position();
  const auto g = h.view->geometry(kFull, kView);
  ASSERT_TRUE(g);
  // A copy, so the expected keys do not hang on a reference into the view while it answers hit
  // tests.
  const WeekItems items = h.view->week_items();
  std::size_t checked = 0;
  for (std::size_t i = 0; i < 7; ++i) {
    const auto& timed = items.days[i].timed;
    const DayRect col = g->column(i, 0, 0);
    // Rebuilds the boxes with the view's own layout functions. They are laid out from hour 0, not
    // from the scroll position.
    const auto boxes = time_grid_boxes(timed, assign_overlap_columns(timed), col.left, col.right, g->g.hour_height,
                                       g->g.min_box);
    // Moves a box from day coordinates into the widget. At position 9 it is 88 − 865 = −777, so
    // 9:00, at 900 px in the day, appears at 123 px.
    const float shift = g->g.grid.top + g->g.hour_y(0.0f, pos);
    for (std::size_t k = 0; k < timed.size(); ++k) {
      if (!boxes[k]) continue;
      const float cx = (boxes[k]->left + boxes[k]->right) / 2, cy = (boxes[k]->top + boxes[k]->bottom) / 2 + shift;
      // A centre scrolled out of the body is not on screen and has no target to compare.
      if (cy <= g->g.grid.top || cy >= g->g.grid.bottom) continue;
      const auto hit = h.view->hit_test(at(cx, cy), kFull, kView);
      ASSERT_TRUE(hit.has_value()) << i << " " << k;
      std::size_t winner = k;
      // A later box covers an earlier one, so the last box containing the point is the expected
      // target. The point goes back to day coordinates for this test.
      for (std::size_t j = k + 1; j < timed.size(); ++j) {
        if (boxes[j] && boxes[j]->contains(cx, cy - shift)) winner = j;
      }
      EXPECT_EQ(*hit, timed[winner].key);
      ++checked;
    }
  }
  // Boxes out of view are skipped above; this bound keeps the test from passing with hardly
  // anything compared.
  EXPECT_GT(checked, 20u);
}

// ----- scrolling -------------------------------------------------------------

TEST(WeekViewTest, ScrollStaysWithinTheDayAndMovesByTheHourHeight) {
  // 888 px: 100 px hours; 200 px: a 112 px body, 14 px hours, where the
  // consumed distance (18 px an hour) and the content's move differ.
  for (const ViewportMetrics v : {kView, ViewportMetrics{600.0f, 200.0f, 1.0f}}) {
    Harness h(v);
    h.mount();
    h.publish();
    const float unit = 2.0f / v.height_px;  // one pixel
    const float hour_px = std::max((v.height_px - kBodyTop) / 8.0f, 1.0f);
    EXPECT_TRUE(h.view->scroll_by(v, 30.0f * unit));
    const auto t = h.view->take_scroll_translation();
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->child_key, kWeekScrollChildKey);
    // 30 px at max(hour, 18 px) an hour, rounded to whole pixels of content.
    const float moved_hours = std::round(30.0f / std::max(hour_px, 18.0f) * hour_px) / hour_px;
    EXPECT_NEAR(h.view->scroll_position(), 9.0f + moved_hours, 1e-4f);
    // The reported translation must equal the distance the content really moved, not the 30 px
    // asked for, or the shifted layer would drift away from a fresh paint.
    EXPECT_NEAR(t->delta.y, moved_hours * hour_px * unit, 1e-5f);
    EXPECT_FALSE(h.view->take_scroll_translation().has_value());  // taken once
    EXPECT_TRUE(h.view->scroll_by(v, 1e6f));
    EXPECT_FLOAT_EQ(h.view->scroll_position(), kDayScrollExtent);
    EXPECT_FALSE(h.view->scroll_by(v, 1.0f));
    // The jump to the end was never taken, yet after a scroll that moves nothing no report may
    // remain.
    EXPECT_FALSE(h.view->take_scroll_translation().has_value());
    EXPECT_TRUE(h.view->scroll_by(v, -1e6f));
    EXPECT_FLOAT_EQ(h.view->scroll_position(), 0.0f);
  }
}

// The strongest check: random scroll steps (with week moves and surface
// changes) through the controller; after every step the published scene
// equals a fresh paint's, and a scroll is a translation of the keyed layer.
TEST(WeekViewTest, RandomScrollSequencePublishesWhatAFreshPaintShows) {
  // Turns on the activity counters; the count of translated scrolls below reads them.
  qc::set_controller_metrics_enabled_for_testing(true);
  Harness h;
  for (int d = 0; d < 7; ++d) {
    for (int k = 0; k < 6; ++k) {
      const std::int64_t day = kMon + d;
      // Events in a day start every 2 hours 10 minutes, from 06:00 to 16:50, and end on even
      // hours, so boxes of different heights pass the body's edges while scrolling.
      h.add(event("t" + std::to_string(d * 10 + k), utc_ms(day, 6 + k * 2, k * 10), utc_ms(day, 8 + k * 2), "c",
                  "Busy day " + std::to_string(k)));
    }
  }
  // Gives this week a strip, so that moving to a neighbouring week also changes where the body
  // starts.
  h.add(event("trip", utc_ms(kMon + 1, 0), utc_ms(kMon + 4, 0), "c", "Trip", true));
  h.wall = utc_ms(kWed, 11, 20);  // the now line on this week
  h.mount();
  qc::PublishedFrame previous = h.publish();
  std::mt19937 rng(20261218);
  std::uniform_real_distribution<float> pixels(-400.0f, 400.0f);
  std::uniform_int_distribution<int> action(0, 19);
  std::uint64_t translations = 0;
  for (int step = 0; step < 120; ++step) {
    const int a = action(rng);
    // About one step in twenty changes the week, one in twenty resizes the surface, and the
    // remaining ones scroll by up to 400 px either way.
    if (a == 0) {
      h.view->set_date(h.view->date() + (rng() % 2 ? 7 : -7));  // another week (tall or empty)
      // set_date is called on the view directly, so the test tells the controller itself that the
      // widget is stale.
      qc::controller_invalidate_widget(h.c, h.id);
    } else if (a == 1) {
      const ViewportMetrics v{static_cast<float>(500 + rng() % 300), static_cast<float>(300 + rng() % 700), 1.0f};
      qc::controller_set_display_scale(h.c, v);
    } else {
      const std::uint64_t before = h.c.activity.cached_translate;
      qc::controller_scroll_by(h.c, h.id, pixels(rng) * 2.0f / h.c.metrics.height_px);
      // Adds the counter's growth across this one call, so repaints by week moves and resizes are
      // not counted as translations.
      translations += h.c.activity.cached_translate - before;
    }
    const qc::PublishedFrame now = h.publish(&previous);
    const std::string published = qc::scene_dump(qc::resolve_published_batches(now));
    // Forces a full repaint of the same state; its dump is what the frame built on the previous
    // one is compared with.
    qc::controller_invalidate_widget(h.c, h.id);
    const std::string fresh = qc::scene_dump(qc::controller_scene_compose(h.c).batches);
    ASSERT_EQ(first_dump_difference(published, fresh), "") << "step " << step;
    // Publishes once more after the forced repaint, so the next step builds on a frame that
    // matches the controller's present state.
    previous = h.publish(&now);
  }
  // Around 108 of the 120 steps scroll, though some move nothing at either end of the day. Without
  // this bound, a view that repainted on every scroll would pass too.
  EXPECT_GT(translations, 50u);
  qc::set_controller_metrics_enabled_for_testing(false);
}

// ----- now marker --------------------------------------------------------------

TEST(WeekViewTest, NowMarkerFollowsTheLocalClock) {
  struct Case {
    const char* zone;
    int y, m, d;
    std::int64_t utc_hour, utc_minute, utc_second;
    std::string label, hidden;
  };
  // `hidden` is the hour label nearest to the marker: 23:59 hides 24:00, not 23:00. At exactly
  // 00:00 both texts are the same, so that case rests on the text being found once.
  const std::vector<Case> cases = {
      {"", 2026, 12, 16, 23, 59, 59, "23:59", "24:00"},
      {"", 2026, 12, 17, 0, 0, 0, "00:00", "00:00"},
      // The DST days of Berlin: 03:05 CEST after the gap, 02:05 twice.
      {"Europe/Berlin", 2026, 3, 29, 1, 5, 0, "03:05", "03:00"},
      {"Europe/Berlin", 2026, 10, 25, 0, 5, 0, "02:05", "02:00"},
      {"Europe/Berlin", 2026, 10, 25, 1, 5, 0, "02:05", "02:00"},
  };
  for (const Case& c : cases) {
    Harness h;
    if (*c.zone) calendar_store_set_display_time_zone(*h.store, c.zone);
    const std::int64_t day = *qt::days_from_civil(c.y, c.m, c.d);
    h.wall = utc_ms(day, c.utc_hour, c.utc_minute) + c.utc_second * 1000;
    h.mount(day);
    // Scrolled so the marker's hour is on screen.
    const float hour = static_cast<float>(std::stoi(c.label.substr(0, 2)));
    // Brings the hour before the marker's to the top: hours × 100 px × 2 / 888 gives controller
    // units. For 00:00 the target is −1, which the scroll limit turns into 0.
    h.view->scroll_by(kView, (hour - 1.0f - h.view->scroll_position()) * 100.0f * 2.0f / kView.height_px * 1.0f);
    const qc::PaintList list = h.paint();
    // The marker's label shows; the hour label nearest to it does not.
    EXPECT_EQ(count_text(list, c.label), 1u) << c.zone << " " << c.label;
    if (c.label != c.hidden) {
      EXPECT_FALSE(has_text(list, c.hidden)) << c.zone << " " << c.label;
    }
  }
  // A time on another date than the one asked for yields the fallback text instead of a clock
  // time.
  EXPECT_EQ(time_grid_now_label(qt::LocalDateTime{kWed, 9 * 3600 + 7 * 60, 0}, kWed, "Now"), "09:07");
  EXPECT_EQ(time_grid_now_label(qt::LocalDateTime{kWed + 1, 60, 0}, kWed, "Now"), "Now");
}

// Crossing midnight on the shown week: the minute deadline brings a frame at
// 00:00 and the marker's label moves on.
TEST(WeekViewTest, NowMarkerCrossesMidnightWithAFrame) {
  Harness h;
  // 23:59:59, one second before midnight.
  h.wall = utc_ms(kWed, 23, 59) + 59'000;
  h.mount(kWed);
  h.view->scroll_by(kView, 1e6f);  // the evening in view
  const qc::PublishedFrame before = h.publish();
  // Before: the marker reads 23:59 and hides the 24:00 label.
  const std::string first = qc::scene_dump(qc::resolve_published_batches(before));
  // The quotes in the search belong to the dump's text, so just a complete label matches.
  EXPECT_NE(first.find("\"23:59\""), std::string::npos);
  EXPECT_EQ(first.find("\"24:00\""), std::string::npos);
  // Both clocks move by the same second: the manual one makes the minute deadline due, the wall
  // time moves the marker to the next date.
  h.clock.advance_millis(1000.0);
  h.wall += 1000;
  EXPECT_TRUE(qc::controller_advance_frame(h.c, h.clock.now()));
  qc::PublishedFrame after;
  // Built on the earlier frame, so a label kept from it by mistake would show up in the dump.
  qc::publish_scene(after, &before, h.c, h.clock.now(), {1, 1, 1, 1});
  const std::string dump = qc::scene_dump(qc::resolve_published_batches(after));
  // After: the marker reads 00:00 (hiding the 00:00 label) and 24:00 is back.
  EXPECT_EQ(dump.find("\"23:59\""), std::string::npos);
  EXPECT_NE(dump.find("\"00:00\""), std::string::npos);
  EXPECT_NE(dump.find("\"24:00\""), std::string::npos);
}

TEST(WeekViewTest, OneFrameAMinuteOnlyOnTheCurrentWeek) {
  for (const bool current : {true, false}) {
    Harness h;
    h.wall = utc_ms(kWed, 10, 0) + 30'000;  // 10:00:30
    h.mount(current ? kWed : kWed - 7);
    h.publish();
    int frames = 0;
    // Starting at 10:00:30, the minute changes after 30, 90 and 150 seconds, which makes three
    // frames. A past week must not wake the controller at all.
    for (int s = 0; s < 180; ++s) {  // three minutes, a second at a time
      h.clock.advance_millis(1000.0);
      h.wall += 1000;
      if (qc::controller_advance_frame(h.c, h.clock.now())) {
        ++frames;
        qc::PublishedFrame out;
        qc::publish_scene(out, nullptr, h.c, h.clock.now(), {1, 1, 1, 1});
      }
    }
    EXPECT_EQ(frames, current ? 3 : 0);
    if (!current) {
      // A past week cannot become the current one as time goes on, so it has no reason to ask for
      // a frame.
      EXPECT_FALSE(h.view->next_repaint_deadline().has_value());
    }
  }
  // Moving to the next week drops the minute deadline.
  Harness h;
  h.wall = utc_ms(kWed, 10, 0);
  h.mount(kWed);
  h.publish();
  EXPECT_TRUE(h.view->next_repaint_deadline().has_value());
  h.view->set_date(kWed - 7);
  EXPECT_FALSE(h.view->next_repaint_deadline().has_value());
  // The following week asks once, for the local midnight at which it may
  // become the current one (14 h after 10:00 UTC).
  h.view->set_date(kWed + 7);
  const auto midnight = h.view->next_repaint_deadline();
  ASSERT_TRUE(midnight.has_value());
  // 14 × 3600 = 50,400 seconds, measured on the manual clock although the midnight is found from
  // the wall time.
  EXPECT_NEAR(seconds_between(*midnight, h.clock.now()), 14.0 * 3600.0, 1.0);
}

// Text settings below the clamps' lower bounds are raised, so boxes and
// strip labels still draw.
TEST(WeekViewTest, TooSmallTextSettingsAreRaised) {
  // The expected values fit floors of 6 for the first pair and 8 for the second, with the first
  // size of a pair no larger than its second. The 4 rises to 6 and pulls the 8 before it down to
  // 6; the 5 rises to 8 and does the same to the 10.
  EXPECT_EQ(time_grid_text_sizes({8, 4, 10, 5}), (CalendarTextSizes{6, 6, 8, 8}));
  EXPECT_EQ(time_grid_text_sizes({8, 14, 10, 18}), (CalendarTextSizes{8, 14, 10, 18}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN has to end at the floor as well; if it got through, text heights and the boxes built on
  // them would be NaN.
  EXPECT_EQ(time_grid_text_sizes({nan, nan, 10, 18}), (CalendarTextSizes{6, 6, 10, 18}));
  Harness h;
  h.add(event("a", utc_ms(kWed, 9), utc_ms(kWed, 10), "c", "Tiny"));
  auto set = std::make_shared<CalendarViewStyleSet>();
  CalendarViewStyle style = calendar_view_style_from_theme(daxo_app_shared::appthemes::current_theme());
  style.text_sizes = {8, 4, 10, 5};
  // The same style for both modes, so the result does not depend on which theme is current.
  set->light = style;
  set->dark = style;
  WeekViewOptions o;
  o.date = kWed;
  o.store = h.store;
  o.style_set = set;
  // Painted directly, without a controller, since just the text in the paint list matters here.
  QuorrelCalendarWeek view(std::move(o));
  EXPECT_TRUE(has_text(view.paint(kFull, kView), "Tiny \u2014 09:00\u201310:00"));
}

TEST(WeekViewTest, SlotsAndMount) {
  Harness h;
  h.mount();
  EXPECT_EQ(h.view->type_name(), "daxo::quorrel_widgets::quorrel_calendar_week::QuorrelCalendarWeek");
  EXPECT_EQ(h.view->render_class(), 3);
  EXPECT_FALSE(h.view->yields_press_to_scroll({0, 10}));
  // The page's go-to-today request moves the view to today.
  h.view->set_date(kMon - 30);
  // The request is left in the shared state and acted on by the next paint, so the date is read
  // after paint(). Today is the harness's wall date, kMon + 10.
  month_view_request_refresh(*h.state);
  h.paint();
  EXPECT_EQ(h.view->date(), kMon + 10);

  qc::Controller c(kView);
  const qc::WidgetId root = qc::controller_insert_widget(c, std::nullopt, kFull, qc::LayoutParams{},
                                                         std::make_unique<QuorrelCalendarWeek>(WeekViewOptions{}));
  // The options come from a function that the mount calls, so the week view is built when the page
  // is mounted and not when the mount is made.
  const auto mount = make_week_view_mount([] {
    WeekViewOptions o;
    o.date = kWed;
    return o;
  });
  const auto id = mount(c, root);
  ASSERT_TRUE(id.has_value());
  ASSERT_NE(c.widget(*id), nullptr);
  EXPECT_EQ(c.widget(*id)->type_name(), QuorrelCalendarWeek::kTypeName);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
