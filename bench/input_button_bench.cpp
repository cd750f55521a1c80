// Input button: opening a searchable list picker up to its first laid-out
// frame (overlay pass, layout, the list's first mount window) with 5,000
// options against the same with 50; the ratio is the figure to watch
// (target: at most 2). Rows are built only for the mounted window.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "quorrel_controller/input.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"

namespace ib = daxo::quorrel_widgets::quorrel_input_button;
namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;

namespace {

class Root final : public qc::QuorrelWidget {
 public:
  qc::TypeId128 type_id() const override { return qc::widget_type_id<Root>(); }
  std::string_view type_name() const override { return "bench::Root"; }
};

void open_picker(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<ib::PickerOption> options;
  for (std::size_t i = 0; i < count; ++i) options.push_back({"City " + std::to_string(i), "c" + std::to_string(i)});
  // Everything an iteration makes is destroyed while the timing is paused.
  std::optional<qc::Controller> c;
  std::optional<ov::OverlayHandles> handles;
  std::optional<ib::QuorrelInputButton> b;
  for (auto _ : state) {
    state.PauseTiming();
    b.reset();
    handles.reset();
    c.reset();
    c.emplace(qc::ViewportMetrics{1280, 800, 1});
    qc::controller_insert_widget(*c, std::nullopt, {{0, 0}, {2, 2}}, {}, std::make_unique<Root>());
    handles.emplace(ov::app_runtime_new());
    b.emplace();
    b->kind = ib::InputButtonKind::Options;
    b->list_picker = 1;
    b->searchable = 1;
    b->options = options;
    b->overlay = *handles;
    state.ResumeTiming();
    ib::input_button_open_picker(*b);
    ov::overlay_runtime_frame_pass(*handles, *c);
    qc::controller_flush_layout(*c);
    ov::overlay_runtime_frame_pass(*handles, *c);
    qc::controller_flush_layout(*c);
  }
}
BENCHMARK(open_picker)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
