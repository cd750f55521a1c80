// Pickers: the date picker's paint while its three columns settle against a
// repaint at rest (target: at most 1.5×), and the colour picker's repaint
// after a drag step in the saturation/value square against an unchanged
// repaint (target: at most 1.3×), with the cost of a hue step (the square's
// image made again) for reference. Ratios are read within one run.
#include <benchmark/benchmark.h>

#include "appthemes/theme_store.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/date_time_picker/date_time_picker.hpp"
#include "quorrel_widgets/quorrelColourPicker/quorrel_colour_picker.hpp"

namespace dt = daxo::quorrel_widgets::quorrel_date_time_picker;
namespace cp = daxo::quorrel_widgets::quorrel_colour_picker;
namespace qc = daxo::quorrel_controller;
using daxo::quorrel_widgets::ManualClock;

namespace {

const qc::ViewportMetrics kVm{400, 300, 1};
// A 300 × 160 frame at the window's top-left.
const qc::LayoutRect kFrame{{-1.0f + 150.0f / 200.0f, 1.0f - 80.0f / 150.0f}, {1.5f, 160.0f / 150.0f}};
qc::Vec2 at(float x, float y) { return {-1.0f + x / 200.0f, 1.0f - y / 150.0f}; }

void date_paint(benchmark::State& state) {
  daxo_app_shared::appthemes::init_theme_store_once();
  ManualClock clock;
  dt::QuorrelDateTimePicker p(dt::DateTimePickerMode::Date, clock.clock());
  p.set_value({2024, 3, 7, 0, 0});
  const bool settle = state.range(0) != 0;
  if (settle) {
    // A tap two rows below the centre of every column: all three settle.
    const auto area = p.content_area(300, 160);
    for (std::size_t k = 0; k < 3; ++k) {
      const auto r = p.column_rect(k, area);
      p.on_press(at(r.x + r.w / 2, area.y + area.h / 2 + 64), kFrame, kVm, 0);
      p.on_release(at(r.x + r.w / 2, area.y + area.h / 2 + 64), kFrame, kVm, 0);
    }
  }
  for (auto _ : state) {
    if (settle) clock.advance_nanos(100);  // the motions stay under way for the whole run
    benchmark::DoNotOptimize(p.paint(kFrame, kVm));
  }
  if (settle && !p.settling()) state.SkipWithError("the columns stopped settling");
}
BENCHMARK(date_paint)->Arg(0)->Arg(1)->ArgNames({"settling"})->Unit(benchmark::kMicrosecond);

// 0: unchanged repaint; 1: a drag step in the square (saturation and value
// move); 2: a hue step of half a degree.
void colour_paint(benchmark::State& state) {
  daxo_app_shared::appthemes::init_theme_store_once();
  cp::QuorrelColourPicker p;
  p.set_any_colour(true);
  p.set_hsv(120.0f, 0.5f, 0.5f);
  const qc::LayoutRect frame{{0, 0}, {2, 2}};
  (void)p.paint(frame, kVm);
  const int kind = static_cast<int>(state.range(0));
  float s = 0.5f, hue = 120.0f;
  for (auto _ : state) {
    if (kind == 1) {
      s = s > 0.9f ? 0.1f : s + 0.001f;
      p.set_hsv(120.0f, s, 1.0f - s);
    } else if (kind == 2) {
      hue = hue >= 359.0f ? 0.0f : hue + 0.5f;
      p.set_hsv(hue, 0.5f, 0.5f);
    }
    benchmark::DoNotOptimize(p.paint(frame, kVm));
  }
  const auto made = p.image_cache.get().made;
  state.counters["squares_made"] = made[0];
  state.counters["strips_made"] = made[2] + made[3];
}
BENCHMARK(colour_paint)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"change"})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
