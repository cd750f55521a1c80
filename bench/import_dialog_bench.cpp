// The import dialog's frame, as a ratio within one run: its per-frame body
// with nothing to do against one that rebuilds the form (`ratio`, target
// <= 0.03); the idle frames must insert and remove no widget (`idle_changes`,
// expected 0). Measured and reported (counters), not asserted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "shell/dialogs/import_dialog/import_dialog.hpp"

namespace {

namespace id = daxo_app_shared::shell::import_dialog;
namespace ov = daxo::quorrel_overlay::runtime;
namespace qc = daxo::quorrel_controller;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Times two batches of 200 builds of one mounted form in each iteration, first with nothing
// changed and then with the state marked dirty before every call. The time column covers both
// batches and the id walks, so the figures to read are the counters.
void IdleFrame(benchmark::State& state) {
  (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
  qc::Controller c{qc::ViewportMetrics{1000.0f, 700.0f, 1.0f}};
  qc::testing::mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<qc::testing::TestWidget>("page"));
  qc::controller_flush_layout(c);
  ov::OverlayHandles overlays = ov::app_runtime_new();
  daxo_app_shared::zrcore::SessionCredentials session;
  session.user_uuid = "u-1";
  id::ImportDialogPorts ports;
  ports.session = [session] { return std::optional<daxo_app_shared::zrcore::SessionCredentials>(session); };
  id::ImportDialogCell cell =
      id::import_dialog_state_new(session, daxo_app_shared::host::host_handles_new({}), ports);
  {
    id::ImportDialogState& s = *cell.borrow_mut();
    s.loaded = true;
    // Each row has 23 fields, of which 0, 5, 7 and 15 are filled and the rest stay empty; i = 3
    // gives "cal-3" and "Calendar 3".
    for (int i = 0; i < 12; ++i) {
      std::vector<std::string> row(23);
      row[0] = "cal-" + std::to_string(i);
      row[5] = "Calendar " + std::to_string(i);
      row[7] = "#336699";
      row[15] = "owner";
      s.destinations.push_back(std::move(row));
    }
  }
  id::ImportDialogBody body;
  body.state = cell;
  // The content column and the status label both hang below outer, so an id walk from outer covers
  // them.
  body.outer = qc::controller_add_child_widget(c, c.roots.front(), {}, {}, std::make_unique<ov::QuorrelColumn>());
  body.content = qc::controller_add_child_widget(c, body.outer, {}, {}, std::make_unique<ov::QuorrelColumn>());
  body.status_label = qc::controller_add_child_widget(
      c, body.outer, {}, {}, std::make_unique<daxo::quorrel_widgets::quorrel_text::QuorrelText>(std::string()));
  ov::DialogFrameContext frame;
  frame.handles = &overlays;
  frame.cells = ov::DialogCellsRef(ov::DialogCells{});
  frame.body_size = ov::Size2{416, 300};
  // Built once before the clock starts, so the first call's work is not charged to the idle batch.
  id::import_dialog_build(body, c, frame);
  Clock::duration quiet{}, building{};
  double idle_changes = 0;
  for (auto _ : state) {
    std::vector<qc::WidgetId> before, after;
    qc::controller_collect_subtree_ids(c, body.outer, before);
    auto start = Clock::now();
    for (int i = 0; i < 200; ++i) id::import_dialog_build(body, c, frame);
    auto middle = Clock::now();
    qc::controller_collect_subtree_ids(c, body.outer, after);
    // The ids are compared in order, so a widget swapped for another shows even when the number of
    // widgets is unchanged. This counts iterations with a change, not widgets.
    if (before != after) ++idle_changes;
    for (int i = 0; i < 200; ++i) {
      // Set before each call, so all 200 calls start dirty and not just the first.
      cell.borrow_mut()->dirty = true;
      id::import_dialog_build(body, c, frame);
    }
    auto end = Clock::now();
    quiet += middle - start;
    building += end - middle;
  }
  // Both sums cover the same number of calls, so their quotient is the per-call ratio: 2 ms
  // against 100 ms gives 0.02.
  state.counters["ratio"] = seconds(quiet) / seconds(building);
  state.counters["idle_changes"] = idle_changes;
  state.counters["rebuilds"] = static_cast<double>(body.rebuilds);
}

}  // namespace

// Ten iterations make 2,000 calls of each kind and cap idle_changes at 10.
BENCHMARK(IdleFrame)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
