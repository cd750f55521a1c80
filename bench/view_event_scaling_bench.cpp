// The month, week and agenda views at 1,280 × 800 in a real controller, with
// 10, 100, 1,000 and 10,000 events in the range each view shows, spread over
// its days and hours (one in 50 spans into the next day). Per view and count:
//  - FirstLayout: the view made, inserted and its first frame laid out,
//    painted, composed and published (what opening the page costs the UI
//    thread);
//  - Frame: a warm frame in which the view repaints (it is invalidated) and
//    the scene is composed and published.
// Per view, Targets measures the first layout at 100, 1,000 and 10,000
// events alternately in one run (the UI thread's processor time, median of
// the rounds, so a busy machine's waits do not count) and reports:
//  - ms_10000: at most 8.3 (one frame at 120 Hz);
//  - per_event_10000_vs_100: the time per event at 10,000 over that at 100,
//    at most 1.0 (linear from 100 up or better);
//  - kib_per_event: the heap the store and the opened page hold per event at
//    10,000, at most 6.
#include <time.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/quorrelCalendar/agenda_view/agenda_view.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"
#include "quorrel_widgets/quorrelCalendar/week_view/week_view.hpp"
#include "heap_peak.hpp"

namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;
using namespace daxo::quorrel_widgets;
using namespace daxo::quorrel_widgets::calendar;

const qc::ViewportMetrics kView{1280.0f, 800.0f, 1.0f};
const qc::LayoutRect kFull{{0, 0}, {2, 2}};
// Monday 9 March 2026: the week shown, the agenda's first week and a day of
// the month shown.
const Day kMon = *qt::days_from_civil(2026, 3, 9);
const Day kMonthFirst = *qt::days_from_civil(2026, 3, 1);

using testing_rows::utc_ms;

enum class Kind { Month, Week, Agenda };

// The days a view shows: the month's first four weeks, the week, the
// agenda's first week.
struct ShownDays {
  Day first;
  int count;
};
ShownDays shown_days(Kind kind) {
  switch (kind) {
    case Kind::Month:
      return {kMonthFirst, 28};
    case Kind::Week:
    case Kind::Agenda:
      return {kMon, 7};
  }
  return {kMon, 7};
}

// A store holding `n` events on the shown days, loaded as one window.
CalendarStore store_with(Kind kind, int n) {
  const ShownDays days = shown_days(kind);
  std::vector<EventRow> rows;
  rows.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    const Day day = days.first + k % days.count;
    const int hour = 6 + (k * 5) % 14, minute = (k * 23) % 60;
    const Day end_day = k % 50 == 49 ? day + 1 : day;
    rows.push_back(testing_rows::event("e" + std::to_string(k), utc_ms(day, hour, minute),
                                       utc_ms(end_day, hour + 1, minute), "c", "Event " + std::to_string(k)));
  }
  CalendarStore store;
  (void)apply_bootstrap_window(store, qt::time_zone_name(nullptr), {testing_rows::calendar("c", "owner", "#3366cc")},
                               std::move(rows), days.first - 14, days.first + days.count + 14,
                               qt::LocalDateTime{days.first, 0, 0}, "bench", "1");
  return store;
}

std::unique_ptr<qc::QuorrelWidget> make_view(Kind kind, const CalendarStore& store, const ManualClock& clock) {
  switch (kind) {
    case Kind::Month: {
      MonthViewOptions o;
      o.store = store;
      o.selected_date = kMon;
      o.clock = clock.clock();
      o.wall_clock_ms = [] { return utc_ms(kMon + 2, 12); };
      return std::make_unique<QuorrelCalendar>(std::move(o));
    }
    case Kind::Week: {
      WeekViewOptions o;
      o.date = kMon + 2;
      o.store = store;
      o.clock = clock.clock();
      o.wall_clock_ms = [] { return utc_ms(kMon + 2, 12); };
      return std::make_unique<QuorrelCalendarWeek>(std::move(o));
    }
    case Kind::Agenda: {
      AgendaViewOptions o;
      o.store = store;
      o.wall_clock_ms = [] { return utc_ms(kMon + 2, 12); };
      return std::make_unique<QuorrelCalendarAgenda>(std::move(o));
    }
  }
  return nullptr;
}

// One view in a controller of its own, published frame by frame.
struct Page {
  ManualClock clock{qc::Instant{100, 0}};
  std::unique_ptr<qc::Controller> c;
  qc::WidgetId id{};
  qc::PublishedFrame frame;

  void open(Kind kind, const CalendarStore& store) {
    c = std::make_unique<qc::Controller>(kView);
    frame = {};
    id = qc::controller_insert_widget(*c, std::nullopt, kFull, qc::LayoutParams{}, make_view(kind, store, clock));
    publish();
  }
  void publish() {
    clock.advance_millis(16.0);
    qc::controller_advance_frame(*c, clock.now());
    qc::PublishedFrame next;
    qc::publish_scene(next, &frame, *c, clock.now(), {1, 1, 1, 1});
    frame = std::move(next);
  }
};

void FirstLayout(benchmark::State& state, Kind kind) {
  const CalendarStore store = store_with(kind, static_cast<int>(state.range(0)));
  Page page;
  for (auto _ : state) {
    page.open(kind, store);
    benchmark::DoNotOptimize(page.frame);
    state.PauseTiming();
    page.c.reset();  // the page's teardown is not part of its opening
    state.ResumeTiming();
  }
  state.counters["events"] = static_cast<double>(state.range(0));
}

void Frame(benchmark::State& state, Kind kind) {
  const CalendarStore store = store_with(kind, static_cast<int>(state.range(0)));
  Page page;
  page.open(kind, store);
  page.publish();
  for (auto _ : state) {
    qc::controller_invalidate_widget(*page.c, page.id);
    page.publish();
  }
  state.counters["events"] = static_cast<double>(state.range(0));
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void Targets(benchmark::State& state, Kind kind) {
  const int counts[] = {100, 1000, 10000};
  std::vector<CalendarStore> stores;
  for (const int n : counts) stores.push_back(store_with(kind, n));
  std::vector<double> ms[3];
  Page page;
  for (auto _ : state) {
    // Rounds of the three counts in turn: one run sees the same machine.
    for (int round = 0; round < 9; ++round) {
      for (int i = 0; i < 3; ++i) {
        const double start = thread_cpu_ms();
        page.open(kind, stores[static_cast<std::size_t>(i)]);
        ms[i].push_back(thread_cpu_ms() - start);
        benchmark::DoNotOptimize(page.frame);
        page.c.reset();
      }
    }
  }
  // The heap the store and the opened page hold per event at 10,000.
  const std::int64_t before = heap::live.load();
  {
    const CalendarStore store = store_with(kind, 10000);
    Page held;
    held.open(kind, store);
    const std::int64_t after = heap::live.load();
    state.counters["kib_per_event"] = static_cast<double>(after - before) / 1024.0 / 10000.0;
  }
  const double m100 = median(ms[0]), m1000 = median(ms[1]), m10000 = median(ms[2]);
  state.counters["ms_100"] = m100;
  state.counters["ms_1000"] = m1000;
  state.counters["ms_10000"] = m10000;
  state.counters["per_event_10000_vs_100"] = (m10000 / 10000) / (m100 / 100);
  state.counters["met"] = m10000 <= 8.3 && (m10000 / 10000) <= (m100 / 100) &&
                                  state.counters["kib_per_event"] <= 6.0
                              ? 1
                              : 0;
}

void MonthTargets(benchmark::State& s) { Targets(s, Kind::Month); }
void WeekTargets(benchmark::State& s) { Targets(s, Kind::Week); }
void AgendaTargets(benchmark::State& s) { Targets(s, Kind::Agenda); }

void MonthFirstLayout(benchmark::State& s) { FirstLayout(s, Kind::Month); }
void MonthFrame(benchmark::State& s) { Frame(s, Kind::Month); }
void WeekFirstLayout(benchmark::State& s) { FirstLayout(s, Kind::Week); }
void WeekFrame(benchmark::State& s) { Frame(s, Kind::Week); }
void AgendaFirstLayout(benchmark::State& s) { FirstLayout(s, Kind::Agenda); }
void AgendaFrame(benchmark::State& s) { Frame(s, Kind::Agenda); }

#define DAXO_EVENT_COUNTS ->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)
BENCHMARK(MonthFirstLayout) DAXO_EVENT_COUNTS;
BENCHMARK(MonthFrame) DAXO_EVENT_COUNTS;
BENCHMARK(WeekFirstLayout) DAXO_EVENT_COUNTS;
BENCHMARK(WeekFrame) DAXO_EVENT_COUNTS;
BENCHMARK(AgendaFirstLayout) DAXO_EVENT_COUNTS;
BENCHMARK(AgendaFrame) DAXO_EVENT_COUNTS;
BENCHMARK(MonthTargets)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WeekTargets)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(AgendaTargets)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
