// tovra.cal program entry: the allocator's thresholds, logging off (but for
// the lines the timing switches ask for), the graphics override, the software rasteriser's thread count, then the UI runtime with the application host until the
// window closes. A start-up or run error is printed once ("msg: cause: cause")
// and the process exits 1.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/zrSockets/service_settings.hpp"
#include "program/icon_link.hpp"
#include "quorrel_app/runtime/window_runtime/prewarm.hpp"
#include "quorrel_app/runtime/window_runtime/run.hpp"
#include "quorrel_base/env.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_file_chooser/file_chooser.hpp"
#include "quorrel_overlay/runtime/focus.hpp"
#include "quorrel_renderer/gpu/backend.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"
#include "quorrel_widgets/date_time_picker/date_time_picker.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/shell.hpp"

int main() {
  // glibc raises its mmap and trim thresholds each time a large block is
  // freed (up to 32 and 64 MiB); after that the heaps of the render thread
  // and the GPU driver's threads keep every page their frames and shader
  // compiles ever freed. Fixed thresholds (glibc's starting values) give
  // freed memory back to the system.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  // DAXO_ENABLE_METRICS and DAXO_LOGTRACE print their timing lines to stderr.
  daxo::log::set_filter(daxo::log::timing_switch_filter(daxo::env_switch_on("DAXO_ENABLE_METRICS"),
                                                        daxo::env_switch_on("DAXO_LOGTRACE")));
  // DAXO_FORCE_GL selects the OpenGL back end when DAXO_GPU_BACKEND is unset.
  daxo::gpu::apply_force_gl_override();
  // The software rasteriser's threads: four unless LP_NUM_THREADS says.
  daxo::gpu::apply_software_rasteriser_threads();
  // Pipelines the driver compiled are kept in the user's cache folder for
  // the next start (where the driver's pipeline cache holds them).
  daxo::gpu::set_vulkan_pipeline_cache_kept(true);
  daxo::quorrel_app::runtime::connect_builtin_icons();
  // Text inputs: a focused masked one gets no input method, and Enter in a
  // dialog treats a focused text input as its own.
  daxo::quorrel_app::runtime::install_focused_secret_query(
      &daxo::quorrel_widgets::quorrel_text_input::controller_focused_holds_secret);
  daxo::quorrel_overlay::runtime::set_text_input_predicate(&daxo::quorrel_widgets::quorrel_text_input::is_text_input);
  // Date input buttons open the wheel date picker.
  daxo::quorrel_widgets::quorrel_date_time_picker::date_time_picker_install_dialog_body();
  // The service settings are read now, so a broken settings file is told on
  // standard error at start rather than at the first request.
  (void)daxo_app_shared::service_settings();

  // The start-up icons are queued for prewarming and the built-in icon
  // catalogue is registered (through the icons module's hooks).
  if (daxo::Status icons = daxo::quorrel_app::runtime::prepare_startup_icons(); !icons.ok()) {
    std::fprintf(stderr, "%s\n", icons.error().to_string().c_str());
    std::fflush(stdout);
    return 1;
  }

  // The Vulkan driver loads and sets itself up on a thread of its own while
  // the window shell starts (the window's GPU takes that instance). The
  // shell's own variables are set first: the environment must not change
  // while that thread reads it (the shell's later setenv then finds them).
  setenv("SDL_VIDEO_X11_WMCLASS", "tovra-cal", 0);
  setenv("SDL_VIDEO_WAYLAND_WMCLASS", "tovra-cal", 0);
  if (daxo::gpu::parse_backend_choice(daxo::env_text(daxo::gpu::kBackendVariable)) != daxo::gpu::BackendChoice::Gl)
    daxo::gpu::start_vulkan_instance_early();

  // The window loop runs on this thread: file choosers must never block it.
  daxo::quorrel_file_chooser::set_ui_thread(std::this_thread::get_id());
  // A render worker that never answered may still be inside the GPU driver:
  // then the process ends at once, before any static destructor runs.
  return daxo::quorrel_app::runtime::run_exit_status(
      daxo::quorrel_app::runtime::run_host_application(daxo_app_shared::shell::make_shell_app_host()));
}
