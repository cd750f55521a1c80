#include "quorrel_widgets/quorrelCalendar/agenda_view/agenda_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/scene_dump.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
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

const ViewportMetrics kView{760.0f, 600.0f, 1.0f};
const LayoutRect kFull{{0, 0}, {2, 2}};
const Day kMon = *qt::days_from_civil(2026, 1, 5);  // the week of today, Wednesday 7 January 2026
const float kEmptyWeek = 54.0f + 7 * 48.0f;

// A page root that only holds children.
struct PlainRoot : qc::QuorrelWidget {
  qc::TypeId128 type_id() const override { return qc::widget_type_id<PlainRoot>(); }
  std::string_view type_name() const override { return "root"; }
};

struct Harness {
  ManualClock clock{Instant{5000, 0}};
  std::int64_t wall = utc_ms(kMon + 2, 12);
  MonthViewStateHandle state = make_month_view_state(clock.clock());
  CalendarStore store;
  std::vector<MonthGridBarKey> taps;
  qc::Controller c;
  QuorrelCalendarAgenda* view = nullptr;
  qc::WidgetId id{};

  explicit Harness(ViewportMetrics v = kView) : c(v) {
    calendar_store_set_calendars(store, {calendar("c", "owner", "#3366cc"), calendar("f", "freebusy")});
    month_view_set_range_enabled(*state, true);  // as the calendar page does
  }
  void mount(bool with_store = true) {
    AgendaViewOptions o;
    o.month_state = state;
    if (with_store) o.store = store;
    o.clock = clock.clock();
    o.wall_clock_ms = [this] { return wall; };
    o.on_event_tap = [this](const MonthGridBarKey& k) { taps.push_back(k); };
    auto w = std::make_unique<QuorrelCalendarAgenda>(std::move(o));
    view = w.get();
    id = qc::controller_insert_widget(c, std::nullopt, kFull, qc::LayoutParams{}, std::move(w));
  }
  qc::PublishedFrame publish(const qc::PublishedFrame* previous = nullptr) {
    qc::controller_advance_frame(c, clock.now());
    qc::PublishedFrame out;
    qc::publish_scene(out, previous, c, clock.now(), {1, 1, 1, 1});
    return out;
  }
  // A window point at logical (x, y) from the agenda's top-left.
  Vec2 at(float x, float y) const {
    return {-1.0f + x * 2.0f * c.metrics.scale / c.metrics.width_px,
            1.0f - y * 2.0f * c.metrics.scale / c.metrics.height_px};
  }
  float paint_units(float lp) const { return lp * 2.0f * c.metrics.scale / c.metrics.height_px; }
};

TEST(AgendaGeometryTest, RowsDaysAndDateColumnFollowTheWidths) {
  struct RowCase {
    float logical_width, row_height;
  };
  for (const RowCase r : {RowCase{760, 20}, RowCase{1200, 24}, RowCase{500, 18}}) {
    EXPECT_FLOAT_EQ(agenda_row_height(r.logical_width, 1.0f), r.row_height) << r.logical_width;
  }
  struct DayCase {
    std::size_t rows;
    float row_height, height;
  };
  for (const DayCase d : {DayCase{0, 20, 48}, DayCase{1, 20, 48}, DayCase{2, 20, 61}, DayCase{3, 24, 96}}) {
    EXPECT_FLOAT_EQ(agenda_day_height(d.rows, d.row_height), d.height) << d.rows;
  }
  struct ColumnCase {
    float width, column;
  };
  for (const ColumnCase c : {ColumnCase{640, 108}, ColumnCase{2000, 108}, ColumnCase{500, 89.6923f},
                             ColumnCase{380, 74}, ColumnCase{200, 74}, ColumnCase{150, 67.5f}}) {
    EXPECT_NEAR(agenda_date_column_width(c.width), c.column, 1e-3f) << c.width;
  }
  const CalendarTexts texts;
  EXPECT_EQ(agenda_week_title(texts, kMon), "5 Jan - 11 Jan 2026");
  EXPECT_EQ(agenda_week_title(texts, *qt::days_from_civil(2025, 12, 29)), "29 Dec - 4 Jan 2026");
  EXPECT_EQ(agenda_day_label(texts, kMon), "Mon 5 Jan");
}

TEST(AgendaGeometryTest, RowTextsNameTimesOnlyForOneDayTimedRows) {
  const auto row = [](std::string label, std::int64_t start, std::int64_t end, bool all_day = false) {
    DayItem r;
    r.calendar_id = "c";
    r.label = std::move(label);
    r.event_id = "e";
    r.start_ms = start;
    r.end_ms = end;
    r.all_day = all_day;
    if (all_day) r.start_date = kMon, r.end_date = kMon + 2;
    return r;
  };
  const auto busy = [](DayItem r) {
    r.event_id.reset();
    return r;
  };
  struct Case {
    DayItem row;
    bool has_store;
    const char* text;
  };
  const Case cases[] = {
      {row("Zero", utc_ms(kMon, 9), utc_ms(kMon, 9)), true, "09:00\u201309:15 - Zero"},
      {row("09:00 Standup", utc_ms(kMon, 9), utc_ms(kMon, 9, 30)), true, "09:00\u201309:30 - Standup"},
      {row("Late", utc_ms(kMon, 22), utc_ms(kMon + 1, 0)), true, "22:00\u201300:00 - Late"},
      {row("Night", utc_ms(kMon, 22), utc_ms(kMon + 1, 2)), true, "Night"},
      {row("Trip", utc_ms(kMon, 0), utc_ms(kMon + 2, 0), true), true, "Trip"},
      {row("09:00 Standup", utc_ms(kMon, 9), utc_ms(kMon, 9, 30)), false, "09:00 Standup"},
      {busy(row("13:00", utc_ms(kMon, 13), utc_ms(kMon, 15))), true, "13:00\u201315:00 - Busy"},
  };
  for (const Case& c : cases) EXPECT_EQ(agenda_row_text(c.row, c.has_store, nullptr), c.text) << c.text;
  // An event from 22:00 to midnight lies on its start day only; one to 02:00
  // on both days.
  Harness h;
  calendar_store_upsert_event_row(h.store, event("late", utc_ms(kMon, 22), utc_ms(kMon + 1, 0)));
  calendar_store_upsert_event_row(h.store, event("night", utc_ms(kMon + 2, 22), utc_ms(kMon + 3, 2)));
  h.mount();
  EXPECT_EQ(h.view->agenda_day_rows(kMon)->size(), 1u);
  EXPECT_EQ(h.view->agenda_day_rows(kMon + 1)->size(), 0u);
  EXPECT_EQ(h.view->agenda_day_rows(kMon + 2)->size(), 1u);
  EXPECT_EQ(h.view->agenda_day_rows(kMon + 3)->size(), 1u);
  // Two rows make a 61 px day, so the week grows by 13.
  calendar_store_upsert_event_row(h.store, event("second", utc_ms(kMon, 8), utc_ms(kMon, 9)));
  EXPECT_FLOAT_EQ(h.view->week_height(kMon, kView), kEmptyWeek + 13.0f);
}

TEST(AgendaScrollTest, WholeWeeksMoveTheAnchorAndSmallStepsTranslate) {
  Harness h;
  h.mount();
  h.publish();
  EXPECT_EQ(h.view->anchor_week(), kMon);
  // Exactly one week down from offset 0: the next week, offset 0, no translation.
  const float week = h.view->week_height(kMon, kView);
  ASSERT_FLOAT_EQ(week, kEmptyWeek);
  EXPECT_TRUE(h.view->agenda_scroll_by(kView, week));
  EXPECT_EQ(h.view->anchor_week(), kMon + 7);
  EXPECT_EQ(h.view->offset(), 0.0f);
  auto change = h.view->take_scroll_change();
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->translation);
  EXPECT_EQ(change->anchor, kMon + 7);
  // Up by 10 from offset 0 after a paint: the same weeks stay drawn.
  qc::controller_invalidate_widget(h.c, h.id);
  h.publish();
  EXPECT_TRUE(h.view->agenda_scroll_by(kView, -10.0f));
  EXPECT_EQ(h.view->anchor_week(), kMon + 7);
  EXPECT_EQ(h.view->offset(), -10.0f);
  change = h.view->take_scroll_change();
  ASSERT_TRUE(change);
  EXPECT_TRUE(change->translation);
  EXPECT_EQ(change->delta, -10.0f);
  // Taken twice: the second time there is no record.
  EXPECT_FALSE(h.view->take_scroll_change());
  // After a store change the drawing is not moved but repainted.
  calendar_store_upsert_event_row(h.store, event("x", utc_ms(kMon + 400, 9), utc_ms(kMon + 400, 10)));
  EXPECT_TRUE(h.view->agenda_scroll_by(kView, 2.0f));
  EXPECT_FALSE(h.view->take_scroll_change()->translation);
  qc::controller_invalidate_widget(h.c, h.id);
  h.publish();
  // Through the controller the translation names the agenda's child.
  EXPECT_TRUE(h.view->scroll_by(kView, h.paint_units(5.0f)));
  const auto moved = h.view->take_scroll_translation();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->child_key, kAgendaScrollChildKey);
  EXPECT_NEAR(moved->delta.y, h.paint_units(5.0f), 1e-6f);
  // Down by a week and a half from there crosses one week and keeps the rest.
  EXPECT_TRUE(h.view->agenda_scroll_by(kView, 1.5f * week));
  EXPECT_EQ(h.view->anchor_week(), kMon + 14);
  EXPECT_NEAR(h.view->offset(), -3.0f + 0.5f * week, 1e-3f);
  EXPECT_FALSE(h.view->scroll_by(kView, std::numeric_limits<float>::quiet_NaN()));
}

TEST(AgendaScrollTest, RangeGestureClearsTheTranslationFlag) {
  Harness h;
  h.mount();
  h.publish();
  ASSERT_TRUE(h.view->agenda_scroll_by(kView, -10.0f));
  // A press starts a gesture after the scroll.
  ASSERT_TRUE(month_view_pointer_down(*h.state, h.at(300, 80), kMon, kView));
  EXPECT_TRUE(h.view->is_animating());
  const auto change = h.view->take_scroll_change();
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->translation);
  EXPECT_FALSE(h.view->take_scroll_change());
  // A scroll ends the press (and answers no translation while it lasted).
  ASSERT_TRUE(h.view->agenda_scroll_by(kView, -5.0f));
  EXPECT_FALSE(h.view->is_animating());
  EXPECT_TRUE(h.view->take_scroll_translation().has_value());
}

// The retained drawing reaches one week past each edge; a scroll within the
// anchor week that would show more than that repaints instead.
TEST(AgendaScrollTest, ScrollBeyondTheDrawnWeeksRepaints) {
  Harness h;
  // A tall week before the anchor, so its predecessor's drawing ends early.
  for (int i = 0; i < 12; ++i) {
    calendar_store_upsert_event_row(h.store, event("t" + std::to_string(i), utc_ms(kMon - 7, 8 + i),
                                                   utc_ms(kMon - 7, 8 + i, 30)));
  }
  h.mount();
  const qc::PublishedFrame first = h.publish();
  const float previous = h.view->week_height(kMon - 7, kView);
  ASSERT_GT(previous, kEmptyWeek);
  EXPECT_TRUE(h.view->agenda_scroll_by(kView, -(previous - 1.0f)));
  EXPECT_EQ(h.view->anchor_week(), kMon);
  const auto change = h.view->take_scroll_change();
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->translation);
  // Through the controller: the published frame is a fresh paint, covering
  // the viewport.
  qc::controller_scroll_by(h.c, h.id, h.paint_units(-1.0f));
  const qc::PublishedFrame after = h.publish(&first);
  const std::vector<AgendaPlacedWeek> weeks = h.view->visible_weeks(kFull, kView);
  ASSERT_FALSE(weeks.empty());
  EXPECT_LE(weeks.front().top - h.view->offset(), 0.0f);
  EXPECT_GE(weeks.back().top + weeks.back().height - h.view->offset(), 600.0f);
  const std::string published = qc::scene_dump(qc::resolve_published_batches(after));
  qc::controller_invalidate_widget(h.c, h.id);
  EXPECT_EQ(first_dump_difference(published, qc::scene_dump(qc::controller_scene_compose(h.c).batches)), "");
}

// Random wheel steps through the controller over tall and empty weeks, with
// anchor crossings and surface changes: after every step the published
// scene equals a fresh paint's and the drawn weeks cover the viewport.
TEST(AgendaScrollTest, RandomScrollsPublishWhatAFreshPaintShows) {
  Harness h;
  for (int w = -6; w <= 6; w += 3) {
    for (int d = 0; d < 7; d += 2) {
      for (int i = 0; i < (w == 0 ? 6 : 2); ++i) {
        const Day day = kMon + 7 * w + d;
        calendar_store_upsert_event_row(h.store, event("r" + std::to_string(day) + "-" + std::to_string(i),
                                                       utc_ms(day, 7 + i), utc_ms(day, 7 + i, 45)));
      }
    }
  }
  calendar_store_set_busy_intervals(h.store, {{"f", utc_ms(kMon + 1, 13), utc_ms(kMon + 1, 15)}});
  h.mount();
  qc::PublishedFrame previous = h.publish();
  std::mt19937 rng(20261218);
  std::uniform_real_distribution<float> small(-60.0f, 60.0f);
  std::uniform_real_distribution<float> large(-900.0f, 900.0f);
  int translated = 0, repainted = 0;
  const ViewportMetrics surfaces[] = {kView, {900, 700, 1.5f}, {500, 640, 1.0f}};
  for (int step = 0; step < 160; ++step) {
    SCOPED_TRACE(step);
    if (step % 40 == 39) qc::controller_set_display_scale(h.c, surfaces[(step / 40) % 3]);
    const float lp = step % 5 == 4 ? large(rng) : small(rng);
    qc::controller_scroll_by(h.c, h.id, h.paint_units(lp));
    const qc::PublishedFrame frame = h.publish(&previous);
    (frame.composed ? repainted : translated) += 1;
    const std::string published = qc::scene_dump(qc::resolve_published_batches(frame));
    qc::controller_invalidate_widget(h.c, h.id);
    const std::string fresh = qc::scene_dump(qc::controller_scene_compose(h.c).batches);
    ASSERT_EQ(first_dump_difference(published, fresh), "");
    const ViewportMetrics m = h.c.metrics;
    const std::vector<AgendaPlacedWeek> weeks = h.view->visible_weeks(kFull, m);
    ASSERT_FALSE(weeks.empty());
    EXPECT_LE(weeks.front().top - h.view->offset(), 0.0f);
    EXPECT_GE(weeks.back().top + weeks.back().height - h.view->offset(), m.height_px / m.scale);
    previous = h.publish();
  }
  EXPECT_GT(translated, 20);
  EXPECT_GT(repainted, 20);
}

TEST(AgendaRetainedTest, WeeksAreReusedAndRebuiltOnlyWhenTheirInputsChange) {
  Harness h;
  h.mount();
  h.publish();
  const std::vector<Day> weeks = h.view->retained_weeks();
  const std::uint64_t n = weeks.size();
  ASSERT_GE(n, 3u);
  EXPECT_EQ(h.view->counters(), (AgendaWeekCounters{n, 0, 0}));
  const auto repaint = [&] {
    qc::controller_invalidate_widget(h.c, h.id);
    h.publish();
  };
  repaint();
  EXPECT_EQ(h.view->counters(), (AgendaWeekCounters{n, n, 0}));
  // Selecting a day in the next week rebuilds the old and the new week.
  ASSERT_TRUE(qc::controller_activate_widget_at(h.c, h.id, h.at(300, kEmptyWeek + 80)));
  EXPECT_EQ(h.view->selected_day(), kMon + 7);
  repaint();
  EXPECT_EQ(h.view->counters(), (AgendaWeekCounters{n + 2, 2 * n - 2, 2}));
  // A store change rebuilds every week.
  calendar_store_upsert_event_row(h.store, event("x", utc_ms(kMon + 30, 9), utc_ms(kMon + 30, 10)));
  repaint();
  EXPECT_EQ(h.view->counters(), (AgendaWeekCounters{2 * n + 2, 2 * n - 2, n + 2}));
  // Midnight moves today into Thursday: only today's week is stale, and the
  // view asked for a frame at that midnight.
  h.publish();
  const auto deadline = h.view->next_repaint_deadline();
  ASSERT_TRUE(deadline);
  EXPECT_EQ(*deadline, qc::instant_add_nanos(h.clock.now(), 12ull * 3600 * 1'000'000'000ull));
  h.wall = utc_ms(kMon + 3, 0);
  repaint();
  const AgendaWeekCounters after = h.view->counters();
  EXPECT_EQ(after.stale, n + 3);
  EXPECT_EQ(after.built, 2 * n + 3);
  // A surface change rebuilds every week.
  qc::controller_set_display_scale(h.c, {760, 600, 2.0f});
  h.publish();
  const std::uint64_t m = h.view->retained_weeks().size();
  EXPECT_EQ(h.view->counters().built, after.built + m);
}

TEST(AgendaSliceTest, TallWeeksAreDrawnInWholeChunksAroundTheFrame) {
  // A week that fits the frame grown by a chunk at each side is drawn whole.
  EXPECT_TRUE(agenda_week_slice(1500.0f, 0.0f, 600.0f).whole());
  EXPECT_TRUE(agenda_week_slice(std::numeric_limits<float>::infinity(), 0.0f, 600.0f).whole());
  EXPECT_TRUE(agenda_week_slice(5000.0f, std::numeric_limits<float>::quiet_NaN(), 600.0f).whole());
  struct Case {
    float week_top, top, bottom;
  };
  // A week of 10,000 px under a 600 px frame: chunks of 600.
  for (const Case c : {Case{0.0f, -600.0f, 1200.0f}, Case{-100.0f, -600.0f, 1800.0f},
                       Case{-4000.0f, 3000.0f, 5400.0f}, Case{300.0f, -1200.0f, 1200.0f}}) {
    const AgendaWeekSlice s = agenda_week_slice(10000.0f, c.week_top, 600.0f);
    ASSERT_FALSE(s.whole()) << c.week_top;
    EXPECT_FLOAT_EQ(s.top, c.top) << c.week_top;
    EXPECT_FLOAT_EQ(s.bottom, c.bottom) << c.week_top;
    // It holds the frame with a chunk to spare at each side.
    EXPECT_TRUE(s.holds(-c.week_top - 600.0f, -c.week_top + 1200.0f)) << c.week_top;
  }
  // Small frames take chunks of kAgendaSliceMin.
  const AgendaWeekSlice small = agenda_week_slice(10000.0f, -1000.0f, 100.0f);
  EXPECT_FLOAT_EQ(small.top, 512.0f);
  EXPECT_FLOAT_EQ(small.bottom, 1536.0f);
}

// The texts of a published frame whose boxes meet the window less half a
// pixel at the top and the bottom (the rows lie on whole pixels, so none
// touches that edge: float rounding of a translation cannot decide), with
// the batches' translations applied.
std::multiset<std::string> visible_texts(const std::vector<qc::SceneBatch>& batches, const ViewportMetrics& m) {
  const float edge = 1.0f - 1.0f / m.height_px;
  std::multiset<std::string> out;
  for (const qc::SceneBatch& b : batches) {
    if (!b.text_items) continue;
    for (const qc::PaintText& t : *b.text_items) {
      const float top = t.box[1] + b.total_translation_ndc.y, bottom = top - t.box[3];
      if (bottom < edge && top > -edge) out.insert(t.text.str());
    }
  }
  return out;
}

// A day of 900 rows: only the rows near the frame are laid out and drawn,
// and every scroll through the day shows what a fresh view at the same
// place shows, whether the step was a translation of the drawn part or a
// repaint of the next part.
TEST(AgendaSliceTest, ADayOfHundredsOfRowsDrawsOnlyTheRowsNearTheFrame) {
  Harness h;
  const Day day = kMon + 2;
  for (int i = 0; i < 900; ++i) {
    calendar_store_upsert_event_row(h.store, event("r" + std::to_string(1000 + i), utc_ms(day, 6) + i * 60'000,
                                                   utc_ms(day, 6) + i * 60'000 + 1'800'000, "c",
                                                   "Row " + std::to_string(1000 + i)));
  }
  h.mount();
  qc::PublishedFrame previous = h.publish();
  const auto count_texts = [](const std::vector<qc::SceneBatch>& batches) {
    std::size_t n = 0;
    for (const qc::SceneBatch& b : batches) n += b.text_count();
    return n;
  };
  // 900 rows of 23 px: the frame (600 px) and a chunk at each side hold at
  // most about 80 rows, with the week's and days' labels.
  EXPECT_LT(count_texts(qc::resolve_published_batches(previous)), 120u);
  int translated = 0, repainted = 0;
  float travelled = 0.0f;
  for (int step = 0; step < 90; ++step) {
    SCOPED_TRACE(step);
    const float lp = step % 9 == 8 ? -170.0f : 233.0f;
    travelled += lp;
    qc::controller_scroll_by(h.c, h.id, h.paint_units(lp));
    const qc::PublishedFrame frame = h.publish(&previous);
    (frame.composed ? repainted : translated) += 1;
    const std::vector<qc::SceneBatch> batches = qc::resolve_published_batches(frame);
    EXPECT_LT(count_texts(batches), 120u);
    // A fresh view scrolled there at once.
    Harness fresh;
    fresh.store = h.store;
    fresh.mount();
    fresh.publish();
    ASSERT_TRUE(fresh.view->agenda_scroll_by(kView, travelled));
    ASSERT_EQ(fresh.view->anchor_week(), h.view->anchor_week());
    ASSERT_FLOAT_EQ(fresh.view->offset(), h.view->offset());
    qc::controller_invalidate_widget(fresh.c, fresh.id);
    const std::multiset<std::string> shown = visible_texts(batches, kView);
    const std::multiset<std::string> expected = visible_texts(qc::resolve_published_batches(fresh.publish()), kView);
    if (shown != expected) {
      for (const auto& t : shown) if (!expected.contains(t)) ADD_FAILURE() << "only translated: " << t;
      for (const auto& t : expected) if (!shown.contains(t)) ADD_FAILURE() << "only fresh: " << t;
      FAIL();
    }
    if (h.view->offset() > 600.0f && h.view->offset() < 19000.0f) {
      // Deep in the day the frame is full of rows.
      std::size_t rows = 0;
      for (const std::string& t : shown) rows += t.find(" - Row ") != std::string::npos ? 1 : 0;
      EXPECT_GE(rows, 25u);
    }
    previous = h.publish();
  }
  EXPECT_GT(translated, 20);
  EXPECT_GT(repainted, 10);
}

TEST(AgendaRetainedTest, AnInvalidWeekIdStopsTheProgram) {
  EXPECT_EQ(agenda_week_of_id(agenda_week_id(kMon)), kMon);
  EXPECT_DEATH(agenda_week_of_id(0), "retained agenda week id must be valid");
  EXPECT_DEATH(agenda_week_of_id(std::numeric_limits<std::uint64_t>::max()), "retained agenda week id must be valid");
}

// Tuesday's event "e1" at 9:00 and Thursday's busy block from 13:00, shown.
void mount_event_and_busy_block(Harness& h) {
  calendar_store_upsert_event_row(h.store, event("e1", utc_ms(kMon + 1, 9), utc_ms(kMon + 1, 9, 30)));
  calendar_store_set_busy_intervals(h.store, {{"f", utc_ms(kMon + 3, 13), utc_ms(kMon + 3, 15)}});
  h.mount();
  h.publish();
}

TEST(AgendaInputTest, TapsReachEventsBusyBlocksAndDays) {
  Harness h;
  mount_event_and_busy_block(h);
  const Day selected = h.view->selected_day();
  EXPECT_EQ(selected, kMon + 2);  // today
  // The gap and the header band take no tap and keep the selection.
  for (const float y : {5.0f, 30.0f}) {
    EXPECT_FALSE(qc::controller_activate_widget_at(h.c, h.id, h.at(300, y))) << y;
    EXPECT_EQ(h.view->selected_day(), selected);
  }
  // Tuesday's row (its day starts at 54 + 48) and Thursday's busy block.
  EXPECT_EQ(h.view->cursor_at(h.at(300, 119), kFull, kView), 1);
  EXPECT_EQ(h.view->cursor_at(h.at(60, 119), kFull, kView), 0);  // the date column
  ASSERT_TRUE(qc::controller_activate_widget_at(h.c, h.id, h.at(300, 119)));
  ASSERT_TRUE(qc::controller_activate_widget_at(h.c, h.id, h.at(300, 54 + 3 * 48 + 15)));
  ASSERT_EQ(h.taps.size(), 2u);
  EXPECT_EQ(h.taps[0], MonthGridBarKey{std::string("e1")});
  EXPECT_EQ(h.taps[1], (MonthGridBarKey{BusyKey{"f", utc_ms(kMon + 3, 13), utc_ms(kMon + 3, 15), false}}));
  EXPECT_EQ(h.view->selected_day(), selected);
  // A day's empty area selects it; a second tap there is a double tap.
  ASSERT_TRUE(qc::controller_activate_widget_at(h.c, h.id, h.at(300, 80)));
  EXPECT_EQ(h.view->selected_day(), kMon);
  EXPECT_EQ(month_view_take_pending_tap(*h.state)->day, kMon);
  EXPECT_FALSE(month_view_take_double_tap(*h.state));
  h.clock.advance_millis(150);
  ASSERT_TRUE(qc::controller_activate_widget_at(h.c, h.id, h.at(305, 82)));
  EXPECT_EQ(month_view_take_double_tap(*h.state), kMon);
  // Presses: the middle button presses nothing; an idle agenda yields the
  // press to drag-scrolling, a long press keeps it.
  EXPECT_FALSE(h.view->on_press({-0.2f, 0.7f}, kFull, kView, 1));
  EXPECT_TRUE(h.view->yields_press_to_scroll({0, 30}));
  ASSERT_TRUE(h.view->on_press(h.at(300, 80), kFull, kView, 0));
  h.clock.advance_millis(600);
  qc::controller_invalidate_widget(h.c, h.id);
  h.publish();  // the held press becomes a one-day range
  EXPECT_FALSE(h.view->yields_press_to_scroll({0, 30}));
  (void)h.view->cancel_press();
  EXPECT_TRUE(h.view->yields_press_to_scroll({0, 30}));
}

// A release acts only on the row it pressed: the same event, or with no
// event under either point the same day.
TEST(AgendaInputTest, AReleaseActsOnlyOnTheRowItPressed) {
  Harness h;
  mount_event_and_busy_block(h);
  const Vec2 e1 = h.at(300, 119), e1_end = h.at(400, 121), busy = h.at(300, 54 + 3 * 48 + 15);
  const Vec2 monday = h.at(300, 80), monday_end = h.at(305, 84);
  struct Case {
    Vec2 press, release;
    bool same;
  } cases[] = {{e1, e1_end, true},  {e1, busy, false},          {e1, monday, false},
               {monday, e1, false}, {monday, monday_end, true}, {busy, busy, true}};
  for (const Case& k : cases) {
    EXPECT_EQ(h.view->release_in_pressed_part(k.press, k.release, kFull, kView), k.same)
        << k.press.y << " to " << k.release.y;
  }
}

TEST(AgendaPaintTest, RefreshShowsTodaysWeekAndEveryPaintReportsItsMonths) {
  Harness h;
  calendar_store_set_display_time_zone(h.store, "Etc/GMT+10");  // −10:00
  h.wall = utc_ms(kMon + 2, 5);                                    // still Tuesday 6 January there
  h.mount();
  EXPECT_EQ(h.view->agenda_today(), kMon + 1);
  h.publish();
  auto request = month_view_take_window_request(*h.state);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->focused_month, *qt::days_from_civil(2026, 1, 1));
  // Scrolled two months on, the page learns the new months.
  for (int i = 0; i < 9; ++i) h.view->agenda_scroll_by(kView, kEmptyWeek);
  qc::controller_invalidate_widget(h.c, h.id);
  h.publish();
  request = month_view_take_window_request(*h.state);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->focused_month, *qt::days_from_civil(2026, 3, 1));
  // The page's go-to-today request brings back today's week, today selected.
  ASSERT_TRUE(qc::controller_activate_widget_at(h.c, h.id, h.at(300, 80)));
  h.view->agenda_scroll_by(kView, 30.0f);
  month_view_request_refresh(*h.state);
  qc::controller_invalidate_widget(h.c, h.id);
  h.publish();
  EXPECT_EQ(h.view->anchor_week(), kMon);
  EXPECT_EQ(h.view->offset(), 0.0f);
  EXPECT_EQ(h.view->selected_day(), kMon + 1);
}

// A range handle held near the bottom edge scrolls to later dates at paint,
// and the range's end follows to the day under the pointer.
TEST(AgendaPaintTest, DraggedRangeHandleNearTheEdgeScrollsAndExtends) {
  Harness h;
  h.mount();
  h.publish();
  const Vec2 pointer = h.at(300, 595);
  h.state->with([&](MonthViewStateData& d) {
    d.range_start = kMon;
    d.range_end = kMon + 1;
    d.pressed_target = kRangeEndHandle;
    d.dragged = true;
    d.last_pointer = pointer;
    d.edge_scroll_tick = h.clock.now();
  });
  h.clock.advance_millis(50);  // 320 px/s for 50 ms: 16 px
  qc::controller_invalidate_widget(h.c, h.id);
  h.publish();
  EXPECT_EQ(h.view->anchor_week(), kMon);
  EXPECT_NEAR(h.view->offset(), 16.0f, 1e-3f);
  // 595 + 16 lies in the next week's Thursday (its days start at 390 + 54).
  const auto end = h.state->with([](MonthViewStateData& d) { return d.range_end; });
  EXPECT_EQ(end, kMon + 10);
}

TEST(AgendaPaintTest, ResizingKeepsTheAnchorWeeksFraction) {
  Harness h;
  for (int d = 0; d < 7; ++d) {
    calendar_store_upsert_event_row(h.store, event("d" + std::to_string(d), utc_ms(kMon + d, 9), utc_ms(kMon + d, 10)));
    calendar_store_upsert_event_row(h.store, event("e" + std::to_string(d), utc_ms(kMon + d, 11), utc_ms(kMon + d, 12)));
  }
  h.mount();
  h.publish();
  const float old_h = h.view->week_height(kMon, kView);
  h.view->agenda_scroll_by(kView, 0.25f * old_h);
  const ViewportMetrics wide{1200, 600, 1.0f};  // rows of 24 instead of 20
  qc::controller_set_display_scale(h.c, wide);
  h.publish();
  const float new_h = h.view->week_height(kMon, wide);
  EXPECT_GT(new_h, old_h);
  EXPECT_EQ(h.view->anchor_week(), kMon);
  EXPECT_NEAR(h.view->offset() / new_h, 0.25f, 1e-5f);
  // A negative offset first steps back a week.
  h.view->agenda_scroll_by(wide, -0.25f * new_h - 20.0f);
  EXPECT_EQ(h.view->anchor_week(), kMon);
  qc::controller_set_display_scale(h.c, kView);
  h.publish();
  EXPECT_EQ(h.view->anchor_week(), kMon - 7);
  EXPECT_NEAR(h.view->offset(), kEmptyWeek - 20.0f, 1e-3f);
}

TEST(AgendaPaintTest, EmptyStoreAndNoStoreDrawPlainWeeks) {
  for (const bool with_store : {true, false}) {
    Harness h;
    h.mount(with_store);
    const std::string dump = qc::scene_dump(qc::resolve_published_batches(h.publish()));
    // The dump writes a space as %20.
    EXPECT_NE(dump.find("\"5%20Jan%20-%2011%20Jan%202026\""), std::string::npos);
    EXPECT_NE(dump.find("\"Mon%205%20Jan\""), std::string::npos);
    EXPECT_FLOAT_EQ(h.view->week_height(kMon, kView), kEmptyWeek);
  }
}

// The page mount fills the page's root with a fresh agenda each time.
TEST(AgendaPaintTest, MountFillsThePageRoot) {
  qc::Controller c{kView};
  const qc::WidgetId root =
      qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, qc::LayoutParams{}, std::make_unique<PlainRoot>());
  AgendaViewOptions o;
  o.wall_clock_ms = [] { return utc_ms(kMon + 2, 12); };
  const auto mount = make_agenda_view_mount(o);
  const auto first = mount(c, root);
  const auto second = mount(c, root);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const qc::WidgetId id : {*first, *second}) {
    ASSERT_NE(c.widget(id), nullptr);
    EXPECT_EQ(c.widget(id)->type_id(), qc::widget_type_id<QuorrelCalendarAgenda>());
    EXPECT_EQ(static_cast<QuorrelCalendarAgenda*>(c.widget(id))->anchor_week(), kMon);
  }
  qc::controller_flush_layout(c);
  const auto frame = qc::controller_widget_frame(c, *first);
  ASSERT_TRUE(frame);
  EXPECT_FLOAT_EQ(frame->size.x, 2.0f);
  EXPECT_FLOAT_EQ(frame->size.y, 2.0f);
}

TEST(AgendaPaintTest, NonFiniteFramesPaintHitAndPublishNothing) {
  Harness h;
  h.mount();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(paint_list_has_content(h.view->paint({{0, 0}, {nan, 2}}, kView)));
  EXPECT_FALSE(paint_list_has_content(h.view->paint(kFull, {760, nan, 1})));
  EXPECT_FALSE(h.view->on_activate({0, 0}, {{0, 0}, {nan, 2}}, kView));
  EXPECT_FALSE(h.view->on_activate({nan, 0}, kFull, kView));
  EXPECT_FALSE(month_view_take_window_request(*h.state));
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
