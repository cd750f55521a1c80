// Start-up to the first presented frame on the display (Xvfb with lavapipe
// in CI), two absolute times: a bare SDL2 + Vulkan program (window, device,
// the renderer's twelve pipelines, one cleared frame presented) and the window
// runtime from its event loop's creation to its first presented frame. The
// runtime should stay within 1.3x the bare program. One iteration each; run
// each in its own process (--benchmark_filter=Bare, =Runtime), since the
// second in one process finds the driver and fonts already loaded.
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <thread>

#include "quorrel_app/native_services/ui_jobs.hpp"
#include "quorrel_app/runtime/window_runtime/run.hpp"
#include "quorrel_renderer/frame/frame.hpp"
#include "quorrel_renderer/frame/frame_plan.hpp"
#include "quorrel_renderer/gpu/backend.hpp"
#include "quorrel_renderer/gpu/renderer.hpp"
#include "quorrel_renderer/retained/retained_scene.hpp"

// SDL's window-manager header brings Xlib's macros: after the project's headers.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace rt = daxo::quorrel_app::runtime;

namespace {

void BM_BareSdlVulkanFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return state.SkipWithError(SDL_GetError());
    SDL_Window* w = SDL_CreateWindow("bare", 0, 0, 829, 972, SDL_WINDOW_SHOWN);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_GetWindowWMInfo(w, &info);
    XWindowAttributes xa;
    XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &xa);
    daxo::gpu::NativeWindow native;
    native.x11 = daxo::gpu::X11WindowHandle{info.info.x11.display, info.info.x11.window, XVisualIDFromVisual(xa.visual)};
    auto opened = daxo::gpu::open_window_gpu(daxo::gpu::BackendChoice::Vulkan, native);
    if (!opened.ok()) return state.SkipWithError(opened.error().to_string().c_str());
    daxo::renderer::CreateRendererInputs in;
    in.instance = opened->instance;
    in.surface = opened->surface;
    in.width = 829;
    in.height = 972;
    in.context_id = 1;
    in.error_slot = std::make_shared<daxo::renderer::RenderErrorSlot>();
    auto made = daxo::renderer::create_renderer_blocking(std::move(in));
    if (!made.ok()) return state.SkipWithError(made.error().to_string().c_str());
    auto fr = daxo::frame::create_frame_renderer(std::move(made).value(), daxo::frame::FrameRendererOptions::from_environment());
    if (!fr.ok()) return state.SkipWithError(fr.error().to_string().c_str());
    daxo::retained::PublishedFrame frame;
    frame.batches = std::make_shared<const std::vector<daxo::quorrel_controller::SceneBatch>>();
    frame.viewport_size = {829, 972};
    frame.clear_colour = {0.8f, 0.9f, 1.0f};
    auto report = daxo::frame::run_frame(**fr, frame);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(secs);
    state.counters["presented"] = report.outcome == daxo::frame::FrameOutcome::Presented ? 1 : 0;
    daxo::renderer::drop_renderer(std::move((*fr)->gpu));
    SDL_DestroyWindow(w);
  }
}
BENCHMARK(BM_BareSdlVulkanFirstFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RuntimeFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now(), shown{};
    std::thread script;
    rt::RunOptions options;
    options.on_handler = [&](rt::HostDrivenApplication& app) {
      script = std::thread([&shown, &app] {
        for (;;) {
          auto p = std::make_shared<std::promise<bool>>();
          auto f = p->get_future();
          daxo::quorrel_app::native_services::post_to_ui_thread([p, &app] { p->set_value(app.first_frame_shown); });
          if (f.get()) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        shown = std::chrono::steady_clock::now();
        rt::native_window_request({0, 0, 0, 0});
      });
    };
    daxo::Status st = rt::run_host_application(rt::make_empty_view_host(), options);
    if (script.joinable()) script.join();
    if (!st.ok()) return state.SkipWithError(st.error().to_string().c_str());
    state.SetIterationTime(std::chrono::duration<double>(shown - t0).count());
  }
}
BENCHMARK(BM_RuntimeFirstFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
