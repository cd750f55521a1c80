// The agenda at 1,280 × 800 over weeks with three events a day, frames run
// through the real controller: a frame that builds every visible week (a
// jump to weeks never drawn), a scroll frame inside the anchor week (the
// retained drawing moved by translation) and a frame in which one new week
// enters (a whole-week scroll: the other weeks' drawings are reused). The
// weeks entering are always new, so their texts are measured cold.
// Targets (measured at load 21 on four cores): the scroll frame inside the
// anchor week at most 1 % of the frame that builds every week (it moves the
// retained drawing and builds nothing; 1.5 us against 1,360 us), and the frame
// with one new week at most 1.3 times the every-week frame's cost per week
// built (the other weeks' drawings are reused, so it costs one week's build:
// 255 us against 1,360 / 5 = 272 us, 0.94).
#include <benchmark/benchmark.h>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/quorrelCalendar/agenda_view/agenda_view.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"

namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;
using namespace daxo::quorrel_widgets::calendar;

const qc::ViewportMetrics kView{1280.0f, 800.0f, 1.0f};
const Day kMon = *qt::days_from_civil(2026, 3, 9);
constexpr int kEventDays = 7 * 200;  // events from ten weeks before to 200 weeks after the first anchor

using testing_rows::utc_ms;

EventRow event(const std::string& id, std::int64_t start, std::int64_t end) {
  return testing_rows::event(id, start, end, "c", "Event " + id);
}

struct Rig {
  CalendarStore store;
  qc::Controller c{kView};
  QuorrelCalendarAgenda* view = nullptr;
  qc::WidgetId id{};
  qc::PublishedFrame previous;
  Day first = kMon;

  // Events three a day from ten weeks before `monday` to 200 weeks after;
  // the view starts on `monday`.
  explicit Rig(Day monday = kMon) : first(monday) {
    const CalendarRow cal = testing_rows::calendar("c", "owner", "#3366cc");
    std::vector<EventRow> rows;
    for (int d = -70; d < kEventDays; ++d) {
      for (int k = 0; k < 3; ++k) {
        rows.push_back(event(std::to_string(d * 3 + k), utc_ms(first + d, 8 + 3 * k), utc_ms(first + d, 9 + 3 * k)));
      }
    }
    (void)apply_bootstrap_window(store, qt::time_zone_name(nullptr), {cal}, std::move(rows), first - 70,
                                 first + kEventDays, qt::LocalDateTime{first, 0, 0}, "bench", "1");
    AgendaViewOptions o;
    o.store = store;
    o.wall_clock_ms = [monday] { return utc_ms(monday + 2, 12); };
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

// Six weeks to later dates per frame: every drawn week is new (dates, titles
// and rows never drawn before), so the paint builds all of them.
void BM_AgendaFrameRebuildingEveryWeek(benchmark::State& state) {
  Rig rig;
  const std::uint64_t built = rig.view->counters().built, reused = rig.view->counters().reused;
  for (auto _ : state) {
    float step = 0.0f;
    for (int w = 0; w < 6; ++w) step += rig.view->week_height(rig.view->anchor_week() + 7 * w, kView);
    qc::controller_scroll_by(rig.c, rig.id, rig.paint_units(step));
    rig.frame();
  }
  state.counters["weeks_built_per_frame"] =
      static_cast<double>(rig.view->counters().built - built) / static_cast<double>(state.iterations());
  if (rig.view->counters().reused != reused) state.SkipWithError("a week was reused");
  if (rig.view->anchor_week() + 28 > kMon + kEventDays) state.SkipWithError("the steps left the weeks with events");
}
BENCHMARK(BM_AgendaFrameRebuildingEveryWeek)->Unit(benchmark::kMicrosecond)->Iterations(30);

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

// Whole-week steps to later dates: every frame draws a week (with dates and
// titles) never drawn before and reuses the others.
void BM_AgendaFrameWithOneNewWeek(benchmark::State& state) {
  Rig rig(kMon + 7 * 300);  // dates no other benchmark drew
  const std::uint64_t built = rig.view->counters().built;
  for (auto _ : state) {
    qc::controller_scroll_by(rig.c, rig.id, rig.paint_units(rig.view->week_height(rig.view->anchor_week(), kView)));
    rig.frame();
  }
  state.counters["weeks_built_per_frame"] =
      static_cast<double>(rig.view->counters().built - built) / static_cast<double>(state.iterations());
  if (rig.view->anchor_week() + 28 > rig.first + kEventDays) state.SkipWithError("the steps left the weeks with events");
}
BENCHMARK(BM_AgendaFrameWithOneNewWeek)->Unit(benchmark::kMicrosecond)->Iterations(150);

}  // namespace

BENCHMARK_MAIN();
