#include "quorrel_widgets/quorrelCalendar/day_view/day_view.hpp"
#include "quorrel_widgets/quorrelCalendar/day_view/test_grid.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/grid_layout.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view.hpp"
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

// 600 × 852 px: a 52 px header and an 800 px grid (100 px an hour).
const ViewportMetrics kView{600.0f, 852.0f, 1.0f};
const LayoutRect kFull{{0, 0}, {2, 2}};
const std::int64_t kDec16 = *qt::days_from_civil(2026, 12, 16);  // Wednesday

// Local units of a point given in widget pixels from the top-left.
Vec2 at(float x, float y, const ViewportMetrics& v = kView) { return testing_grid::at_px(x, y, v); }

bool has_text(const qc::PaintList& list, std::string_view needle) {
  const auto texts = testing_grid::paint_texts(list);
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.find(needle) != std::string::npos; });
}

using testing_grid::find_keyed;

struct Harness : testing_grid::TimeGridHarness<QuorrelCalendarDay> {
  explicit Harness(ViewportMetrics v = kView) : TimeGridHarness(v, utc_ms(kDec16 + 1, 12), kDec16) {}
};

DayTimedItem timed(const std::string& label, float start, float end) {
  DayTimedItem item;
  item.label = label;
  item.key = label;
  item.start_hour = start;
  item.end_hour = end;
  return item;
}

TEST(DayViewLayoutTest, OverlapColumnsClusterOnlyRealOverlaps) {
  struct Case {
    std::vector<DayTimedItem> items;
    std::vector<OverlapColumn> want;
  };
  const std::vector<Case> cases = {
      // Touching is not overlapping: both take the full width.
      {{timed("a", 9, 10), timed("b", 10, 11)}, {{0, 1}, {0, 1}}},
      // A 9–11, B 9:30–10, C 10–12: one cluster of two columns.
      {{timed("A", 9, 11), timed("B", 9.5f, 10), timed("C", 10, 12)}, {{0, 2}, {1, 2}, {1, 2}}},
      // 9–11, 9–10, 10–11: the third reuses column 1, which ended at 10.
      {{timed("a", 9, 11), timed("b", 9, 10), timed("c", 10, 11)}, {{0, 2}, {1, 2}, {1, 2}}},
      // Three at once, then a free-standing one.
      {{timed("a", 8, 9), timed("b", 8, 9), timed("c", 8.5f, 9.5f), timed("d", 13, 14)},
       {{0, 3}, {1, 3}, {2, 3}, {0, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(assign_overlap_columns(c.items), c.want);

  std::vector<DayTimedItem> items{timed("z", 9, 10), timed("b", 9, 10), timed("a", 8, 12), timed("c", 9, 9.5f)};
  sort_timed_items(items);
  EXPECT_EQ(items[0].label, "a");
  EXPECT_EQ(items[1].label, "c");
  EXPECT_EQ(items[2].label, "b");
  EXPECT_EQ(items[3].label, "z");
}

// Against a brute-force oracle on random intervals: overlapping items never
// share a column, and a cluster's column count is the most items open at
// one instant within it.
TEST(DayViewLayoutTest, OverlapColumnsMatchABruteForceOracle) {
  std::mt19937 rng(202);
  for (int round = 0; round < 300; ++round) {
    std::vector<DayTimedItem> items;
    // Mostly small days; every fourth round a crowded one (sorted and
    // placed like the days of thousands of events).
    const int n = 1 + static_cast<int>(rng() % (round % 4 == 3 ? 80 : 14));
    for (int i = 0; i < n; ++i) {
      const float start = static_cast<float>(rng() % 96) / 4.0f;
      const float length = static_cast<float>(1 + rng() % 16) / 4.0f;
      items.push_back(timed("i" + std::to_string(i), start, std::min(start + length, 24.0f)));
    }
    sort_timed_items(items);
    const auto columns = assign_overlap_columns(items);
    ASSERT_EQ(columns.size(), items.size());
    const auto overlap = [&](std::size_t a, std::size_t b) {
      return items[a].start_hour < items[b].end_hour && items[b].start_hour < items[a].end_hour;
    };
    // Clusters: connected through a chain of overlaps.
    std::vector<std::size_t> cluster(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) cluster[i] = i;
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t a = 0; a < items.size(); ++a) {
        for (std::size_t b = 0; b < items.size(); ++b) {
          if (overlap(a, b) && cluster[b] < cluster[a]) {
            cluster[a] = cluster[b];
            changed = true;
          }
        }
      }
    }
    for (std::size_t a = 0; a < items.size(); ++a) {
      EXPECT_LT(columns[a].column, columns[a].column_count);
      std::size_t most_open = 0;
      for (std::size_t t = 0; t < items.size(); ++t) {  // the most open at some item's start
        if (cluster[t] != cluster[a]) continue;
        std::size_t open = 0;
        for (std::size_t b = 0; b < items.size(); ++b) {
          if (cluster[b] == cluster[a] && items[b].start_hour <= items[t].start_hour &&
              items[t].start_hour < items[b].end_hour) {
            ++open;
          }
        }
        most_open = std::max(most_open, open);
      }
      EXPECT_EQ(columns[a].column_count, most_open) << round;
      for (std::size_t b = a + 1; b < items.size(); ++b) {
        if (overlap(a, b)) {
          EXPECT_NE(columns[a].column, columns[b].column) << round;
        }
        if (cluster[a] == cluster[b]) {
          EXPECT_EQ(columns[a].column_count, columns[b].column_count);
        }
      }
    }
  }
}

TEST(DayViewLayoutTest, MetricsFollowTheWindowAndTheWidget) {
  const CalendarTextSizes sizes;
  const DayViewMetrics at_one = day_view_metrics(sizes, 1.0f, {760, 800, 1}, 700, 700);
  EXPECT_EQ(at_one, (DayViewMetrics{16, 20, 13, 17, 13, 17, 14, 18}));
  // 2000 px window, 500 × 500 widget: zoom 500 / 620 ≈ 0.806.
  const DayViewMetrics small = day_view_metrics(sizes, 1.0f, {2000, 800, 1}, 500, 500);
  EXPECT_EQ(small.title_font_size, 13.0f);   // 16 × 0.806 = 12.9
  EXPECT_EQ(small.body_line_height, 15.0f);  // 18 × 0.806 = 14.5
  // 400 × 900 widget in a 600 px window: the lower bound 0.72.
  const DayViewMetrics lowest = day_view_metrics(sizes, 1.0f, {600, 900, 1}, 400, 900);
  EXPECT_EQ(lowest.body_font_size, 10.0f);  // 14 × 0.72 = 10.08
  EXPECT_EQ(lowest.small_font_size, 9.0f);  // max(13 × 0.72, 7 + ...) = 9.36 → 9
  // A not-a-number widget size yields the window's term.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(day_view_metrics(sizes, 1.0f, {760, 800, 1}, nan, 700), at_one);

  struct Width {
    float width, label;
  };
  for (const Width w : {Width{300, 40}, Width{360, 40}, Width{450, 54}, Width{540, 68}, Width{1200, 68}}) {
    EXPECT_EQ(day_view_geometry(w.width, 600, 1280, 0, 1, 44, sizes).label_width, w.label) << w.width;
  }
}

TEST(DayViewLayoutTest, BoxLabelsCarryTheirTimes) {
  const std::int64_t d = kDec16;
  struct Case {
    std::int64_t start, end;
    std::string label, want;
  };
  const std::vector<Case> cases = {
      {utc_ms(d, 9), utc_ms(d, 9, 30), "09:00 Standup", "09:00\u201309:30 - Standup"},
      {utc_ms(d, 9), utc_ms(d, 9, 30), "Standup", "09:00\u201309:30 - Standup"},
      {utc_ms(d, 23), utc_ms(d, 23), "Late", "23:00\u201323:15 - Late"},
      {std::numeric_limits<std::int64_t>::max() - 10, std::numeric_limits<std::int64_t>::max(), "Far", "Far"},
  };
  for (const Case& c : cases) {
    DayItem row;
    row.label = c.label;
    row.start_ms = c.start;
    row.end_ms = c.end;
    EXPECT_EQ(day_view_box_label(row, nullptr), c.want) << c.label;
  }
}

TEST(DayViewTest, EmptyDayShowsNoEventsAtNineWithAllHourLabels) {
  Harness h;
  h.mount();
  EXPECT_FLOAT_EQ(h.view->scroll_position(), 9.0f);
  const qc::PaintList list = h.paint();
  EXPECT_TRUE(has_text(list, "No events"));
  EXPECT_TRUE(has_text(list, "00:00"));
  EXPECT_TRUE(has_text(list, "24:00"));
  EXPECT_TRUE(has_text(list, "Wed 16 December 2026"));
  // Without a store too.
  Harness bare;
  bare.mount(kDec16, false);
  EXPECT_TRUE(has_text(bare.paint(), "No events"));
  EXPECT_FLOAT_EQ(bare.view->scroll_position(), 9.0f);
}

TEST(DayViewTest, ScrollsToTheFirstTimedEvent) {
  struct Case {
    int hour, minute;
    float want;
  };
  for (const Case& c : {Case{17, 30, 16.35f}, Case{7, 15, 7.25f}}) {
    Harness h;
    h.add(event("e", utc_ms(kDec16, c.hour, c.minute), utc_ms(kDec16, c.hour + 1), "c", "Thing"));
    h.add(event("all", utc_ms(kDec16, 0), utc_ms(kDec16 + 1, 0), "c", "Holiday", true));
    h.mount();
    EXPECT_FLOAT_EQ(h.view->scroll_position(), c.want);
  }
}

TEST(DayViewTest, ItemsCrossingMidnightSitInTheBandOnBothDays) {
  Harness h;
  h.add(event("night", utc_ms(kDec16, 22), utc_ms(kDec16 + 1, 1), "c", "Night"));
  h.add(event("eve", utc_ms(kDec16, 23), utc_ms(kDec16 + 1, 0), "c", "Eve"));
  h.mount();
  DayItems first = h.view->collect_items(kDec16);
  ASSERT_EQ(first.all_day.size(), 1u);
  EXPECT_FALSE(first.all_day[0].continues_before);
  EXPECT_TRUE(first.all_day[0].continues_after);
  ASSERT_EQ(first.timed.size(), 1u);  // ending exactly at midnight: a box to 24
  EXPECT_FLOAT_EQ(first.timed[0].end_hour, 24.0f);
  DayItems second = h.view->collect_items(kDec16 + 1);
  ASSERT_EQ(second.all_day.size(), 1u);
  EXPECT_TRUE(second.all_day[0].continues_before);
  EXPECT_FALSE(second.all_day[0].continues_after);
  EXPECT_TRUE(second.timed.empty());
}

TEST(DayViewTest, BandShowsThreeRowsAndMoreAndOnlyRowsAreTargets) {
  for (int n : {3, 5}) {
    Harness h;
    for (int i = 0; i < n; ++i) {
      h.add(event("a" + std::to_string(i), utc_ms(kDec16, 0), utc_ms(kDec16 + 1, 0), "c", "All " + std::to_string(i),
                  true));
    }
    h.mount();
    const qc::PaintList list = h.paint();
    EXPECT_EQ(has_text(list, "+2 more"), n == 5);
    // Rows: 6 px into the band (below the 52 px header), 22 px high, 26 apart.
    ASSERT_TRUE(qc::controller_activate_widget_at(h.c, h.id, at(300, 52 + 6 + 26 + 11)));
    ASSERT_EQ(h.tapped.size(), 1u);
    EXPECT_EQ(h.tapped[0], MonthGridBarKey{"a1"});
    if (n == 5) {
      EXPECT_FALSE(qc::controller_activate_widget_at(h.c, h.id, at(300, 52 + 6 + 3 * 26 + 11)));
      EXPECT_EQ(h.tapped.size(), 1u);
    }
  }
}

TEST(DayViewTest, TapsFindTheTopmostVisibleBox) {
  Harness h;
  // A 9–11, B 9:30–10, C 10–12 (two columns) and D at 20:00, out of view.
  h.add(event("A", utc_ms(kDec16, 9), utc_ms(kDec16, 11), "c"));
  h.add(event("B", utc_ms(kDec16, 9, 30), utc_ms(kDec16, 10), "c"));
  h.add(event("C", utc_ms(kDec16, 10), utc_ms(kDec16, 12), "c"));
  h.add(event("D", utc_ms(kDec16, 20), utc_ms(kDec16, 21), "c"));
  h.mount();
  h.publish();
  ASSERT_FLOAT_EQ(h.view->scroll_position(), 9.0f);
  // Grid top 52, hour h at 52 + (h − 9 + 0.35) × 100; the label column is
  // 68 px, the span 72 .. 596, two columns of 261 px with a 2 px gap.
  const auto y_of = [](float hour) { return 52.0f + (hour - 9.0f + 0.35f) * 100.0f; };
  struct Tap {
    float x, hour;
    std::optional<std::string> want;
  };
  const std::vector<Tap> taps = {
      {100, 9.2f, "A"}, {400, 9.7f, "B"}, {400, 11.0f, "C"}, {100, 11.5f, std::nullopt}, {400, 13.0f, std::nullopt},
  };
  for (const Tap& t : taps) {
    h.tapped.clear();
    EXPECT_EQ(qc::controller_activate_widget_at(h.c, h.id, at(t.x, y_of(t.hour))), t.want.has_value()) << t.hour;
    if (t.want) {
      ASSERT_EQ(h.tapped.size(), 1u);
      EXPECT_EQ(h.tapped[0], MonthGridBarKey{*t.want});
    }
  }
  // D lies below the visible eight hours: nothing at the grid's bottom edge.
  EXPECT_FALSE(h.view->hit_test(at(300, 851), kFull, kView).has_value());
  EXPECT_EQ(h.view->cursor_at(at(100, y_of(9.2f)), kFull, kView), 1);
  EXPECT_EQ(h.view->cursor_at(at(100, y_of(11.5f)), kFull, kView), 0);
}

TEST(DayViewTest, HeaderButtonsStepDaysAndHonourTheReenableDelay) {
  Harness h;
  h.add(event("early", utc_ms(kDec16 - 1, 7, 15), utc_ms(kDec16 - 1, 8), "c"));
  h.mount();
  const Vec2 previous = at(14 + 22, 26), next = at(600 - 14 - 22, 26);
  // A release outside the pressed button changes nothing and clears it.
  EXPECT_TRUE(h.view->on_press(previous, kFull, kView, 0));
  EXPECT_TRUE(h.view->previous_button().press.pressed);
  EXPECT_FALSE(h.view->on_release(at(300, 400), kFull, kView, 0));
  EXPECT_FALSE(h.view->previous_button().press.pressed);
  EXPECT_EQ(h.view->date(), kDec16);
  // Press and activation inside: the previous date, scrolled to its event.
  EXPECT_TRUE(h.view->on_press(previous, kFull, kView, 0));
  EXPECT_TRUE(qc::controller_activate_widget_at(h.c, h.id, previous));
  EXPECT_EQ(h.view->date(), kDec16 - 1);
  EXPECT_FLOAT_EQ(h.view->scroll_position(), 7.25f);
  EXPECT_TRUE(qc::controller_activate_widget_at(h.c, h.id, next));
  EXPECT_EQ(h.view->date(), kDec16);
  // In its done feedback the button is not interactive for 1.6 s: no press,
  // and the activation falls through to the (empty) grid.
  auto& button = h.view->next_button();
  button.done_at = h.clock.now();
  button.busy_since = h.clock.now();
  button.state = quorrel_button::kDone;
  EXPECT_FALSE(h.view->on_press(next, kFull, kView, 0));
  EXPECT_FALSE(qc::controller_activate_widget_at(h.c, h.id, next));
  EXPECT_EQ(h.view->date(), kDec16);
  h.clock.advance_millis(1601.0 + 220.0);
  EXPECT_TRUE(h.view->on_press(next, kFull, kView, 0));
  EXPECT_TRUE(qc::controller_activate_widget_at(h.c, h.id, next));
  EXPECT_EQ(h.view->date(), kDec16 + 1);
}

// Through the controller, by the mouse and by a finger: a header button
// steps the date only when released on the button it pressed; released on
// the other one or on the grid, the date stays.
TEST(DayViewTest, AHeaderButtonStepsOnlyWhenReleasedOnTheButtonItPressed) {
  const Vec2 previous = at(14 + 22, 26), next = at(600 - 14 - 22, 26), grid = at(300, 400);
  struct Case {
    Vec2 press, release;
    std::int64_t step;
  } cases[] = {{previous, previous, -1},
               {previous, next, 0},
               {next, previous, 0},
               {previous, grid, 0},
               {grid, next, 0}};
  for (const bool touch : {false, true}) {
    for (const Case& k : cases) {
      Harness h;
      h.mount();
      qc::controller_dispatch_pointer_down(h.c, k.press, 0);
      qc::controller_dispatch_pointer_move(h.c, k.release);
      const bool taken = touch ? qc::controller_dispatch_touch_up(h.c, k.release)
                               : qc::controller_dispatch_mouse_up(h.c, k.release, 0);
      if (!taken) qc::controller_dispatch_release_tap(h.c, k.release);
      EXPECT_EQ(h.view->date(), kDec16 + k.step)
          << k.press.x << " to " << k.release.x << (touch ? " (touch)" : "");
      EXPECT_FALSE(h.view->previous_button().press.pressed);
    }
  }
}

TEST(DayViewTest, RowCacheHoldsAtMost64Dates) {
  Harness h;
  h.mount();
  for (int i = 1; i <= 64; ++i) h.view->query_rows(kDec16 + i);
  EXPECT_EQ(h.view->cached_dates(), 1u);  // emptied once when the 65th came
  h.add(event("x", utc_ms(kDec16, 9), utc_ms(kDec16, 10), "c"));
  EXPECT_EQ(h.view->query_rows(kDec16).size(), 1u);  // a store change re-queries
  EXPECT_EQ(h.view->cached_dates(), 1u);
}

TEST(DayViewTest, PrivateEventsOfReaderCalendarsReadBusy) {
  Harness h;
  EventRow row = event("secret", utc_ms(kDec16, 10), utc_ms(kDec16, 11), "r", "secret plans");
  row[13] = "private";
  h.add(row);
  h.mount();
  const std::string dump = qc::scene_dump(qc::resolve_published_batches(h.publish()));
  EXPECT_EQ(dump.find("secret plans"), std::string::npos);
  EXPECT_NE(dump.find("Busy"), std::string::npos);
}

// The store zone's date, not the machine's, is today everywhere; near
// midnight it differs from UTC.
TEST(DayViewTest, TodayFollowsTheStoreZoneAndWakesEachMinuteAndAtMidnight) {
  Harness h;
  calendar_store_set_display_time_zone(*h.store, "Etc/GMT-2");  // +02:00
  h.wall = utc_ms(kDec16, 23, 30) + 15'000;  // 01:30:15 on 17 December locally
  h.mount(kDec16);
  MonthViewOptions mo;
  mo.store = h.store;
  mo.wall_clock_ms = [&h] { return h.wall; };
  QuorrelCalendar month(std::move(mo));
  EXPECT_EQ(h.view->today(), kDec16 + 1);
  EXPECT_EQ(h.view->today(), month.today());

  h.publish();
  // Another date: only the local midnight (22:30 local → 22.5 h).
  h.wall = utc_ms(kDec16, 0, 30);
  h.view->set_date(kDec16 + 3);
  auto deadline = h.view->next_repaint_deadline();
  ASSERT_TRUE(deadline);
  EXPECT_EQ(*deadline, qc::instant_add_nanos(h.clock.now(), (21ull * 3600 + 30 * 60) * 1'000'000'000ull));
  // Today: the next whole wall-clock minute, then at once when it passed.
  h.view->set_date(kDec16);
  h.wall += 15'000;
  deadline = h.view->next_repaint_deadline();
  ASSERT_TRUE(deadline);
  EXPECT_EQ(*deadline, qc::instant_add_nanos(h.clock.now(), 45ull * 1'000'000'000));
  EXPECT_EQ(h.view->next_repaint_deadline(), deadline);
  h.clock.advance_millis(45'000);
  h.wall += 45'000;
  EXPECT_EQ(h.view->next_repaint_deadline(), h.clock.now());
  EXPECT_EQ(h.view->next_repaint_deadline(), qc::instant_add_nanos(h.clock.now(), 60ull * 1'000'000'000));

  // The go-to-today request of the page's state moves the view on paint.
  h.wall = utc_ms(kDec16, 23, 30);
  month_view_request_refresh(*h.state);
  h.paint();
  EXPECT_EQ(h.view->date(), kDec16 + 1);
}

TEST(DayViewTest, NowLineOnTodayHidesTheNearestHourLabel) {
  Harness h;
  h.wall = utc_ms(kDec16, 10, 0) + 20'000;  // 10:00:20
  h.mount(kDec16);
  const qc::PaintList list = h.paint();
  EXPECT_TRUE(has_text(list, "10:00"));  // the now label
  EXPECT_TRUE(has_text(list, "09:00"));
  EXPECT_TRUE(has_text(list, "11:00"));
  // Only one "10:00" text: the hour label under the now label is hidden.
  int count = 0;
  const qc::PaintChild* content = find_keyed(list, kDayScrollChildKey);
  ASSERT_NE(content, nullptr);
  for (const auto& t : content->list->texts) count += t.text.str() == "10:00" ? 1 : 0;
  EXPECT_EQ(count, 1);
}

TEST(DayViewTest, NonFiniteFramesPaintHitAndPublishNothing) {
  Harness h;
  h.add(event("e", utc_ms(kDec16, 9), utc_ms(kDec16, 10), "c"));
  h.mount();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const LayoutRect bad{{0, 0}, {nan, 2}};
  EXPECT_FALSE(paint_list_has_content(h.view->paint(bad, kView)));
  EXPECT_FALSE(paint_list_has_content(h.view->paint(kFull, {nan, 852, 1})));
  EXPECT_FALSE(h.view->hit_test(at(100, 100), bad, kView).has_value());
  EXPECT_FALSE(h.view->on_activate(at(100, 100), bad, kView));
  EXPECT_FALSE(h.view->on_activate({nan, 0}, kFull, kView));
  h.publish();
  const float before = h.view->scroll_position();
  EXPECT_FALSE(h.view->scroll_by(kView, nan));
  EXPECT_EQ(h.view->scroll_position(), before);
  EXPECT_FALSE(h.view->take_scroll_translation().has_value());
}

// A scroll taken as a translation of the keyed content shows exactly what a
// full repaint at the new position shows, also on grids under 144 px where
// the consumed delta and the content's move differ.
TEST(DayViewTest, ScrollTranslationEqualsRepaint) {
  for (const ViewportMetrics v : {kView, ViewportMetrics{600.0f, 172.0f, 1.0f}}) {
    Harness h(v);
    h.add(event("A", utc_ms(kDec16, 9), utc_ms(kDec16, 11), "c", "Alpha"));
    h.add(event("B", utc_ms(kDec16, 9, 30), utc_ms(kDec16, 10), "c", "Beta"));
    h.mount();
    const qc::PublishedFrame first = h.publish();
    const float hour = h.view->scroll_position();
    qc::controller_scroll_by(h.c, h.id, 2.0f * 30.0f / v.height_px);  // 30 px
    EXPECT_GT(h.view->scroll_position(), hour);
    const qc::PublishedFrame moved = h.publish(&first);
    EXPECT_FALSE(moved.composed);
    const std::string translated = qc::scene_dump(qc::resolve_published_batches(moved));
    qc::controller_invalidate_widget(h.c, h.id);
    const std::string repainted = qc::scene_dump(qc::controller_scene_compose(h.c).batches);
    EXPECT_EQ(first_dump_difference(translated, repainted), "") << v.height_px;
  }
}

// Day columns on transition days keep events on their printed hours.
TEST(DayViewTest, TransitionDaysKeepBoxesOnTheirLabelsLines) {
  struct Case {
    const char* zone;
    int y, m, d;
    int hour;  // local start
  };
  for (const Case c : {Case{"Europe/Berlin", 2024, 3, 31, 4}, Case{"Europe/Berlin", 2024, 10, 27, 4},
                       Case{"Antarctica/Troll", 2024, 3, 31, 5}, Case{"Australia/Lord_Howe", 2024, 4, 7, 3}}) {
    Harness h;
    calendar_store_set_display_time_zone(*h.store, c.zone);
    const qt::TimeZone* zone = calendar_display_time_zone(*h.store);
    ASSERT_NE(zone, nullptr) << c.zone;
    const std::int64_t day = *qt::days_from_civil(c.y, c.m, c.d);
    const auto start = qt::utc_from_local(zone, {day, c.hour * 3600, 0});
    ASSERT_TRUE(start) << c.zone;
    h.add(event("e", *start, *start + 3600000, "c", "Thing"));
    h.mount(day);
    const DayItems items = h.view->collect_items(day);
    ASSERT_EQ(items.timed.size(), 1u) << c.zone;
    EXPECT_FLOAT_EQ(items.timed[0].start_hour, static_cast<float>(c.hour)) << c.zone;
    EXPECT_EQ(items.timed[0].label.substr(0, 5), (c.hour < 10 ? "0" : "") + std::to_string(c.hour) + ":00");
    EXPECT_FLOAT_EQ(h.view->scroll_position(), static_cast<float>(c.hour)) << c.zone;
  }
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
