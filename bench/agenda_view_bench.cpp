// The agenda at 1,280 × 800 over weeks with three events a day, frames run
// through the real controller: a frame that rebuilds every visible week (the
// store changed), a scroll frame inside the anchor week (the retained
// drawing moved by translation) and a frame in which one new week enters
// (a whole-week scroll: the other weeks' drawings are reused).
#include <benchmark/benchmark.h>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/agenda_view/agenda_view.hpp"

namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;
using namespace daxo::quorrel_widgets::calendar;

const qc::ViewportMetrics kView{1280.0f, 800.0f, 1.0f};
const Day kMon = *qt::days_from_civil(2026, 3, 9);

std::int64_t utc_ms(std::int64_t day, int hour, int minute = 0) {
  return (day - qt::kUnixEpochDay) * qt::kMsPerDay + hour * 3600000LL + minute * 60000LL;
}

EventRow event(const std::string& id, std::int64_t start, std::int64_t end) {
  EventRow row(32);
  row[0] = id;
  row[1] = "c";
  row[6] = "Event " + id;
  row[9] = std::to_string(start);
  row[10] = std::to_string(end);
  return row;
}

struct Rig {
  CalendarStore store;
  qc::Controller c{kView};
  QuorrelCalendarAgenda* view = nullptr;
  qc::WidgetId id{};
  qc::PublishedFrame previous;
  int serial = 0;

  Rig() {
    CalendarRow cal(16);
    cal[0] = "c";
    cal[7] = "#3366cc";
    cal[15] = "owner";
    calendar_store_set_calendars(store, {cal});
    for (int d = -70; d < 140; ++d) {
      for (int k = 0; k < 3; ++k) {
        calendar_store_upsert_event_row(store, event(std::to_string(d * 3 + k), utc_ms(kMon + d, 8 + 3 * k),
                                                     utc_ms(kMon + d, 9 + 3 * k)));
      }
    }
    AgendaViewOptions o;
    o.store = store;
    o.wall_clock_ms = [] { return utc_ms(kMon + 2, 12); };
    auto w = std::make_unique<QuorrelCalendarAgenda>(std::move(o));
    view = w.get();
    id = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, qc::LayoutParams{}, std::move(w));
    frame();
  }
  void frame() {
    const qc::Instant now = qc::monotonic_now();
    qc::controller_advance_frame(c, now);
    qc::PublishedFrame out;
    qc::publish_scene(out, &previous, c, now, {1, 1, 1, 1});
    previous = std::move(out);
  }
  float paint_units(float lp) const { return lp * 2.0f / kView.height_px; }
};

void BM_AgendaFrameRebuildingEveryWeek(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    state.PauseTiming();
    // A change far away renews the store generation: every week is stale.
    calendar_store_upsert_event_row(rig.store, event("far", utc_ms(kMon + 2000, 9), utc_ms(kMon + 2000, 10 + rig.serial++ % 2)));
    qc::controller_invalidate_widget(rig.c, rig.id);
    state.ResumeTiming();
    rig.frame();
  }
}
BENCHMARK(BM_AgendaFrameRebuildingEveryWeek)->Unit(benchmark::kMicrosecond);

void BM_AgendaScrollFrameInsideAnchorWeek(benchmark::State& state) {
  Rig rig;
  rig.view->agenda_scroll_by(kView, 200.0f);
  qc::controller_invalidate_widget(rig.c, rig.id);
  rig.frame();
  float step = 3.0f;
  for (auto _ : state) {
    qc::controller_scroll_by(rig.c, rig.id, rig.paint_units(step));
    rig.frame();
    step = -step;
  }
  if (rig.view->anchor_week() != kMon || rig.previous.composed) state.SkipWithError("the scroll left the translation path");
}
BENCHMARK(BM_AgendaScrollFrameInsideAnchorWeek)->Unit(benchmark::kMicrosecond);

void BM_AgendaFrameWithOneNewWeek(benchmark::State& state) {
  Rig rig;
  const float week = rig.view->week_height(kMon, kView);
  float step = week;
  std::uint64_t built = rig.view->counters().built;
  for (auto _ : state) {
    qc::controller_scroll_by(rig.c, rig.id, rig.paint_units(step));
    rig.frame();
    step = step > 0 ? -rig.view->week_height(rig.view->anchor_week() - 7, kView) : week;
  }
  const std::uint64_t per_frame = (rig.view->counters().built - built) / std::max<std::uint64_t>(state.iterations(), 1);
  state.counters["weeks_built_per_frame"] = static_cast<double>(per_frame);
}
BENCHMARK(BM_AgendaFrameWithOneNewWeek)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
