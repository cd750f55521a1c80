// Pickers: the date picker's paint while its three columns settle against a
// repaint at rest (target: at most 1.5×), and the colour picker's repaint
// after a drag step in the saturation/value square against an unchanged
// repaint (target: at most 1.3×), with the cost of a hue step (the square's
// image made again) for reference. Ratios are read within one run;
// `colour_drag_ratio` reads the colour picker's ratio from paired blocks,
// which a busy machine disturbs far less than separate runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "quorrel_theme/theme_store.hpp"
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

// The same two cases in alternating blocks of 64 paints on two pickers, so
// that each pair of blocks sees the same machine load; the blocks' order
// swaps every iteration. Reports the median of the pairs' ratios (drag step
// ÷ unchanged repaint) and each case's median time per paint. The time of
// an iteration is both blocks'.
void colour_drag_ratio(benchmark::State& state) {
  daxo_app_shared::appthemes::init_theme_store_once();
  cp::QuorrelColourPicker still, dragged;
  for (auto* p : {&still, &dragged}) {
    p->set_any_colour(true);
    p->set_hsv(120.0f, 0.5f, 0.5f);
  }
  const qc::LayoutRect frame{{0, 0}, {2, 2}};
  float s = 0.5f;
  const auto block = [&](bool drag) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (int i = 0; i < 64; ++i) {
      if (drag) {
        s = s > 0.9f ? 0.1f : s + 0.001f;
        dragged.set_hsv(120.0f, s, 1.0f - s);
        benchmark::DoNotOptimize(dragged.paint(frame, kVm));
      } else {
        benchmark::DoNotOptimize(still.paint(frame, kVm));
      }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (int i = 0; i < 16; ++i) (void)block(i % 2 == 0);  // warm-up: text shapes, tables
  std::vector<double> ratios, unchanged, drag;
  bool drag_first = false;
  for (auto _ : state) {
    drag_first = !drag_first;
    const double first = block(drag_first);
    const double second = block(!drag_first);
    const double d = drag_first ? first : second, u = drag_first ? second : first;
    ratios.push_back(d / u);
    drag.push_back(d / 64);
    unchanged.push_back(u / 64);
    state.SetIterationTime(first + second);
  }
  const auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  state.counters["drag_over_unchanged"] = median(ratios);
  state.counters["drag_us"] = median(drag) * 1e6;
  state.counters["unchanged_us"] = median(unchanged) * 1e6;
}
BENCHMARK(colour_drag_ratio)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
