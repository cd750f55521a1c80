// Month view paint at 1,280 × 800: a cold paint (every cache empty) against a
// paint after scrolling a third of a row and one after a one-day event
// changed; and a range outline frame over a six-week range against pushing
// the same dots straight into a paint list.
// Targets (measured at load 20 on four cores): the paint after a scroll of a
// third of a row at most 2 % of the cold paint, with no row rebuilt (the rows
// are translated; 6.0 against 1,560 us, 0.4 %); the paint after one changed
// one-day event at most 0.1 of the cold paint (its one row of six rebuilt; 43.7
// us, 0.028); the range outline's travel frame at most twice pushing the same
// dots straight (the outline's path and its dots; 11.5 against 8.3 us, 1.39),
// and scrolled by rows at most 1.5 times (the loops are reused; 9.4 us, 1.14).
#include <benchmark/benchmark.h>

#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"

namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;
using namespace daxo::quorrel_widgets;
using namespace daxo::quorrel_widgets::calendar;

const qc::ViewportMetrics kView{1280.0f, 800.0f, 1.0f};
const qc::LayoutRect kFull{{0, 0}, {2, 2}};
const Day kMar01 = *qt::days_from_civil(2026, 3, 1);

using testing_rows::utc_ms;

EventRow event(const std::string& id, std::int64_t start, std::int64_t end) {
  return testing_rows::event(id, start, end, "c", "Event " + id);
}

// Three events a day over four months, some spanning several days.
CalendarStore busy_store() {
  CalendarStore store;
  calendar_store_set_calendars(store, {testing_rows::calendar("c", "owner")});
  for (int d = -60; d < 60; ++d) {
    const Day day = kMar01 + d;
    for (int k = 0; k < 3; ++k) {
      const int length_days = (d + k) % 9 == 0 ? 3 : 0;
      calendar_store_upsert_event_row(store, event(std::to_string(d * 3 + k), utc_ms(day, 8 + 3 * k),
                                                   utc_ms(day + length_days, 9 + 3 * k)));
    }
  }
  return store;
}

struct View {
  ManualClock clock{qc::Instant{100, 0}};
  CalendarStore store = busy_store();
  std::unique_ptr<QuorrelCalendar> widget;
  View() { reset(); }
  void reset() {
    MonthViewOptions o;
    o.store = store;
    o.selected_date = kMar01;
    o.clock = clock.clock();
    o.wall_clock_ms = [] { return utc_ms(kMar01 + 9, 12); };
    widget = std::make_unique<QuorrelCalendar>(std::move(o));
    widget->on_placed(kFull, kView);
  }
};

void BM_MonthPaintCold(benchmark::State& state) {
  View v;
  for (auto _ : state) {
    state.PauseTiming();
    v.reset();
    state.ResumeTiming();
    benchmark::DoNotOptimize(v.widget->paint(kFull, kView));
  }
}
BENCHMARK(BM_MonthPaintCold)->Unit(benchmark::kMicrosecond);

void BM_MonthPaintAfterThirdRowScroll(benchmark::State& state) {
  View v;
  v.widget->paint(kFull, kView);
  const float third = 2.0f * (800.0f - 26.0f) / 6.0f / 800.0f / 3.0f;
  float sign = 1.0f;
  const std::uint64_t rebuilt = v.widget->retained_rows().rebuilt;
  for (auto _ : state) {
    v.widget->apply_scroll(kView, sign * third);
    sign = -sign;
    benchmark::DoNotOptimize(v.widget->paint(kFull, kView));
  }
  state.counters["rows_rebuilt"] = static_cast<double>(v.widget->retained_rows().rebuilt - rebuilt);
}
BENCHMARK(BM_MonthPaintAfterThirdRowScroll)->Unit(benchmark::kMicrosecond);

void BM_MonthPaintAfterOneEventChanged(benchmark::State& state) {
  View v;
  v.widget->paint(kFull, kView);
  const std::uint64_t rebuilt = v.widget->retained_rows().rebuilt;
  int hour = 0;
  for (auto _ : state) {
    state.PauseTiming();
    hour = (hour + 1) % 20;
    calendar_store_upsert_event_row(v.store, event("moving", utc_ms(kMar01 + 10, hour), utc_ms(kMar01 + 10, hour + 1)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(v.widget->paint(kFull, kView));
  }
  state.counters["rows_rebuilt_per_paint"] =
      static_cast<double>(v.widget->retained_rows().rebuilt - rebuilt) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MonthPaintAfterOneEventChanged)->Unit(benchmark::kMicrosecond);

// Cells of a six-row grid filling the window, shifted by `shift` rows.
std::vector<MonthDayCell> grid_cells(float shift) {
  std::vector<MonthDayCell> cells;
  const float w = 2.0f / 7.0f, h = 2.0f * 129.0f / 800.0f;
  for (int row = 0; row < 6; ++row) {
    for (int col = 0; col < 7; ++col) {
      cells.push_back({1000 + row * 7 + col, -1.0f + (col + 0.5f) * w, 0.93f - (row + 0.5f + shift) * h, w, h});
    }
  }
  return cells;
}

struct Outline {
  ManualClock clock{qc::Instant{100, 0}};
  MonthViewStateHandle state = make_month_view_state(clock.clock());
  CalendarViewStyle style;
  Outline() {
    style.accent = {0.2f, 0.3f, 0.8f, 1.0f};
    state->with([](MonthViewStateData& d) {
      d.range_start = 1000;
      d.range_end = 1041;
    });
    qc::PaintList out;
    paint_range_outline(*state, out, grid_cells(0), kFull, kView, style, false, {"New", "Cancel"}, {0, 0});
    clock.advance_millis(500.0);  // past the intro: every dot travels
  }
};

void BM_RangeOutlineTravelFrame(benchmark::State& state) {
  Outline o;
  const auto cells = grid_cells(0);
  for (auto _ : state) {
    o.clock.advance_millis(16.0);
    qc::PaintList out;
    paint_range_outline(*o.state, out, cells, kFull, kView, o.style, false, {"New", "Cancel"}, {0, 0});
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RangeOutlineTravelFrame)->Unit(benchmark::kMicrosecond);

void BM_RangeOutlineDotsStraight(benchmark::State& state) {
  Outline o;
  const auto loops = o.state->with([](MonthViewStateData& d) { return d.outline.outline_loops; });
  std::size_t dots = 0;
  for (const auto& loop : loops) dots += loop.samples;
  for (auto _ : state) {
    qc::PaintList out;
    for (std::size_t k = 0; k < dots; ++k) {
      const float x = -0.9f + 1.8f * static_cast<float>(k) / static_cast<float>(dots);
      qc::paint_push_rounded_rect(out, {{x, 0.0f}, {2.8f * 2 / 1280.0f, 2.8f * 2 / 800.0f}}, kView,
                                  {1.4f, 1.4f, 1.4f, 1.4f}, {0.2f, 0.3f, 0.8f, 1.0f}, {0, 0, 0, 0}, 0.0f,
                                  {0, 0, 0, 0}, 0);
    }
    benchmark::DoNotOptimize(out);
  }
  state.counters["dots"] = static_cast<double>(dots);
}
BENCHMARK(BM_RangeOutlineDotsStraight)->Unit(benchmark::kMicrosecond);

void BM_RangeOutlineScrolledByRows(benchmark::State& state) {
  Outline o;
  const std::uint64_t builds = o.state->with([](MonthViewStateData& d) { return d.outline.loop_builds; });
  int step = 0;
  for (auto _ : state) {
    qc::PaintList out;
    paint_range_outline(*o.state, out, grid_cells(static_cast<float>(step++ % 3) * 0.37f), kFull, kView, o.style,
                        false, {"New", "Cancel"}, {0, 0});
    benchmark::DoNotOptimize(out);
  }
  state.counters["loops_rebuilt"] =
      static_cast<double>(o.state->with([](MonthViewStateData& d) { return d.outline.loop_builds; }) - builds);
}
BENCHMARK(BM_RangeOutlineScrolledByRows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
