// Shared by the editors' keystroke benchmarks: one keystroke into a text
// input and the frame after it, through the published paint list; every 48
// keys the text starts over, so every case types the same texts.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>

#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"

namespace bench_support {

inline void type_and_paint(benchmark::State& state, daxo::quorrel_controller::Controller& c,
                           daxo::quorrel_controller::WidgetId input, const std::function<void()>& frame) {
  namespace qc = daxo::quorrel_controller;
  constexpr int kKeysPerText = 48;
  // Each frame is published into a record of its own after the one before,
  // as the window's render dispatch does.
  qc::PublishedFrame previous;
  auto publish = [&] {
    qc::PublishedFrame out;
    qc::publish_scene(out, &previous, c, qc::Instant{1, 0}, {1, 1, 1, 1});
    benchmark::DoNotOptimize(out);
    previous = std::move(out);
  };
  publish();
  int typed = 0;
  for (auto _ : state) {
    if (typed++ == kKeysPerText) {
      state.PauseTiming();
      c.widget(input)->set_text_value("Team review");
      qc::controller_invalidate_widget(c, input);
      frame();
      publish();
      typed = 1;
      state.ResumeTiming();
    }
    c.widget(input)->insert_text("a");
    qc::controller_invalidate_widget(c, input);
    frame();
    publish();
  }
}

}  // namespace bench_support
