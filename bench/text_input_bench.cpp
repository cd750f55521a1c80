// Text input: one keystroke in a focused multi-line input holding 64 KiB
// (the insert, then the next paint with its layout, caret-into-view and
// paint list) against one visual layout of the same new text with the
// caret; the ratio of the two is the figure to watch (target: at most 1.3).
// Every iteration lays out a text the renderer has not seen, as typing does.
#include <benchmark/benchmark.h>

#include <string>

#include "quorrel_renderer/text/text_visual.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace ti = daxo::quorrel_widgets::quorrel_text_input;
namespace qt = daxo::quorrel_renderer::text;

namespace {

const daxo::quorrel_controller::ViewportMetrics kMetrics{1280, 800, 1};
const daxo::quorrel_controller::LayoutRect kFrame{{0, 0}, {2 * 600.0f / 1280, 2 * 400.0f / 800}};

std::string text_64k() {
  std::string t;
  int i = 0;
  while (t.size() < 64 * 1024) t += "Line " + std::to_string(i++) + " of the notes field, typed by hand.\n";
  return t;
}

void BM_KeystrokeWithNextPaint(benchmark::State& state) {
  ti::QuorrelTextInput w = ti::QuorrelTextInput().with_multiline(true).with_text(text_64k());
  w.set_focused(true);
  w.caret_ = w.text_value().size() / 2;
  (void)w.paint(kFrame, kMetrics);
  for (auto _ : state) {
    w.insert_text("x");
    benchmark::DoNotOptimize(w.paint(kFrame, kMetrics));
  }
}
BENCHMARK(BM_KeystrokeWithNextPaint)->Unit(benchmark::kMicrosecond);

void BM_VisualLayoutOfNewText(benchmark::State& state) {
  ti::QuorrelTextInput w = ti::QuorrelTextInput().with_multiline(true).with_text(text_64k());
  w.set_focused(true);
  (void)w.paint(kFrame, kMetrics);
  std::string text = text_64k();
  std::uint64_t caret = text.size() / 2;
  for (auto _ : state) {
    state.PauseTiming();
    text.insert(caret++, 1, 'x');
    const qt::TextMeasureRequest r = *w.own_layout_request(text);
    qt::TextVisualQuery q;
    q.caret = qt::position_of_offset(text, caret, 0);
    q.want_content_width = true;
    state.ResumeTiming();
    benchmark::DoNotOptimize(qt::text_visual_layout(r, q));
  }
}
BENCHMARK(BM_VisualLayoutOfNewText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
