// Calendar views at 1,280 × 800. Year view: a cold paint (every cache empty)
// against a paint after a scroll within the same shown years. Day view with
// 60 events: its paint against pushing the same boxes, lines and texts
// straight into a paint list.
// Targets (measured at load 21 on four cores): the year view's paint after a
// scroll within the shown years at most 0.15 of the cold paint (only the months
// that came into view are built again, five here; 144 against 1,510 us, 0.095);
// the day view's paint of 60 events at most 2.5 times pushing the same boxes,
// lines and texts (the overlapping events laid out in columns and their texts
// fitted, before the same pushes; 25.1 against 12.7 us, 1.98).
#include <benchmark/benchmark.h>

#include "quorrel_controller/paint_list.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/day_view/day_view.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"
#include "quorrel_widgets/quorrelCalendar/year_view/year_view.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;
using namespace daxo::quorrel_widgets;
using namespace daxo::quorrel_widgets::calendar;

const qc::ViewportMetrics kView{1280.0f, 800.0f, 1.0f};
const qc::LayoutRect kFull{{0, 0}, {2, 2}};
const std::int64_t kDay = *qt::days_from_civil(2026, 3, 11);

using testing_rows::utc_ms;

EventRow event(const std::string& id, std::int64_t start, std::int64_t end) {
  return testing_rows::event(id, start, end, "c", "Event " + id);
}

CalendarStore store_with(int per_day, int days, int hours_from) {
  CalendarStore store;
  calendar_store_set_calendars(store, {testing_rows::calendar("c", "owner", "#3366cc")});
  for (int d = 0; d < days; ++d) {
    for (int k = 0; k < per_day; ++k) {
      const int minute = (k * 23) % 60;
      const int hour = hours_from + (k * 7) % 14;
      calendar_store_upsert_event_row(
          store, event(std::to_string(d * per_day + k), utc_ms(kDay + d, hour, minute),
                       utc_ms(kDay + d, hour + 1, minute)));
    }
  }
  return store;
}

std::unique_ptr<QuorrelCalendarYear> year_view(const CalendarStore& store) {
  YearViewOptions o;
  o.store = store;
  o.wall_clock_ms = [] { return utc_ms(kDay, 12); };
  return std::make_unique<QuorrelCalendarYear>(std::move(o));
}

void BM_YearPaintCold(benchmark::State& state) {
  const CalendarStore store = store_with(2, 300, 8);
  for (auto _ : state) {
    state.PauseTiming();
    auto view = year_view(store);
    state.ResumeTiming();
    benchmark::DoNotOptimize(view->paint(kFull, kView));
  }
}
BENCHMARK(BM_YearPaintCold)->Unit(benchmark::kMicrosecond);

void BM_YearPaintAfterScroll(benchmark::State& state) {
  const CalendarStore store = store_with(2, 300, 8);
  auto view = year_view(store);
  view->paint(kFull, kView);
  view->apply_scroll(kView, 0.4f * view->year_height());
  view->paint(kFull, kView);
  float step = 0.05f;
  for (auto _ : state) {
    view->apply_scroll(kView, step);
    step = -step;
    benchmark::DoNotOptimize(view->paint(kFull, kView));
  }
  state.counters["rebuilt"] = static_cast<double>(view->counters().rebuilt);
}
BENCHMARK(BM_YearPaintAfterScroll)->Unit(benchmark::kMicrosecond);

std::unique_ptr<QuorrelCalendarDay> day_view(const CalendarStore& store) {
  DayViewOptions o;
  o.date = kDay;
  o.store = store;
  o.wall_clock_ms = [] { return utc_ms(kDay + 3, 12); };
  auto view = std::make_unique<QuorrelCalendarDay>(std::move(o));
  view->set_date(kDay);
  return view;
}

void BM_DayPaint60(benchmark::State& state) {
  const CalendarStore store = store_with(60, 1, 6);
  auto view = day_view(store);
  view->paint(kFull, kView);
  for (auto _ : state) benchmark::DoNotOptimize(view->paint(kFull, kView));
}
BENCHMARK(BM_DayPaint60)->Unit(benchmark::kMicrosecond);

// The same boxes, 25 hour lines, 25 hour labels and 60 box labels pushed
// straight into a list.
void BM_DayDirectPush60(benchmark::State& state) {
  const CalendarStore store = store_with(60, 1, 6);
  auto view = day_view(store);
  const DayItems items = view->collect_items(kDay);
  const DayGeometry g = day_view_geometry(1280, 800, 1280, 0, 1, 44, {});
  const auto boxes = day_timed_boxes(items.timed, assign_overlap_columns(items.timed), g);
  const float px_x = 2.0f / 1280, px_y = 2.0f / 800;
  // The labels keep their shortening between rounds, as the view's do.
  std::vector<quorrel_text::QuorrelText> labels;
  for (const DayTimedItem& item : items.timed) {
    labels.emplace_back(item.label);
    labels.back().overflow = 3;
  }
  for (auto _ : state) {
    qc::PaintList list;
    for (int h = 0; h <= 24; ++h) {
      const float y = 1 - (52 + h * g.hour_height) * px_y;
      qc::paint_push_rect(qc::plain_fill(0, y, 2, px_y, {0.8f, 0.8f, 0.8f, 1}), list);
      quorrel_text::QuorrelText t(std::to_string(h) + ":00");
      (void)qc::paint_list_append(list, quorrel_text::text_widget_paint(t, {{-0.95f, y}, {0.08f, 14 * px_y}}, kView));
    }
    for (std::size_t i = 0; i < items.timed.size(); ++i) {
      if (!boxes[i]) continue;
      const DayRect& b = *boxes[i];
      const qc::LayoutRect q{{-1 + (b.left + b.right) / 2 * px_x, 1 - (52 + (b.top + b.bottom) / 2) * px_y},
                             {b.width() * px_x, b.height() * px_y}};
      qc::paint_push_rounded_rect(list, q, kView, {3, 3, 3, 3}, {0.2f, 0.4f, 0.8f, 1}, {0, 0, 0, 0}, 0, {0, 0, 0, 0},
                                  0);
      (void)qc::paint_list_append(list, quorrel_text::text_widget_paint(labels[i], q, kView));
    }
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_DayDirectPush60)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
