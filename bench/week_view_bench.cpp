// The week view at 1,280 × 800 with a busy week (150 timed and 15 all-day
// items) in a real controller: a warm repaint with the scene composed and
// published, a scroll step taken as a translation of the scrolled layer and
// published, and the cursor query run on every pointer move (the seven
// days' items and the hit test). Ratios in one run: the scroll step should
// stay under 5 % and the cursor query under 10 % of the repaint.
#include <benchmark/benchmark.h>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"
#include "quorrel_widgets/quorrelCalendar/week_view/week_view.hpp"

namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;
using namespace daxo::quorrel_widgets;
using namespace daxo::quorrel_widgets::calendar;

const qc::ViewportMetrics kView{1280.0f, 800.0f, 1.0f};
const qc::LayoutRect kFull{{0, 0}, {2, 2}};
const std::int64_t kMon = *qt::days_from_civil(2026, 3, 9);

using testing_rows::utc_ms;

EventRow event(const std::string& id, std::int64_t start, std::int64_t end, bool all_day = false) {
  return testing_rows::event(id, start, end, "c", "Event " + id, all_day);
}

struct BusyWeek {
  ManualClock clock{qc::Instant{100, 0}};
  qc::Controller c{kView};
  QuorrelCalendarWeek* view = nullptr;
  qc::WidgetId id{};
  qc::PublishedFrame frame;

  BusyWeek() {
    CalendarStore store;
    calendar_store_set_calendars(store, {testing_rows::calendar("c", "owner", "#3366cc")});
    for (int k = 0; k < 150; ++k) {
      const int day = k % 7, hour = 6 + (k * 5) % 14, minute = (k * 23) % 60;
      calendar_store_upsert_event_row(store, event("t" + std::to_string(k), utc_ms(kMon + day, hour, minute),
                                                   utc_ms(kMon + day, hour + 1, minute)));
    }
    for (int k = 0; k < 15; ++k) {
      const int day = k % 7;
      calendar_store_upsert_event_row(
          store, event("a" + std::to_string(k), utc_ms(kMon + day, 0), utc_ms(kMon + day + 1 + k % 2, 0), true));
    }
    WeekViewOptions o;
    o.date = kMon + 2;
    o.store = store;
    o.clock = clock.clock();
    o.wall_clock_ms = [] { return utc_ms(kMon + 2, 12); };  // the now line on this week
    auto w = std::make_unique<QuorrelCalendarWeek>(std::move(o));
    view = w.get();
    id = qc::controller_insert_widget(c, std::nullopt, kFull, qc::LayoutParams{}, std::move(w));
    publish();
    publish();
  }
  void publish() {
    qc::PublishedFrame next;
    qc::publish_scene(next, &frame, c, clock.now(), {1, 1, 1, 1});
    frame = std::move(next);
  }
};

void BM_WeekRepaintAndCompose(benchmark::State& state) {
  BusyWeek w;
  for (auto _ : state) {
    qc::controller_invalidate_widget(w.c, w.id);
    w.publish();
  }
}
BENCHMARK(BM_WeekRepaintAndCompose)->Unit(benchmark::kMicrosecond);

void BM_WeekScrollStep(benchmark::State& state) {
  BusyWeek w;
  float step = 2.0f * 12.0f / kView.height_px;  // 12 px
  for (auto _ : state) {
    qc::controller_scroll_by(w.c, w.id, step);
    step = -step;
    w.publish();
  }
}
BENCHMARK(BM_WeekScrollStep)->Unit(benchmark::kMicrosecond);

void BM_WeekCursorAt(benchmark::State& state) {
  BusyWeek w;
  // Over Wednesday's column in the body, and over the strip.
  const qc::Vec2 points[] = {{-1.0f + 2.0f * 560 / 1280, 1.0f - 2.0f * 420 / 800},
                             {-1.0f + 2.0f * 560 / 1280, 1.0f - 2.0f * 110 / 800}};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(w.view->cursor_at(points[i++ % 2], kFull, kView));
}
BENCHMARK(BM_WeekCursorAt)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
