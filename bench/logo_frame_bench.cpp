// The sign-in page's logo frame by frame on the software Vulkan driver
// (lavapipe), as the idle page draws it: a window-sized surface that keeps
// its picture, the page's opaque background, and the logo moving 1/120 s a
// frame in its widget's rectangle, so each frame after the first two redraws
// only the logo's rectangle. The figure is the processor time of the whole
// process per frame (all threads: the frame path, lavapipe's queue and its
// rasteriser threads, four unless LP_NUM_THREADS says otherwise, as the
// program sets it), over 240 frames a round, each waited for: the time
// column is per round, `cpu_ms_per_frame` per frame.
//
//   BM_LogoFrame             the logo as it is painted
//   BM_LogoFrameWholeCells   the same picture from quads over whole atlas cells
// Target: BM_LogoFrame at most 2.5 ms of processor time per frame, which keeps
// the idle sign-in page at its 0.3 of a core (bench/idle_sign_in.sh) at 120
// frames a second; measured 0.95 ms at load 20 on four cores. The whole-cells
// variant is a reference for the atlas layout (1.00 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "golden_support/golden_support.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/logo/wow_logo.hpp"

namespace {

using namespace daxo;
using namespace daxo::quorrel_widgets;
namespace qc = daxo::quorrel_controller;

// The sign-in window and the logo widget's rectangle in it (pixels).
constexpr std::uint32_t kW = 786, kH = 922;
constexpr float kLogoW = 360, kLogoH = 168, kLogoTop = 262;
constexpr int kFrames = 240;

double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

float to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

void logo_frames(benchmark::State& state, bool whole_cells) {
  setenv("LP_NUM_THREADS", "4", 0);
  auto rig = golden::make_headless_frame_rig(gpu::BackendChoice::Vulkan, kW, kH);
  if (!rig) {
    state.SkipWithError(rig.error().to_string().c_str());
    return;
  }
  rig->surface->set_keeps_contents(true);
  const qc::ViewportMetrics m{kW, kH, 1};
  const qc::LayoutRect local{{0.0f, 1.0f - 2.0f * (kLogoTop + kLogoH / 2) / kH}, {2.0f * kLogoW / kW, 2.0f * kLogoH / kH}};
  ManualClock clock;
  logo::QuorrelWowLogo widget;
  widget.dark_theme = [] { return false; };
  widget.whole_cells = whole_cells;
  widget.start_clock(clock.now());
  clock.advance_millis(20000);  // past the opening: the page as it stays
  std::uint64_t frame = 0;
  auto next = [&] {
    widget.advance_animation(clock.now(), m);
    qc::SceneBatch back = golden::whole_surface_batch(1, 0, 0);
    back.rect_prims = std::make_shared<const std::vector<qc::PaintRect>>(std::vector<qc::PaintRect>{
        qc::plain_fill(0, 0, 2, 2, {to_linear(0.93f), to_linear(0.96f), to_linear(0.99f), 1.0f})});
    qc::SceneBatch logo = golden::whole_surface_batch(2, 1, 1);
    logo.fallback_clip = qc::ClipShape::rect(local);
    logo.content_signature = 1000 + frame++;
    logo.image_items = std::make_shared<const std::vector<qc::PaintImage>>(widget.paint(local, m).images);
    clock.advance_millis(1000.0 / 120.0);
    const frame::FrameReport report = frame::run_frame(*rig->renderer, golden::first_published_frame({back, logo}));
    // Each frame done before the next, as on a display that takes one at a
    // time (else the driver's work would pile up past the timed loop).
    if (!rig->renderer->gpu->device->wait(std::nullopt)) state.SkipWithError("the device wait failed");
    return report;
  };
  for (int i = 0; i < 4; ++i) next();  // the full frames and the pipelines made
  std::uint64_t partial = 0;
  const double cpu0 = process_cpu_ms();
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i)
      partial += next().background.mode == frame::BackgroundMode::Damage ? 1 : 0;
  }
  if (partial != static_cast<std::uint64_t>(state.iterations()) * kFrames)
    state.SkipWithError("a frame was drawn whole");
  const double frames = static_cast<double>(state.iterations()) * kFrames;
  state.counters["cpu_ms_per_frame"] = (process_cpu_ms() - cpu0) / frames;
  (void)rig->finish_and_read();
}

void BM_LogoFrame(benchmark::State& state) { logo_frames(state, false); }
void BM_LogoFrameWholeCells(benchmark::State& state) { logo_frames(state, true); }

BENCHMARK(BM_LogoFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(4);
BENCHMARK(BM_LogoFrameWholeCells)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
