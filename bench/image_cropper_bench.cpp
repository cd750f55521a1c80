// Image cropper: one corner-drag step with snapping followed by the paint of
// the full image screen (picture, overlay, inset, controls, nine filter
// tiles, toolbar), as a drag frame costs the UI thread.
// Target: at most 0.5 ms of UI-thread time per drag frame, so a pointer move
// leaves nearly all of a 60 Hz frame (16.7 ms) to the rest of the frame;
// measured 14.3 us at load 20 on four cores.
#include <benchmark/benchmark.h>

#include "appthemes/app_themes.hpp"
#include "quorrel_image/test_fixtures.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelImageCropper/cropper.hpp"

namespace {

namespace ic = daxo::quorrel_widgets::quorrel_image_cropper;
namespace qc = daxo::quorrel_controller;
namespace themes = daxo_app_shared::appthemes;

void BM_CropperCornerDragAndPaint(benchmark::State& state) {
  themes::publish_theme_snapshot(themes::builtin_default_theme(), 0);
  (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
  std::vector<std::function<void()>> jobs;
  ic::CropperServices services;
  services.spawn = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
  services.sleep_nanos = [](std::uint64_t) {};
  auto made = ic::cropper_state_new(ic::CropperOptions{}, services);
  const qc::ViewportMetrics m{1200, 800, 1};
  const qc::LayoutRect local{{0, 0}, {2, 2}};
  ic::cropper_spawn_decode_worker(made.state,
                                  daxo::quorrel_image::test::encode_png(1024, 768,
                                      daxo::quorrel_image::test::pattern_rgba(1024, 768, true), {}));
  jobs.back()();
  (void)made.widget->paint(local, m);
  ic::cropper_set_rotation(*made.state.borrow_mut(), 8);
  const ic::Rect frame = made.state.borrow()->crop_frame;
  auto at = [&](float x, float y) { return qc::Vec2{x / 600.0f - 1.0f, 1.0f - y / 400.0f}; };
  const float cx = frame.x + frame.w, cy = frame.y + frame.h;  // the bottom-right corner
  made.widget->on_press(at(cx, cy), local, m, 1);
  float step = 0;
  for (auto _ : state) {
    step = step > 60 ? 0 : step + 3;
    made.widget->on_press_move(at(cx - step, cy - step), at(cx - step, cy - step), local, m, 1);
    auto list = made.widget->paint(local, m);
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_CropperCornerDragAndPaint)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
