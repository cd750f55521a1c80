#include "quorrel_widgets/quorrelCalendar/year_view/year_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

const ViewportMetrics kView{1280.0f, 800.0f, 1.0f};
const LayoutRect kFull{{0, 0}, {2, 2}};
const std::int64_t kDec16 = *qt::days_from_civil(2026, 12, 16);

struct Harness {
  ManualClock clock{Instant{5000, 0}};
  std::int64_t wall = utc_ms(kDec16, 12);
  MonthViewStateHandle state = make_month_view_state(clock.clock());
  std::optional<CalendarStore> store;
  std::optional<CalendarStore> density;
  std::vector<std::int64_t> tapped;
  std::vector<std::pair<std::int32_t, std::int32_t>> reported;
  qc::Controller c;
  QuorrelCalendarYear* view = nullptr;
  qc::WidgetId id{};

  explicit Harness(ViewportMetrics v = kView) : c(v) {
    store.emplace();
    calendar_store_set_calendars(*store, {calendar("c", "owner", "#3366cc")});
  }
  void mount(bool density_mode = false) {
    YearViewOptions o;
    o.month_state = state;
    o.store = store;
    if (density_mode) o.density_store = store;
    o.clock = clock.clock();
    o.wall_clock_ms = [this] { return wall; };
    o.on_day_tapped = [this](std::int64_t d) { tapped.push_back(d); };
    o.on_visible_years = [this](std::int32_t a, std::int32_t b) { reported.emplace_back(a, b); };
    auto w = std::make_unique<QuorrelCalendarYear>(std::move(o));
    view = w.get();
    id = qc::controller_insert_widget(c, std::nullopt, kFull, qc::LayoutParams{}, std::move(w));
  }
  qc::PublishedFrame publish(const qc::PublishedFrame* previous = nullptr) {
    qc::controller_advance_frame(c, clock.now());
    qc::PublishedFrame out;
    qc::publish_scene(out, previous, c, clock.now(), {1, 1, 1, 1});
    return out;
  }
};

TEST(YearViewLayoutTest, ColumnsAndNamesFollowTheWidth) {
  struct Case {
    float width_lp;
    std::uint64_t columns;
    bool wide;
  };
  for (const Case c : {Case{1100, 4, true}, Case{1099, 3, true}, Case{700, 3, true}, Case{699, 3, false}}) {
    const YearViewMetrics m = year_view_metrics({1600, 800, 1}, 2.0f * c.width_lp / 1600.0f, 1.0f);
    EXPECT_EQ(m.columns, c.columns) << c.width_lp;
    EXPECT_EQ(m.wide, c.wide) << c.width_lp;
  }
  // Months of a row share their top; the next row starts below.
  const YearViewMetrics m = year_view_metrics(kView, 2.0f, 1.0f);
  const LayoutRect block{{0, 0}, {2.0f, m.year_height()}};
  const LayoutRect jan = year_view_month_rect(block, m, 0, 1280, 800);
  const LayoutRect apr = year_view_month_rect(block, m, 3, 1280, 800);
  const LayoutRect may = year_view_month_rect(block, m, 4, 1280, 800);
  EXPECT_FLOAT_EQ(jan.center.y, apr.center.y);
  EXPECT_LT(may.center.y, jan.center.y);
  EXPECT_GT(apr.center.x, jan.center.x);
}

TEST(YearViewTest, ScrollingKeepsPreparedYearsAndDropsYearsLeavingView) {
  Harness h;
  h.mount();
  h.publish();
  const float b = h.view->year_height();
  qc::controller_scroll_by(h.c, h.id, b * 0.4f);
  qc::controller_invalidate_widget(h.c, h.id);
  h.publish();
  const RetainedYearCounters first = h.view->counters();
  EXPECT_GT(first.rebuilt, 0u);
  qc::controller_scroll_by(h.c, h.id, b * 0.1f);
  qc::controller_invalidate_widget(h.c, h.id);  // a full paint at the new offset
  h.publish();
  const RetainedYearCounters second = h.view->counters();
  EXPECT_EQ(second.rebuilt, first.rebuilt);
  EXPECT_GT(second.reused, first.reused);
  // Twenty years on: the old ones are discarded, the new ones built.
  for (int i = 0; i < 20; ++i) qc::controller_scroll_by(h.c, h.id, b);
  h.publish();
  const RetainedYearCounters third = h.view->counters();
  EXPECT_GT(third.discarded, second.discarded);
  EXPECT_GT(third.rebuilt, second.rebuilt);
  EXPECT_EQ(h.view->base_year(), 2046);
  ASSERT_FALSE(h.reported.empty());
  EXPECT_EQ(h.reported.back().first, 2046);
}

TEST(YearViewTest, WholeBlockScrollsMoveTheBaseYear) {
  Harness h;
  h.mount();
  h.publish();
  const float b = h.view->year_height();
  ASSERT_GT(b, 0.0f);
  // From an offset inside the block, one block down: next year, same offset,
  // no translation.
  EXPECT_TRUE(h.view->apply_scroll(kView, 0.4f * b));
  EXPECT_EQ(h.view->base_year(), 2026);
  (void)h.view->take_scroll_translation();
  EXPECT_TRUE(h.view->apply_scroll(kView, b));
  EXPECT_EQ(h.view->base_year(), 2027);
  EXPECT_NEAR(h.view->scroll_offset(), 0.4f * b, 1e-5f);
  EXPECT_FALSE(h.view->take_scroll_translation().has_value());
  // One block up from there: the offset truncates towards zero.
  EXPECT_TRUE(h.view->apply_scroll(kView, -b));
  EXPECT_EQ(h.view->base_year(), 2027);
  EXPECT_NEAR(h.view->scroll_offset(), -0.6f * b, 1e-5f);
  // From offset 0 one block up is the year before.
  Harness g;
  g.mount();
  g.publish();
  EXPECT_TRUE(g.view->apply_scroll(kView, -b));
  EXPECT_EQ(g.view->base_year(), 2025);
  EXPECT_EQ(g.view->scroll_offset(), 0.0f);
  EXPECT_FALSE(g.view->scroll_by(kView, std::numeric_limits<float>::quiet_NaN()));
}

TEST(YearViewTest, DensityModeStopsAtItsFirstAndLastYear) {
  Harness h;
  h.mount(true);
  h.publish();
  const float b = h.view->year_height();
  for (int i = 0; i < 40; ++i) h.view->apply_scroll(kView, -b);
  EXPECT_EQ(h.view->base_year(), 2000);
  EXPECT_EQ(h.view->scroll_offset(), 0.0f);
  for (int i = 0; i < 120; ++i) h.view->apply_scroll(kView, b * 0.9f);
  EXPECT_EQ(h.view->base_year(), 2099);
  EXPECT_LE(h.view->scroll_offset(), std::max(b - 2.0f, 0.0f) + 1e-6f);
}

TEST(YearViewTest, MarksTintDaysPerEventAndDensityWeightsCompound) {
  Harness h;
  const std::int64_t d = *qt::days_from_civil(2026, 3, 11);
  for (int i = 0; i < 3; ++i) {
    calendar_store_upsert_event_row(*h.store, event("e" + std::to_string(i), utc_ms(d, 9 + i), utc_ms(d, 10 + i)));
  }
  CalendarViewStyle style;
  style.mark_weight = 0.3f;
  const YearDayColours marks = year_event_colour_marks(*h.store, 2026, style, false);
  ASSERT_EQ(marks.size(), 1u);
  ASSERT_EQ(marks.at(d).size(), 3u);
  for (const YearColourMark& m : marks.at(d)) EXPECT_FLOAT_EQ(m.weight, 0.3f);
  EXPECT_TRUE(year_event_colour_marks(*h.store, 2026, style, true).empty());  // none is a connected calendar's

  // Density: three events on a loaded day at weight 0.5 make 0.875.
  {
    std::lock_guard<std::mutex> lock(h.store->state().lock);
    DensityWindow w;
    w.calendar_id = "c";
    w.time_zone_name = std::string(qt::time_zone_name(nullptr));
    w.access = "owner";
    w.first_date = d;
    w.end_date = d + 2;
    w.days.resize(2);
    w.days[0].event_count = 3;
    w.days[1].event_count = 2;
    w.days[1].pending = true;  // pending days are not shown
    h.store->state().db.density_windows["c"] = w;
  }
  style.mark_weight = 0.5f;
  const YearDayColours density = year_density_colours(*h.store, *h.store, 2026, style);
  ASSERT_EQ(density.size(), 1u);
  ASSERT_EQ(density.at(d).size(), 1u);
  EXPECT_FLOAT_EQ(density.at(d)[0].weight, 0.875f);
}

TEST(YearViewTest, TapsSelectDaysAndEmptyCellsAreNoTargets) {
  Harness h;
  h.mount();
  h.publish();
  const YearViewMetrics m = year_view_metrics(kView, 2.0f, 1.0f);
  const float b = m.year_height();
  // The 2026 block starts at the frame's top; March is month 2 of the first row.
  const LayoutRect mar = year_view_month_rect({{0, 1.0f - b / 2}, {2.0f, b}}, m, 2, 1280, 800);
  const float left = mar.center.x - mar.size.x / 2, top = mar.center.y + mar.size.y / 2;
  const float px_x = 2.0f / 1280.0f, px_y = 2.0f / 800.0f;
  const float title_px = m.title_height;
  // 1 March 2026 is a Sunday: the first grid row's first column is empty.
  EXPECT_FALSE(qc::controller_activate_widget_at(h.c, h.id, {left + 3 * px_x, top - (title_px + 3) * px_y}));
  EXPECT_TRUE(h.tapped.empty());
  // Its last column is the 1st.
  const float right = mar.center.x + mar.size.x / 2;
  ASSERT_TRUE(qc::controller_activate_widget_at(h.c, h.id, {right - 3 * px_x, top - (title_px + 3) * px_y}));
  ASSERT_EQ(h.tapped.size(), 1u);
  EXPECT_EQ(h.tapped[0], *qt::days_from_civil(2026, 3, 1));
  EXPECT_EQ(h.view->selected_date(), h.tapped[0]);
  // The title band is no target.
  EXPECT_FALSE(qc::controller_activate_widget_at(h.c, h.id, {mar.center.x, top - 3 * px_y}));
  // A press on the 1st: released on it, it selects it; released on the 2nd
  // (the next row's first cell) or on the title band, nothing.
  const Vec2 first{right - 3 * px_x, top - (title_px + 3) * px_y}, first_edge{right - 4 * px_x, first.y};
  const Vec2 second{left + 3 * px_x, first.y - m.cell_width * px_y};
  const Vec2 title{mar.center.x, top - 3 * px_y};
  for (const auto& [release, selects] :
       {std::pair{first_edge, true}, std::pair{second, false}, std::pair{title, false}}) {
    h.tapped.clear();
    qc::controller_dispatch_pointer_down(h.c, first, 0);
    EXPECT_FALSE(qc::controller_dispatch_mouse_up(h.c, release, 0));
    EXPECT_EQ(qc::controller_dispatch_release_tap(h.c, release), selects) << release.x << "," << release.y;
    EXPECT_EQ(h.tapped.size(), selects ? 1u : 0u) << release.x << "," << release.y;
  }
  EXPECT_EQ(h.view->day_at(second, {{0, 0}, {2, 2}}, kView), *qt::days_from_civil(2026, 3, 2));
}

// A scroll taken as a translation shows what a full repaint at the new
// offset shows, and the repaint rebuilds no year.
TEST(YearViewTest, ScrollTranslationEqualsRepaint) {
  Harness h;
  calendar_store_upsert_event_row(*h.store, event("e", utc_ms(kDec16 - 3, 9), utc_ms(kDec16 - 3, 10)));
  h.mount();
  h.publish();
  // From inside a block a small scroll keeps the shown years.
  qc::controller_scroll_by(h.c, h.id, 0.4f * h.view->year_height());
  qc::controller_invalidate_widget(h.c, h.id);
  const qc::PublishedFrame first = h.publish();
  qc::controller_scroll_by(h.c, h.id, 0.3f);
  EXPECT_EQ(h.view->base_year(), 2026);
  const qc::PublishedFrame moved = h.publish(&first);
  EXPECT_FALSE(moved.composed);
  const std::string translated = qc::scene_dump(qc::resolve_published_batches(moved));
  const std::uint64_t rebuilt = h.view->counters().rebuilt;
  qc::controller_invalidate_widget(h.c, h.id);
  const std::string repainted = qc::scene_dump(qc::controller_scene_compose(h.c).batches);
  EXPECT_EQ(first_dump_difference(translated, repainted), "");
  EXPECT_EQ(h.view->counters().rebuilt, rebuilt);
  // From offset 0 the year above leaves the shown set at once: no translation.
  Harness g;
  g.mount();
  g.publish();
  EXPECT_TRUE(g.view->apply_scroll(kView, 0.1f));
  EXPECT_FALSE(g.view->take_scroll_translation().has_value());
}

// Today is the store zone's date, as in the month and day views; an idle
// view asks for one frame at the zone's next midnight.
TEST(YearViewTest, TodayFollowsTheStoreZoneAndWakesAtMidnight) {
  Harness h;
  calendar_store_set_display_time_zone(*h.store, "Etc/GMT-2");  // +02:00
  h.wall = utc_ms(*qt::days_from_civil(2026, 12, 31), 23, 30);   // 01:30 on 1 January 2027 locally
  h.mount();
  MonthViewOptions mo;
  mo.store = h.store;
  mo.wall_clock_ms = [&h] { return h.wall; };
  QuorrelCalendar month(std::move(mo));
  EXPECT_EQ(h.view->today(), month.today());
  EXPECT_EQ(h.view->base_year(), 2027);
  h.publish();
  const auto deadline = h.view->next_repaint_deadline();
  ASSERT_TRUE(deadline);
  EXPECT_EQ(*deadline, qc::instant_add_nanos(h.clock.now(), (22ull * 3600 + 30 * 60) * 1'000'000'000ull));
  // The go-to-today request selects today and brings its month into view.
  h.view->apply_scroll(kView, 5 * h.view->year_height());
  month_view_request_refresh(*h.state);
  qc::controller_invalidate_widget(h.c, h.id);
  h.publish();
  EXPECT_EQ(h.view->base_year(), 2027);
  EXPECT_EQ(h.view->selected_date(), *qt::days_from_civil(2027, 1, 1));
}

TEST(YearViewTest, TransitionDaysTintTheirOwnLocalDate) {
  for (const char* zone : {"Europe/Berlin", "Antarctica/Troll", "Australia/Lord_Howe"}) {
    Harness h;
    calendar_store_set_display_time_zone(*h.store, zone);
    const qt::TimeZone* z = calendar_display_time_zone(*h.store);
    const std::int64_t day = *qt::days_from_civil(2024, 3, 31);
    const auto start = qt::utc_from_local(z, {day, 23 * 3600 + 1800, 0});
    ASSERT_TRUE(start) << zone;
    calendar_store_upsert_event_row(*h.store, event("late", *start, *start + 15 * 60000));
    CalendarViewStyle style;
    const YearDayColours marks = year_event_colour_marks(*h.store, 2024, style, false);
    ASSERT_EQ(marks.size(), 1u) << zone;
    EXPECT_EQ(marks.begin()->first, day) << zone;
  }
}

TEST(YearViewTest, ColourCacheHoldsAtMostTwelveYears) {
  Harness h;
  h.mount();
  h.publish();
  EXPECT_LE(h.view->colour_cache_size(), 12u);
  EXPECT_GT(h.view->colour_cache_size(), 0u);
  calendar_store_upsert_event_row(*h.store, event("e", utc_ms(kDec16, 9), utc_ms(kDec16, 10)));
  h.publish();
  for (int i = 0; i < 10; ++i) {
    h.view->apply_scroll(kView, 3 * h.view->year_height());
    qc::controller_invalidate_widget(h.c, h.id);
    h.publish();
    EXPECT_LE(h.view->colour_cache_size(), 12u);
  }
}

TEST(YearViewTest, NonFiniteFramesPaintHitAndPublishNothing) {
  Harness h;
  h.mount();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(paint_list_has_content(h.view->paint({{0, 0}, {nan, 2}}, kView)));
  EXPECT_FALSE(paint_list_has_content(h.view->paint(kFull, {1280, nan, 1})));
  EXPECT_FALSE(h.view->on_activate({0, 0}, {{0, 0}, {nan, 2}}, kView));
  EXPECT_FALSE(h.view->on_activate({nan, 0}, kFull, kView));
  EXPECT_TRUE(h.reported.empty());  // nothing published
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
