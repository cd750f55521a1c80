// The event dialogs' host step and the event view's body.
//
// BM_HandoffIdle: `handle_event_edit_handoff` with nothing pending (signed
// in, the account's journal checked): zero allocations (counted) and at most
// twice the time of as many uncontended mutex lock/unlock pairs as it takes
// (BM_LockPairs with that count; the ratio is read off one run).
//
// BM_ViewFrameStep: the view's steady per-frame step after its first frame
// against the measurements it makes (BM_ViewFrameMeasurements): at most 1.5
// times; no grid replacement and no invalidation (counted).
#include <benchmark/benchmark.h>

#include <mutex>

#include "alloc_counter.hpp"
#include "lock_counter.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "shell/dialogs/event_handoff/edit_handoff.hpp"
#include "shell/dialogs/event_handoff/event_view_frame.hpp"

namespace {

namespace handoff = daxo_app_shared::shell::handoff;
namespace host = daxo_app_shared::host;
namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;

void BM_HandoffIdle(benchmark::State& state) {
  handoff::EventDialogHandles handles;
  daxo_app_shared::zrcore::SessionCredentials session;
  session.user_uuid = "0190d3a0-7c1e-7000-8000-00000000d001";
  handles.ready_session = [session] { return std::optional(session); };
  handles.sign_in_generation = [] { return std::uint64_t{3}; };
  // The generation equals the one sign_in_generation returns, and the owner set next equals the
  // session's user. Together they put the step in its already-checked state; a mismatch in either
  // would no longer be the idle case.
  handles.checked_generation->set(std::uint64_t{3});
  handles.month.checked_owner->set(session.user_uuid);
  const ov::OverlayHandles overlays = ov::app_runtime_new();
  const handoff::EventHandoffSteps steps;
  (void)handoff::handle_event_edit_handoff(handles, overlays, steps);
  // Both baselines are read after the one call above, so whatever the first call allocates or
  // locks stays out of the per-call figures.
  const std::uint64_t allocs = daxo::bench::allocations_so_far();
  const std::uint64_t locks = daxo::bench::thread_mutex_locks();
  for (auto _ : state) benchmark::DoNotOptimize(handoff::handle_event_edit_handoff(handles, overlays, steps));
  // The benchmark may run this function with various iteration counts, so the totals are divided
  // by the count to stay comparable.
  const double n = static_cast<double>(state.iterations());
  state.counters["allocs_per_call"] = static_cast<double>(daxo::bench::allocations_so_far() - allocs) / n;
  state.counters["lock_pairs_per_call"] = static_cast<double>(daxo::bench::thread_mutex_locks() - locks) / n;
}
BENCHMARK(BM_HandoffIdle);

// As many uncontended pairs as the idle step takes (its lock_pairs_per_call).
void BM_LockPairs(benchmark::State& state) {
  // The mutex is local to the one thread that runs the loop, so no lock ever has to wait.
  std::mutex m;
  const auto pairs = state.range(0);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < pairs; ++i) {
      m.lock();
      // A compiler barrier while the lock is held: memory writes may not be cached or moved across
      // this point.
      benchmark::ClobberMemory();
      m.unlock();
    }
  }
}
// The argument must equal the lock_pairs_per_call that BM_HandoffIdle reports. If the idle step
// comes to take another number of locks, change it here too, or the ratio compares unequal work.
BENCHMARK(BM_LockPairs)->Arg(8);

host::EventViewState sample_event() {
  host::EventViewState s;
  s.calendar_name = "Work";
  s.title = "Quarterly planning with the whole product group and the partner teams";
  s.when = "Mon 28 Dec 2026\n10:00 \u2013 10:30";
  s.description = "Priorities for the quarter, who takes what, and what waits.";
  s.location = "Room 4.12";
  s.chips = {"Busy", "Recurring Event"};
  s.colour = {0.013f, 0.246f, 0.784f, 1.0f};
  s.event_id = "e1";
  return s;
}

// An event view's body mounted under a bare test widget, without opening a dialog through the
// overlay runtime. The constructor builds the view and runs it past its first frame, so users of
// this fixture start from the steady state.
struct ViewFrame {
  qc::Controller c{qc::ViewportMetrics{1000.0f, 700.0f, 1.0f}};
  ov::OverlayHandles overlays = ov::app_runtime_new();
  qc::WidgetId body = 0;
  ov::DialogCellsRef cells{ov::DialogCells{}};
  ov::DialogRefresher step;
  ov::DialogFrameContext frame;
  ViewFrame() {
    body = qc::testing::mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<qc::testing::TestWidget>("body")).first;
    // The id 7, the body and the cells go into this context and again into the frame below; the
    // two must agree, since the step is built from one and driven with the other.
    ov::DialogContext context{overlays, c, 7, body, c.metrics, cells};
    const handoff::EventViewActions::Action none = [](const ov::OverlayHandles&, ov::OverlayId,
                                                      const host::EventViewState&) {};
    step = handoff::event_view_dialog_frame(context, std::make_shared<const host::EventViewState>(sample_event()),
                                            {none, none, nullptr, nullptr});
    frame.cells = cells;
    frame.id = 7;
    frame.body = body;
    frame.body_size = {520.0f, 600.0f};
    // Two rounds of step and layout: the second step sees the sizes the first flush produced, and
    // its own changes are laid out before anything is timed.
    step(c, frame);
    qc::controller_flush_layout(c);
    step(c, frame);
    qc::controller_flush_layout(c);
  }
  // Collects the widgets of type W in the subtree of the body, in the order the controller lists
  // them. BM_ViewFrameMeasurements picks its widgets by position in this result, so that order
  // matters.
  template <class W>
  std::vector<qc::WidgetId> all() {
    std::vector<qc::WidgetId> ids, out;
    qc::controller_collect_subtree_ids(c, body, ids);
    for (qc::WidgetId id : ids)
      if (dynamic_cast<W*>(c.widget(id))) out.push_back(id);
    return out;
  }
};

// Sums the repaint and the layout requests over all their recorded callers. The counts are running
// totals, so a caller takes the difference of two readings.
std::uint64_t invalidations(const qc::Controller& c) {
  std::uint64_t n = 0;
  for (const auto& [where, count] : c.activity.dirty_callers) n += count;
  for (const auto& [where, count] : c.activity.layout_callers) n += count;
  return n;
}

void BM_ViewFrameStep(benchmark::State& state) {
  ViewFrame v;
  const qc::WidgetId grid = v.all<daxo::quorrel_widgets::quorrel_grid::QuorrelGrid>().front();
  // The widget's address is kept, not just its id, so a new widget put under the same id also
  // shows as a replacement.
  const qc::QuorrelWidget* before = v.c.widget(grid);
  const std::uint64_t dirty = invalidations(v.c);
  for (auto _ : state) v.step(v.c, v.frame);
  // Neither counter is divided by the iterations: a single invalidation in the whole run is enough
  // to show.
  state.counters["grid_replaced"] = v.c.widget(grid) != before ? 1 : 0;
  state.counters["invalidations"] = static_cast<double>(invalidations(v.c) - dirty);
}
BENCHMARK(BM_ViewFrameStep);

// The measurements the step makes: the title, the calendar name and the
// lines at their widths, and each button's natural width.
void BM_ViewFrameMeasurements(benchmark::State& state) {
  ViewFrame v;
  const auto texts = v.all<daxo::quorrel_widgets::quorrel_text::QuorrelText>();
  const auto buttons = v.all<daxo::quorrel_widgets::quorrel_button::QuorrelButton>();
  std::vector<qc::WidgetId> columns;
  for (qc::WidgetId id : v.all<ov::QuorrelColumn>()) columns.push_back(id);
  // Picked by position: the first text is the title, the second the calendar name, and the last
  // column holds the lines. A change in the view's widget order or nesting must be followed here.
  const qc::WidgetId title = texts[0], name = texts[1], lines = columns.back();
  for (auto _ : state) {
    // Each measurement gets its own empty visiting set, new in each pass, so no widget counts as
    // already visited from an earlier one. The widths belong to the 520 px body of the fixture;
    // other widths would wrap the text differently.
    qc::VisitingSet a, b, l;
    benchmark::DoNotOptimize(qc::measure_widget_content_height(v.c, title, a, 484.0f));
    benchmark::DoNotOptimize(qc::measure_widget_content_height(v.c, name, b, 456.0f));
    for (qc::WidgetId id : buttons) benchmark::DoNotOptimize(v.c.widget(id)->preferred_width(v.c.metrics));
    benchmark::DoNotOptimize(qc::measure_widget_content_height(v.c, lines, l, 480.0f));
  }
}
BENCHMARK(BM_ViewFrameMeasurements);

}  // namespace

BENCHMARK_MAIN();
