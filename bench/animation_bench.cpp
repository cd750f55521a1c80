// The animation widgets against their bare equivalents, in one run:
//   - a cold star frame set at 264² (frame cache, worker threads, colour
//     conversion) against a bare rlottie loop over the same 107 frames;
//   - a cached Lottie paint against pushing one image item;
//   - a logo frame at t = 20 s (physics, formation, sort, paint) against
//     pushing the same items directly, with the allocations per frame;
//   - the logo atlas build at scale 2 (its own short-lived glyph engine)
//     against the same 115 layouts and rasters on an existing engine.
// Targets (measured at load 21 on four cores): the cold star frame set at most
// the bare loop's real time (its worker threads share the frames; 20.5 against
// 27.9 ms, 0.73); the cached paint at most 1.5 times pushing the image item (a
// cache lookup on top of the push; 88 against 71 ns, 1.25); the logo frame at
// most 2.5 times pushing its 341 items directly (the physics, formation and
// depth sort of the same items before the same pushes; 29.7 against 16.6 us,
// 1.79), with no allocation in the preparation and at most one in the paint;
// the atlas build at most 1.3 times the same layouts and rasters on an existing
// engine (its own engine's set-up on top; 7.3 against 9.3 ms, 0.78).
#include <benchmark/benchmark.h>
#include <rlottie.h>

#include <limits>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/raster.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/logo/wow_logo.hpp"
#include "quorrel_widgets/lottie/quorrel_lottie.hpp"

namespace {

using namespace daxo;
using namespace daxo::quorrel_widgets;
namespace qc = daxo::quorrel_controller;

const lottie::LottieSource& star() { return *lottie::lottie_source_named("star"); }

void BM_LottieColdStar264(benchmark::State& state) {
  for (auto _ : state) {
    lottie::LottieSource fresh("star", star().json());
    auto set = lottie::lottie_frames_for_size(fresh, 264, 264);
    if (!set.ok()) state.SkipWithError(set.error().to_string().c_str());
    benchmark::DoNotOptimize(set);
  }
}
BENCHMARK(BM_LottieColdStar264)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareRlottieLoop264(benchmark::State& state) {
  const std::string json(reinterpret_cast<const char*>(star().json().data()), star().json().size());
  for (auto _ : state) {
    auto anim = rlottie::Animation::loadFromData(json, std::string(), std::string(), false);
    std::vector<std::uint32_t> buffer(264 * 264);
    for (std::size_t n = 0; n < 107; ++n) {
      std::fill(buffer.begin(), buffer.end(), 0u);
      anim->renderSync(n, rlottie::Surface(buffer.data(), 264, 264, 264 * 4), false);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_BareRlottieLoop264)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LottieCachedPaint(benchmark::State& state) {
  ManualClock clock;
  lottie::QuorrelLottie w = lottie::QuorrelLottie::demo_star(clock.clock());
  const qc::ViewportMetrics m{528, 528, 4};  // the demo's 132-px square at scale 4
  const qc::LayoutRect local{{0, 0}, {2, 2}};
  benchmark::DoNotOptimize(w.paint(local, m));  // renders the size once
  for (auto _ : state) {
    clock.advance_nanos(16'666'667);
    benchmark::DoNotOptimize(w.paint(local, m));
  }
}
BENCHMARK(BM_LottieCachedPaint);

void BM_PushOneImageItem(benchmark::State& state) {
  auto set = lottie::lottie_frames_for_size(star(), 528, 528);
  const auto image = (*set)->frames[40];
  for (auto _ : state) {
    qc::PaintList list;
    qc::PaintImage item;
    item.center = {0, 0};
    item.size = {2, 2};
    item.image = image;
    list.images.push_back(std::move(item));
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_PushOneImageItem);

const qc::ViewportMetrics kLogoM{800, 600, 2};
const qc::LayoutRect kLogoLocal{{0, 0}, {2, 2}};

void BM_LogoFrameAt20s(benchmark::State& state) {
  logo::QuorrelWowLogo w;
  w.dark_theme = [] { return true; };
  const qc::Instant start{1000, 0};
  w.start_clock(start);
  const qc::Instant at20 = checked_add_nanos(start, 20'000'000'000);
  w.advance_animation(at20, kLogoM);  // first frame: atlas and list capacity
  benchmark::DoNotOptimize(w.paint(kLogoLocal, kLogoM));
  std::uint64_t prepare_allocs = 0, paint_allocs = 0, frames = 0;
  std::uint64_t nanos = 20'000'000'000;
  for (auto _ : state) {
    nanos += 16'666'667;
    if (nanos > 20'500'000'000) nanos = 20'000'000'000;
    const std::uint64_t a0 = bench::allocations_so_far();
    w.advance_animation(checked_add_nanos(start, nanos), kLogoM);
    const std::uint64_t a1 = bench::allocations_so_far();
    auto list = w.paint(kLogoLocal, kLogoM);
    paint_allocs += bench::allocations_so_far() - a1;
    prepare_allocs += a1 - a0;
    ++frames;
    benchmark::DoNotOptimize(list);
  }
  state.counters["prepare_allocs_per_frame"] = static_cast<double>(prepare_allocs) / static_cast<double>(frames);
  state.counters["paint_allocs_per_frame"] = static_cast<double>(paint_allocs) / static_cast<double>(frames);
}
BENCHMARK(BM_LogoFrameAt20s);

void BM_LogoPushItemsDirect(benchmark::State& state) {
  logo::QuorrelWowLogo w;
  w.dark_theme = [] { return true; };
  const qc::Instant start{1000, 0};
  w.start_clock(start);
  w.advance_animation(checked_add_nanos(start, 20'000'000'000), kLogoM);
  const std::vector<qc::PaintImage> items = w.paint(kLogoLocal, kLogoM).images;
  for (auto _ : state) {
    qc::PaintList list;
    list.images.reserve(items.size());
    for (const qc::PaintImage& item : items) list.images.push_back(item);
    benchmark::DoNotOptimize(list);
  }
  state.counters["items"] = static_cast<double>(items.size());
}
BENCHMARK(BM_LogoPushItemsDirect);

void BM_LogoAtlasBuildScale2(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(logo::logo_build_glyph_atlas(2.0f));
}
BENCHMARK(BM_LogoAtlasBuildScale2)->Unit(benchmark::kMillisecond);

// The atlas's 115 glyph layouts and their rasters on an engine that exists
// already (its raster cache emptied by using a new size each round).
void BM_AtlasLayoutsOnExistingEngine(benchmark::State& state) {
  auto engine = quorrel_glyph::load_embedded_font_faces();
  float bump = 0;
  for (auto _ : state) {
    bump += 0.25f;
    if (bump > 40) bump = 0.25f;
    for (std::size_t i = 0; i < logo::kLogoGlyphCount; ++i) {
      const float px = logo::logo_glyph_font_size(i) * 2.0f + bump;
      std::string text;
      if (i < 50) text = std::string(1, logo::kLogoDensityRamp[i]);
      else if (i < 55) text = std::string(1, logo::kLogoProductWord[i - 50]);
      else if (i == 55) text = std::string(logo::kLogoProductWord);
      else if (i < 108) text = std::string(1, logo::kLogoAlphabet[i - 56]);
      else text = "#";
      quorrel_glyph::TextLayoutRequest req;
      req.text = text;
      req.font_size = px;
      req.line_height = 1.2f * px;
      req.max_width = std::numeric_limits<float>::max();
      req.family = quorrel_glyph::TextFamily::Monospace;
      req.weight = (i >= 50 && i <= 55) ? quorrel_glyph::TextWeight::Bold : quorrel_glyph::TextWeight::Normal;
      const auto layout = quorrel_glyph::layout_text_buffer(*engine, req);
      for (const auto& g : layout.glyphs) benchmark::DoNotOptimize(quorrel_glyph::rasterize_glyph(*engine, g.key));
    }
  }
}
BENCHMARK(BM_AtlasLayoutsOnExistingEngine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
